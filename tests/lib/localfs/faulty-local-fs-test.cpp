#include "lib/localfs/faulty-local-fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"

namespace {

FaultyLocalFs::Op Op(const char* name)
{
    using O = FaultyLocalFs::Op;
    const std::string n = name;
    return n == "rename" ? O::kRename : n == "mkdir" ? O::kMkdir : n == "stat" ? O::kStat : O::kOpen;
}

TEST(FaultyLocalFs, RulesThatCannotBeReadAddNothingAndSayWhy)
{
    for (const char* bad :
         {"error=EIO", "op=write", "op=chmod error=EIO", "op=write error=ENOTAFAULT", "op=rename short",
          "op=write error=EIO times=x", "op=write error=EIO path=", "op=write error=EIO; op=fsync"}) {
        SCOPED_TRACE(bad);
        FaultyLocalFs fs;
        std::string error;
        EXPECT_FALSE(fs.AddRules(bad, error));
        EXPECT_FALSE(error.empty());
        // Nothing of a rejected text is kept, not even its good rules.
        EXPECT_EQ(fs.FaultFor(FaultyLocalFs::Op::kWrite, "/any"), 0);
    }
}

// Which calls a rule chooses: by operation, by a part of the path, after
// its skip and up to its times; the first rule that still applies decides.
TEST(FaultyLocalFs, ARuleChoosesItsCallsByOperationPathAndCount)
{
    struct Case {
        const char* rules;
        const char* op;
        const char* path;
        // The answers of five calls in turn.
        int answers[5];
    } const cases[] = {
        {"op=rename error=EXDEV", "rename", "/a", {-EXDEV, -EXDEV, -EXDEV, -EXDEV, -EXDEV}},
        {"op=rename error=EXDEV", "mkdir", "/a", {0, 0, 0, 0, 0}},
        {"op=mkdir path=/docs/ error=ENOSPC",
         "mkdir",
         "/home/docs/x",
         {-ENOSPC, -ENOSPC, -ENOSPC, -ENOSPC, -ENOSPC}},
        {"op=mkdir path=/docs/ error=ENOSPC", "mkdir", "/home/other/x", {0, 0, 0, 0, 0}},
        {"op=stat skip=2 times=2 error=EIO", "stat", "/a", {0, 0, -EIO, -EIO, 0}},
        {"op=stat times=1 error=EIO; op=stat error=EACCES",
         "stat",
         "/a",
         {-EIO, -EACCES, -EACCES, -EACCES, -EACCES}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rules) + " on " + c.op + " " + c.path);
        FaultyLocalFs fs;
        std::string error;
        ASSERT_TRUE(fs.AddRules(c.rules, error)) << error;
        size_t faults = 0;
        for (const int answer : c.answers) {
            EXPECT_EQ(fs.FaultFor(Op(c.op), c.path), answer);
            faults += answer != 0;
        }
        EXPECT_EQ(fs.Injected(), faults);
    }
}

class FaultyDisk : public ::testing::Test {
protected:
    void Rules(const std::string& rules)
    {
        std::string error;
        ASSERT_TRUE(fs.AddRules(rules, error)) << error;
    }

    dvtest::TempDir dir;
    FaultyLocalFs fs;
};

// A write fails on the path of the file its descriptor names: a signature
// file runs out of space after its first block, a short write writes half.
TEST_F(FaultyDisk, WritesFailOrRunShortOnTheFileTheyWrite)
{
    Rules("op=write path=.sig skip=1 error=ENOSPC; op=write path=half short");
    const int sig = fs.Open(dir / "a.sig", O_WRONLY | O_CREAT, 0600);
    const int other = fs.Open(dir / "other", O_WRONLY | O_CREAT, 0600);
    const int half = fs.Open(dir / "half", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(sig, 0);
    ASSERT_GE(other, 0);
    ASSERT_GE(half, 0);
    EXPECT_EQ(fs.Write(sig, "block", 5), 5);
    EXPECT_EQ(fs.Write(sig, "block", 5), -ENOSPC);
    EXPECT_EQ(fs.WriteAt(sig, "block", 5, 0), -ENOSPC);
    EXPECT_EQ(fs.Write(other, "block", 5), 5);
    EXPECT_EQ(fs.Write(half, "abcd", 4), 2);
    EXPECT_EQ(fs.WriteAt(half, "x", 1, 2), 1);
    for (const int fd : {sig, other, half})
        ::close(fd);
    EXPECT_EQ(dvtest::ReadFile(dir / "a.sig"), "block");
    EXPECT_EQ(dvtest::ReadFile(dir / "half"), "abx");
}

// A rename's rule matches either end, with flags=set only a flagged one;
// what a fault refuses never reaches the disk.
TEST_F(FaultyDisk, AFailedRenameLeavesBothEnds)
{
    Rules("op=rename path=/into/ flags=set error=EINVAL; op=fsync path=/synced error=EIO");
    ASSERT_EQ(::mkdir((dir / "into").c_str(), 0700), 0);
    dvtest::WriteFile(dir / "a", "a");
    EXPECT_EQ(fs.Rename(dir / "a", dir / "into/a", RENAME_NOREPLACE), -EINVAL);
    EXPECT_EQ(dvtest::ReadFile(dir / "a"), "a");
    EXPECT_EQ(fs.Rename(dir / "a", dir / "into/a", 0), 0);
    EXPECT_EQ(fs.Rename(dir / "into/a", dir / "b", RENAME_NOREPLACE), -EINVAL);
    EXPECT_EQ(dvtest::ReadFile(dir / "into/a"), "a");
    dvtest::WriteFile(dir / "synced", "s");
    EXPECT_EQ(fs.SyncFile(dir / "synced"), -EIO);
    EXPECT_EQ(fs.SyncFile(dir / "into/a"), 0);
    EXPECT_EQ(fs.SyncFolder(dir / "into"), 0);
}

// A crash point ends the process before its call runs.
TEST_F(FaultyDisk, ACrashPointKillsTheProcessBeforeTheCall)
{
    Rules("op=mkdir path=/made skip=1 crash");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        fs.Mkdir(dir / "made-1", 0700);
        fs.Mkdir(dir / "made-2", 0700);
        fs.Mkdir(dir / "made-3", 0700);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    struct stat st {};
    EXPECT_EQ(::lstat((dir / "made-1").c_str(), &st), 0);
    EXPECT_NE(::lstat((dir / "made-2").c_str(), &st), 0);
}

} // namespace
