#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/crypto/digest.h"
#include "rsapi/simple-file-reader.h"
#include "tests/rsapi/rsapi-test-support.h"
#include "tests/support/fsync-probe.h"
#include "tests/support/temp-dir.h"

namespace {

using dvtest::FolderNames;

// Writes to files beyond `limit` bytes fail with EFBIG (as on a full disk)
// while it lives. The limit covers every thread of the process, so also the
// ones that carry out the asynchronous writes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        struct rlimit rl = m_old;
        rl.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &rl);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_handler);
    }

private:
    struct rlimit m_old;
    void (*m_old_handler)(int);
};

class Reader : public testing::Test {
protected:
    dvtest::TempDir dir;
};

TEST_F(Reader, WithoutHandlersReadsTheFile)
{
    dvtest::WriteFile(dir / "in", std::string(3 << 20, 'q'));
    SimpleFileReader reader;
    reader.setFile(dir / "in");
    EXPECT_EQ(reader.readFile(), 0);
    EXPECT_EQ(reader.getProcessedSize(), 3u << 20);
}

TEST_F(Reader, EmptyFile)
{
    dvtest::WriteFile(dir / "in", "");
    ustring hash;
    SimpleFileReader reader;
    reader.setFile(dir / "in");
    reader.pushCopyFile(dir / "copy");
    reader.setHashString(hash);
    reader.setSignature(dir / "sig", 2048, 8);
    ASSERT_EQ(reader.readFile(), 0);
    EXPECT_EQ(hash.str(), "31d6cfe0d16ae931b73c59d7e0c089c0");
    EXPECT_EQ(dvtest::ReadFile(dir / "copy"), "");
    EXPECT_EQ(dvtest::ReadFile(dir / "sig").size(), 12u);
}

TEST_F(Reader, TwoCopiesAreIdenticalAndReplaceOlderFiles)
{
    const std::string data = rsapitest::RandomBytes((5 << 20) + 3, 1);
    dvtest::WriteFile(dir / "in", data);
    dvtest::WriteFile(dir / "b", "an older, longer version of b, which must not survive as a tail");
    SimpleFileReader reader;
    reader.setFile(dir / "in");
    reader.pushCopyFile(dir / "a");
    reader.pushCopyFile(dir / "b");
    ASSERT_EQ(reader.readFile(), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "a"), data);
    EXPECT_EQ(dvtest::ReadFile(dir / "b"), data);
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"a", "b", "in"}));
}

// Chunks are sized to each file and a thread's small ones reused: files in
// turn smaller, larger and of the sizes at the chunks' edges all come
// through whole.
TEST_F(Reader, FilesOfEverySizeInTurnOnOneThread)
{
    const size_t sizes[] = {4096,           1, 70000,   4097, (2 << 20) + 1, 100, 64 << 10,
                            (64 << 10) + 1, 0, 1 << 20, 5000};
    uint64_t seed = 0;
    for (const size_t size : sizes) {
        const std::string data = rsapitest::RandomBytes(size, ++seed);
        dvtest::WriteFile(dir / "in", data);
        ustring hash;
        SimpleFileReader reader;
        reader.setFile(dir / "in");
        reader.pushCopyFile(dir / "copy");
        reader.setHashString(hash);
        ASSERT_EQ(reader.readFile(), 0) << size;
        EXPECT_EQ(reader.getProcessedSize(), size);
        EXPECT_EQ(dvtest::ReadFile(dir / "copy"), data) << size;
        EXPECT_EQ(hash.str(), Digest::HexOf(Digest::MD4, data.data(), data.size())) << size;
    }
}

TEST_F(Reader, ArgumentAndInputErrors)
{
    SimpleFileReader no_name;
    EXPECT_EQ(no_name.readFile(), FileReader::ERROR_ARGUMENT);

    SimpleFileReader missing;
    missing.setFile(dir / "missing");
    missing.pushCopyFile(dir / "copy");
    testing::internal::CaptureStderr();
    EXPECT_EQ(missing.readFile(), FileReader::ERROR_SYSTEM_CALL);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("open: No such file or directory (2)"),
              std::string::npos);

    // A folder opens but cannot be read: the failure comes after the
    // handlers have begun.
    ::mkdir((dir / "folder").c_str(), 0700);
    SimpleFileReader unreadable;
    unreadable.setFile(dir / "folder");
    unreadable.pushCopyFile(dir / "copy");
    testing::internal::CaptureStderr();
    EXPECT_EQ(unreadable.readFile(), FileReader::ERROR_SYSTEM_CALL);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("read: Is a directory (21)"), std::string::npos);
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"folder"}));
}

