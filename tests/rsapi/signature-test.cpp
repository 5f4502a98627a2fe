/*
 * Checks the signatures and MD4 digests SimpleFileReader makes in a single pass over a file. Most
 * expectations come from outside the reader: rdiff's output for the same input, a separately
 * computed digest, or fixed header bytes and published digests. Each test configures a reader
 * through its setters, calls readFile once, and only then looks at the outputs, which lie in a
 * temporary directory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sys/stat.h>

#include "lib/crypto/digest.h"
#include "rsapi/simple-file-reader.h"
#include "tests/rsapi/rsapi-test-support.h"
#include "tests/support/temp-dir.h"

namespace {

std::string Md4OfFile(const std::string& path)
{
    Digest md4(Digest::MD4);
    FILE* f = std::fopen(path.c_str(), "rb");
    std::unique_ptr<char[]> portion(new char[1 << 20]);
    size_t n;
    while (f && (n = std::fread(portion.get(), 1, 1 << 20, f)) > 0)
        md4.Update(portion.get(), n);
    if (f)
        std::fclose(f);
    uint8_t out[16];
    // Final fills out and returns the digest's length, which Hex needs; Hex reads the bytes only
    // after both arguments are evaluated.
    return Digest::Hex(out, md4.Final(out));
}

uint64_t FileSize(const std::string& path)
{
    struct stat st;
    // A failed stat gives the largest value rather than 0, so a missing file cannot pass for an
    // empty one.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
}

// When make is set, size is not read and the length comes from the content; the table leaves it 0
// there.
struct SignatureCase {
    const char* name;
    uint64_t size;
    // Content of a small case; empty: `size` pseudo-random bytes written in portions.
    std::string (*make)();
};

std::string Empty()
{
    return "";
}
std::string ShorterThanABlock()
{
    return rsapitest::RandomBytes(1000, 1);
}
std::string OneBlock()
{
    return rsapitest::RandomBytes(2048, 2);
}
std::string OneBlockAndAByte()
{
    // Two blocks, the second a single byte long.
    return rsapitest::RandomBytes(2049, 3);
}
std::string MultipleOfTheBlock()
{
    // 1,228,800 bytes, with no short block at the end.
    return rsapitest::RandomBytes(2048 * 600, 4);
}
std::string RandomAcrossChunks()
{
    // 3,158,073 bytes: 1542 whole blocks and a last one of 57 bytes.
    return rsapitest::RandomBytes(3 * 1024 * 1024 + 12345, 5);
}
std::string AllZeros()
{
    // 1024 identical whole blocks, then 100 bytes, so equal sums repeat throughout the signature.
    return std::string(2 * 1024 * 1024 + 100, '\0');
}
std::string PeriodicWithTheBlock()
{
    std::string period = rsapitest::RandomBytes(2048, 6);
    std::string out;
    for (int i = 0; i < 700; ++i)
        out += period;
    // 700 copies of one random block, then its first 300 bytes as a short block with sums of its
    // own.
    return out + period.substr(0, 300);
}

class SignatureTable : public testing::TestWithParam<SignatureCase> {};

// One pass gives the signature, the MD4 digest and a copy; the signature is
// byte for byte what the reference tool writes for the same file.
TEST_P(SignatureTable, OnePassMatchesRdiff)
{
    const SignatureCase& c = GetParam();
    dvtest::TempDir dir;
    const std::string file = dir / "file";
    if (c.make)
        dvtest::WriteFile(file, c.make());
    else
        rsapitest::WriteRandomFile(file, c.size, 99);
    const uint64_t size = FileSize(file);

    ustring hash;
    SimpleFileReader reader;
    reader.setFile(file);
    reader.setSignature(dir / "ours.sig", 2048, 8);
    reader.setHashString(hash);
    reader.pushCopyFile(dir / "copy");
    ASSERT_EQ(reader.readFile(), 0);
    EXPECT_EQ(reader.getProcessedSize(), size);

    ASSERT_EQ(rsapitest::RdiffSignature(file, dir / "rdiff.sig"), 0);
    // A 12-byte header, then 12 bytes for each block: a 4-byte rolling sum and 8 bytes of MD4.
    // Adding 2047 rounds a partial block up: 2049 bytes make 2 blocks and 36 bytes in all, while
    // an empty file has the header alone.
    EXPECT_EQ(FileSize(dir / "ours.sig"), 12 + (size + 2047) / 2048 * 12);
    EXPECT_TRUE(rsapitest::FilesEqual(dir / "ours.sig", dir / "rdiff.sig"));
    EXPECT_EQ(hash.str(), Md4OfFile(file));
    EXPECT_TRUE(rsapitest::FilesEqual(file, dir / "copy"));
}

// The large case has no make function, so its 256 MiB and 777 bytes are streamed to disk instead
// of being held in a string. The names become part of the test names, so they must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Files, SignatureTable,
                         testing::Values(SignatureCase{"Empty", 0, Empty},
                                         SignatureCase{"ShorterThanABlock", 0, ShorterThanABlock},
                                         SignatureCase{"OneBlock", 0, OneBlock},
                                         SignatureCase{"OneBlockAndAByte", 0, OneBlockAndAByte},
                                         SignatureCase{"MultipleOfTheBlock", 0, MultipleOfTheBlock},
                                         SignatureCase{"RandomAcrossChunks", 0, RandomAcrossChunks},
                                         SignatureCase{"AllZeros", 0, AllZeros},
                                         SignatureCase{"PeriodicWithTheBlock", 0, PeriodicWithTheBlock},
                                         SignatureCase{"Large", (256ULL << 20) + 777, nullptr}),
                         [](const testing::TestParamInfo<SignatureCase>& info) { return info.param.name; });

TEST(Signature, OneBlockIsTwentyFourBytes)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "file", std::string(2048, 'x'));
    SimpleFileReader reader;
    reader.setFile(dir / "file");
    reader.setSignature(dir / "sig", 0, 0); // the defaults: 2048 and 8
    ASSERT_EQ(reader.readFile(), 0);
    const std::string sig = dvtest::ReadFile(dir / "sig");
    ASSERT_EQ(sig.size(), 24u);
    // The header is three big-endian 32-bit numbers: the format's magic, block size 0x800 (2048)
    // and sum length 8. The explicit length 12 is needed because the literal contains zero bytes,
    // which would otherwise end it early.
    EXPECT_EQ(sig.substr(0, 12), std::string("\x72\x73\x01\x36\x00\x00\x08\x00\x00\x00\x00\x08", 12));
}

// A signature our own delta would refuse is never written: the sizes fall
// back to the defaults.
TEST(Signature, SizesOutsideTheFormatsLimitsTakeTheDefaults)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "file", std::string(100, 'x'));
    // The first row sits exactly on both limits, 1 MiB and 16, and must be kept: 0x00100000 and
    // 0x10 in the header. The second is one past each limit, and the third pairs a huge block size
    // with a zero sum length; both must come out as 2048 and 8.
    const struct {
        uint32_t block_size, hash_size;
        const char* header;
    } cases[] = {
        {1024 * 1024, 16, "\x72\x73\x01\x36\x00\x10\x00\x00\x00\x00\x00\x10"},
        {1024 * 1024 + 1, 17, "\x72\x73\x01\x36\x00\x00\x08\x00\x00\x00\x00\x08"},
        {0xffffffff, 0, "\x72\x73\x01\x36\x00\x00\x08\x00\x00\x00\x00\x08"},
    };
    for (const auto& c : cases) {
        // A fresh reader for each row keeps one row's settings out of the next; the signature path
        // is reused.
        SimpleFileReader reader;
        reader.setFile(dir / "file");
        reader.setSignature(dir / "sig", c.block_size, c.hash_size);
        ASSERT_EQ(reader.readFile(), 0);
        EXPECT_EQ(dvtest::ReadFile(dir / "sig").substr(0, 12), std::string(c.header, 12)) << c.block_size;
    }
}

TEST(Signature, OtherBlockAndHashSizesMatchRdiff)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "file", rsapitest::RandomBytes(100000, 8));
    SimpleFileReader reader;
    reader.setFile(dir / "file");
    // 700 is not a power of two and does not divide the file: 100,000 bytes make 142 whole blocks
    // and one of 600. With 16-byte sums each entry takes 20 bytes.
    reader.setSignature(dir / "ours.sig", 700, 16);
    ASSERT_EQ(reader.readFile(), 0);
    ASSERT_EQ(rsapitest::Run({"rdiff", "-f", "-H", "md4", "-R", "rollsum", "-b", "700", "-S", "16",
                              "signature", dir / "file", dir / "rdiff.sig"}),
              0);
    EXPECT_TRUE(rsapitest::FilesEqual(dir / "ours.sig", dir / "rdiff.sig"));
}

TEST(Md4, KnownDigests)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "abc", "abc");
    dvtest::WriteFile(dir / "empty", "");
    // Each pair holds a file name and the expected MD4 of its content; the empty file checks that
    // a pass which reads nothing still yields a digest.
    for (const auto& [file, digest] : {std::make_pair("abc", "a448017aaf21d8525fc10ae87aa6729d"),
                                       std::make_pair("empty", "31d6cfe0d16ae931b73c59d7e0c089c0")}) {
        ustring hash;
        SimpleFileReader reader;
        reader.setFile(dir / file);
        // Neither signature nor copy is requested here, so the digest must work as the only
        // output.
        reader.setHashString(hash);
        ASSERT_EQ(reader.readFile(), 0);
        EXPECT_EQ(hash.str(), digest);
    }
}

} // namespace
