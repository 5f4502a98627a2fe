/*
 * Tests BlackList2, a list of rules that block files and folders by name, path, extension or size.
 * Rules are edited through a Hold, which gives access to the sections and keeps other threads out;
 * InsertFilter and RemoveFilter then choose the field from the section's type and the key. The
 * Test calls return 0 for an allowed item or the code of the rule that blocks it, and here they
 * are made on the holding thread only after the Hold's scope has ended. Write and Load carry the
 * rules through a text file, and the later tests cover copying and concurrent use.
 */
#include "lib/filterlist/black-list2.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

namespace {

using Key = BlackList2::FilterKey;

std::vector<std::string> Items(const value_type_string_set& set)
{
    std::vector<std::string> items;
    // Only the first "used" slots are read, and they are copied in stored order, so comparisons
    // against the result check the order of the items as well.
    for (size_t i = 0; i < set.used; ++i)
        items.emplace_back(set.set[i].get());
    return items;
}

// The layout the writer produces, so that reading and writing it again must
// give the same bytes.
const char kCanonical[] = "[Version]\n"
                          "major = 1\n"
                          "minor = 1\n"
                          "\n"
                          "[Common]\n"
                          "black_char = \":\"\n"
                          "black_prefix = \".\", \"~\\x24\"\n"
                          "black_dir_prefix = \"/photos\", \"/Caf\\xc3\\xa9\"\n"
                          "black_name = \"Thumbs.db\"\n"
                          "max_length = 255\n"
                          "max_path = 4096\n"
                          "\n"
                          "[File]\n"
                          "black_ext = \"tmp\", \"bak\", \"swp\", \"part\", \"crdownload\", \n"
                          "\"lock\"\n"
                          "black_glob = \"*.o\"\n"
                          "max_size = 1048576\n"
                          "\n"
                          "[Directory]\n"
                          "black_name = \"node_modules\"\n"
                          "\n"
                          "[EA]\n"
                          "\n";

TEST(BlackList2Edit, InsertFoldsCaseRemoveComparesExactly)
{
    BlackList2 list;
    BlackList2::Hold f(list);
    ASSERT_EQ(BlackList2::InsertFilter(&f->common, BlackList2::FILTER_KEY_PREFIX, ".HIDDEN"), 0);
    // The same text in another case returns 0 but adds nothing, and the first spelling stays.
    ASSERT_EQ(BlackList2::InsertFilter(&f->common, BlackList2::FILTER_KEY_PREFIX, ".hidden"), 0);
    EXPECT_EQ(Items(f->common.black_prefix), std::vector<std::string>{".HIDDEN"});
    EXPECT_TRUE(BlackList2::StringSetValueExist(f->common.black_prefix, ".Hidden"));

    // Returns 0 although nothing matched, so a 0 from RemoveFilter does not prove that an item was
    // removed.
    EXPECT_EQ(BlackList2::RemoveFilter(&f->common, BlackList2::FILTER_KEY_PREFIX, ".hidden"), 0);
    EXPECT_EQ(Items(f->common.black_prefix), std::vector<std::string>{".HIDDEN"});
    EXPECT_EQ(BlackList2::RemoveFilter(&f->common, BlackList2::FILTER_KEY_PREFIX, ".HIDDEN"), 0);
    EXPECT_TRUE(Items(f->common.black_prefix).empty());
    EXPECT_FALSE(BlackList2::StringSetValueExist(f->common.black_prefix, ".HIDDEN"));
}

// Every text key reaches the field it names, in each section that takes it.
TEST(BlackList2Edit, TextKeysReachTheirFields)
{
    BlackList2 list;
    BlackList2::Hold f(list);
    // A null pointer marks a section that refuses the key, for which InsertFilter must return -1.
    // Paths are taken by the common section only, extensions and globs by the file section only.
    struct Case {
        Key key;
        value_type_string_set* common;
        value_type_string_set* file;
        value_type_string_set* dir;
    } cases[] = {
        {BlackList2::FILTER_KEY_PREFIX, &f->common.black_prefix, &f->file.black_prefix,
         &f->directory.black_prefix},
        {BlackList2::FILTER_KEY_SUFFIX, &f->common.black_suffix, &f->file.black_suffix,
         &f->directory.black_suffix},
        {BlackList2::FILTER_KEY_NAME, &f->common.black_name, &f->file.black_name, &f->directory.black_name},
        {BlackList2::FILTER_KEY_PATH, &f->common.black_dir_prefix, nullptr, nullptr},
        {BlackList2::FILTER_KEY_EXT, nullptr, &f->file.black_ext, nullptr},
        {BlackList2::FILTER_KEY_GLOB, nullptr, &f->file.black_glob, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Each section gets a different text, so a value that landed in another section's field
        // would show up in the comparisons below.
        EXPECT_EQ(BlackList2::InsertFilter(&f->common, c.key, "c"), c.common ? 0 : -1);
        EXPECT_EQ(BlackList2::InsertFilter(&f->file, c.key, "f"), c.file ? 0 : -1);
        EXPECT_EQ(BlackList2::InsertFilter(&f->directory, c.key, "d"), c.dir ? 0 : -1);
        const std::vector<std::string> none;
        EXPECT_EQ(c.common ? Items(*c.common) : none, c.common ? std::vector<std::string>{"c"} : none);
        EXPECT_EQ(c.file ? Items(*c.file) : none, c.file ? std::vector<std::string>{"f"} : none);
        EXPECT_EQ(c.dir ? Items(*c.dir) : none, c.dir ? std::vector<std::string>{"d"} : none);
        EXPECT_EQ(BlackList2::RemoveFilter(&f->common, c.key, "c"), c.common ? 0 : -1);
        EXPECT_EQ(BlackList2::RemoveFilter(&f->file, c.key, "f"), c.file ? 0 : -1);
        EXPECT_TRUE(c.common ? Items(*c.common).empty() : true);
        EXPECT_TRUE(c.file ? Items(*c.file).empty() : true);
    }
    // None of the set keys may touch the character rule, whose text stays null while no rule is
    // set.
    for (auto* text : {&f->common.black_char, &f->file.black_char, &f->directory.black_char})
        EXPECT_EQ(text->str, nullptr);
}

TEST(BlackList2Edit, KeysASectionDoesNotTakeChangeNothing)
{
    BlackList2 list;
    BlackList2::Hold f(list);
    EXPECT_EQ(BlackList2::InsertFilter(&f->file, BlackList2::FILTER_KEY_PATH, "/a"), -1);
    EXPECT_EQ(BlackList2::InsertFilter(&f->common, BlackList2::FILTER_KEY_EXT, "txt"), -1);
    EXPECT_EQ(BlackList2::InsertFilter(&f->common, BlackList2::FILTER_KEY_FILE_SIZE, 10u), -1);
    EXPECT_EQ(BlackList2::InsertFilter(&f->file, BlackList2::FILTER_KEY_NAME_LEN, 10u), -1);
    EXPECT_EQ(BlackList2::RemoveFilter(&f->common, BlackList2::FILTER_KEY_CHAR, ":"), -1);
    // The cast names the section type, since a bare nullptr would not say which kind of section is
    // meant.
    EXPECT_EQ(
        BlackList2::InsertFilter(static_cast<CommonSection*>(nullptr), BlackList2::FILTER_KEY_NAME, "a"), -1);
    // The refused numbers must not have been stored anywhere: both limits still have their
    // starting value of 0.
    EXPECT_EQ(f->common.max_length, 0u);
    EXPECT_EQ(f->file.max_size, 0u);
    EXPECT_TRUE(Items(f->file.black_name).empty());
}

TEST(BlackList2Edit, NumbersCharAndVersion)
{
    BlackList2 list;
    {
        BlackList2::Hold f(list);
        EXPECT_EQ(BlackList2::InsertFilter(&f->version, 1, 1), 0);
        EXPECT_EQ(BlackList2::InsertFilter(&f->common, BlackList2::FILTER_KEY_NAME_LEN, 255u), 0);
        EXPECT_EQ(BlackList2::InsertFilter(&f->common, BlackList2::FILTER_KEY_PATH_LEN, 4096u), 0);
        EXPECT_EQ(BlackList2::InsertFilter(&f->file, BlackList2::FILTER_KEY_FILE_SIZE, 1048576u), 0);
        EXPECT_EQ(BlackList2::InsertFilter(&f->file, BlackList2::FILTER_KEY_CHAR, ":"), 0);
        // The character rule holds one text, not a set, so this replaces ":". Below, "/a?b" is
        // blocked and "/a:b" passes.
        EXPECT_EQ(BlackList2::InsertFilter(&f->file, BlackList2::FILTER_KEY_CHAR, "?"), 0);
    }
    EXPECT_EQ(list.GetMajorVersion(), 1);
    EXPECT_EQ(list.GetMinorVersion(), 1);
    EXPECT_EQ(list.TestFilePath("/a?b"), FILTER_FILE_CHAR);
    EXPECT_EQ(list.TestFilePath("/a:b"), 0);
    // The name is 256 characters long, one over the limit of 255.
    EXPECT_EQ(list.TestFilePath("/" + std::string(256, 'n')), FILTER_COMMON_NAME_LEN);
    EXPECT_EQ(list.TestFullPathSize(4097), FILTER_COMMON_PATH_LEN);
    // Limits are inclusive: a path size of 4096 passes and 4097 is blocked, just as 1048576 passes
    // for the file size and 1048577 does not.
    EXPECT_EQ(list.TestFullPathSize(4096), 0);
    EXPECT_EQ(list.TestFileSize(1048577), FILTER_FILE_FILE_SIZE);
    EXPECT_EQ(list.TestFileSize(1048576), 0);
    {
        BlackList2::Hold f(list);
        // A limit of 0 means no limit, so even the largest 64-bit size passes afterwards.
        EXPECT_EQ(BlackList2::InsertFilter(&f->file, BlackList2::FILTER_KEY_FILE_SIZE, 0u), 0);
    }
    EXPECT_EQ(list.TestFileSize(UINT64_MAX), 0);
}

// The language has no empty string: an empty item would make the written file
// unreadable, and the list would then block nothing at all.
TEST(BlackList2Edit, EmptySetItemIsRefusedAndTheFileStaysReadable)
{
    dvtest::TempDir dir;
    BlackList2 list;
    {
        BlackList2::Hold f(list);
        EXPECT_EQ(BlackList2::InsertFilter(&f->common, BlackList2::FILTER_KEY_PATH, ""), -1);
        EXPECT_EQ(BlackList2::InsertFilter(&f->file, BlackList2::FILTER_KEY_EXT, ""), -1);
        // The length is given because the string starts with a zero byte, where a plain literal
        // would end. Two bytes are passed, yet the item counts as empty and is refused.
        EXPECT_EQ(BlackList2::InsertFilter(&f->directory, BlackList2::FILTER_KEY_NAME,
                                           ustring(std::string("\0x", 2))),
                  -1);
        EXPECT_EQ(BlackList2::InsertFilter(&f->file, BlackList2::FILTER_KEY_EXT, "tmp"), 0);
        // An empty character rule lifts the rule; it is not written at all.
        EXPECT_EQ(BlackList2::InsertFilter(&f->common, BlackList2::FILTER_KEY_CHAR, ""), 0);
        EXPECT_TRUE(Items(f->file.black_ext) == std::vector<std::string>{"tmp"});
        EXPECT_TRUE(Items(f->directory.black_name).empty());
    }
    ASSERT_EQ(list.Write(dir / "blacklist.filter"), 0);
    BlackList2 back;
    // A successful load shows that the writer left nothing unreadable behind. The rule "tmp" then
    // also blocks ".TMP", so extensions are matched without regard to case.
    ASSERT_EQ(back.Load(dir / "blacklist.filter"), 0);
    EXPECT_EQ(back.TestFilePath("/a.TMP"), FILTER_FILE_EXT);
}

TEST(BlackList2File, LoadThenWriteGivesTheSameBytes)
{
    dvtest::TempDir dir;
    // The text puts the sixth extension on a second line and spells "$" and the two UTF-8 bytes of
    // the accented letter as \x escapes. Equal bytes at the end mean that the writer wraps and
    // escapes in just this way.
    dvtest::WriteFile(dir / "in.filter", kCanonical);
    BlackList2 list;
    ASSERT_EQ(list.Load(dir / "in.filter"), 0);
    ASSERT_EQ(list.Write(dir / "out.filter"), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "out.filter"), kCanonical);

    struct stat st;
    ASSERT_EQ(::stat((dir / "out.filter").c_str(), &st), 0);
    // The written file must be readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(BlackList2File, InsertsWrittenReadBackToTheSameRules)
{
    dvtest::TempDir dir;
    BlackList2 built;
    {
        BlackList2::Hold f(built);
        BlackList2::InsertFilter(&f->version, 1, 1);
        // The paths contain quotes, a backslash, a dollar sign, an at sign, a backtick and a tab,
        // which could end or alter a quoted item if written as they are.
        for (const char* p : {"/photos", "/Caf\xc3\xa9 \"old\"", "/a\\b$c@d`e\tf"})
            ASSERT_EQ(BlackList2::InsertFilter(&f->common, BlackList2::FILTER_KEY_PATH, p), 0);
        // "TMP" repeats "tmp" in another case, so seven successful inserts leave six items to read
        // back.
        for (const char* e : {"tmp", "bak", "swp", "part", "crdownload", "lock", "TMP"})
            ASSERT_EQ(BlackList2::InsertFilter(&f->file, BlackList2::FILTER_KEY_EXT, e), 0);
        ASSERT_EQ(BlackList2::InsertFilter(&f->directory, BlackList2::FILTER_KEY_NAME, ".git"), 0);
    }
    ASSERT_EQ(built.Write(dir / "blacklist.filter"), 0);

    BlackList2 read;
    ASSERT_EQ(read.Load(dir / "blacklist.filter"), 0);
    {
        BlackList2::Hold f(read);
        EXPECT_EQ(Items(f->common.black_dir_prefix),
                  (std::vector<std::string>{"/photos", "/Caf\xc3\xa9 \"old\"", "/a\\b$c@d`e\tf"}));
        EXPECT_EQ(Items(f->file.black_ext),
                  (std::vector<std::string>{"tmp", "bak", "swp", "part", "crdownload", "lock"}));
        EXPECT_EQ(Items(f->directory.black_name), std::vector<std::string>{".git"});
    }
    EXPECT_EQ(read.TestFilePath("/Caf\xc3\xa9 \"old\"/x"), FILTER_COMMON_PATH);
    EXPECT_EQ(read.TestDirectoryPath("/src/.git"), FILTER_DIR_NAME);
    // Writing the loaded list must give the same bytes as writing the one built by hand, so
    // loading neither loses nor reorders what the writer puts out.
    ASSERT_EQ(read.Write(dir / "again.filter"), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "again.filter"), dvtest::ReadFile(dir / "blacklist.filter"));
}

TEST(BlackList2File, RefusedOrMissingFileBlocksNothingUntilCleared)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "good.filter", kCanonical);
    dvtest::WriteFile(dir / "bad.filter", "[Common]\nblack_prefix = \"\"\n");
    for (const std::string& refused : {dir / "missing.filter", dir / "bad.filter"}) {
        SCOPED_TRACE(refused);
        BlackList2 list;
        // Good rules are loaded first and seen to work, so that the failed load below has to be
        // what drops them.
        ASSERT_EQ(list.Load(dir / "good.filter"), 0);
        ASSERT_EQ(list.TestFilePath("/.profile"), FILTER_COMMON_PREFIX);
        // A failed load leaves more than an empty list: inserts are refused with -1 as well, until
        // Clear makes the list editable again.
        EXPECT_EQ(list.Load(refused), -1);
        EXPECT_EQ(list.TestFilePath("/.profile"), 0);
        EXPECT_EQ(list.TestDirectoryPath("/photos"), 0);
        EXPECT_EQ(list.TestFileSize(UINT64_MAX), 0);
        {
            BlackList2::Hold f(list);
            EXPECT_EQ(BlackList2::InsertFilter(&f->file, BlackList2::FILTER_KEY_EXT, "tmp"), -1);
        }
        list.Clear();
        {
            BlackList2::Hold f(list);
            EXPECT_EQ(BlackList2::InsertFilter(&f->file, BlackList2::FILTER_KEY_EXT, "tmp"), 0);
        }
        EXPECT_EQ(list.TestFilePath("/x.tmp"), FILTER_FILE_EXT);
    }
}

