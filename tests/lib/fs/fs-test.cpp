/*
 * Covers the file system layer call by call: stat and stamps, folder creation and removal,
 * listing, copying, mount checks and path resolution. Most tests use a fixture that supplies a
 * temporary folder and a fixed umask, so that permission bits can be compared exactly. Expected
 * failures are checked by return code, and for some calls by errno or by the line captured from
 * stderr as well. Copy tests also list the folder afterwards, since a copy works through a
 * temporary that must be gone whether it succeeds or fails.
 */
#include "lib/fs/fs.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/lib/fs/child-process.h"
#include "tests/support/temp-dir.h"

namespace {

using dvtest::PermsOf;

// Uses lstat, so a link that leads to a folder does not count as one.
bool IsDir(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using dvtest::Exists;

// The umask as the kernel reports it, read without changing it.
std::string CurrentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // "Umask:" is six characters long, so the search for the value starts at offset 6: from
        // "Umask:", a tab and "0027" it returns "0027". A kernel that does not report the line
        // yields an empty string.
        if (line.rfind("Umask:", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", 6));
    }
    return "";
}

// Each test runs under a known umask and gives the old one back.
class FsTest : public testing::Test {
protected:
    // With 022 a file created as 0666 ends up 0644 and a folder created as 0777 ends up 0755,
    // whatever mask the test program was started with.
    void SetUp() override { m_old_mask = ::umask(022); }
    void TearDown() override { ::umask(m_old_mask); }

    dvtest::TempDir tmp;

private:
    mode_t m_old_mask = 022;
};

TEST_F(FsTest, StatOfMissingPathIsAnAbsentFileStampedNow)
{
    FILE_INFO info;
    // Clock readings taken before and after the call bracket the stamp, so the test holds even if
    // the second changes in between.
    const uint32_t before = static_cast<uint32_t>(::time(nullptr));
    EXPECT_EQ(FSStat(tmp / "missing", info), 0);
    const uint32_t after = static_cast<uint32_t>(::time(nullptr));
    EXPECT_FALSE(info.isExist);
    EXPECT_EQ(info.type, FT_FILE);
    EXPECT_GE(info.mtime, before);
    EXPECT_LE(info.mtime, after);
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.mode, 0u);
    EXPECT_EQ(info.path.str(), tmp / "missing");

    EXPECT_EQ(FSStat("", info), -1);
    dvtest::WriteFile(tmp / "file", "x");
    // A regular file stands where a folder is needed, so the lookup fails with ENOTDIR. Unlike a
    // plainly missing name, which is a successful answer of "absent", this is an error.
    EXPECT_EQ(FSStat(tmp / "file/below", info), -2);
}

TEST_F(FsTest, StatDescribesALinkItselfUnderItsOwnPath)
{
    ASSERT_EQ(::symlink("/etc", (tmp / "etc-link").c_str()), 0);
    FILE_INFO info;
    ASSERT_EQ(FSStat(tmp / "etc-link", info), 0);
    EXPECT_TRUE(info.isExist);
    EXPECT_EQ(info.type, FT_SLINK);
    // The size of a link is the length of its text, and "/etc" has four characters.
    EXPECT_EQ(info.size, 4u);
    EXPECT_TRUE(S_ISLNK(info.mode));
    EXPECT_EQ(info.path.str(), tmp / "etc-link");

    ASSERT_EQ(::symlink((tmp / "nowhere").c_str(), (tmp / "dangling").c_str()), 0);
    // The two calls disagree on purpose: IsFileExist answers for what the link leads to, FSStat
    // for the link itself.
    EXPECT_FALSE(IsFileExist(tmp / "dangling"));
    ASSERT_EQ(FSStat(tmp / "dangling", info), 0);
    EXPECT_TRUE(info.isExist);
    EXPECT_EQ(info.type, FT_SLINK);
    EXPECT_EQ(info.path.str(), tmp / "dangling");
}

TEST_F(FsTest, StatOfFileFillsEveryField)
{
    dvtest::WriteFile(tmp / "data", "hello");
    ASSERT_EQ(::chmod((tmp / "data").c_str(), 0640), 0);
    ASSERT_EQ(FSUTime(tmp / "data", 1000, 1234567), 0);
    FILE_INFO info;
    ASSERT_EQ(FSStat(tmp / "data", info), 0);
    EXPECT_TRUE(info.isExist);
    EXPECT_EQ(info.type, FT_FILE);
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.mtime, 1234567u);
    // mode holds the file type bits along with the permissions, so comparing it with 0640 alone
    // would fail.
    EXPECT_EQ(info.mode, S_IFREG | 0640u);
    EXPECT_EQ(info.uid, ::getuid());
    // FSStat fills path but leaves name empty.
    EXPECT_TRUE(info.name.empty());
    EXPECT_TRUE(IsFileExist(tmp / "data"));
    EXPECT_FALSE(IsFileExist(""));

