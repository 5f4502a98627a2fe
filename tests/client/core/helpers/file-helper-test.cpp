/*
 * Runs FileHelper on real files in temporary folders. The walk tests pass a Recorder to Walk() and
 * compare the order of its calls, while its ignored and failing paths steer the walk. The
 * LocallyModified() tests start from a record that fits the file on disk and change one property
 * at a time. The last test covers hashing, removal by rename, base names and the attributes taken
 * from a directory entry.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/core/helpers/file-helper.h"
#include "client/eventdb/db-file-info.h"
#include "lib/filterlist/force-hash-check-list-cpp.h"
#include "tests/support/temp-dir.h"

namespace {

// Records what the walk hands over, as "H <path>" and "U <path>", with the
// walked root cut off.
class Recorder : public WalkHandler {
public:
    explicit Recorder(const std::string& root) : m_root(root) {}

    bool IsIgnored(const DIR_ENTRY& /*entry*/, const ustring& path) override { return Rel(path) == ignored; }
    int Handle(const DIR_ENTRY& entry, const ustring& path) override
    {
        // Noted before the result is chosen, so a failing path is still the last one in seen.
        seen.push_back("H " + Rel(path));
        entries.push_back(entry);
        return Rel(path) == failing ? -1 : 0;
    }
    int HandleUnreadable(const ustring& path) override
    {
        // Returning 0 lets the walk go on with the next sibling.
        seen.push_back("U " + Rel(path));
        return 0;
    }

    // The path must begin with the root, as only its length is cut off: root "/tmp/t" and path
    // "/tmp/t/a" give "/a". A path shorter than the root would make substr() throw.
    std::string Rel(const ustring& path) const { return std::string(path.view().substr(m_root.size())); }

    std::vector<std::string> seen;
    std::vector<DIR_ENTRY> entries;
    std::string ignored;
    std::string failing;

private:
    std::string m_root;
};

// Removes a chain of folders of one name below top, working by descriptor
// since their full paths are too long for the path calls.
void RemoveChain(const std::string& top, const std::string& name)
{
    // Goes down one level at a time and keeps every descriptor, until openat() finds no further
    // folder and adds a -1.
    std::vector<int> fds{::open(top.c_str(), O_RDONLY | O_DIRECTORY)};
    while (fds.back() >= 0)
        fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    // Drops that -1, so only open descriptors remain.
    fds.pop_back();
    // Works upwards from the deepest folder. The first unlinkat() finds nothing to remove, and
    // each later one removes a child just emptied. The folder top itself stays.
    for (; !fds.empty(); fds.pop_back()) {
        ::unlinkat(fds.back(), name.c_str(), AT_REMOVEDIR);
        ::close(fds.back());
    }
}

void MakeDir(const std::string& path)
{
    // An ASSERT leaves only this helper, so the calling test runs on after a failure here.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
}

TEST(FileHelperWalk, HandsFoldersBeforeOrAfterTheirContents)
{
    dvtest::TempDir dir;
    MakeDir(dir / "a");
    MakeDir(dir / "a/b");
    dvtest::WriteFile(dir / "a/b/f", "x");

    Recorder before(dir.path());
    EXPECT_EQ(FileHelper::Walk(dir.path(), before, 0, nullptr), 0);
    EXPECT_EQ(before.seen, (std::vector<std::string>{"H /a", "H /a/b", "H /a/b/f"}));

    Recorder after(dir.path());
    EXPECT_EQ(FileHelper::Walk(dir.path(), after, FileHelper::WALK_CHILDREN_FIRST, nullptr), 0);
    EXPECT_EQ(after.seen, (std::vector<std::string>{"H /a/b/f", "H /a/b", "H /a"}));

    Recorder ignoring(dir.path());
    ignoring.ignored = "/a/b";
    EXPECT_EQ(FileHelper::Walk(dir.path(), ignoring, 0, nullptr), 0);
    // Neither the ignored folder nor the file inside it is handed over.
    EXPECT_EQ(ignoring.seen, std::vector<std::string>{"H /a"});

    Recorder failing(dir.path());
    failing.failing = "/a/b";
    EXPECT_EQ(FileHelper::Walk(dir.path(), failing, 0, nullptr), -1);
    // The -1 from the handler stops the walk at once, so the file below is not reached.
    EXPECT_EQ(failing.seen, (std::vector<std::string>{"H /a", "H /a/b"}));

    // Already set when the walk starts, so nothing at all may be handed over.
    const int abort_flag = 1;
    Recorder aborted(dir.path());
    EXPECT_EQ(FileHelper::Walk(dir.path(), aborted, 0, &abort_flag), -1);
    EXPECT_TRUE(aborted.seen.empty());
}