// The file is replaced as a whole or not at all: a writer that may not create
// the new version leaves the old one as it was.
TEST(BlackList2File, RefusedWriteLeavesTheOldFile)
{
    dvtest::TempDir dir;
    const std::string target = dir / "blacklist.filter";
    dvtest::WriteFile(target, kCanonical);
    // Together the two modes separate replacing from overwriting. Another user can enter the
    // folder but not create files in it, while the old file itself is writable by anyone. A writer
    // that overwrote in place would succeed here, so the expected -1 shows that a new file is
    // needed.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Changing to another user normally needs root; where it is refused, the child exits with
        // 2 and the test fails. The other codes are 0 for a refused write and 1 for any other
        // result. _exit ends the child without running destructors or exit handlers inherited from
        // the parent.
        if (::setuid(65534) != 0)
            ::_exit(2);
        BlackList2 list;
        ::_exit(list.Write(target) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child ended normally, so a child killed by a signal
    // fails here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dvtest::ReadFile(target), kCanonical);
    EXPECT_EQ(BlackList2().Write(dir / "no-such-folder/blacklist.filter"), -1);
}

TEST(BlackList2Copy, CopiesAreIndependent)
{
    BlackList2 a;
    {
        BlackList2::Hold f(a);
        BlackList2::InsertFilter(&f->file, BlackList2::FILTER_KEY_EXT, "tmp");
    }
    BlackList2 b(a);
    BlackList2 c;
    c = a;
    {
        // The rule is removed from the source after both copies were made; storage shared with b
        // or c would make the rule vanish there too.
        BlackList2::Hold f(a);
        BlackList2::RemoveFilter(&f->file, BlackList2::FILTER_KEY_EXT, "tmp");
    }
    EXPECT_EQ(a.TestFilePath("/x.tmp"), 0);
    EXPECT_EQ(b.TestFilePath("/x.tmp"), FILTER_FILE_EXT);
    EXPECT_EQ(c.TestFilePath("/x.tmp"), FILTER_FILE_EXT);
    const BlackList2& same = c;
    c = same; // must not wait for its own mutex
    EXPECT_EQ(c.TestFilePath("/x.tmp"), FILTER_FILE_EXT);
    EXPECT_EQ(&BlackList2::getInstance(), &BlackList2::getInstance());
}

// Two threads copying two lists into each other at once must both finish.
TEST(BlackList2Copy, CrossAssignmentDoesNotDeadlock)
{
    BlackList2 a;
    BlackList2 b;
    std::thread t1([&] {
        for (int i = 0; i < 2000; ++i)
            a = b;
    });
    std::thread t2([&] {
        for (int i = 0; i < 2000; ++i)
            b = a;
    });
    // If each thread held one list while waiting for the other's, neither would finish, so a
    // failure shows as a hang in these joins and not as a failed check.
    t1.join();
    t2.join();
    SUCCEED();
}

// A test sees the old rules or the new ones, never the empty list that a
// reload passes through. File A blocks the path by the last of many
// extensions, file B by name.
TEST(BlackList2Threads, TestsDuringReloadsSeeWholeLists)
{
    dvtest::TempDir dir;
    std::string a = "[File]\nblack_ext = ";
    for (int i = 0; i < 300; ++i)
        a += "\"e" + std::to_string(i) + "\", ";
    a += "\"e300\"\n";
    dvtest::WriteFile(dir / "a.filter", a);
    std::string b = "[File]\nblack_name = ";
    for (int i = 0; i < 300; ++i)
        b += "\"n" + std::to_string(i) + "\", ";
    b += "\"f.e300\"\n";
    dvtest::WriteFile(dir / "b.filter", b);

    BlackList2 list;
    ASSERT_EQ(list.Load(dir / "a.filter"), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<long> tests{0};
    std::vector<std::thread> testers;
    for (int t = 0; t < 3; ++t) {
        testers.emplace_back([&] {
            while (!stop) {
                // File A answers with the extension code and file B with the name code. A 0 would
                // mean that the list was seen empty or half loaded, with the matching last item
                // not yet in.
                const int r = list.TestFilePath("/dir/f.e300");
                if (r != FILTER_FILE_EXT && r != FILTER_FILE_NAME)
                    ++wrong;
                ++tests;
            }
        });
    }
    // The reloads begin once the testers run: a loaded machine may start
    // them late.
    EXPECT_TRUE(dvtest::WaitFor([&] { return tests > 0; }));
    // Odd turns load A, so the last one, 299, leaves A's rules in place for the edits that follow.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(list.Load(dir / (i % 2 ? "a.filter" : "b.filter")), 0);
    // An editor holding the list through GetFilter keeps the testers out too.
    for (int i = 0; i < 300; ++i) {
        // Both rules are gone between the removals and the insert. One Hold spans all of it, so
        // the testers may see only the state before or after.
        BlackList2::Hold f(list);
        BlackList2::RemoveFilter(&f->file, BlackList2::FILTER_KEY_NAME, "f.e300");
        BlackList2::RemoveFilter(&f->file, BlackList2::FILTER_KEY_EXT, "e300");
        BlackList2::InsertFilter(&f->file, i % 2 ? BlackList2::FILTER_KEY_EXT : BlackList2::FILTER_KEY_NAME,
                                 i % 2 ? "e300" : "f.e300");
    }
    stop = true;
    for (std::thread& t : testers)
        t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(tests, 0);
}

// A test that arrives while another thread holds the list waits for it and
// then sees the rules that thread left.
TEST(BlackList2Threads, TestWaitsForTheHolderAndSeesItsRules)
{
    // The order of events does not matter: a tester that starts early waits for the Hold, and one
    // that starts late finds the rule already in place. The thread object is declared outside the
    // Hold's scope because joining it inside could wait forever for a tester that is itself
    // waiting for the list.
    BlackList2 list;
    int seen = 1;
    std::thread tester;
    {
        BlackList2::Hold f(list);
        tester = std::thread([&] { seen = list.TestFilePath("/x.tmp"); });
        BlackList2::InsertFilter(&f->file, BlackList2::FILTER_KEY_EXT, "tmp");
    }
    tester.join();
    EXPECT_EQ(seen, FILTER_FILE_EXT);
}

} // namespace
