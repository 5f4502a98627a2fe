/*
 * Tests the ways of getting unique temporary names and files, from the name generator up to the
 * two owner classes. CreateUniqueFile draws names until one can be created, and FSMktemp returns
 * the path of a new file with a fixed mode. TempFile shares its file among copies and deletes it
 * with the last one unless told to keep it, while SFFile leaves its file until remove() is called.
 * Several tests therefore use inner blocks, so that destructors run before the folder is checked.
 */
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/fs/fs.h"
#include "lib/fs/sf-file.h"
#include "lib/fs/temp-file.h"
#include "lib/fsbase/tmp-name-gen.h"
#include "lib/fsbase/unique-name.h"
#include "tests/lib/fs/child-process.h"
#include "tests/support/temp-dir.h"

namespace {

// 64 characters: ten digits, two sets of 26 letters, and "-" and "_". No slash or dot is among
// them, so a name is a single path component and cannot be hidden or read as "..".
const std::string kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";

using dvtest::Exists;

// Masks with 07777, so the setuid, setgid and sticky bits would show as well. A missing path gives
// 0.
mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(TmpNameGen, NamesAreEightAlphabetCharactersAndDistinct)
{
    std::set<std::string> seen;
    for (int i = 0; i < 5000; ++i) {
        const std::string name = TmpNameGen::getInstance().getTmpName().str();
        ASSERT_EQ(name.size(), 8u);
        ASSERT_EQ(name.find_first_not_of(kAlphabet), std::string::npos) << name;
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), 5000u);
}

TEST(TmpNameGen, ThreadsNeverShareAName)
{
    // The outer vector has its full size before the threads start, so the references they hold
    // stay valid. Each thread fills its own list, and the generator is the one object they share.
    std::vector<std::vector<std::string>> names(4);
    std::vector<std::thread> threads;
    for (auto& list : names)
        threads.emplace_back([&list] {
            for (int i = 0; i < 2000; ++i)
                list.push_back(TmpNameGen::getInstance().getTmpName().str());
        });
    for (auto& t : threads)
        t.join();
    std::set<std::string> all;
    for (const auto& list : names)
        all.insert(list.begin(), list.end());
    // Four threads with 2000 names each; a single name handed out twice would make the set
    // smaller.
    EXPECT_EQ(all.size(), 8000u);
}

TEST(TmpNameGen, PathOfEmptyFolderIsUnderRoot)
{
    const std::string path = TmpNameGen::getInstance().getTmpPath("").str();
    ASSERT_EQ(path.size(), 9u);
    EXPECT_EQ(path[0], '/');
    const std::string in_dir = TmpNameGen::getInstance().getTmpPath("/some/dir").str();
    EXPECT_EQ(in_dir.rfind("/some/dir/", 0), 0u);
    EXPECT_EQ(in_dir.size(), std::string("/some/dir/").size() + 8);

    ustring made;
    // This call yields just a path. No file is made, so the name is not reserved against others.
    EXPECT_EQ(FSCreateTempPath("/x", made), 0);
    EXPECT_FALSE(Exists(made.str()));
}

// A name someone else placed in the folder first, here a link to a file they
// want overwritten, must be skipped, not opened.
TEST(UniqueName, ClashWithPlantedLinkTriesAnotherName)
{
    dvtest::TempDir tmp;
    dvtest::WriteFile(tmp / "victim", "keep");
    ASSERT_EQ(::symlink((tmp / "victim").c_str(), (tmp / "taken").c_str()), 0);
    // The first draw hits the planted link, which forces a second draw. The list holds two names,
    // so the generator may not be called a third time.
    std::vector<std::string> offered{"taken", "fresh"};
    size_t next = 0;
    ustring path;
    const int fd = CreateUniqueFile(tmp.path(), "", 0600, path, [&] { return ustring(offered[next++]); });
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_EQ(path.str(), tmp / "fresh");
    // Opening through the link would have put "new" into the victim.
    EXPECT_EQ(dvtest::ReadFile(tmp / "victim"), "keep");
    EXPECT_EQ(dvtest::ReadFile(tmp / "fresh"), "new");
}