    // Equality leaves out mode and uid, so a chmod or chown alone does not make two records
    // differ. The change of size from 5 to 6 does.
    FILE_INFO same = info;
    same.mode = 0;
    same.uid = 99;
    EXPECT_TRUE(same == info);
    same.size = 6;
    EXPECT_TRUE(same != info);
}

TEST_F(FsTest, AStampTellsASameSizeRewriteWithinOneSecondFromNoChange)
{
    const std::string path = tmp / "data";
    dvtest::WriteFile(path, "first");
    // A fixed mtime that can be set again later, so the rewrite below can be given exactly the
    // same one.
    ASSERT_EQ(FSUTime(path, 1000, 1234567), 0);
    FileStamp before;
    ASSERT_EQ(FSStamp(path, before), 0);
    EXPECT_TRUE(before.exists);
    EXPECT_EQ(before.size, 5u);
    FileStamp again;
    ASSERT_EQ(FSStamp(path, again), 0);
    EXPECT_TRUE(again == before);

    // Past one tick of the file system's clock, then the same size and the
    // same mtime in seconds, as an editor saving twice in a second leaves it:
    // FILE_INFO cannot tell the two apart, the stamp can.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    FILE_INFO old_info;
    ASSERT_EQ(FSStat(path, old_info), 0);
    // "again" is as long as "first", and the mtime is put back next, so size and whole-second
    // mtime both match the old record. The stamp has to differ through something finer than those
    // two.
    dvtest::WriteFile(path, "again");
    ASSERT_EQ(FSUTime(path, 1000, 1234567), 0);
    FILE_INFO new_info;
    ASSERT_EQ(FSStat(path, new_info), 0);
    EXPECT_TRUE(new_info == old_info);
    FileStamp after;
    ASSERT_EQ(FSStamp(path, after), 0);
    EXPECT_TRUE(after != before);

    FileStamp missing;
    // As with FSStat, a missing file is a successful answer with exists false. The empty path and
    // a path below a regular file are errors.
    EXPECT_EQ(FSStamp(tmp / "missing", missing), 0);
    EXPECT_FALSE(missing.exists);
    EXPECT_EQ(FSStamp("", missing), -1);
    EXPECT_EQ(FSStamp(path + "/below", missing), -2);
}

TEST_F(FsTest, MkdirCreatesOrRefuses)
{
    EXPECT_EQ(FSMKDir("", false), -1);
    // The second argument decides whether missing parents are made. Without it the absent "a"
    // makes the call fail with -2.
    EXPECT_EQ(FSMKDir(tmp / "a/b", false), -2);
    EXPECT_EQ(FSMKDir(tmp / "a/b", true), 0);
    EXPECT_TRUE(IsDir(tmp / "a/b"));
    EXPECT_EQ(PermsOf(tmp / "a"), 0755u);
    // A folder that is already there counts as success, so callers need not check first.
    EXPECT_EQ(FSMKDir(tmp / "a/b", false), 0);

    dvtest::WriteFile(tmp / "file", "");
    EXPECT_EQ(FSMKDir(tmp / "file", true), -1);
    // The link leads to a folder, yet it is refused like the regular file: the entry at the path
    // must itself be a folder.
    ASSERT_EQ(::symlink((tmp / "a").c_str(), (tmp / "link").c_str()), 0);
    EXPECT_EQ(FSMKDir(tmp / "link", true), -1);
}

TEST_F(FsTest, MkdirPGivesTheExactModeAndLeavesTheUmaskAlone)
{
    ::umask(027);
    const std::string before = CurrentUmask();
    // The mask of 027 would cut 0775 down to 0750, so reading 0775 shows that the mode was applied
    // exactly. The loop checks the intermediate folders too, not just the last.
    ASSERT_EQ(FSMKDirP(tmp / "x/y/z", nullptr, false, 0775), 0);
    EXPECT_EQ(CurrentUmask(), before);
    EXPECT_EQ(before, "0027");
    for (const char* dir : {"x", "x/y", "x/y/z"})
        EXPECT_EQ(PermsOf(tmp / dir), 0775u) << dir;

    // No mode is given here, so the mask applies in the ordinary way and removes group write and
    // everything for others.
    ASSERT_EQ(FSMKDirP(tmp / "plain/sub"), 0);
    EXPECT_EQ(PermsOf(tmp / "plain/sub"), 0750u);

    // Files made right after are still masked.
    dvtest::WriteFile(tmp / "after", "");
    // 0666 without the bits of 027 is 0640. A mask left cleared by the calls above would give 0666
    // here.
    EXPECT_EQ(PermsOf(tmp / "after"), 0640u);
}

