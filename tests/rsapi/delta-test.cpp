/*
 * Checks the deltas SimpleFileReader writes against rdiff, the librsync tool. The Delta tests
 * compare small cases byte for byte with the expected commands and feed in broken signatures. The
 * DeltaPairs tests take old and new contents through both tools in both directions, and also check
 * the digest, signature and reverse delta that DeltaFileReader makes while patching. The expected
 * offsets rest on signatures with blocks of 2048 bytes, except where a test asks for another size.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "lib/crypto/digest.h"
#include "rsapi/delta-file-reader.h"
#include "rsapi/simple-file-reader.h"
#include "tests/rsapi/rsapi-test-support.h"
#include "tests/support/temp-dir.h"

namespace {

const std::string kDeltaMagic("\x72\x73\x02\x36", 4);

class Delta : public testing::Test {
protected:
    // Our delta of `data` against the reference tool's signature of `basis`.
    std::string DeltaOf(const std::string& basis, const std::string& data)
    {
        dvtest::WriteFile(dir / "basis", basis);
        dvtest::WriteFile(dir / "new", data);
        // Not ASSERT_EQ, as gtest's fatal checks return without a value and this function returns
        // a string.
        EXPECT_EQ(rsapitest::RdiffSignature(dir / "basis", dir / "sig"), 0);
        SimpleFileReader reader;
        reader.setFile(dir / "new");
        // The first path is the delta to write, the second the signature to read.
        reader.setDelta(dir / "delta", dir / "sig");
        EXPECT_EQ(reader.readFile(), 0);
        return dvtest::ReadFile(dir / "delta");
    }

    dvtest::TempDir dir;
};

TEST_F(Delta, IdenticalWholeBlocksAreOneCopy)
{
    const std::string basis = rsapitest::RandomBytes(2048 * 40, 1);
    // Command 0x47 is a copy with a one-byte offset and a four-byte length: offset 0, length
    // 0x00014000 = 81920 = 40 * 2048. The last zero byte is the end command.
    EXPECT_EQ(DeltaOf(basis, basis), kDeltaMagic + std::string("\x47\x00\x00\x01\x40\x00\x00", 7));
}

TEST_F(Delta, ShortLastBlockIsNeverCopied)
{
    const std::string basis = rsapitest::RandomBytes(2048 * 5 + 1000, 2);
    // The five whole blocks are copied (0x2800 = 10240 bytes), but the 1000 bytes after them go
    // out as a literal, command 0x42 with the two-byte length 0x03e8, although the basis holds the
    // same bytes.
    EXPECT_EQ(DeltaOf(basis, basis),
              kDeltaMagic + std::string("\x46\x00\x28\x00", 4) + "\x42\x03\xe8" + basis.substr(10240) + '\0');
}

TEST_F(Delta, DataShorterThanABlockIsOneLiteral)
{
    const std::string basis = rsapitest::RandomBytes(2048 * 3, 3);
    const std::string data = basis.substr(0, 100);
    // 0x41 is a literal with a one-byte length, here 0x64 = 100.
    EXPECT_EQ(DeltaOf(basis, data), kDeltaMagic + "\x41\x64" + data + '\0');
}

TEST_F(Delta, LiteralOf64And65Bytes)
{
    const std::string basis = rsapitest::RandomBytes(4096, 4);
    const std::string d64 = rsapitest::RandomBytes(64, 5);
    // Up to 64 bytes the command byte is itself the length, so 0x40 needs no length field. At 65
    // the command 0x41 is followed by the length, which happens to be 0x41 too.
    EXPECT_EQ(DeltaOf(basis, d64), kDeltaMagic + "\x40" + d64 + '\0');
    const std::string d65 = rsapitest::RandomBytes(65, 6);
    EXPECT_EQ(DeltaOf(basis, d65), kDeltaMagic + "\x41\x41" + d65 + '\0');
}

TEST_F(Delta, CopyOfBlock33UsesFourByteOffsetAndTwoByteLength)
{
    const std::string basis = rsapitest::RandomBytes(2048 * 40, 7);
    // Block 33 starts at 33 * 2048 = 67584 = 0x00010800, too large for two bytes, so the command
    // is 0x4e with a four-byte offset and the two-byte length 0x0800.
    EXPECT_EQ(DeltaOf(basis, basis.substr(33 * 2048, 2048)),
              kDeltaMagic + std::string("\x4e\x00\x01\x08\x00\x08\x00\x00", 8));
}

TEST_F(Delta, AppendedDataEndsTheRunAtTheLastBlock)
{
    const std::string basis = rsapitest::RandomBytes(2048 * 10, 8);
    const std::string tail = rsapitest::RandomBytes(100, 9);
    // The copy covers the ten blocks, 0x5000 = 20480 bytes, and the 100 new bytes follow as a
    // literal.
    EXPECT_EQ(DeltaOf(basis, basis + tail),
              kDeltaMagic + std::string("\x46\x00\x50\x00", 4) + "\x41\x64" + tail + '\0');
}

TEST_F(Delta, EmptyDataIsMagicAndEnd)
{
    EXPECT_EQ(DeltaOf(rsapitest::RandomBytes(5000, 10), ""), kDeltaMagic + '\0');
}

TEST_F(Delta, InvalidSignatureFailsAndLeavesNoDelta)
{
    const std::string data = rsapitest::RandomBytes(5000, 11);
    dvtest::WriteFile(dir / "new", data);
    // A header is a 4-byte magic, a 4-byte block size and a 4-byte hash size, high byte first. The
    // cases are another magic, a header cut after 6 bytes, block sizes of 0, 4 GiB less one and 1
    // MiB plus one, and hash sizes of 0 and 17, one more than the 16 bytes of an MD4 sum.
    const struct {
        std::string header;
        const char* message;
    } cases[] = {
        {std::string("\x72\x73\x01\x47\x00\x00\x08\x00\x00\x00\x00\x08", 12), "invalid signature header"},
        {std::string("\x72\x73\x01\x36\x00\x00", 6), "invalid signature header"},
        {std::string("\x72\x73\x01\x36\x00\x00\x00\x00\x00\x00\x00\x08", 12), "invalid signature block size"},
        // Blocks past 1 MiB would have the delta hold that much of the file
        // per window: all of it for a block of 4 GiB.
        {std::string("\x72\x73\x01\x36\xff\xff\xff\xff\x00\x00\x00\x08", 12), "invalid signature block size"},
        {std::string("\x72\x73\x01\x36\x00\x10\x00\x01\x00\x00\x00\x08", 12), "invalid signature block size"},
        {std::string("\x72\x73\x01\x36\x00\x00\x08\x00\x00\x00\x00\x00", 12), "invalid signature hash size"},
        {std::string("\x72\x73\x01\x36\x00\x00\x08\x00\x00\x00\x00\x11", 12), "invalid signature hash size"},
    };
    for (const auto& c : cases) {
        dvtest::WriteFile(dir / "sig", c.header);
        ustring hash;
        SimpleFileReader reader;
        reader.setFile(dir / "new");
        reader.setDelta(dir / "delta", dir / "sig");
        reader.setHashString(hash);
        testing::internal::CaptureStderr();
        EXPECT_EQ(reader.readFile(), FileReader::ERROR_HANDLER_CALL);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // All cases use the same delta path, so a file left by an earlier case would show here
        // too.
        EXPECT_NE(::access((dir / "delta").c_str(), F_OK), 0);
        EXPECT_TRUE(hash.empty());
    }
}

TEST_F(Delta, BlocksOfOneMebibyteAreTheLargestTaken)
{
    const std::string basis = rsapitest::RandomBytes(2 * 1024 * 1024, 12);
    dvtest::WriteFile(dir / "basis", basis);
    dvtest::WriteFile(dir / "new", basis);
    // Calls rdiff directly to set the block size: 1048576 is the upper limit, one less than a size
    // refused in the test above.
    ASSERT_EQ(rsapitest::Run({"rdiff", "-f", "-H", "md4", "-R", "rollsum", "-b", "1048576", "-S", "8",
                              "signature", dir / "basis", dir / "sig"}),
              0);
    SimpleFileReader reader;
    reader.setFile(dir / "new");
    reader.setDelta(dir / "delta", dir / "sig");
    ASSERT_EQ(reader.readFile(), 0);
    // Both blocks join into one copy of 0x00200000 = 2 MiB from offset 0.
    EXPECT_EQ(dvtest::ReadFile(dir / "delta"), kDeltaMagic + std::string("\x47\x00\x00\x20\x00\x00\x00", 7));
}

// An (old, new) pair: both tools' deltas of new against old's signature
// must rebuild new with the other tool's patch, and with ours.
struct Pair {
    const char* name;
    // Functions rather than strings, so the contents are built when a test runs and not when the
    // parameters are listed.
    std::string (*old_file)();
    std::string (*new_file)(const std::string& old_file);
};

std::string Old300K()
{
    // 150 whole blocks and a short one of 123 bytes.
    return rsapitest::RandomBytes(300 * 1024 + 123, 20);
}
std::string Old3M()
{
    return rsapitest::RandomBytes(3 * 1024 * 1024 + 999, 21);
}
std::string Zeros()
{
    // 512 identical blocks, so a window of zeros matches at whatever offset it is taken.
    return std::string(1 << 20, '\0');
}
std::string NoOld()
{
    return "";
}

std::string Identical(const std::string& o)
{
    return o;
}
std::string Appended(const std::string& o)
{
    return o + rsapitest::RandomBytes(5000, 30);
}
std::string Prepended(const std::string& o)
{
    // 777 is no multiple of the block size, so every old block has to be found off its boundary.
    return rsapitest::RandomBytes(777, 31) + o;
}
std::string Inserted(const std::string& o)
{
    // The cut falls 1696 bytes into block 48, which is split and can no longer be copied as a
    // whole.
    return o.substr(0, 100000) + rsapitest::RandomBytes(3000, 32) + o.substr(100000);
}
std::string Deleted(const std::string& o)
{
    // Drops 11111 bytes, from inside block 24 to inside block 29; block 30 is the next one left
    // whole.
    return o.substr(0, 50000) + o.substr(61111);
}
std::string ReorderedBlocks(const std::string& o)
{
    // The cuts are on block boundaries, but the 123-byte tail of the old file lands in the middle,
    // so the blocks after it are off their boundaries and are copied from lower offsets.
    return o.substr(2048 * 70) + o.substr(2048 * 20, 2048 * 50) + o.substr(0, 2048 * 20);
}
std::string RepeatedBlocks(const std::string& o)
{
    const std::string run = o.substr(2048 * 3, 2048 * 4);
    // Blocks 3 to 6 appear four times in all, so one place in the old file serves several copies;
    // the last inserted run splits block 19.
    return run + run + o.substr(0, 40000) + run + o.substr(40000);
}
std::string ChangedTail(const std::string& o)
{
    // The 500 bytes cover the 123-byte tail and the last 377 bytes of block 149, which then no
    // longer matches.
    return o.substr(0, o.size() - 500) + rsapitest::RandomBytes(500, 33);
}
std::string Empty(const std::string&)
{
    return "";
}
std::string Fresh(const std::string&)
{
    return rsapitest::RandomBytes(10000, 34);
}
std::string SpeckInZeros(const std::string& o)
{
    // The five bytes break a run of zeros that otherwise matches everywhere, and shift the zeros
    // after them.
    return o.substr(0, 300001) + "speck" + o.substr(300001);
}
std::string EditsAtChunkEdges(const std::string& o)
{
    const size_t mib = 1024 * 1024;
    // In the new file the 8 inserted bytes end 2 bytes before 1 MiB, and the cut of 4106 old bytes
    // falls 2 bytes before 2 MiB.
    return o.substr(0, mib - 10) + "inserted" + o.substr(mib - 10, mib) + o.substr(2 * mib + 4096);
}

// Rewritten where it stands, across no block boundary of its own: every
// block after it is found again on its boundary.
std::string EditedInPlace(const std::string& o)
{
    std::string edited = o;
    // 1572987 is 123 bytes into block 768, so the 4096 bytes touch blocks 768 to 770, and block
    // 771 keeps both its content and its offset.
    edited.replace(1572987, 4096, rsapitest::RandomBytes(4096, 35));
    return edited;
}

class DeltaPairs : public testing::TestWithParam<Pair> {};

TEST_P(DeltaPairs, RoundTripWithRdiff)
{
    const Pair& p = GetParam();
    dvtest::TempDir dir;
    const std::string old_data = p.old_file();
    const std::string new_data = p.new_file(old_data);
    dvtest::WriteFile(dir / "old", old_data);
    dvtest::WriteFile(dir / "new", new_data);
    ASSERT_EQ(rsapitest::RdiffSignature(dir / "old", dir / "old.sig"), 0);
    ASSERT_EQ(rsapitest::RdiffSignature(dir / "new", dir / "new.sig"), 0);

    SimpleFileReader delta;
    delta.setFile(dir / "new");
    delta.setDelta(dir / "ours.delta", dir / "old.sig");
    ASSERT_EQ(delta.readFile(), 0);
    ASSERT_EQ(rsapitest::RdiffPatch(dir / "old", dir / "ours.delta", dir / "rdiff-patched"), 0);
    EXPECT_TRUE(rsapitest::FilesEqual(dir / "rdiff-patched", dir / "new"));

    // An upload's pass: the same delta, with the new content's signature
    // and digest made beside it, the delta taking the strong sums of its
    // windows on block boundaries from that signature.
    EXPECT_EQ(rsapitest::PassDigest(dir / "new", dir / "upload.sig", dir / "upload.delta", dir / "old.sig"),
              Digest::HexOf(Digest::MD4, new_data.data(), new_data.size()));
    EXPECT_TRUE(rsapitest::FilesEqual(dir / "upload.delta", dir / "ours.delta"));
    // The signature made during the upload must equal rdiff's own for the new content.
    EXPECT_TRUE(rsapitest::FilesEqual(dir / "upload.sig", dir / "new.sig"));

    ASSERT_EQ(rsapitest::RdiffDelta(dir / "old.sig", dir / "new", dir / "rdiff.delta"), 0);
    for (const char* delta_file : {"rdiff.delta", "ours.delta"}) {
        SCOPED_TRACE(delta_file);
        ustring hash;
        DeltaFileReader patch;
        patch.setFile(dir / delta_file, dir / "old");
        patch.pushCopyFile(dir / "patched");
        patch.setHashString(hash);
        // Block size and hash size must be those of new.sig, or the comparison of the two files
        // below would fail.
        patch.setSignature(dir / "patched.sig", 2048, 8);
        patch.setReverseDeltaFile(dir / "reverse.delta");
        ASSERT_EQ(patch.readFile(), 0);
        EXPECT_TRUE(rsapitest::FilesEqual(dir / "patched", dir / "new"));
        EXPECT_EQ(hash.str(), Digest::HexOf(Digest::MD4, new_data.data(), new_data.size()));
        EXPECT_TRUE(rsapitest::FilesEqual(dir / "patched.sig", dir / "new.sig"));
        // The reverse delta is the way back: applied to the new file it must give the old one
        // again.
        ASSERT_EQ(rsapitest::RdiffPatch(dir / "new", dir / "reverse.delta", dir / "restored"), 0);
        EXPECT_TRUE(rsapitest::FilesEqual(dir / "restored", dir / "old"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, DeltaPairs,
    testing::Values(Pair{"Identical", Old300K, Identical}, Pair{"Appended", Old300K, Appended},
                    Pair{"Prepended", Old300K, Prepended}, Pair{"Inserted", Old300K, Inserted},
                    Pair{"Deleted", Old300K, Deleted}, Pair{"ReorderedBlocks", Old300K, ReorderedBlocks},
                    Pair{"RepeatedBlocks", Old300K, RepeatedBlocks},
                    Pair{"ChangedTail", Old300K, ChangedTail}, Pair{"EmptyOld", NoOld, Fresh},
                    Pair{"EmptyNew", Old300K, Empty}, Pair{"SpeckInZeros", Zeros, SpeckInZeros},
                    Pair{"EditsAtChunkEdges", Old3M, EditsAtChunkEdges},
                    Pair{"EditedInPlace", Old3M, EditedInPlace}),
    [](const testing::TestParamInfo<Pair>& info) { return info.param.name; });

} // namespace