TEST(FileHelperWalk, StatFlagsFillAndEvenTheTimes)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "f", "12345");
    // An odd time, so that evening it changes the value: 1001 becomes 1000.
    struct utimbuf times = {1001, 1001};
    ASSERT_EQ(::utime((dir / "f").c_str(), &times), 0);

    // Without WALK_STAT the entry carries no time or size and both stay 0.
    struct Case {
        int flag;
        uint32_t mtime;
        uint64_t size;
    } cases[] = {
        {0, 0, 0},
        {FileHelper::WALK_STAT, 1001, 5},
        {FileHelper::WALK_STAT | FileHelper::WALK_EVEN_MTIME, 1000, 5},
    };
    for (const Case& c : cases) {
        Recorder rec(dir.path());
        ASSERT_EQ(FileHelper::Walk(dir.path(), rec, c.flag, nullptr), 0);
        ASSERT_EQ(rec.entries.size(), 1u);
        EXPECT_EQ(rec.entries[0].mtime, c.mtime) << c.flag;
        EXPECT_EQ(rec.entries[0].size, c.size) << c.flag;
    }
}

TEST(FileHelperWalk, AVanishedFolderIsEmptyWithoutReport)
{
    dvtest::TempDir dir;
    Recorder rec(dir.path());
    EXPECT_EQ(FileHelper::Walk(dir / "missing", rec, 0, nullptr), 0);
    // A file where a folder was expected is treated like a missing one: result 0 and no call of
    // the handler.
    dvtest::WriteFile(dir / "now-a-file", "x");
    EXPECT_EQ(FileHelper::Walk(dir / "now-a-file", rec, 0, nullptr), 0);
    EXPECT_TRUE(rec.seen.empty());
}

// A folder whose full path is longer than the system allows cannot be
// opened by anyone, root included; the walk reports it instead of taking it
// as empty, and goes on with its siblings.
TEST(FileHelperWalk, AFolderThatCannotBeOpenedIsReported)
{
    dvtest::TempDir dir;
    MakeDir(dir / "deep");
    dvtest::WriteFile(dir / "z", "x");
    // Within the 255 bytes that Linux allows for one name, so only the whole path becomes too
    // long.
    const std::string name(250, 'd');
    int fd = ::open((dir / "deep").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    std::string rel = "/deep";
    // Linux takes paths of up to 4096 bytes. Each round adds 251, and 4200 leaves the deepest
    // folders beyond the limit.
    while (rel.size() + dir.path().size() < 4200) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
        // The child is opened before its parent is closed, since it can be reached only through
        // the parent's descriptor.
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        rel += "/" + name;
    }
    ::close(fd);

    Recorder rec(dir.path());
    // Siblings come in no fixed order. Without z in the records, the last one must be the folder
    // that could not be opened.
    rec.ignored = "/z";
    EXPECT_EQ(FileHelper::Walk(dir.path(), rec, 0, nullptr), 0);
    ASSERT_FALSE(rec.seen.empty());
    const std::string& last = rec.seen.back();
    EXPECT_EQ(last.substr(0, 2), "U ");
    // How deep the walk gets depends on the length of the temporary path, so the reported path
    // need only be a leading part of the chain.
    EXPECT_EQ(rel.compare(0, last.size() - 2, last.substr(2)), 0) << last;
    // Root can open a folder of mode 0, so this part has a meaning for other users only.
    if (::geteuid() != 0) {
        MakeDir(dir / "closed");
        ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
        Recorder closed(dir.path());
        closed.ignored = "/deep";
        EXPECT_EQ(FileHelper::Walk(dir.path(), closed, 0, nullptr), 0);
        EXPECT_NE(std::find(closed.seen.begin(), closed.seen.end(), "U /closed"), closed.seen.end());
        ::chmod((dir / "closed").c_str(), 0700);
    }
    RemoveChain(dir / "deep", name);
}

// Holds a file and a record that agree in kind, size (5) and time (1000), so each check can spoil
// a single property.
class LocallyModifiedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvtest::WriteFile(dir / "f.doc", "12345");
        struct utimbuf times = {1000, 1000};
        // Set after the write, which would otherwise leave the current time.
        ASSERT_EQ(::utime((dir / "f.doc").c_str(), &times), 0);
        MakeDir(dir / "d");
        record.fileType = 0;
        record.fileSize = 5;
        record.localFileModTime = 1000;
    }

    dvtest::TempDir dir;
    DBFileInfo record;
};

