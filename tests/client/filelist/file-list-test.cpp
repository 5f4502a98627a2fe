/*
 * Fills a FileList by parent id or by path and compares what a walk over it yields. The walk goes
 * in descending byte order, gives a folder after its contents and ends with the root, whose path
 * is empty. The two ways of adding a folder answer differently: by id the result is the new
 * folder's id, to be used as a parent, and by path it is the number of folders created, with -1
 * for a refusal in both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "client/filelist/file-list.h"
#include "tests/client/filelist/file-list-walk.h"

namespace {

using filelisttest::Paths;
using filelisttest::Seen;
using filelisttest::Walk;
using Attr = FileList::Attribute;

TEST(FileList, EmptyListYieldsOnlyTheRoot)
{
    StringBuffer sb;
    FileList list(sb);
    const std::vector<Seen> seen = Walk(list);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "");
    EXPECT_EQ(seen[0].flag, 1);
    EXPECT_EQ(seen[0].attr, Attr());
    // The same count taken with the bare iterators: one step from rbegin passes the root and
    // reaches rend.
    auto it = list.rbegin();
    ++it;
    EXPECT_TRUE(it == list.rend());
}

TEST(FileList, ContentsComeBeforeTheirFolderInDescendingOrder)
{
    StringBuffer sb;
    FileList list(sb);
    // Parent 0 is the root. The id returned for "a" is what places f1 and f2 inside it.
    const int a = list.AddDirectory(0, "a", Attr{1, 0, ""});
    ASSERT_GT(a, 0);
    ASSERT_EQ(list.AddFile(a, "f1", Attr{2, 10, ""}), 0);
    ASSERT_EQ(list.AddFile(a, "f2", Attr{3, 20, ""}), 0);
    ASSERT_GT(list.AddDirectory(0, "b", Attr{}), 0);
    ASSERT_EQ(list.AddFile(0, "z.txt", Attr{4, 30, "h"}), 0);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/z.txt", "/b", "/a/f2", "/a/f1", "/a", ""}));
    // In the order just checked, index 0 is /z.txt, 1 is /b and 3 is /a/f1.
    const std::vector<Seen> seen = Walk(list);
    EXPECT_EQ(seen[0].flag, 0);
    EXPECT_EQ(seen[0].attr, (Attr{4, 30, "h"}));
    EXPECT_EQ(seen[1].flag, 1);
    EXPECT_EQ(seen[3].attr, (Attr{2, 10, ""}));
}

TEST(FileList, FilesAndFoldersInterleaveByName)
{
    StringBuffer sb;
    FileList list(sb);
    ASSERT_EQ(list.AddFile("/c", Attr{}), 0);
    ASSERT_EQ(list.AddFile("/a", Attr{}), 0);
    ASSERT_EQ(list.AddFile("/b/x", Attr{}), 0);
    ASSERT_EQ(list.AddDirectory("/d", Attr{}), 1);
    // The 1 counts new folders: /b is there since /b/x was added, so only y is created.
    ASSERT_EQ(list.AddDirectory("/b/y", Attr{}), 1);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/d", "/c", "/b/y", "/b/x", "/b", "/a", ""}));
}

TEST(FileList, NamesCompareAsBytes)
{
    StringBuffer sb;
    FileList list(sb);
    ASSERT_EQ(list.AddFile(0, "B", Attr{}), 0);
    ASSERT_EQ(list.AddFile(0, "a", Attr{}), 0);
    // Two bytes above 0x7f. They must rank above "a" (0x61) and "B" (0x42), which holds only when
    // bytes are compared as unsigned; as signed values they would be negative and rank lowest.
    ASSERT_EQ(list.AddFile(0, "\xc3\xa9", Attr{}), 0);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/\xc3\xa9", "/a", "/B", ""}));
}

TEST(FileList, AddingByPathCreatesTheFoldersOnTheWay)
{
    StringBuffer sb;
    FileList list(sb);
    ASSERT_EQ(list.AddFile("/a/b/c", Attr{5, 6, "acl"}), 0);
    const std::vector<Seen> seen = Walk(list);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].path, "/a/b/c");
    EXPECT_EQ(seen[1].path, "/a/b");
    // The given attribute belongs to the last part of the path; folders made on the way get a
    // default one.
    EXPECT_EQ(seen[1].attr, Attr());
    EXPECT_EQ(seen[2].path, "/a");
    EXPECT_EQ(seen[2].attr, Attr());
    EXPECT_EQ(list.AddFile("/a/b/", Attr{}), -1);
    EXPECT_EQ(list.AddFile("", Attr{}), -1);
    // Runs of "/" are one separator.
    ASSERT_EQ(list.AddFile("//a///b//d", Attr{}), 0);
    // The folders a and b are found again, so the second file adds one entry to the four.
    EXPECT_EQ(Walk(list).size(), 5u);
}

TEST(FileList, AddingAFolderByPath)
{
    StringBuffer sb;
    FileList list(sb);
    // x, y and z are all new, hence 3.
    EXPECT_EQ(list.AddDirectory("/x/y/z", Attr{}), 3);
    // Again: nothing is created and the attribute is replaced.
    EXPECT_EQ(list.AddDirectory("/x/y", Attr{9, 0, "new"}), 0);
    // The walk is /x/y/z, /x/y, /x and the root, so index 1 is the folder whose attribute was
    // replaced.
    EXPECT_EQ(Walk(list)[1].attr, (Attr{9, 0, "new"}));
    ASSERT_EQ(list.AddFile("/f", Attr{}), 0);
    // A file can neither become a folder nor hold entries, whether the clash is at the last part
    // of the path or on the way.
    EXPECT_EQ(list.AddDirectory("/f", Attr{}), -1);
    EXPECT_EQ(list.AddDirectory("/f/g", Attr{}), -1);
    EXPECT_EQ(list.AddFile("/f/g", Attr{}), -1);
    // The root takes the attribute but never shows it.
    EXPECT_EQ(list.AddDirectory("/", Attr{7, 0, "r"}), 0);
    EXPECT_EQ(list.AddDirectory("", Attr{7, 0, "r"}), 0);
    EXPECT_EQ(Walk(list).back().attr, Attr());
}

TEST(FileList, RefusesClashesBadIdsAndEmptyNames)
{
    StringBuffer sb;
    FileList list(sb);
    ASSERT_EQ(list.AddFile(0, "f", Attr{1, 1, "first"}), 0);
    EXPECT_EQ(list.AddFile(0, "f", Attr{2, 2, "second"}), -1);
    EXPECT_EQ(Walk(list)[0].attr, (Attr{1, 1, "first"}));
    EXPECT_EQ(list.AddDirectory(0, "f", Attr{}), -1);
    const int d = list.AddDirectory(0, "d", Attr{});
    ASSERT_GT(d, 0);
    // By id an existing folder is a clash, whereas adding it again by path succeeds and replaces
    // the attribute.
    EXPECT_EQ(list.AddDirectory(0, "d", Attr{}), -1);
    EXPECT_EQ(list.AddFile(0, "d", Attr{}), -1);
    EXPECT_EQ(list.AddFile(-1, "g", Attr{}), -1);
    // d is the only folder id handed out so far, so d + 1 names no folder.
    EXPECT_EQ(list.AddFile(d + 1, "g", Attr{}), -1);
    EXPECT_EQ(list.AddDirectory(99, "g", Attr{}), -1);
    EXPECT_EQ(list.AddFile(0, "", Attr{}), -1);
    EXPECT_EQ(list.AddDirectory(0, nullptr, Attr{}), -1);
    EXPECT_EQ(list.AddFile(d, "g", 3, 4, "acl"), 0);
    EXPECT_EQ(Walk(list)[0].path, "/f");
    EXPECT_EQ(Walk(list)[1].path, "/d/g");
    EXPECT_EQ(Walk(list)[1].attr, (Attr{3, 4, "acl"}));
}

TEST(FileList, TakesNamesUpTo32KiB)
{
    StringBuffer sb;
    FileList list(sb);
    const std::string longest(32767, 'n');
    ASSERT_EQ(list.AddFile(0, longest.c_str(), Attr{1, 2, "a"}), 0);
    EXPECT_EQ(list.AddFile(0, (longest + "n").c_str(), Attr{}), -1);
    // The name of 32768 characters is refused as a folder on the way too, and the walk below shows
    // that nothing of that path was created.
    EXPECT_EQ(list.AddDirectory(("/" + longest + "n/d").c_str(), Attr{}), -1);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/" + longest, ""}));
}

TEST(FileList, FolderSizeIsAlwaysZero)
{
    StringBuffer sb;
    FileList list(sb);
    // Both ways of adding are given a size, 500 and 600, and both must read back as 0.
    ASSERT_GT(list.AddDirectory(0, "d", Attr{1, 500, "x"}), 0);
    ASSERT_EQ(list.AddDirectory("/e", Attr{1, 600, "x"}), 1);
    for (const Seen& s : Walk(list))
        EXPECT_EQ(s.attr.size, 0u) << s.path;
}

TEST(FileList, AttributeText)
{
    EXPECT_EQ((Attr{12, 34, "abc"}).toString(), "(12, 34, abc)");
    Attr a{1, 2, "h"};
    EXPECT_NE(a, Attr());
    a.clear();
    EXPECT_EQ(a, Attr());
}

TEST(FileList, RandomTreeWalksInOrder)
{
    // A fixed seed gives the same tree on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    const std::vector<std::string> names{"a", "B", "c", "a.b", "ab", "z", "\xc3\xa9", "0"};
    StringBuffer sb;
    FileList list(sb);
    std::set<std::string> folders{"/"};
    std::set<std::string> files;
    for (int i = 0; i < 400; ++i) {
        std::string parent = "/";
        const int depth = 1 + static_cast<int>(rng() % 4);
        for (int level = 0; level < depth; ++level) {
            const std::string name = names[rng() % names.size()];
            const std::string path = (parent == "/" ? "" : parent) + "/" + name;
            const bool last = level == depth - 1;
            // A file cannot be a parent, so the attempt ends here and keeps the folders it has
            // made.
            if (files.count(path) != 0)
                break;
            // A file is added only at the last level and only where no folder has the path;
            // otherwise the path is added as a folder, perhaps again.
            if (last && folders.count(path) == 0 && rng() % 2 == 0) {
                ASSERT_EQ(list.AddFile(path.c_str(), Attr{}), 0) << path;
                files.insert(path);
                break;
            }
            // A folder that already exists gives 0 and a new one 1, so both are accepted.
            ASSERT_GE(list.AddDirectory(path.c_str(), Attr{}), 0) << path;
            folders.insert(path);
            parent = path;
        }
    }
    // The walk's order read independently: the paths in descending byte
    // order, then the root. "a.b" and "a" among the names put a folder's
    // siblings between it and its contents.
    std::vector<std::string> expected(folders.begin(), folders.end());
    expected.insert(expected.end(), files.begin(), files.end());
    // The set knows the root as "/", but the walk shows it last and as an empty path, so it is
    // taken out before the sort and added by hand after it.
    expected.erase(std::find(expected.begin(), expected.end(), "/"));
    // "/" is byte 0x2f and "." is 0x2e, so the descending order is /a/x, /a.b, /a: the sibling a.b
    // stands between the folder and its contents.
    std::sort(expected.begin(), expected.end(), std::greater<std::string>());
    expected.push_back("");
    EXPECT_EQ(Paths(list), expected);
}

// The walk's order is made at the first walk; entries added afterwards,
// through folder ids handed out before it or by path, take their places in
// the next walk and still refuse clashes with what came before.
TEST(FileList, AddingAfterAWalkTakesItsPlaceInTheNextWalk)
{
    StringBuffer sb;
    FileList list(sb);
    const int m = list.AddDirectory(0, "m", Attr{1, 0, "acl-m"});
    ASSERT_GT(m, 0);
    ASSERT_EQ(list.AddFile(m, "k", Attr{2, 5, ""}), 0);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/m/k", "/m", ""}));
    ASSERT_EQ(list.AddFile(m, "z", Attr{3, 6, "acl-z"}), 0);
    // Uses the same attribute text as /m, and both entries must still give it back. The folder a
    // made on the way has none.
    ASSERT_EQ(list.AddFile("/a/b", Attr{4, 7, "acl-m"}), 0);
    EXPECT_EQ(list.AddFile(m, "k", Attr{}), -1);
    EXPECT_EQ(list.AddDirectory("/m/k", Attr{}), -1);
    const std::vector<Seen> seen = Walk(list);
    EXPECT_EQ(seen, (std::vector<Seen>{{"/m/z", 0, Attr{3, 6, "acl-z"}},
                                       {"/m/k", 0, Attr{2, 5, ""}},
                                       {"/m", 1, Attr{1, 0, "acl-m"}},
                                       {"/a/b", 0, Attr{4, 7, "acl-m"}},
                                       {"/a", 1, Attr{}},
                                       {"", 1, Attr{}}}));
}

TEST(FileList, TwoListsOverOneBufferHoldTheSamePaths)
{
    StringBuffer sb;
    FileList disk(sb);
    FileList db(sb);
    ASSERT_EQ(disk.AddFile("/photos/a.jpg", Attr{}), 0);
    ASSERT_EQ(db.AddFile("/photos/a.jpg", Attr{}), 0);
    StringBuffer::String name;
    StringBuffer::String again;
    ASSERT_EQ(sb.insert("a.jpg", name), 0);
    ASSERT_EQ(sb.insert("a.jpg", again), 0);
    // Equal pointers show that inserting the same text again yields the copy already stored, so
    // lists over one buffer can share their names.
    EXPECT_EQ(name.ptr, again.ptr);
    EXPECT_EQ(Paths(disk), Paths(db));
}

} // namespace
