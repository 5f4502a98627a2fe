/*
 * Checks the delta command table, the encoders that write commands, and the rolling checksum.
 * Table rows and encoded commands are compared with bytes and widths written out by hand, so
 * reader and writer are held to the same format. The checksum is compared with one known value,
 * then with itself: however a range of bytes is reached, the digest must be the same.
 */
#include "rsapi/rs-constant.h"

#include <gtest/gtest.h>
#include <vector>

#include "rsapi/rolling-checksum.h"
#include "tests/rsapi/rsapi-test-support.h"

using rsapi::RSConstant;
using rsapi::RSRollingChecksum;

namespace {

// The encoder returns how many bytes it wrote, and only those are kept; the buffer has room for
// the longest header.
std::vector<uint8_t> Literal(uint64_t length)
{
    uint8_t out[RSConstant::MAX_LITERAL_HEADER];
    return std::vector<uint8_t>(out, out + RSConstant::writeLiteralHeader(length, out));
}

std::vector<uint8_t> Copy(uint64_t offset, uint64_t length)
{
    uint8_t out[RSConstant::MAX_COPY_COMMAND];
    return std::vector<uint8_t>(out, out + RSConstant::writeCopyCommand(offset, length, out));
}

} // namespace

TEST(CommandTable, RowsOfEveryKind)
{
    // For a literal, len_1 is the width of its length; for a copy, len_1 is the offset's width and
    // len_2 the length's. Rows sit on both sides of the borders between kinds: 0x40 and 0x41, 0x54
    // and 0x55.
    struct Row {
        uint8_t opcode;
        int type, immediate, len_1, len_2;
    } rows[] = {
        {0x00, RSConstant::KIND_END, 0, 0, 0},      {0x01, RSConstant::KIND_LITERAL, 1, 0, 0},
        {0x40, RSConstant::KIND_LITERAL, 64, 0, 0}, {0x41, RSConstant::KIND_LITERAL, 0, 1, 0},
        {0x42, RSConstant::KIND_LITERAL, 0, 2, 0},  {0x44, RSConstant::KIND_LITERAL, 0, 8, 0},
        {0x45, RSConstant::KIND_COPY, 0, 1, 1},     {0x48, RSConstant::KIND_COPY, 0, 1, 8},
        {0x49, RSConstant::KIND_COPY, 0, 2, 1},     {0x4E, RSConstant::KIND_COPY, 0, 4, 2},
        {0x51, RSConstant::KIND_COPY, 0, 8, 1},     {0x54, RSConstant::KIND_COPY, 0, 8, 8},
        {0x55, RSConstant::KIND_RESERVED, 0, 0, 0}, {0xFF, RSConstant::KIND_RESERVED, 0, 0, 0},
    };
    for (const Row& r : rows) {
        const RSConstant::CmdInfo info = RSConstant::getInfo(r.opcode);
        // The cast makes the opcode print as a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << "opcode " << std::hex << int(r.opcode));
        EXPECT_EQ(info.type, r.type);
        EXPECT_EQ(info.immediate, r.immediate);
        EXPECT_EQ(info.len_1, r.len_1);
        EXPECT_EQ(info.len_2, r.len_2);
    }
}

TEST(CommandEncoding, NarrowestWidths)
{
    EXPECT_EQ(Literal(1), (std::vector<uint8_t>{0x01}));
    EXPECT_EQ(Literal(64), (std::vector<uint8_t>{0x40}));
    EXPECT_EQ(Literal(65), (std::vector<uint8_t>{0x41, 65}));
    EXPECT_EQ(Literal(255), (std::vector<uint8_t>{0x41, 0xff}));
    EXPECT_EQ(Literal(256), (std::vector<uint8_t>{0x42, 0x01, 0x00}));
    // Widths are 1, 2, 4 or 8 bytes, so a length needing three takes four.
    EXPECT_EQ(Literal(0x10000), (std::vector<uint8_t>{0x43, 0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(Literal(0x100000000ULL), (std::vector<uint8_t>{0x44, 0, 0, 0, 1, 0, 0, 0, 0}));

    EXPECT_EQ(Copy(0, 2048), (std::vector<uint8_t>{0x46, 0x00, 0x08, 0x00}));
    // Offset and length choose their widths separately: 0x10800 needs four bytes, 2048 two.
    EXPECT_EQ(Copy(0x10800, 2048), (std::vector<uint8_t>{0x4E, 0x00, 0x01, 0x08, 0x00, 0x08, 0x00}));
    EXPECT_EQ(Copy(0x123456789ULL, 255),
              (std::vector<uint8_t>{0x51, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xff}));
}

TEST(RollingChecksum, KnownWeakSum)
{
    // a = (97+31) + (98+31) + (99+31) = 387; b = 128 + 257 + 387 = 772.
    RSRollingChecksum sum;
    sum.update(reinterpret_cast<const uint8_t*>("abc"), 3);
    // The low half is a = 387 = 0x0183, the high half b = 772 = 0x0304, the sum of a's values
    // after each byte.
    EXPECT_EQ(sum.digest(), 0x03040183u);
    EXPECT_EQ(sum.size(), 3u);
}

TEST(RollingChecksum, BlockUpdateRollAndRotateAgree)
{
    const std::string bytes = rsapitest::RandomBytes(5000, 7) + std::string(3000, '\xff');
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 2047u, 2048u, 4099u}) {
        RSRollingChecksum block;
        RSRollingChecksum bytewise;
        block.update(p, n);
        for (size_t i = 0; i < n; ++i)
            bytewise.roll_in(p[i]);
        EXPECT_EQ(block.digest(), bytewise.digest()) << n;
    }

    // A 2048-byte window rolled across the data keeps the sum of its bytes.
    const size_t w = 2048;
    RSRollingChecksum window;
    window.update(p, w);
    // The window is never restarted, so a wrong step stays in the sum until the next comparison.
    // Later windows reach the 0xff tail, where a would be 2048 * 286 = 585728 and no longer fits
    // in 16 bits.
    for (size_t start = 1; start + w <= bytes.size(); ++start) {
        window.rotate(p[start - 1], p[start - 1 + w]);
        if (start % 977 != 0)
            continue;
        RSRollingChecksum fresh;
        fresh.update(p + start, w);
        ASSERT_EQ(window.digest(), fresh.digest()) << start;
    }

    RSRollingChecksum shrink;
    shrink.update(p, 100);
    // Dropping a byte must take it out of b once for each byte in the window: for "abc" without
    // its "a", b is 772 - 3 * 128 = 388, the same as for "bc" alone.
    shrink.roll_out(p[0]);
    RSRollingChecksum rest;
    rest.update(p + 1, 99);
    EXPECT_EQ(shrink.digest(), rest.digest());
    EXPECT_EQ(shrink.size(), 99u);
}