TEST_F(LocallyModifiedTest, ComparesKindSizeTimeAndForcedNames)
{
    // The null pointer stands in place of the list of forced names, so kind, size and time decide
    // alone.
    EXPECT_FALSE(FileHelper::LocallyModified("/f.doc", false, nullptr, dir / "f.doc", record));
    DBFileInfo other_size = record;
    other_size.fileSize = 6;
    EXPECT_TRUE(FileHelper::LocallyModified("/f.doc", false, nullptr, dir / "f.doc", other_size));
    DBFileInfo other_time = record;
    other_time.localFileModTime = 998;
    EXPECT_TRUE(FileHelper::LocallyModified("/f.doc", false, nullptr, dir / "f.doc", other_time));
    // A record saying file, now a folder; and the other way round.
    EXPECT_TRUE(FileHelper::LocallyModified("/d", false, nullptr, dir / "d", record));
    DBFileInfo folder;
    // Only the kind is filled in, and for a folder that is enough to count as unchanged.
    folder.fileType = 1;
    EXPECT_FALSE(FileHelper::LocallyModified("/d", false, nullptr, dir / "d", folder));
    EXPECT_TRUE(FileHelper::LocallyModified("/f.doc", false, nullptr, dir / "f.doc", folder));

    // MS-DOS: one second above the recorded even time is no change.
    struct utimbuf odd = {1001, 1001};
    ASSERT_EQ(::utime((dir / "f.doc").c_str(), &odd), 0);
    // 1001 is evened to 1000 and equals the record. The same file without the flag differs by one
    // second.
    EXPECT_FALSE(FileHelper::LocallyModified("/f.doc", true, nullptr, dir / "f.doc", record));
    EXPECT_TRUE(FileHelper::LocallyModified("/f.doc", false, nullptr, dir / "f.doc", record));
}

// What a worker's event context offers.
struct StubEntry {
    bool isMSDOS = false;
};
// Has just the members that LocallyModified() calls on a context. That overload is a template, so
// this type needs no common base with the worker's context.
struct StubContext {
    StubEntry entry;
    ForceHashCheckListCpp list;
    ustring GetPath() const { return "/f.doc"; }
    StubEntry& GetEntry() { return entry; }
    ForceHashCheckListCpp& GetForceHashCheckList() { return list; }
};

TEST_F(LocallyModifiedTest, AForcedNameIsModifiedWithEqualSizeAndTime)
{
    StubContext context;
    // The list has loaded nothing yet, so equal size and time mean no change.
    EXPECT_FALSE(FileHelper::LocallyModified(context, dir / "f.doc", record));
    // Names the extension without a dot; it applies to the path from GetPath(), "/f.doc".
    dvtest::WriteFile(dir / "force.filter", "[File]\nforce_hash_ext = \"doc\"\n");
    ASSERT_EQ(context.list.Load(dir / "force.filter"), 0);
    EXPECT_TRUE(FileHelper::LocallyModified(context, dir / "f.doc", record));
}

TEST(FileHelper, Md4RemoveByRenameAndNames)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "abc", "abc");
    ustring hash;
    EXPECT_EQ(FileHelper::CalculateMd4FromFile(dir / "abc", hash, nullptr), 0);
    // The known MD4 digest of the three bytes "abc".
    EXPECT_EQ(hash, "a448017aaf21d8525fc10ae87aa6729d");
    EXPECT_EQ(FileHelper::CalculateMd4FromFile(dir / "missing", hash, nullptr), -1);

    MakeDir(dir / "tmp");
    EXPECT_TRUE(FileHelper::RemoveByRename(dir / "abc", dir / "tmp"));
    EXPECT_NE(::access((dir / "abc").c_str(), F_OK), 0);
    // The first call moved the file away, so there is nothing left to rename.
    EXPECT_FALSE(FileHelper::RemoveByRename(dir / "abc", dir / "tmp"));

    EXPECT_EQ(FileHelper::GetBaseName("/a/b.txt"), "b.txt");
    EXPECT_EQ(FileHelper::GetBaseName("b.txt"), "b.txt");
    DIR_ENTRY folder;
    folder.name = "d";
    folder.type = FT_DIR;
    folder.mtime = 7;
    folder.size = 4096;
    ustring name;
    FileList::Attribute attr;
    // Set beforehand to show that the call leaves alone what a directory entry cannot tell.
    attr.acl_hash = "kept";
    EXPECT_EQ(FileHelper::GetNameAndAttribute(folder, "/d", name, attr), 0);
    EXPECT_EQ(name, "d");
    EXPECT_EQ(attr.mtime, 7u);
    // The 4096 of the entry is dropped: a folder's size is given as 0, while its time is kept.
    EXPECT_EQ(attr.size, 0u);
    EXPECT_EQ(attr.acl_hash, "kept");
}

} // namespace