// Another thread creating files while folders are made with an explicit mode
// must keep getting its umask: the mode is set on the folder, not by
// clearing the process-wide mask.
TEST_F(FsTest, MkdirPWithAModeDoesNotUnmaskOtherThreads)
{
    std::atomic<bool> done{false};
    std::atomic<int> unmasked{0};
    std::thread creator([&] {
        const std::string path = tmp / "probe";
        while (!done) {
            // O_EXCL makes each successful open a fresh creation, so its mode comes from the mask
            // in force at that moment. The unlink below frees the name for the next round.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) {
                struct stat st;
                // 0666 under the fixture's 022 must give 0644. Any other value means the mask was
                // changed while this file was being created.
                if (::fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0644)
                    ++unmasked;
                ::close(fd);
                ::unlink(path.c_str());
            }
        }
    });
    // 300 rounds of three new folders each give the creator thread many chances to hit a moment
    // with a changed mask.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(FSMKDirP(tmp / ("m" + std::to_string(i) + "/a/b"), nullptr, false, 0777), 0);
    // The flag ends the creator's loop, and joining before the count is read means no round is
    // still running.
    done = true;
    creator.join();
    EXPECT_EQ(unmasked, 0);
}

TEST_F(FsTest, MkdirPStopsAtAFileOrReplacesItWhenForced)
{
    ASSERT_EQ(::mkdir((tmp / "a").c_str(), 0755), 0);
    dvtest::WriteFile(tmp / "a/b", "in the way");
    // FSMKDirP hands back a pointer into this string's own buffer, so the string has to be a named
    // object that outlives the checks on end.
    const ustring path = tmp / "a/b/c";
    const char* end = nullptr;
    errno = 0;
    // The file "a/b" stands in the middle of the path, hence ENOTDIR, and end stops just behind
    // the "a/b" part. When "a/b" is itself the last component, as below, errno is EEXIST.
    EXPECT_EQ(FSMKDirP(path, &end), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(end, path.c_str() + (tmp / "a/b").size());

    errno = 0;
    EXPECT_EQ(FSMKDirP(tmp / "a/b"), -1);
    EXPECT_EQ(errno, EEXIST);

    // With force the file "a/b" gives way to a folder and its content is lost. On success end
    // points to the end of the whole path.
    EXPECT_EQ(FSMKDirP(path, &end, true), 0);
    EXPECT_EQ(end, path.c_str() + path.size());
    EXPECT_TRUE(IsDir(tmp / "a/b/c"));
    EXPECT_EQ(FSMKDirP(""), -1);
}

TEST_F(FsTest, RemoveTakesAWholeTreeButNotWhatLinksPointTo)
{
    ASSERT_EQ(FSMKDirP(tmp / "tree/sub/deeper"), 0);
    ASSERT_EQ(FSMKDirP(tmp / "outside"), 0);
    dvtest::WriteFile(tmp / "tree/f1", "1");
    dvtest::WriteFile(tmp / "tree/sub/f2", "2");
    dvtest::WriteFile(tmp / "tree/sub/deeper/f3", "3");
    dvtest::WriteFile(tmp / "outside/keep", "k");
    // A link to a folder outside the tree must be unlinked rather than entered; otherwise
    // "outside/keep" would be deleted too.
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "tree/sub/to-outside").c_str()), 0);

    EXPECT_EQ(FSRemove(tmp / "tree"), 0);
    EXPECT_FALSE(Exists(tmp / "tree"));
    EXPECT_EQ(dvtest::ReadFile(tmp / "outside/keep"), "k");

    // The same rule for the path given to FSRemove itself: a link to a folder goes, the folder
    // stays.
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "dir-link").c_str()), 0);
    EXPECT_EQ(FSRemove(tmp / "dir-link"), 0);
    EXPECT_FALSE(Exists(tmp / "dir-link"));
    EXPECT_TRUE(Exists(tmp / "outside/keep"));

    // A missing path is success because there is nothing left to remove. An empty path is an
    // error.
    EXPECT_EQ(FSRemove(tmp / "missing"), 0);
    EXPECT_EQ(FSRemove(""), -1);
}