TEST_F(Reader, AbortFlagSetBeforeTheStart)
{
    dvtest::WriteFile(dir / "in", "data");
    int abort_flag = 1;
    SimpleFileReader with_copy;
    with_copy.setAbortFlag(&abort_flag);
    with_copy.setFile(dir / "in");
    with_copy.pushCopyFile(dir / "copy");
    EXPECT_EQ(with_copy.readFile(), FileReader::ERROR_HANDLER_CALL);
    EXPECT_EQ(with_copy.getProcessedSize(), 0u);

    ustring hash;
    SimpleFileReader without_copy;
    without_copy.setAbortFlag(&abort_flag);
    without_copy.setFile(dir / "in");
    without_copy.setHashString(hash);
    without_copy.setSignature(dir / "sig", 2048, 8);
    EXPECT_EQ(without_copy.readFile(), FileReader::ERROR_ABORT);
    EXPECT_TRUE(hash.empty());
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"in"}));
}

TEST_F(Reader, DestinationThatCannotBeCreatedFailsTheWholePass)
{
    dvtest::WriteFile(dir / "in", "data");
    ustring hash;
    SimpleFileReader reader;
    reader.setFile(dir / "in");
    reader.pushCopyFile(dir / "no-such-folder/copy");
    reader.pushCopyFile(dir / "copy");
    reader.setSignature(dir / "sig", 2048, 8);
    reader.setHashString(hash);
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.readFile(), FileReader::ERROR_HANDLER_CALL);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("open: No such file or directory (2)"),
              std::string::npos);
    EXPECT_TRUE(hash.empty());
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"in"}));
}

// A write that fails half-way (here: the file size limit, as a full disk
// would) must leave the earlier version of every target in place, not a
// truncated copy that a later step would take for the new content.
TEST_F(Reader, WriteFailingHalfWayKeepsTheEarlierVersions)
{
    const std::string data = rsapitest::RandomBytes(6 << 20, 2);
    dvtest::WriteFile(dir / "in", data);
    dvtest::WriteFile(dir / "copy", "earlier copy");
    dvtest::WriteFile(dir / "sig", "earlier signature");
    ustring hash = "earlier hash";
    SimpleFileReader reader;
    reader.setFile(dir / "in");
    reader.pushCopyFile(dir / "copy");
    reader.setSignature(dir / "sig", 2048, 8);
    reader.setHashString(hash);
    int result;
    testing::internal::CaptureStderr();
    {
        FileSizeLimit limit(2 << 20);
        result = reader.readFile();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, FileReader::ERROR_HANDLER_CALL);
    EXPECT_NE(err.find("File too large (27)"), std::string::npos) << err;
    EXPECT_EQ(hash.str(), "earlier hash");
    EXPECT_EQ(dvtest::ReadFile(dir / "copy"), "earlier copy");
    EXPECT_EQ(dvtest::ReadFile(dir / "sig"), "earlier signature");
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"copy", "in", "sig"}));
}

// A sync that fails for a later output (a disk that runs full or goes bad
// at the sync) must find no earlier output already in place.
TEST_F(Reader, SyncFailingForOneOutputKeepsEveryTarget)
{
    ASSERT_EQ(::mkdir((dir / "failing").c_str(), 0700), 0);
    dvtest::WriteFile(dir / "in", rsapitest::RandomBytes(100000, 3));
    dvtest::WriteFile(dir / "copy", "earlier copy");
    dvtest::WriteFile(dir / "sig", "earlier signature");
    dvtest::WriteFile(dir / "failing/copy", "earlier second copy");
    ustring hash = "earlier hash";
    SimpleFileReader reader;
    reader.setFile(dir / "in");
    reader.pushCopyFile(dir / "copy");
    reader.pushCopyFile(dir / "failing/copy");
    reader.setSignature(dir / "sig", 2048, 8);
    reader.setHashString(hash);
    dvtest::FsyncProbe probe;
    probe.FailIn(dir / "failing", EIO);
    testing::internal::CaptureStderr();
    EXPECT_EQ(reader.readFile(), FileReader::ERROR_HANDLER_CALL);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("sync: Input/output error (5)"), std::string::npos) << err;
    EXPECT_EQ(dvtest::ReadFile(dir / "copy"), "earlier copy");
    EXPECT_EQ(dvtest::ReadFile(dir / "failing/copy"), "earlier second copy");
    EXPECT_EQ(dvtest::ReadFile(dir / "sig"), "earlier signature");
    EXPECT_EQ(hash.str(), "earlier hash");
    EXPECT_EQ(FolderNames(dir.path()), (std::vector<std::string>{"copy", "failing", "in", "sig"}));
    EXPECT_EQ(FolderNames(dir / "failing"), (std::vector<std::string>{"copy"}));
}

