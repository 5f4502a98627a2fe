/*
 * Fills FileList objects from the event database and checks what a walk over them yields. The
 * first tests use a small fixed tree and spell out the order: a folder's files, then its
 * sub-folders, each after its own contents, and last "" for the listed folder itself. The final
 * test builds a real folder tree, reads it once, and feeds that reading to both a disk list and
 * the database, so the two lists must be equal.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "client/filelist/file-list.h"
#include "lib/fs/fs.h"
#include "tests/client/eventdb/event-db-fixture.h"
#include "tests/client/filelist/file-list-walk.h"

namespace {

using namespace eventdbtest;
using filelisttest::Paths;
using filelisttest::Seen;
using filelisttest::Walk;

class DbFileList : public EventDbTest {
protected:
    void SetUp() override
    {
        EventDbTest::SetUp();
        Put(FolderRecord("/a", 5, 5));
        Put(FolderRecord("/a/b", 10, 10));
        Put(FileRecord("/a/b/c", 10, 10));
        Put(FileRecord("/a/c", 20, 20));
        Put(FileRecord("/x", 5, 5));
    }
    StringBuffer sb;
};

TEST_F(DbFileList, OneFolderLevel)
{
    FileList top(sb);
    ASSERT_EQ(db.getFileListWithoutRecursive(&top, "/"), 0);
    EXPECT_EQ(Paths(top), (std::vector<std::string>{"/x", "/a", ""}));
    FileList a(sb);
    ASSERT_EQ(db.getFileListWithoutRecursive(&a, "/a"), 0);
    const std::vector<Seen> seen = Walk(a);
    ASSERT_EQ(seen.size(), 3u);
    // The path is relative to /a. 101 and 5 are the record's localFileModTime and fileSize, and
    // the string is empty although the record has a checksum.
    EXPECT_EQ(seen[0], (Seen{"/c", 0, {101, 5, ""}}));
    EXPECT_EQ(seen[1], (Seen{"/b", 1, {101, 0, ""}}));
    FileList none(sb);
    // An empty path lists no children here, whereas getFileList() takes it for the whole tree.
    ASSERT_EQ(db.getFileListWithoutRecursive(&none, ""), 0);
    EXPECT_EQ(Paths(none), std::vector<std::string>{""});
}

TEST_F(DbFileList, OneFolderLevelUpToASyncId)
{
    FileList a(sb);
    // The limit 15 keeps /a/b, recorded with 10, and drops /a/c, recorded with 20. With the limit
    // 4 further down, both /x and /a are too new, and just the listed folder's own entry is left.
    ASSERT_EQ(db.getFileListWithoutRecursive(&a, "/a", 15), 0);
    EXPECT_EQ(Paths(a), (std::vector<std::string>{"/b", ""}));
    FileList top(sb);
    ASSERT_EQ(db.getFileListWithoutRecursive(&top, "/", 4), 0);
    EXPECT_EQ(Paths(top), std::vector<std::string>{""});
}

TEST_F(DbFileList, SubTreesAndTheWholeTree)
{
    FileList a(sb);
    ASSERT_EQ(db.getFileList(&a, "/a"), 0);
    EXPECT_EQ(Paths(a), (std::vector<std::string>{"/c", "/b/c", "/b", ""}));
    FileList all(sb);
    ASSERT_EQ(db.getFileList(&all, "/"), 0);
    EXPECT_EQ(Paths(all), (std::vector<std::string>{"/x", "/a/c", "/a/b/c", "/a/b", "/a", ""}));
    FileList unrooted(sb);
    ASSERT_EQ(db.getFileList(&unrooted, ""), 0);
    EXPECT_EQ(Walk(unrooted), Walk(all));
    EXPECT_EQ(db.getFileList(nullptr, "/"), -1);
}

TEST_F(DbFileList, RemovedRowsAndCaseVariantsAreNotListed)
{
    // This row must not turn up under /a. SQLite's LIKE, for one, ignores ASCII case by default.
    Put(FileRecord("/A/upper"));
    Put(FileRecord("/a/gone"));
    ASSERT_EQ(RawDb(DbPath()).Exec("UPDATE event_table SET isExist = 0 WHERE path = '/a/gone'"), SQLITE_OK);
    FileList a(sb);
    ASSERT_EQ(db.getFileListWithoutRecursive(&a, "/a"), 0);
    EXPECT_EQ(Paths(a), (std::vector<std::string>{"/c", "/b", ""}));
    FileList below(sb);
    ASSERT_EQ(db.getFileList(&below, "/a"), 0);
    EXPECT_EQ(Paths(below), (std::vector<std::string>{"/c", "/b/c", "/b", ""}));
}

struct DiskEntry {
    std::string path;
    bool is_dir;
    FileList::Attribute attr;
};

// Every entry below root + rel, each folder before its contents.
void ReadDisk(const std::string& root, const std::string& rel, std::vector<DiskEntry>& out)
{
    DIR_HANDLE dh;
    ASSERT_EQ(FSOpenDir(ustring(root + rel), 0, dh), 0);
    DIR_ENTRY entry;
    // Names are gathered and the folder is closed before the recursion, so one folder handle is
    // open at a time, however deep the tree.
    std::vector<std::string> names;
    while (FSReadDir(dh, entry) == 1) {
        if (entry.name != "." && entry.name != "..")
            names.push_back(entry.name.str());
    }
    FSCloseDir(dh);
    for (const std::string& name : names) {
        const std::string path = rel + "/" + name;
        struct stat st {};
        // lstat() describes a symbolic link itself, so the walk does not follow links out of the
        // tree or into a loop.
        ASSERT_EQ(::lstat((root + path).c_str(), &st), 0);
        const bool is_dir = S_ISDIR(st.st_mode);
        out.push_back(DiskEntry{
            path,
            is_dir,
            {static_cast<uint32_t>(st.st_mtime), is_dir ? 0 : static_cast<uint64_t>(st.st_size), ""}});
        if (is_dir)
            ReadDisk(root, path, out);
    }
}

// The local side of a rescan.
void ListDisk(const std::vector<DiskEntry>& entries, FileList& list)
{
    for (const DiskEntry& e : entries) {
        if (e.is_dir)
            ASSERT_GE(list.AddDirectory(e.path.c_str(), e.attr), 0) << e.path;
        else
            ASSERT_EQ(list.AddFile(e.path.c_str(), e.attr), 0) << e.path;
    }
}

// What a completed sync records, written in the opposite order to show
// that rows may come in any order.
void RecordDisk(const std::vector<DiskEntry>& entries, FileEventDB& db)
{
    // Going backwards records a folder after its contents, so its own record has to overwrite the
    // row that its children already brought about.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        DBFileInfo e = it->is_dir ? FolderRecord(it->path) : FileRecord(it->path);
        e.localFileModTime = it->attr.mtime;
        e.fileSize = it->attr.size;
        ASSERT_EQ(db.setEventInfo(e), 0) << it->path;
    }
}

TEST(DbFileListAgainstDisk, BothSidesOfARescanAgree)
{
    dvtest::TempDir sync;
    dvtest::TempDir state;
    const std::string root = sync / "root";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    // Parents come before children, as mkdir() makes one level. The names press on path matching:
    // /ab and /photos.zip.d merely share a prefix with /a and /photos, /a and /A differ by case,
    // and the % and _ in the files below are wildcards in LIKE.
    for (const std::string folder : {"/photos", "/photos/2024", "/photos.zip.d", "/a", "/ab", "/empty", "/A"})
        ASSERT_EQ(::mkdir((root + folder).c_str(), 0700), 0);
    const std::vector<std::pair<std::string, std::string>> files{{"/photos/2024/x.jpg", "xx"},
                                                                 {"/photos/y.jpg", "yyy"},
                                                                 {"/photos.zip", "z"},
                                                                 {"/a/100%.txt", "%%"},
                                                                 {"/a/_", "_"},
                                                                 {"/ab/it's", "q"},
                                                                 {"/A/\xc3\xa9", "e"},
                                                                 {"/top", "t"}};
    for (const auto& [path, bytes] : files)
        dvtest::WriteFile(root + path, bytes);

    // Read after everything is written, since adding an entry changes its folder's modification
    // time.
    std::vector<DiskEntry> entries;
    ReadDisk(root, "", entries);
    FileEventDB db;
    ASSERT_EQ(db.initialize(state / "event-db.sqlite"), 0);
    RecordDisk(entries, db);

    StringBuffer sb;
    FileList disk(sb);
    ListDisk(entries, disk);
    FileList recorded(sb);
    ASSERT_EQ(db.getFileList(&recorded, "/"), 0);
    EXPECT_EQ(Walk(recorded), Walk(disk));
    // 7 folders, 8 files and the root's own entry make 16.
    EXPECT_EQ(Walk(recorded).size(), 16u);

    std::vector<DiskEntry> photos;
    // With /photos as the root and an empty rel, the paths start below it, as they do in the
    // database's listing of /photos.
    ReadDisk(root + "/photos", "", photos);
    FileList disk_photos(sb);
    ListDisk(photos, disk_photos);
    FileList recorded_photos(sb);
    ASSERT_EQ(db.getFileList(&recorded_photos, "/photos"), 0);
    EXPECT_EQ(Walk(recorded_photos), Walk(disk_photos));
}

} // namespace
