/*
 * Exercises FSRename where source and target lie on different devices, then its result codes
 * inside one folder. The fixture owns two temporary folders, one per file system, and skips its
 * tests when both turn out to share a device. Each cross-device test builds entries on one side,
 * moves them, and checks both ends: the content that arrived and the entry that left, or after a
 * failure the source still whole and nothing partial at the target. Tests that need a size limit
 * or a private mount run their calls through the fstest helpers and get the outcome back as one
 * string, which the test body compares.
 */
#include "lib/fs/fs.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/lib/fs/child-process.h"
#include "tests/support/temp-dir.h"

namespace {

using dvtest::Exists;

// Reads the text stored in the link without following it, so dangling links work too. readlink(2)
// writes no terminating zero, which is why the string is built from the returned length.
std::string LinkTarget(const std::string& path)
{
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof(buf));
    return n < 0 ? "(not a link)" : std::string(buf, static_cast<size_t>(n));
}

// Moves between /tmp and /dev/shm, which are different file systems here,
// so rename(2) fails with EXDEV and the copy fallback does the work.
class CrossFsRename : public testing::Test {
protected:
    void SetUp() override
    {
        // Equal st_dev values mean one file system, where a plain rename would succeed and the
        // fallback would go untested. A skip or a failed assertion in SetUp keeps the test body
        // from running.
        struct stat a, b;
        ASSERT_EQ(::stat(disk.path().c_str(), &a), 0);
        ASSERT_EQ(::stat(shm.path().c_str(), &b), 0);
        if (a.st_dev == b.st_dev)
            GTEST_SKIP() << "/tmp and /dev/shm are one file system here";
    }

    dvtest::TempDir disk;
    dvtest::TempDir shm{"/dev/shm"};
};

TEST_F(CrossFsRename, MovesAFile)
{
    dvtest::WriteFile(disk / "file", "payload");
    EXPECT_EQ(FSRename(disk / "file", shm / "file"), 0);
    EXPECT_EQ(dvtest::ReadFile(shm / "file"), "payload");
    EXPECT_FALSE(Exists(disk / "file"));

    // Second round with the target name already taken: the new content must replace "payload", and
    // the listing must show no temporary left beside it.
    dvtest::WriteFile(disk / "other", "newer");
    EXPECT_EQ(FSRename(disk / "other", shm / "file"), 0);
    EXPECT_EQ(dvtest::ReadFile(shm / "file"), "newer");
    EXPECT_EQ(fstest::ListFolder(shm.path()), "file");
}

TEST_F(CrossFsRename, MovesAFolderTreeWithItsLinks)
{
    ASSERT_EQ(FSMKDirP(disk / "tree/sub/deeper"), 0);
    ASSERT_EQ(FSMKDirP(disk / "tree/empty"), 0);
    dvtest::WriteFile(disk / "tree/f1", "one");
    dvtest::WriteFile(disk / "tree/sub/f2", "two");
    dvtest::WriteFile(disk / "tree/sub/deeper/f3", "three");
    // The link text is relative to the folder holding the link, so from tree/sub it leads to
    // tree/f1. Reading through it after the move works only if the text was carried over unchanged
    // and f1 landed at the same relative place.
    ASSERT_EQ(::symlink("../f1", (disk / "tree/sub/to-f1").c_str()), 0);

    EXPECT_EQ(FSRename(disk / "tree", shm / "moved"), 0);
    EXPECT_FALSE(Exists(disk / "tree"));
    EXPECT_EQ(fstest::ListFolder(shm / "moved"), "empty f1 sub");
    EXPECT_EQ(fstest::ListFolder(shm / "moved/sub"), "deeper f2 to-f1");
    EXPECT_EQ(dvtest::ReadFile(shm / "moved/f1"), "one");
    EXPECT_EQ(dvtest::ReadFile(shm / "moved/sub/f2"), "two");
    EXPECT_EQ(dvtest::ReadFile(shm / "moved/sub/deeper/f3"), "three");
    EXPECT_EQ(LinkTarget(shm / "moved/sub/to-f1"), "../f1");
    EXPECT_EQ(dvtest::ReadFile(shm / "moved/sub/to-f1"), "one");
}

TEST_F(CrossFsRename, MovesALinkItselfAndReplacesTheTarget)
{
    dvtest::WriteFile(shm / "pointed", "do not touch");
    ASSERT_EQ(::symlink("relative/nowhere", (disk / "link").c_str()), 0);
    // A regular file sits where the link is to go, so the move must put a link in place of an
    // existing entry of another kind.
    dvtest::WriteFile(shm / "link", "replaced");

    EXPECT_EQ(FSRename(disk / "link", shm / "link"), 0);
    EXPECT_FALSE(Exists(disk / "link"));
    EXPECT_EQ(LinkTarget(shm / "link"), "relative/nowhere");

    // This link leads to a real file. Had the move followed it, link2 would be a regular file
    // holding "do not touch" instead of a link with the same text.
    ASSERT_EQ(::symlink((shm / "pointed").c_str(), (disk / "link2").c_str()), 0);
    EXPECT_EQ(FSRename(disk / "link2", shm / "link2"), 0);
    EXPECT_EQ(LinkTarget(shm / "link2"), shm / "pointed");
    EXPECT_EQ(dvtest::ReadFile(shm / "pointed"), "do not touch");
    EXPECT_EQ(fstest::ListFolder(shm.path()), "link link2 pointed");
}