TEST_F(FsTest, ReadDirListsEveryEntryWithOrWithoutStat)
{
    ASSERT_EQ(::mkdir((tmp / "sub").c_str(), 0755), 0);
    dvtest::WriteFile(tmp / "file", "12345");
    ASSERT_EQ(FSUTime(tmp / "file", 50, 500), 0);
    ASSERT_EQ(::symlink("file", (tmp / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);

    // Flag 0 lists without a stat per entry, so size and mtime stay 0, but the type must be right
    // in both modes. Flag 1 fills them in.
    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        DIR_HANDLE dh;
        ASSERT_EQ(FSOpenDir(tmp.path(), flag, dh), 0);
        std::map<std::string, DIR_ENTRY> entries;
        DIR_ENTRY entry;
        int r;
        // FSReadDir returns 1 for each entry. Any other value ends the loop, so r has to be
        // checked afterwards to tell the end of the folder, 0, from an error.
        while ((r = FSReadDir(dh, entry)) == 1)
            entries[entry.name.str()] = entry;
        EXPECT_EQ(r, 0);
        FSCloseDir(dh);
        EXPECT_TRUE(dh.path.empty());

        // The four entries made above plus "." and "..", which FSReadDir does not filter out.
        ASSERT_EQ(entries.size(), 6u);
        EXPECT_TRUE(entries.count(".") && entries.count(".."));
        EXPECT_EQ(entries["sub"].type, FT_DIR);
        EXPECT_EQ(entries["file"].type, FT_FILE);
        EXPECT_EQ(entries["link"].type, FT_SLINK);
        EXPECT_EQ(entries["fifo"].type, FT_FIFO);
        EXPECT_EQ(entries["file"].size, flag == 1 ? 5u : 0u);
        EXPECT_EQ(entries["file"].mtime, flag == 1 ? 500u : 0u);
        // Four is the length of the link's text "file"; the file it leads to has five bytes.
        EXPECT_EQ(entries["link"].size, flag == 1 ? 4u : 0u);
    }

    DIR_HANDLE dh;
    testing::internal::CaptureStderr();
    EXPECT_EQ(FSOpenDir(tmp / "missing", 0, dh), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    // The log line must name the path and end with the system's reason, so the text is matched
    // only as far as "No such file".
    EXPECT_NE(log.find("FSOpenDir: Failed to open directory '" + (tmp / "missing") + "'. No such file"),
              std::string::npos)
        << log;
}

TEST_F(FsTest, CopyMakesANewFileWithTheDefaultMode)
{
    dvtest::WriteFile(tmp / "src", "content");
    EXPECT_EQ(FSCopy(tmp / "src", tmp / "dst"), 0);
    EXPECT_EQ(dvtest::ReadFile(tmp / "dst"), "content");
    EXPECT_EQ(PermsOf(tmp / "dst"), 0644u);
    EXPECT_EQ(dvtest::ReadFile(tmp / "src"), "content");

    // The third argument turns the copy into a move: the source is removed once the copy has been
    // made.
    EXPECT_EQ(FSCopy(tmp / "src", tmp / "moved", true), 0);
    EXPECT_EQ(dvtest::ReadFile(tmp / "moved"), "content");
    EXPECT_FALSE(Exists(tmp / "src"));
    EXPECT_EQ(fstest::ListFolder(tmp.path()), "dst moved");
}

TEST_F(FsTest, CopyOverAnExistingFileKeepsItsModeAndReplacesItWhole)
{
    // The old content is longer than the new, so a target overwritten in place without being cut
    // short would show a leftover tail.
    dvtest::WriteFile(tmp / "private", "old content that is longer");
    ASSERT_EQ(::chmod((tmp / "private").c_str(), 0600), 0);
    dvtest::WriteFile(tmp / "src", "new");
    EXPECT_EQ(FSCopy(tmp / "src", tmp / "private"), 0);
    EXPECT_EQ(dvtest::ReadFile(tmp / "private"), "new");
    // The mode belongs to the target: 0600 stays, although a new file would have got 0644.
    EXPECT_EQ(PermsOf(tmp / "private"), 0600u);

    // Copying a file onto itself must not empty it first.
    EXPECT_EQ(FSCopy(tmp / "private", tmp / "private"), 0);
    EXPECT_EQ(dvtest::ReadFile(tmp / "private"), "new");
    EXPECT_EQ(fstest::ListFolder(tmp.path()), "private src");
}

TEST_F(FsTest, CopyFailuresLeaveTheTargetAlone)
{
    dvtest::WriteFile(tmp / "dst", "keep");
    testing::internal::CaptureStderr();
    EXPECT_EQ(FSCopy(tmp / "missing", tmp / "dst"), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    // The message carries both the reason and its errno number; 2 is ENOENT.
    EXPECT_NE(log.find("CopyFile: open(" + (tmp / "missing") + "): No such file or directory (2)"),
              std::string::npos)
        << log;
    EXPECT_EQ(dvtest::ReadFile(tmp / "dst"), "keep");

    dvtest::WriteFile(tmp / "src", "x");
    EXPECT_EQ(FSCopy(tmp / "src", tmp / "no/such/dir"), -1);
    ASSERT_EQ(::mkdir((tmp / "a-dir").c_str(), 0755), 0);
    // A folder is refused at either end, as the target here and as the source in the next line.
    EXPECT_EQ(FSCopy(tmp / "src", tmp / "a-dir"), -1);
    EXPECT_EQ(FSCopy(tmp / "a-dir", tmp / "dst"), -1);
    EXPECT_EQ(dvtest::ReadFile(tmp / "dst"), "keep");
    // Four failed copies later the folder holds just what the test put there, so no temporary was
    // left behind.
    EXPECT_EQ(fstest::ListFolder(tmp.path()), "a-dir dst src");
}

TEST_F(FsTest, CopyBeyondOneChunk)
{
    dvtest::TempDir shm("/dev/shm");
    // 32 MiB plus 4096 bytes: a copy that stopped after the first 33554432 bytes would lose the
    // last 4096.
    std::string big(33554432 + 4096, '\0');
    // i * 7 alone repeats every 256 bytes. Adding i / 4096 shifts the pattern by one from block to
    // block, so neighbouring blocks differ and swapping them would be noticed.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 4096);
    dvtest::WriteFile(shm / "big", big);
    ASSERT_EQ(FSCopy(shm / "big", shm / "copy"), 0);
    // Compared as a bool because EXPECT_EQ would print both strings of over 32 MiB on a mismatch.
    EXPECT_TRUE(dvtest::ReadFile(shm / "copy") == big);
}

// A file beyond the size limit fails with EFBIG: the copy stops, its
// temporary goes, and the file it was to replace stays whole.
TEST_F(FsTest, CopyThatCannotBeWrittenKeepsTheOldTarget)
{
    dvtest::WriteFile(tmp / "big", std::string(200000, 'b'));
    dvtest::WriteFile(tmp / "dst", "old");
    const std::string out = fstest::RunWithFileLimit(65536, [&] {
        return std::to_string(FSCopy(tmp / "big", tmp / "dst")) + " " + dvtest::ReadFile(tmp / "dst") + " [" +
               fstest::ListFolder(tmp.path()) + "]";
    });
    // The result holds the failure code, the old content of "dst", and a listing with just the two
    // files made above.
    EXPECT_EQ(out, "-1 old [big dst]");
}

TEST_F(FsTest, FileSystemKinds)
{
    EXPECT_FALSE(isMountPoint(tmp.path()));
    EXPECT_FALSE(IsMSDOS(tmp.path()));
    testing::internal::CaptureStderr();
    // Both checks answer false for a path they cannot examine, so false does not prove that the
    // path exists. The failure shows in the log alone, where one of the lines names
    // IsSupportLargeFile.
    EXPECT_FALSE(isMountPoint(tmp / "missing"));
    EXPECT_FALSE(IsMSDOS(tmp / "missing"));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("isMountPoint: Failed to get file system info"), std::string::npos) << log;
    EXPECT_NE(log.find("IsSupportLargeFile: Failed to get file system info"), std::string::npos) << log;
}

TEST_F(FsTest, RealPathResolvesOrLeavesThePath)
{
    ASSERT_EQ(::mkdir((tmp / "d").c_str(), 0755), 0);
    ustring path = tmp / "d/../d/.";
    // The expected path is resolved as well, because the temporary folder may itself be reached
    // through a link.
    ustring expected = tmp / "d";
    ASSERT_EQ(FSGetRealPath(expected), 0);
    EXPECT_EQ(FSGetRealPath(path), 0);
    EXPECT_EQ(path, expected);
    ustring missing = tmp / "nope";
    // On failure the argument must keep its old text, since the call rewrites it in place on
    // success.
    EXPECT_EQ(FSGetRealPath(missing), -1);
    EXPECT_EQ(missing.str(), tmp / "nope");
}

} // namespace