TEST(UniqueName, GivesUpWhenEveryNameIsTaken)
{
    dvtest::TempDir tmp;
    dvtest::WriteFile(tmp / "taken", "");
    ustring path;
    // The generator repeats one name for ever, so the call must bound its attempts. Errors come
    // back as negative errno values, and path stays empty.
    EXPECT_EQ(CreateUniqueFile(tmp.path(), "", 0600, path, [] { return ustring("taken"); }), -EEXIST);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(CreateUniqueFile(tmp / "missing", "", 0600, path), -ENOENT);
}

TEST(FSMktemp, TwoFilesAreDistinctAndMode0644WhateverTheUmask)
{
    dvtest::TempDir tmp;
    // Under 077 a newly created file would have no bits for group or others, so 0644 can come only
    // from setting the mode explicitly.
    const mode_t old_mask = ::umask(077);
    ustring a, b;
    // Results are kept and asserted after the mask is restored, because a failing ASSERT returns
    // at once and would leave 077 in force for later tests.
    const int ra = FSMktemp(tmp.path(), a);
    const int rb = FSMktemp(tmp.path(), b);
    ::umask(old_mask);
    ASSERT_EQ(ra, 0);
    ASSERT_EQ(rb, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.substr(0, tmp.path().size() + 1).str(), tmp.path() + "/");
    EXPECT_EQ(ModeOf(a.str()), 0644u);
    EXPECT_EQ(ModeOf(b.str()), 0644u);

    ustring none;
    EXPECT_EQ(FSMktemp(tmp / "missing", none), -1);
    EXPECT_TRUE(none.empty());
}

TEST(TempFile, CreateTwiceFailsAndKeepsTheFile)
{
    dvtest::TempDir tmp;
    TempFile file(tmp.path());
    EXPECT_TRUE(file.getPath().empty());
    ASSERT_EQ(file.create(), 0);
    const std::string path = file.getPath().str();
    EXPECT_TRUE(Exists(path));
    // A second create is refused: taking a new path would lose track of the first file.
    EXPECT_EQ(file.create(), -1);
    EXPECT_EQ(file.getPath().str(), path);
    EXPECT_TRUE(Exists(path));
}

// A reserved name is only a name: its writer makes the file (nothing empty
// is made to be replaced), and the last owner removes what was made there.
TEST(TempFile, AReservedNameHoldsNoFileUntilItsWriterMakesOne)
{
    dvtest::TempDir tmp;
    std::string written;
    {
        // This object never gets a file, so its destructor must cope with a path where nothing
        // exists.
        TempFile unused(tmp.path());
        ASSERT_EQ(unused.reserve(), 0);
        EXPECT_FALSE(Exists(unused.getPath().str()));
        EXPECT_EQ(unused.reserve(), -1);
        TempFile file(tmp.path());
        ASSERT_EQ(file.reserve(), 0);
        written = file.getPath().str();
        EXPECT_NE(written, unused.getPath().str());
        EXPECT_EQ(written.rfind(tmp.path() + "/", 0), 0u);
        dvtest::WriteFile(written, "the writer's bytes");
    }
    EXPECT_FALSE(Exists(written));
    // An empty folder covers both objects: the written file was removed and the unused name left
    // nothing.
    EXPECT_TRUE(dvtest::FolderNames(tmp.path()).empty());
}

TEST(TempFile, LastOwnerRemovesUnlessPermanent)
{
    dvtest::TempDir tmp;
    std::string dropped, kept;
    {
        TempFile file(tmp.path());
        ASSERT_EQ(file.create(), 0);
        dropped = file.getPath().str();
        TempFile kept_file(tmp.path());
        ASSERT_EQ(kept_file.create(), 0);
        kept = kept_file.getPath().str();
        // From here on the destructor leaves the file alone. It is called after create, when there
        // is a file to keep.
        kept_file.convert_permanent();
    }
    EXPECT_FALSE(Exists(dropped));
    EXPECT_TRUE(Exists(kept));
}