// Nothing is done for a kind of entry that cannot be carried across, so
// the answer must be a failure, and the entry must still be where it was.
TEST_F(CrossFsRename, RefusesAFifoInsteadOfClaimingSuccess)
{
    ASSERT_EQ(::mkfifo((disk / "fifo").c_str(), 0644), 0);
    EXPECT_EQ(FSRename(disk / "fifo", shm / "fifo"), -3);
    EXPECT_TRUE(Exists(disk / "fifo"));
    EXPECT_FALSE(Exists(shm / "fifo"));
}

TEST_F(CrossFsRename, FileTooBigForTheTargetStaysInPlace)
{
    dvtest::WriteFile(disk / "big", std::string(200000, 'b'));
    // 200000 bytes cannot fit under a limit of 65536, so the write breaks off partway. The
    // expected "-3 []" stands for the failure code and an empty target folder, with no partial
    // file in it.
    const std::string out = fstest::RunWithFileLimit(65536, [&] {
        return std::to_string(FSRename(disk / "big", shm / "big")) + " [" + fstest::ListFolder(shm.path()) +
               "]";
    });
    EXPECT_EQ(out, "-3 []");
    EXPECT_EQ(dvtest::ReadFile(disk / "big").size(), 200000u);
}

// A real full disk: a small tmpfs mounted in a mount namespace of a child,
// so nothing outside it sees the mount. Needs the right to mount.
TEST_F(CrossFsRename, FullDiskGivesDiskFullAndKeepsBothSides)
{
    dvtest::WriteFile(disk / "big", std::string(300000, 'b'));
    dvtest::WriteFile(disk / "small", "old");
    ASSERT_EQ(::mkdir((shm / "full").c_str(), 0755), 0);
    const std::string out = fstest::RunInChild([&]() -> std::string {
        // The order matters: first leave the shared mount namespace, then make every mount
        // private, then mount. Without the private step a mount made here could propagate back to
        // the parent namespace where the mounts are shared.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", (shm / "full").c_str(), "tmpfs", 0, "size=128k") != 0)
            return "no mount";
        const std::string target = shm / "full/target";
        // Three bytes fit easily and give the small disk a file whose survival can be checked
        // after the failed copy.
        if (FSCopy(disk / "small", target) != 0)
            return "setup failed";
        // 128k is 131072 bytes, less than the 300000 to be written, so both calls run out of
        // space. FSCopy has its own code for a full disk, -2, while FSRename answers with its
        // general -3.
        const int copy = FSCopy(disk / "big", target);
        const int rename = FSRename(disk / "big", shm / "full/moved");
        return std::to_string(copy) + " " + std::to_string(rename) + " " + dvtest::ReadFile(target) + " [" +
               fstest::ListFolder(shm / "full") + "]";
    });
    if (out == "no mount")
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // Read from the left: copy result, rename result, the old target's content, and the folder
    // listing. "[target]" alone shows that neither call left a temporary or a half-written
    // "moved".
    EXPECT_EQ(out, "-2 -3 old [target]");
    EXPECT_EQ(dvtest::ReadFile(disk / "big").size(), 300000u);
}

TEST(Rename, ResultCodes)
{
    dvtest::TempDir tmp;
    dvtest::WriteFile(tmp / "a", "A");
    dvtest::WriteFile(tmp / "b", "B");
    EXPECT_EQ(FSRename(tmp / "a", tmp / "b"), 0);
    EXPECT_EQ(dvtest::ReadFile(tmp / "b"), "A");
    EXPECT_FALSE(Exists(tmp / "a"));

    EXPECT_EQ(FSRename("", tmp / "b"), -1);
    EXPECT_EQ(FSRename(tmp / "b", ""), -1);
    EXPECT_EQ(FSRename(tmp / "missing", tmp / "c"), -2);
    // A name of 300 characters exceeds the 255 bytes Linux allows in one path component. That
    // failure gets -100, apart from the -3 of the cases below.
    EXPECT_EQ(FSRename(tmp / "b", tmp / std::string(300, 'n')), -100);
    ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0755), 0);
    // A folder cannot be moved into itself; rename(2) refuses this with EINVAL.
    EXPECT_EQ(FSRename(tmp / "dir", tmp / "dir/inside"), -3);
    // rename(2) reports ENOENT both for a missing source and for a missing target folder, yet the
    // codes differ: -2 for the source, as above, and -3 here.
    EXPECT_EQ(FSRename(tmp / "b", tmp / "no/such/place"), -3);
    EXPECT_EQ(dvtest::ReadFile(tmp / "b"), "A");
}

} // namespace
