/*
 * Checks the signature store, the folder of files that goes with event_table. A record written
 * with a signaturePath has that file moved to a name derived from its row id, and the file then
 * shares the row's fate: replaced on rewrite, kept on rename, deleted with the row. The tests
 * write through the fixture's db, read the row id through RawDb, work out the store path from it
 * and look at the disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/client/eventdb/event-db-fixture.h"
#include "tests/support/wait-for.h"

namespace {

using namespace eventdbtest;

// lstat doesn't follow links, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The longest name, for an id of eight bytes, is 7 times "ff/" plus ".ff", 24 characters and a
// terminator, so 32 is enough. The returned length leaves the terminator out.
std::string StoreName(uint64_t id)
{
    char name[32];
    const int len = FileEventDB::path_convert(id, name);
    EXPECT_EQ(len, static_cast<int>(std::string(name).size()));
    return name;
}

// The id is written in hex, highest byte first, without leading zero bytes. Each byte but the last
// is a folder and the last is a file with a dot: 4660 is 0x1234 and becomes "12/.34". The dot
// keeps file ".01" of id 1 apart from folder "01" of id 256.
TEST(SignatureName, FollowsTheRowIdBytes)
{
    const std::vector<std::pair<uint64_t, std::string>> cases{
        {0, ".00"},
        {1, ".01"},
        {5, ".05"},
        {255, ".ff"},
        {256, "01/.00"},
        {4660, "12/.34"},
        {65535, "ff/.ff"},
        {65536, "01/00/.00"},
        {1193046, "12/34/.56"},
        {9223372036854775807ULL, "7f/ff/ff/ff/ff/ff/ff/.ff"},
        {18446744073709551615ULL, "ff/ff/ff/ff/ff/ff/ff/.ff"},
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ(StoreName(id), name) << id;
}

class SignatureStore : public EventDbTest {
protected:
    // A file record whose signature is a fresh file with the given bytes.
    DBFileInfo WithSignature(const std::string& path, const std::string& bytes)
    {
        const std::string source = dir / ("sig-" + std::to_string(++m_count));
        dvtest::WriteFile(source, bytes);
        DBFileInfo e = FileRecord(path);
        e.signaturePath = source;
        return e;
    }
    std::string RowId(const std::string& path) const
    {
        return RawDb(DbPath()).One("SELECT id FROM event_table WHERE path = ?1", {path});
    }
    std::string StorePath(const std::string& path) const
    {
        return SignPath() + "/" + StoreName(std::stoull(RowId(path)));
    }

private:
    // Numbers the source files, so that two signatures in one test never share a name.
    int m_count = 0;
};

TEST_F(SignatureStore, WritingARecordMovesItsSignatureIn)
{
    const DBFileInfo e = WithSignature("/docs/a.txt", "sig-1");
    Put(e);
    EXPECT_FALSE(Exists(e.signaturePath.str()));
    EXPECT_EQ(dvtest::ReadFile(StorePath("/docs/a.txt")), "sig-1");
    struct stat st {};
    ASSERT_EQ(::stat(StorePath("/docs/a.txt").c_str(), &st), 0);
    // The wider mask also covers the setuid, setgid and sticky bits, which must be clear.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    DBFileInfo info;
    ASSERT_EQ(db.getEventInfo("/docs/a.txt", info), 1);
    EXPECT_EQ(info.signaturePath, ustring(StorePath("/docs/a.txt")));
    ASSERT_EQ(db.getEventInfo("/docs", info), 1);
    EXPECT_TRUE(info.signaturePath.empty());

    // A second signature for the same path replaces the first, same name.
    Put(WithSignature("/docs/a.txt", "sig-2"));
    EXPECT_EQ(dvtest::ReadFile(StorePath("/docs/a.txt")), "sig-2");
}

// Groups place their signatures once the lock is let go: a row written in
// group after group ends with its last signature, and what waits for the
// groups finds it in place.
TEST_F(SignatureStore, GroupedSignaturesLandInTheOrderOfTheirGroups)
{
    // Every record fills its group, which is committed as it is written.
    db.setGroupCommit(std::chrono::hours(1), 1);
    for (int version = 1; version <= 20; ++version)
        ASSERT_EQ(db.setEventInfo(WithSignature("/docs/a.txt", "sig-" + std::to_string(version))), 0);
    // The callback may run on another thread. It fills seen before it sets told, so once told
    // reads true the text is complete.
    std::atomic<bool> told{false};
    std::string seen;
    db.afterCommit([&] {
        seen = dvtest::ReadFile(StorePath("/docs/a.txt"));
        told = true;
    });
    ASSERT_TRUE(dvtest::WaitFor([&] { return told.load(); }));
    EXPECT_EQ(seen, "sig-20");
    EXPECT_FALSE(db.commitPending());
    EXPECT_EQ(dvtest::ReadFile(StorePath("/docs/a.txt")), "sig-20");
}

TEST_F(SignatureStore, RowIdsPast255UseFolderLevels)
{
    const RawDb raw(DbPath());
    // The next row id is one above the greatest: 256.
    Put(FileRecord("/filler"));
    // Moving the filler to 255 saves writing hundreds of rows. The next id, 256, is 0x0100, the
    // first to need two bytes: folder "01", file ".00".
    ASSERT_EQ(raw.Exec("UPDATE event_table SET id = 255 WHERE path = '/filler'"), SQLITE_OK);
    Put(WithSignature("/big", "s"));
    EXPECT_EQ(RowId("/big"), "256");
    EXPECT_EQ(dvtest::ReadFile(SignPath() + "/01/.00"), "s");
}

TEST_F(SignatureStore, ASignatureThatCannotBeStoredIsLostNotFailed)
{
    // The store's place is taken by a plain file, so no folder can be made.
    dvtest::WriteFile(SignPath(), "in the way");
    const DBFileInfo e = WithSignature("/a.txt", "sig");
    EXPECT_EQ(db.setEventInfo(e), 0);
    // The source file stays where it was, with its content, when the move fails.
    EXPECT_EQ(dvtest::ReadFile(e.signaturePath.str()), "sig");
    DBFileInfo info;
    EXPECT_EQ(db.getEventInfo("/a.txt", info), 1);
}

TEST_F(SignatureStore, FoldersNeverTakeASignature)
{
    DBFileInfo folder = FolderRecord("/d");
    const std::string source = dir / "folder-sig";
    dvtest::WriteFile(source, "x");
    folder.signaturePath = source;
    Put(folder);
    EXPECT_TRUE(Exists(source));
    EXPECT_FALSE(Exists(SignPath()));
}

TEST_F(SignatureStore, EveryDeletionOfARowRemovesItsSignature)
{
    const std::vector<std::pair<const char*, std::function<int(FileEventDB&)>>> deleters{
        {"rmLocalEventInfo", [](FileEventDB& d) { return d.rmLocalEventInfo("/d"); }},
        {"commitRemove", [](FileEventDB& d) { return d.commitRemove("/d/f"); }},
        {"clear", [](FileEventDB& d) { return d.clear(); }},
        {"rmAllFolders", [](FileEventDB& d) { return d.rmAllFolders(); }},
        {"dumpFileToRecycleBin", [](FileEventDB& d) { return d.dumpFileToRecycleBin("/f_1", "/d/f"); }},
        {"dumpDirToRecycleBin", [](FileEventDB& d) { return d.dumpDirToRecycleBin("/d_1", "/d"); }},
    };
    for (const auto& [name, remove] : deleters) {
        Put(WithSignature("/d/f", "sig"));
        // Taken before the removal, because the path can't be worked out once the row is gone.
        const std::string stored = StorePath("/d/f");
        ASSERT_TRUE(Exists(stored)) << name;
        ASSERT_EQ(remove(db), 0) << name;
        EXPECT_FALSE(Exists(stored)) << name;
        EXPECT_EQ(RowId("/d/f"), "<none>") << name;
        // Empties both tables, so the rows the recycle bin calls leave behind don't reach the next
        // round.
        ASSERT_EQ(db.clear(), 0);
        ASSERT_EQ(db.resetRecycleBin(), 0);
    }
    const RawDb raw(DbPath());
    // The delete trigger updates config_table, so this shows that its deletions left the values
    // there alone.
    EXPECT_EQ(raw.Query("SELECT key, value FROM config_table ORDER BY rowid"),
              (Rows{{"sync_id", "0"}, {"version", "15"}, {"uid", "0"}, {"group", ""}, {"is_admin", ""}}));
}

TEST_F(SignatureStore, ARenameKeepsTheSignature)
{
    Put(WithSignature("/old/f", "sig"));
    const std::string stored = StorePath("/old/f");
    ASSERT_EQ(db.renameLocalEventInfo("/old", "/new", 2, 2), 0);
    // The row keeps its id through the rename, and the store name depends on nothing else, so the
    // file needn't move.
    EXPECT_EQ(StorePath("/new/f"), stored);
    EXPECT_EQ(dvtest::ReadFile(stored), "sig");
    DBFileInfo info;
    ASSERT_EQ(db.getEventInfo("/new/f", info), 1);
    EXPECT_EQ(info.signaturePath, ustring(stored));
}

} // namespace
