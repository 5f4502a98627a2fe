/*
 * Checks that AtomicFile builds new content in a temporary file beside the target and puts it in
 * place only on Commit. The order is Open, any number of Write calls, then Commit; an object that
 * goes away before Commit removes its temporary. WriteFileAtomic does the whole sequence in one
 * call. Failures come back as negative errno values, and the folder listings confirm that no
 * temporary is left over.
 */
#include "lib/fsbase/atomic-file.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/fsbase/unique-name.h"
#include "tests/lib/fs/child-process.h"
#include "tests/support/temp-dir.h"

namespace {

using dvtest::PermsOf;

TEST(AtomicFile, CommitReplacesTheTargetWhole)
{
    dvtest::TempDir tmp;
    dvtest::WriteFile(tmp / "data", "old version");
    // Opened before the replacement, so this descriptor stays on the old file after the name has
    // moved to the new one.
    const int reader = ::open((tmp / "data").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);

    AtomicFile file;
    ASSERT_EQ(file.Open(tmp / "data", 0600), 0);
    ASSERT_GE(file.fd(), 0);
    // The temporary has to share the target's folder: a rename is atomic only within one file
    // system.
    EXPECT_EQ(FolderOf(file.TempPath()).str(), tmp.path());
    ASSERT_EQ(file.Write("new ", 4), 0);
    ASSERT_EQ(file.Write("version", 7), 0);
    EXPECT_EQ(dvtest::ReadFile(tmp / "data"), "old version");
    ASSERT_EQ(file.Commit(), 0);
    EXPECT_EQ(file.fd(), -1);

    EXPECT_EQ(dvtest::ReadFile(tmp / "data"), "new version");
    EXPECT_EQ(PermsOf(tmp / "data"), 0600u);
    // Someone who had the old file open still reads the old bytes, whole.
    char buf[32] = {};
    // "old version" is 11 bytes, and the zeroed buffer ends the string after them.
    EXPECT_EQ(::read(reader, buf, sizeof(buf)), 11);
    EXPECT_EQ(std::string(buf), "old version");
    ::close(reader);
    EXPECT_EQ(fstest::ListFolder(tmp.path()), "data");
}

TEST(AtomicFile, AbandonedWriteLeavesTheTargetAndNoTemporary)
{
    dvtest::TempDir tmp;
    dvtest::WriteFile(tmp / "data", "kept");
    {
        AtomicFile file;
        ASSERT_EQ(file.Open(tmp / "data"), 0);
        ASSERT_EQ(file.Write("half", 4), 0);
        const std::string listing = fstest::ListFolder(tmp.path());
        // Searching backwards from position 0 can only match at the start, so this tests for a
        // prefix. The temporary is listed first because "." sorts before "data".
        EXPECT_EQ(listing.rfind(".tmp-", 0), 0u) << listing;
    }
    EXPECT_EQ(dvtest::ReadFile(tmp / "data"), "kept");
    EXPECT_EQ(fstest::ListFolder(tmp.path()), "data");

    AtomicFile reopened;
    ASSERT_EQ(reopened.Open(tmp / "data"), 0);
    // Opening again drops the first temporary, otherwise the final listing would show it.
    // Committing with nothing written then leaves an empty target.
    ASSERT_EQ(reopened.Open(tmp / "data"), 0);
    ASSERT_EQ(reopened.Commit(), 0);
    EXPECT_EQ(dvtest::ReadFile(tmp / "data"), "");
    EXPECT_EQ(fstest::ListFolder(tmp.path()), "data");
}

TEST(AtomicFile, ReplacesALinkNotWhatItPointsTo)
{
    dvtest::TempDir tmp;
    dvtest::WriteFile(tmp / "victim", "untouched");
    ASSERT_EQ(::symlink((tmp / "victim").c_str(), (tmp / "link").c_str()), 0);
    const char text[] = "mine";
    ASSERT_EQ(WriteFileAtomic(tmp / "link", text, 4), 0);
    struct stat st;
    // lstat looks at the name itself, where stat would follow a link and report the victim as a
    // regular file.
    ASSERT_EQ(::lstat((tmp / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(dvtest::ReadFile(tmp / "link"), "mine");
    EXPECT_EQ(dvtest::ReadFile(tmp / "victim"), "untouched");
}

TEST(AtomicFile, ErrorsAreReturned)
{
    dvtest::TempDir tmp;
    AtomicFile file;
    EXPECT_EQ(file.Write("x", 1), -EBADF);
    EXPECT_EQ(file.Commit(), -EBADF);
    EXPECT_EQ(file.Open(""), -EINVAL);
    EXPECT_EQ(file.Open(tmp / "missing/data"), -ENOENT);
    EXPECT_EQ(WriteFileAtomic(tmp / "missing/data", "x", 1), -ENOENT);

    ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0755), 0);
    dvtest::WriteFile(tmp / "dir/inner", "");
    ASSERT_EQ(file.Open(tmp / "dir"), 0);
    // The file object is still alive at the listing below, so the failed Commit itself must have
    // removed the temporary.
    EXPECT_EQ(file.Commit(), -EISDIR);
    EXPECT_EQ(fstest::ListFolder(tmp.path()), "dir");
}

TEST(AtomicFile, WriteBeyondTheFileLimitKeepsTheOldVersion)
{
    dvtest::TempDir tmp;
    dvtest::WriteFile(tmp / "data", "old");
    // Results return as text because a failed EXPECT inside the child would not reach this
    // process. The 10000 bytes cross the 4096 limit partway, after some were written.
    const std::string out = fstest::RunWithFileLimit(4096, [&] {
        const std::string big(10000, 'x');
        const int r = WriteFileAtomic(tmp / "data", big.data(), big.size());
        return std::to_string(r) + " " + dvtest::ReadFile(tmp / "data") + " [" +
               fstest::ListFolder(tmp.path()) + "]";
    });
    EXPECT_EQ(out, std::to_string(-EFBIG) + " old [data]");
}

} // namespace