// A signature and a delta are made again from the data whenever needed, so
// they cost no sync; one whose name is new is written there once, and a
// pass that fails takes it away again.
TEST_F(Reader, SignaturesAndDeltasAreNotSyncedAndNewOnesAreWrittenInPlace)
{
    const std::string old_data = rsapitest::RandomBytes(300000, 5);
    dvtest::WriteFile(dir / "old", old_data);
    ASSERT_EQ(rsapitest::RdiffSignature(dir / "old", dir / "old.sig"), 0);
    dvtest::WriteFile(dir / "in", old_data.substr(0, 200000) + rsapitest::RandomBytes(5000, 6));
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0700), 0);
    {
        dvtest::FsyncProbe probe;
        ustring hash;
        SimpleFileReader reader;
        reader.setFile(dir / "in");
        reader.setHashString(hash);
        reader.pushCopyFile(dir / "out/copy");
        reader.setSignature(dir / "out/sig", 2048, 8);
        reader.setDelta(dir / "out/delta", dir / "old.sig");
        ASSERT_EQ(reader.readFile(), 0);
        // The copy under its temporary name, then its folder; nothing else.
        ASSERT_EQ(probe.Synced().size(), 2u);
        EXPECT_EQ(probe.Synced()[1], dir / "out");
        EXPECT_EQ(probe.Synced()[0].rfind(dir / "out/.tmp-", 0), 0u) << probe.Synced()[0];
    }
    EXPECT_EQ(FolderNames(dir / "out"), (std::vector<std::string>{"copy", "delta", "sig"}));
    EXPECT_TRUE(IsWholeSignature(dir / "out/sig", 205000, 2048, 8));

    // A pass failing half-way (a copy meets the file size limit after the
    // signature was begun) leaves no new signature behind.
    dvtest::WriteFile(dir / "big", rsapitest::RandomBytes(6 << 20, 8));
    SimpleFileReader failing;
    failing.setFile(dir / "big");
    failing.pushCopyFile(dir / "out/big-copy");
    failing.setSignature(dir / "out/sig2", 2048, 8);
    testing::internal::CaptureStderr();
    {
        FileSizeLimit limit(2 << 20);
        EXPECT_EQ(failing.readFile(), FileReader::ERROR_HANDLER_CALL);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(FolderNames(dir / "out"), (std::vector<std::string>{"copy", "delta", "sig"}));
}

// Only a signature as a whole pass over content of the recorded size writes
// it is one to build a delta against; a crash may have cut one short.
TEST_F(Reader, AWholeSignatureIsToldFromOneCutShortOrOfOtherContent)
{
    const std::string data = rsapitest::RandomBytes(5000, 7); // three blocks
    dvtest::WriteFile(dir / "in", data);
    ASSERT_EQ(rsapitest::RdiffSignature(dir / "in", dir / "whole"), 0);
    const std::string whole = dvtest::ReadFile(dir / "whole");
    ASSERT_EQ(whole.size(), 12u + 3 * 12);
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t size;
        uint32_t block;
        bool whole;
    } cases[] = {
        {"whole", whole, 5000, 2048, true},
        {"cut inside an entry", whole.substr(0, whole.size() - 5), 5000, 2048, false},
        {"cut after an entry", whole.substr(0, whole.size() - 12), 5000, 2048, false},
        {"header only", whole.substr(0, 12), 5000, 2048, false},
        {"empty", "", 5000, 2048, false},
        {"content of another size", whole, 7000, 2048, false},
        {"another block length", whole, 5000, 1024, false},
        {"zeros where it was", std::string(whole.size(), '\0'), 5000, 2048, false},
    };
    for (const Case& c : cases) {
        dvtest::WriteFile(dir / "sig", c.bytes);
        EXPECT_EQ(IsWholeSignature(dir / "sig", c.size, c.block, 8), c.whole) << c.name;
    }
    EXPECT_FALSE(IsWholeSignature(dir / "missing", 5000, 2048, 8));
    ASSERT_EQ(::symlink((dir / "whole").c_str(), (dir / "link").c_str()), 0);
    EXPECT_FALSE(IsWholeSignature(dir / "link", 5000, 2048, 8)) << "never through a link";
}

TEST_F(Reader, UploadPassGivesDigestSignatureAndDelta)
{
    const std::string old_data = rsapitest::RandomBytes(2 << 20, 3);
    std::string new_data = old_data;
    new_data.replace(700000, 4096, rsapitest::RandomBytes(4096, 4));
    dvtest::WriteFile(dir / "old", old_data);
    dvtest::WriteFile(dir / "new", new_data);
    ASSERT_EQ(rsapitest::RdiffSignature(dir / "old", dir / "old.sig"), 0);
    ASSERT_EQ(rsapitest::RdiffSignature(dir / "new", dir / "new.sig"), 0);

    ustring hash;
    SimpleFileReader reader;
    reader.setFile(dir / "new");
    reader.setHashString(hash);
    reader.setSignature(dir / "sig", 2048, 8);
    reader.setDelta(dir / "delta", dir / "old.sig");
    ASSERT_EQ(reader.readFile(), 0);
    EXPECT_EQ(hash.str(), Digest::HexOf(Digest::MD4, new_data.data(), new_data.size()));
    EXPECT_TRUE(rsapitest::FilesEqual(dir / "sig", dir / "new.sig"));
    ASSERT_EQ(rsapitest::RdiffPatch(dir / "old", dir / "delta", dir / "patched"), 0);
    EXPECT_TRUE(rsapitest::FilesEqual(dir / "patched", dir / "new"));
    // Two changed blocks and the bytes around them, not the whole file.
    EXPECT_LT(dvtest::ReadFile(dir / "delta").size(), 3 * 2048 + 100u);
}

} // namespace
