/*
 * Checks how OrderHandler builds, verifies and compares punch commands, along with the MD5 text,
 * cipher and random source beneath it. A command goes from set, which leaves it in network byte
 * order and encrypted if asked, to get, which works in place: it restores host order and plain
 * payload and answers whether the command is acceptable. The fixture can replace the source behind
 * MyRand, which makes the three randoms in a command, and so its key, IV and checksum,
 * predictable. Tests that do not call Fix run on ordinary draws.
 */
#include "libquilpunch/order-handler.h"

#include <arpa/inet.h>

#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libquilpunch/data-crypto.h"

using namespace LibPunch;

namespace {

std::string Hex(const void* data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = static_cast<const uint8_t*>(data)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// MyRand answers these, in order, while the fixture lives.
class FixedRandoms : public ::testing::Test {
protected:
    // Takes the answers in the order of the draws. There must be at least as many as the code will
    // draw, since front on an empty deque is undefined; one successful set uses three.
    void Fix(std::deque<int> values)
    {
        randoms = std::move(values);
        SetRandomSource([this] {
            const int v = randoms.front();
            randoms.pop_front();
            return v;
        });
    }
    // The installed lambda holds this fixture's address, so it must be taken out before the
    // fixture goes, or a later draw would reach a dead object.
    void TearDown() override { SetRandomSource(nullptr); }

    std::deque<int> randoms;
};

using OrderHandlerTest = FixedRandoms;

TEST(Md5StringTest, FirstEightBytesOfTheDigestInHex)
{
    // python3 -c 'import hashlib; print(hashlib.md5(b"abc").hexdigest()[:16])' and the same for b"".
    char out[17];
    ASSERT_EQ(GetMd5String("abc", out), 0);
    EXPECT_STREQ(out, "900150983cd24fb0");
    ASSERT_EQ(GetMd5String("", out), 0);
    EXPECT_STREQ(out, "d41d8cd98f00b204");
    EXPECT_EQ(GetMd5String(nullptr, out), -1);
}

// Made outside the code: the key and IV with Python's hashlib (rounds of
// md5(text).hexdigest()[:16] from "%04x" of random 2 and random 3), the
// payload with
//   openssl enc -aes-128-cbc -nopad -K <hex of the key text> -iv <hex of the IV text>
// over "box-1" zero-padded to 128 bytes.
const char kBoxPayload[] =
    "ef024af65637becfd6b424a4f50df84b57b93ccc0fae8ff876921adbbf754238ed6df20f455cddc2b5446437e4722b03"
    "eaa8e173a69cfced067cc3b72e2be29989222a3ac9eab237192950265b54a57090805d1eeacb8b3ddb476043127ab43b"
    "e9d5ac3a11b82f27ea9f8b6d4c1b243c31a92a7c09389efef2539f98f4294c1c";

// The checksum is a sum over the plain text, taken before encryption: version 2, code 1, length 5,
// option 1, the randoms 0x0021, 0xBEEF and 0x1234, and 423 for the bytes of "box-1" make 0xD2F4.
TEST_F(OrderHandlerTest, KnownAnswerOfAnEncryptedCommand)
{
    Fix({0x0021, 0xBEEF, 0x1234});
    command_t c;
    ASSERT_TRUE(
        OrderHandler::set(c, CODE_PUNCH, reinterpret_cast<const uint8_t*>("box-1"), 5, OPTION_ENCRYPTED));
    EXPECT_EQ(Hex(&c, 20), "0200000000000001"
                           "0005d2f40100"
                           "0021beef1234");
    EXPECT_EQ(Hex(c.payload, 128), kBoxPayload);

    // A copy, because get rewrites the command it is given.
    command_t received = c;
    ASSERT_TRUE(OrderHandler::get(received));
    EXPECT_EQ(received.length, 5);
    EXPECT_EQ(received.checksum, 0xD2F4);
    EXPECT_EQ(received.random2, 0xBEEF);
    // No length is passed, so this also relies on the zero bytes that follow the text after
    // decryption.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(received.payload)), "box-1");

    // The cipher's own answer for the field, both ways.
    uint8_t field[128] = {'b', 'o', 'x', '-', '1'};
    ASSERT_EQ(DataCrypto(field, 0x0021, 0xBEEF, 0x1234, CRYPTO_ENCRYPT), 0);
    EXPECT_EQ(Hex(field, 128), kBoxPayload);
    ASSERT_EQ(DataCrypto(field, 0x0021, 0xBEEF, 0x1234, CRYPTO_DECRYPT), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(field), "box-1");
}

TEST_F(OrderHandlerTest, ChecksumCountsEveryUsedPayloadByte)
{
    command_t c{};
    c.version = 2;
    c.code = 1;
    c.length = 3;
    std::memcpy(c.payload, "abc", 3);
    // 2 + 1 + 3 for version, code and length, plus 97 + 98 + 99 for "abc".
    EXPECT_EQ(OrderHandler::compute_checksum(c), 300);

    // One byte more than a payload holds, so the refused length of 129 still describes real data.
    std::vector<uint8_t> data(129, 1);
    Fix({0, 0, 0, 0, 0, 0});
    command_t built;
    // A non-zero fill shows two things: that a refused set leaves the command alone, and that a
    // successful one clears the reserved bytes itself.
    std::memset(&built, 0x5C, sizeof built);
    EXPECT_FALSE(OrderHandler::set(built, CODE_PUNCH, data.data(), 129, OPTION_PLAIN));
    EXPECT_EQ(built.version, 0x5C); // untouched
    EXPECT_FALSE(OrderHandler::set(built, CODE_PUNCH, data.data(), -1, OPTION_PLAIN));
    ASSERT_TRUE(OrderHandler::set(built, CODE_PUNCH, data.data(), 128, OPTION_PLAIN));
    EXPECT_EQ(built.reserved1[0] | built.reserved1[1] | built.reserved1[2] | built.reserved2, 0);
    ASSERT_TRUE(OrderHandler::get(built));
    // Version 2, length 128, code 1 and 128 payload bytes of 1 make 259; the randoms are fixed at
    // 0 and add nothing.
    EXPECT_EQ(built.checksum, 2 + 128 + 1 + 128);
}

TEST_F(OrderHandlerTest, AnEncryptedCommandComesBackWhole)
{
    uint8_t data[128];
    // 7 is odd, so the 128 values are all different modulo 256 and a misplaced byte would be
    // noticed.
    for (int i = 0; i < 128; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    command_t c;
    ASSERT_TRUE(OrderHandler::set(c, CODE_PUNCH_OTHER, data, 128, OPTION_ENCRYPTED));
    EXPECT_NE(std::memcmp(c.payload, data, 128), 0);
    EXPECT_EQ(c.reserved1[0] | c.reserved1[1] | c.reserved1[2] | c.reserved2, 0);
    ASSERT_TRUE(OrderHandler::get(c));
    EXPECT_EQ(c.code, CODE_PUNCH_OTHER);
    EXPECT_EQ(std::memcmp(c.payload, data, 128), 0);
}

// Each change to a plain command as received, and whether get still takes it.
TEST_F(OrderHandlerTest, ChangesToAPlainCommand)
{
    struct Change {
        const char* what;
        // Works on the command as set leaves it, in network byte order, so 16-bit values have to
        // go through htons.
        void (*apply)(command_t&);
        bool still_taken;
    };
    const Change changes[] = {
        {"nothing", [](command_t&) {}, true},
        {"option byte", [](command_t& c) { c.option ^= 2; }, false},
        {"version", [](command_t& c) { c.version = 3; }, false},
        {"random 1", [](command_t& c) { c.random1 ^= 0x0100; }, false},
        {"random 3", [](command_t& c) { c.random3 ^= 0x0001; }, false},
        {"a used payload byte", [](command_t& c) { c.payload[9] ^= 0x40; }, false},
        {"a payload byte beyond the length", [](command_t& c) { c.payload[10] ^= 0x40; }, true},
        {"length 129, checksum made to fit",
         [](command_t& c) {
             c.length = htons(129);
             // compute_checksum expects host order, so the sum is taken on a parsed copy and put
             // back in network order. With a matching checksum, only the length is left as a
             // reason to refuse.
             command_t host = c;
             OrderHandler::parse(host);
             c.checksum = htons(OrderHandler::compute_checksum(host));
         },
         false},
    };
    for (const Change& change : changes) {
        command_t c;
        ASSERT_TRUE(OrderHandler::set(c, CODE_PUNCH, reinterpret_cast<const uint8_t*>("0123456789"), 10,
                                      OPTION_PLAIN));
        change.apply(c);
        EXPECT_EQ(OrderHandler::get(c), change.still_taken) << change.what;
    }
}

TEST_F(OrderHandlerTest, CompareLooksAtVersionCodeLengthAndPayload)
{
    command_t a, b;
    ASSERT_TRUE(OrderHandler::set(a, CODE_PUNCH, reinterpret_cast<const uint8_t*>("id"), 2, OPTION_PLAIN));
    ASSERT_TRUE(OrderHandler::set(b, CODE_PUNCH, reinterpret_cast<const uint8_t*>("id"), 2, OPTION_PLAIN));
    b.option = 1;
    b.random1 ^= 1;
    b.checksum ^= 1;
    EXPECT_TRUE(OrderHandler::compare(a, b));
    // Far beyond the length of 2, yet it counts: compare looks at the whole payload field, unlike
    // the checksum, which stops at the length.
    b.payload[127] = 1;
    EXPECT_FALSE(OrderHandler::compare(a, b));
    // Undoes the payload change, so that the code is the only difference left.
    b = a;
    b.code = htonl(2);
    EXPECT_FALSE(OrderHandler::compare(a, b));
}

// Several sessions punch at once: draws from many threads stay fresh and
// are serialised (the thread sanitizer checks the latter).
TEST(MyRandTest, DrawsFromManyThreads)
{
    std::vector<std::thread> threads;
    // One set per thread, all made before the first thread starts, so the references stay valid
    // and only MyRand is shared.
    std::vector<std::set<int>> drawn(8);
    for (auto& set : drawn)
        threads.emplace_back([&set] {
            for (int i = 0; i < 500; ++i)
                set.insert(MyRand());
        });
    for (auto& t : threads)
        t.join();
    std::set<int> all;
    for (const auto& set : drawn) {
        for (int v : set) {
            EXPECT_GE(v, 0);
            all.insert(v);
        }
    }
    // 4000 draws of 31 bits: a repeat or two is chance, many would be a broken source.
    EXPECT_GT(all.size(), 3990u);
}

} // namespace