TEST(TempFile, CopiesShareTheFileUntilTheLastGoes)
{
    dvtest::TempDir tmp;
    std::string path;
    {
        TempFile outer(tmp.path());
        {
            TempFile first(tmp.path());
            ASSERT_EQ(first.create(), 0);
            path = first.getPath().str();
            // One copy by construction and one by assignment, both owning the same file. The
            // block's end destroys first and second, which leaves outer as the last owner.
            TempFile second(first);
            outer = second;
            EXPECT_EQ(outer.getPath().str(), path);
        }
        EXPECT_TRUE(Exists(path));
        // A file held alone is removed when its holder takes over another.
        TempFile other(tmp.path());
        // outer was the last owner, so assignment must drop its old file before taking over. other
        // was never created, so outer ends with an empty path.
        outer = other;
        EXPECT_FALSE(Exists(path));
        EXPECT_TRUE(outer.getPath().empty());
    }
    EXPECT_EQ(fstest::ListFolder(tmp.path()), "");
}

TEST(TempFile, MissingPrefixFailsWithAnErrorLine)
{
    dvtest::TempDir tmp;
    // The constructor does not report the missing folder; the error appears when create is called.
    TempFile file(tmp / "missing");
    testing::internal::CaptureStderr();
    const int r = file.create();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, -1);
    EXPECT_NE(log.find("[ERROR] temp-file.cpp("), std::string::npos) << log;
    EXPECT_NE(log.find("failed to create TempFile"), std::string::npos) << log;
}

TEST(TempFile, EmptyPrefixUsesTheDefault)
{
    dvtest::TempDir tmp;
    // The default folder is shared by the whole process and has to be set before the objects are
    // used without a prefix.
    TempFile::initialize(tmp.path());
    SFFile::initialize(tmp.path());
    TempFile file;
    SFFile sf;
    const int rt = file.create();
    const int rs = sf.create();
    // The defaults go back to "/tmp" before any ASSERT can leave the test, so later tests do not
    // inherit a folder that has been deleted.
    TempFile::initialize("/tmp");
    SFFile::initialize("/tmp");
    ASSERT_EQ(rt, 0);
    ASSERT_EQ(rs, 0);
    EXPECT_EQ(FolderOf(file.getPath()).str(), tmp.path());
    EXPECT_EQ(FolderOf(sf.getPath()).str(), tmp.path());
    // Unlike file, sf does not delete its file on destruction.
    sf.remove();
}

TEST(SFFile, CreateTwiceKeepsTheFirstFileAndOnlyRemoveDeletesIt)
{
    dvtest::TempDir tmp;
    std::string path;
    {
        SFFile file(tmp.path());
        ASSERT_EQ(file.create(), 0);
        path = file.getPath().str();
        // Here a second create succeeds and changes nothing, whereas TempFile answers -1.
        EXPECT_EQ(file.create(), 0);
        EXPECT_EQ(file.getPath().str(), path);
        dvtest::WriteFile(path, "12345");
        // The bytes were written from outside the object after create, so getSize has to reflect
        // the file as it is now.
        EXPECT_EQ(file.getSize(), 5u);
    }
    // The owner is gone but the file remains, so whoever uses SFFile must call remove() or take
    // charge of the path.
    EXPECT_TRUE(Exists(path));
    SFFile again(tmp.path());
    ASSERT_EQ(again.create(), 0);
    const std::string second = again.getPath().str();
    again.remove();
    EXPECT_FALSE(Exists(second));
    // remove() clears the path too, so the object no longer points at a deleted file.
    EXPECT_TRUE(again.getPath().empty());
}

} // namespace
