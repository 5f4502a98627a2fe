/*
 * Drives DeltaFileReader with deltas spelled out byte by byte and checks the rebuilt file, its
 * MD4, its signature and the optional reverse delta. Most tests go through the fixture's Apply,
 * which stores the delta beside a 12000-byte basis, runs one pass and leaves digest and
 * diagnostics in the fixture for the test to inspect. Reverse deltas are proved by patching the
 * output with them and comparing the result with the basis. Failing passes are judged by what
 * remains: earlier targets unchanged and an exact folder listing without leftovers.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/crypto/digest.h"
#include "rsapi/delta-file-reader.h"
#include "tests/rsapi/rsapi-test-support.h"
#include "tests/support/fsync-probe.h"
#include "tests/support/temp-dir.h"

namespace {

using dvtest::FolderNames;

// Read as a big-endian number this is 72730236; a signature's magic has 01 as its third byte
// instead.
const std::string kMagic("\x72\x73\x02\x36", 4);
// The end command is a zero byte, so it is built by count: appending "\0" as a C string would add
// nothing.
const std::string kEnd(1, '\0');

class Patch : public testing::Test {
protected:
    void SetUp() override { dvtest::WriteFile(dir / "basis", basis); }

    // Applies `delta` to the basis with a copy into "out", its MD4 and its
    // signature; returns the reader's result and keeps its diagnostics.
    int Apply(const std::string& delta, const std::string& reverse = "")
    {
        dvtest::WriteFile(dir / "delta", delta);
        DeltaFileReader reader;
        reader.setFile(dir / "delta", dir / "basis");
        reader.pushCopyFile(dir / "out");
        reader.setHashString(hash);
        reader.setSignature(dir / "out.sig", 2048, 8);
        if (!reverse.empty())
            reader.setReverseDeltaFile(dir / reverse);
        // gtest allows one stderr capture at a time, so it is opened and closed around the pass
        // alone.
        testing::internal::CaptureStderr();
        const int r = reader.readFile();
        diagnostics = testing::internal::GetCapturedStderr();
        return r;
    }

    dvtest::TempDir dir;
    const std::string basis = rsapitest::RandomBytes(12000, 1);
    ustring hash;
    std::string diagnostics;
};

TEST_F(Patch, MagicAndEndGiveAnEmptyFile)
{
    ASSERT_EQ(Apply(kMagic + kEnd), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "out"), "");
    EXPECT_EQ(hash.str(), "31d6cfe0d16ae931b73c59d7e0c089c0");
    // The signature of no data is just its 12-byte header: the magic, then 2048 (0x0800) and 8 as
    // big-endian 4-byte numbers. The explicit length keeps the zeros from ending the string.
    EXPECT_EQ(dvtest::ReadFile(dir / "out.sig"), std::string("\x72\x73\x01\x36\0\0\x08\0\0\0\0\x08", 12));
}

TEST_F(Patch, LiteralsAndCopiesOfEveryWidth)
{
    const std::string lit = rsapitest::RandomBytes(300, 2);
    // The literal "\x03" stands apart from "abc" because a, b and c are hex digits and would be
    // taken into the escape. Parameters are big-endian: 01 2c is 300 literal bytes, 45 05 0a
    // copies 10 bytes from offset 5, and the 4e command copies 256 bytes from offset 4096.
    const std::string delta = kMagic +
                              "\x03"
                              "abc" +
                              "\x42\x01\x2c" + lit + // literals: immediate, 2-byte length
                              "\x45\x05\x0a" +       // copy 1-byte offset, 1-byte length
                              std::string("\x4e\x00\x00\x10\x00\x01\x00", 7) + // 4-byte offset, 2-byte length
                              std::string("\x54\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\x02", 17) + kEnd;
    ASSERT_EQ(Apply(delta), 0);
    const std::string expected =
        "abc" + lit + basis.substr(5, 10) + basis.substr(4096, 256) + basis.substr(1, 2);
    EXPECT_EQ(dvtest::ReadFile(dir / "out"), expected);
    EXPECT_EQ(hash.str(), Digest::HexOf(Digest::MD4, expected.data(), expected.size()));
}

TEST_F(Patch, PatchingInPlaceReadsTheWholeBasisFirst)
{
    // The result reuses the basis' last bytes after its first ones have
    // been overwritten, were the target written in place.
    dvtest::WriteFile(dir / "delta", kMagic + std::string("\x4a\x1b\x58\x0f\xa0", 5) +
                                         std::string("\x45\x00\x64", 3) + kEnd);
    DeltaFileReader reader;
    reader.setFile(dir / "delta", dir / "basis");
    reader.pushCopyFile(dir / "basis");
    ASSERT_EQ(reader.readFile(), 0);
    // The first copy takes 4000 bytes from offset 7000, the second 100 bytes from offset 0. Those
    // 100 must still be the old ones, although the new file's first 4000 bytes belong in the same
    // place.
    EXPECT_EQ(dvtest::ReadFile(dir / "basis"), basis.substr(7000, 4000) + basis.substr(0, 100));
}

// Every failure ends the pass: the target keeps what it held, and no
// temporary file is left behind.
TEST_F(Patch, BrokenDeltasFailAndLeaveTargetsUntouched)
{
    // The messages pin down where each pass stops. The truncated literal promises 0x50 = 80 bytes
    // and has 40; its data starts at offset 6, after four magic and two command bytes. The copy
    // past the basis asks for 100 bytes from 0x2ed0 = 11984, where only 16 of the 12000 are left.
    const struct {
        const char* name;
        std::string delta;
        int result;
        const char* message;
    } cases[] = {
        {"signature magic", std::string("\x72\x73\x01\x36", 4) + kEnd, FileReader::ERROR_FILE_FORMAT,
         "invalid patch file (72730136)"},
        {"short magic", "\x72\x73", FileReader::ERROR_SYSTEM_CALL, "fd_bio_read<int>"},
        {"reserved opcode", kMagic + "\x02xy\x55" + kEnd, FileReader::ERROR_FILE_FORMAT,
         "unexpected kind: 3"},
        {"truncated literal", kMagic + "\x41\x50" + std::string(40, 'x'), FileReader::ERROR_SYSTEM_CALL,
         "fd_bio_read: offset = 6, length = 80"},
        {"missing end", kMagic + "\x02xy", FileReader::ERROR_SYSTEM_CALL, "expect command byte"},
        {"truncated parameter", kMagic + "\x4e\x00\x00", FileReader::ERROR_SYSTEM_CALL,
         "expect parameter 1 with 4 bytes"},
        {"copy past the basis", kMagic + std::string("\x4a\x2e\xd0\x00\x64", 5) + kEnd,
         FileReader::ERROR_SYSTEM_CALL, "fd_read: length = 100, return code = 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Targets and hash are set afresh for each row, so damage done by one broken delta cannot
        // carry over into the checks of the next.
        dvtest::WriteFile(dir / "out", "previous version");
        dvtest::WriteFile(dir / "out.sig", "previous signature");
        hash = "previous hash";
        // A reverse delta is requested too, so the listing below also proves that none appears
        // after a failure.
        EXPECT_EQ(Apply(c.delta, "reverse"), c.result);
        EXPECT_NE(diagnostics.find(c.message), std::string::npos) << diagnostics;
        EXPECT_EQ(dvtest::ReadFile(dir / "out"), "previous version");
        EXPECT_EQ(dvtest::ReadFile(dir / "out.sig"), "previous signature");
        EXPECT_EQ(hash.str(), "previous hash");
        EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"basis", "delta", "out", "out.sig"}));
    }
}

TEST_F(Patch, MissingArgumentsAndFiles)
{
    DeltaFileReader reader;
    reader.pushCopyFile(dir / "out");
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.readFile(), FileReader::ERROR_ARGUMENT);
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("invalid arguments (basis_file = '', patch_file = ''"),
        std::string::npos);
    // The same reader is used again after its failed pass. The basis exists here, so the missing
    // delta alone causes the error.
    reader.setFile(dir / "no-delta", dir / "basis");
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.readFile(), FileReader::ERROR_SYSTEM_CALL);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"basis"}));
}

TEST_F(Patch, AbortFlagSetBeforeTheStart)
{
    int abort_flag = 1;
    dvtest::WriteFile(dir / "delta", kMagic + "\x02xy" + kEnd);
    DeltaFileReader with_copy;
    with_copy.setAbortFlag(&abort_flag);
    with_copy.setFile(dir / "delta", dir / "basis");
    with_copy.pushCopyFile(dir / "out");
    // With a copy target the abort is reported as a handler failure; the hash-only reader below
    // returns ERROR_ABORT for the same flag.
    EXPECT_EQ(with_copy.readFile(), FileReader::ERROR_HANDLER_CALL);

    ustring hash_only;
    DeltaFileReader without_copy;
    without_copy.setAbortFlag(&abort_flag);
    without_copy.setFile(dir / "delta", dir / "basis");
    without_copy.setHashString(hash_only);
    EXPECT_EQ(without_copy.readFile(), FileReader::ERROR_ABORT);
    EXPECT_TRUE(hash_only.empty());
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"basis", "delta"}));
}

// The reverse delta is the way back to the basis: the new file must not
// take its name while the reverse delta failed to reach the disk.
TEST_F(Patch, ReverseDeltaFailingToSyncKeepsTheTargets)
{
    ASSERT_EQ(::mkdir((dir / "failing").c_str(), 0700), 0);
    dvtest::WriteFile(dir / "out", "earlier out");
    dvtest::FsyncProbe probe;
    // Only the reverse delta goes into this folder; "out" and its signature lie outside it, so
    // their own syncs are not what fails.
    probe.FailIn(dir / "failing", EIO);
    EXPECT_EQ(Apply(kMagic + std::string("\x4a\x00\x00\x10\x00", 5) + kEnd, "failing/reverse"),
              FileReader::ERROR_SYSTEM_CALL);
    EXPECT_NE(diagnostics.find("sync: Input/output error (5)"), std::string::npos) << diagnostics;
    EXPECT_EQ(dvtest::ReadFile(dir / "out"), "earlier out");
    EXPECT_TRUE(hash.empty());
    // The listing has no "out.sig" either: a target that did not exist before the pass must not
    // exist after it.
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"basis", "delta", "failing", "out"}));
    EXPECT_TRUE(FolderNames(dir / "failing").empty());
}

TEST_F(Patch, ReverseDeltaKeepsTheLastOfTwoEqualRanges)
{
    // Shortens the file only; the member keeps its 12000 bytes, and expectations are cut from it.
    dvtest::WriteFile(dir / "basis", basis.substr(0, 6000));
    // Basis bytes 0 to 4095, twice.
    ASSERT_EQ(
        Apply(kMagic + std::string("\x4a\x00\x00\x10\x00", 5) + std::string("\x4a\x00\x00\x10\x00", 5) + kEnd,
              "reverse"),
        0);
    // The output holds the range at 0 and again at 4096, and the reverse delta copies from 0x1000
    // = 4096, the later one. The basis bytes that the output lacks follow as a literal of 0x0770 =
    // 1904 bytes, 6000 - 4096.
    EXPECT_EQ(dvtest::ReadFile(dir / "reverse"), kMagic + std::string("\x4a\x10\x00\x10\x00", 5) +
                                                     "\x42\x07\x70" + basis.substr(4096, 1904) + kEnd);
    ASSERT_EQ(rsapitest::RdiffPatch(dir / "out", dir / "reverse", dir / "restored"), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "restored"), basis.substr(0, 6000));
}

TEST_F(Patch, ReverseDeltaCutsTheShorterOfOverlappingRanges)
{
    // Basis 0 to 4095, then 2048 to 10239.
    ASSERT_EQ(
        Apply(kMagic + std::string("\x4a\x00\x00\x10\x00", 5) + std::string("\x4a\x08\x00\x20\x00", 5) + kEnd,
              "reverse"),
        0);
    // Basis 2048 to 4095 is in both ranges and is taken from the longer one, so the first copy
    // shrinks to 0x0800 = 2048 bytes. The second starts at output offset 4096 with its full 8192
    // bytes, and a literal of 0x06e0 = 1760 brings the total to 12000.
    EXPECT_EQ(dvtest::ReadFile(dir / "reverse"), kMagic + std::string("\x46\x00\x08\x00", 4) +
                                                     std::string("\x4a\x10\x00\x20\x00", 5) + "\x42\x06\xe0" +
                                                     basis.substr(10240) + kEnd);
    ASSERT_EQ(rsapitest::RdiffPatch(dir / "out", dir / "reverse", dir / "restored"), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "restored"), basis);
}

TEST_F(Patch, ReverseDeltaMergesRangesInAnyOrder)
{
    // Copies that overlap each other from both sides, out of order, and one
    // that covers several earlier ones.
    std::string delta = kMagic;
    // Together these cover basis 0 to 999, 2000 to 2009 and 4000 to 11999. The two gaps, 1000 to
    // 1999 and 2010 to 3999, can reach the restored file only as literals in the reverse delta.
    const std::pair<int, int> copies[] = {{6000, 3000}, {100, 500}, {5000, 2000}, {0, 1000},
                                          {8500, 3500}, {300, 100}, {4000, 8000}, {2000, 10}};
    for (const auto& [offset, length] : copies) {
        delta += std::string("\x4a", 1);
        // High byte first, then the low byte left by the narrowing cast: 6000 = 0x1770 gives 17
        // 70. Two bytes suffice while offsets and lengths stay below 65536.
        delta += static_cast<char>(offset >> 8);
        delta += static_cast<char>(offset);
        delta += static_cast<char>(length >> 8);
        delta += static_cast<char>(length);
    }
    ASSERT_EQ(Apply(delta + kEnd, "reverse"), 0);
    ASSERT_EQ(rsapitest::RdiffPatch(dir / "out", dir / "reverse", dir / "restored"), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "restored"), basis);
}

} // namespace
