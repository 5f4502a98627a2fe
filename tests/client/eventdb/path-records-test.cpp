/*
 * Tests of the path records in event_table: writing, reading, renaming and removing them, and what
 * each of these does to parent folders and to the filter tables. Records go in through FileEventDB
 * and are mostly checked through RawDb, a separate SQL view of the same database file, so a
 * mistake shared by the write and read methods cannot hide itself. FullRecord, ColumnsOf and
 * ExpectRowIs work as a chain: a record with known values, the text expected for every column, and
 * the comparison with the stored row. The AwkwardNames tests then repeat the main operations for
 * names that resemble each other or contain pattern characters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/filelist/file-list.h"
#include "tests/client/eventdb/event-db-fixture.h"

namespace {

using namespace eventdbtest;

class PathRecords : public EventDbTest {};

// A record with a distinct value in every field.
DBFileInfo FullRecord(const std::string& path, int seed)
{
    // Each numeric base is offset by the seed, so two seeds give two records that differ in nearly
    // every column: the local mode is 31 for seed 1 and 32 for seed 2. The flags can only be 0 or
    // 1, so they stay the same for every seed.
    DBFileInfo e;
    e.isExist = 1;
    e.syncID = 1000 + seed;
    e.maxSyncID = 2000 + seed;
    e.fileType = 0;
    e.fileSize = 3000 + seed;
    e.fileCheckSum = "sum" + std::to_string(seed);
    e.fileModTime = 4000 + seed;
    e.localFileModTime = 5000 + seed;
    // The local and the server flag are opposites, so swapping the two columns is noticed. The
    // share_priv_disabled pair below follows the same rule.
    e.execBit = 1;
    e.serverExecBit = 0;
    e.macHash = "mac" + std::to_string(seed);
    e.privilege.unix_mode.uid = 10 + seed;
    e.privilege.unix_mode.gid = 20 + seed;
    e.privilege.unix_mode.mode = 30 + seed;
    e.unixHash = "uh" + std::to_string(seed);
    e.serverPrivilege.unix_mode.uid = 40 + seed;
    e.serverPrivilege.unix_mode.gid = 50 + seed;
    e.serverPrivilege.unix_mode.mode = 60 + seed;
    e.privilege.quil_acl.quil_acl = "acl" + std::to_string(seed);
    e.privilege.quil_acl.quil_acl_hash = "ah" + std::to_string(seed);
    e.serverPrivilege.quil_acl.quil_acl = "sacl" + std::to_string(seed);
    e.serverPrivilege.quil_acl.quil_acl_hash = "sah" + std::to_string(seed);
    e.privilege.share_priv.share_priv_disabled = 1;
    e.privilege.share_priv.share_priv_deny_list = "deny" + std::to_string(seed);
    e.privilege.share_priv.share_priv_ro_list = "ro" + std::to_string(seed);
    e.privilege.share_priv.share_priv_rw_list = "rw" + std::to_string(seed);
    e.privilege.share_priv.share_priv_hash = "sph" + std::to_string(seed);
    e.serverPrivilege.share_priv.share_priv_disabled = 0;
    e.serverPrivilege.share_priv.share_priv_deny_list = "sdeny" + std::to_string(seed);
    e.serverPrivilege.share_priv.share_priv_ro_list = "sro" + std::to_string(seed);
    e.serverPrivilege.share_priv.share_priv_rw_list = "srw" + std::to_string(seed);
    e.serverPrivilege.share_priv.share_priv_hash = "ssph" + std::to_string(seed);
    // The base lies above 4294967295, so an inode cut to 32 bits anywhere on the way would come
    // back changed.
    e.inode = 70000000000ULL + seed;
    e.path = path;
    return e;
}

// The row as the file holds it, every column by name.
std::map<std::string, std::string> RowOf(const RawDb& raw, const std::string& path)
{
    // An empty map means that the path has no row, or more than one. Callers that go straight to
    // at() then get an exception instead of a wrong value.
    std::map<std::string, std::string> row;
    // In the output of table_info, field 1 is the column name. The rows come in table order, the
    // same order in which SELECT * gives the values, and the loop below relies on that to pair
    // them by index.
    const Rows names = raw.Query("PRAGMA table_info(event_table)");
    const Rows values = raw.Query("SELECT * FROM event_table WHERE path = ?1", {path});
    if (values.size() != 1)
        return row;
    for (size_t i = 0; i < names.size(); ++i)
        row[names[i][1]] = values[0][i];
    return row;
}

// Builds the text expected in every column except id. isExist is always "1" here, whatever the
// record says, so this suits only records of existing paths. A new column in event_table has to be
// added here too, because ExpectRowIs compares the complete maps.
std::map<std::string, std::string> ColumnsOf(const DBFileInfo& e)
{
    // Everything is widened to 64 bits before printing. The share flags are therefore first cast
    // to uint32_t where they are used: -1 becomes 4294967295, while widening it directly would
    // give 18446744073709551615.
    const auto n = [](uint64_t v) { return std::to_string(v); };
    return {{"fileType", n(e.fileType)},
            {"isExist", "1"},
            {"syncID", n(e.syncID)},
            {"maxSyncID", n(e.maxSyncID)},
            {"fileSize", n(e.fileSize)},
            {"fileModTime", n(e.fileModTime)},
            {"localFileModTime", n(e.localFileModTime)},
            {"fileCheckSum", e.fileCheckSum.str()},
            {"path", e.path.str()},
            {"macHash", e.macHash.str()},
            {"inode", n(e.inode)},
            {"execBit", n(e.execBit)},
            {"serverExecBit", n(e.serverExecBit)},
            {"unixUid", n(e.privilege.unix_mode.uid)},
            {"unixGid", n(e.privilege.unix_mode.gid)},
            {"unixMode", n(e.privilege.unix_mode.mode)},
            {"unixHash", e.unixHash.str()},
            {"serverUnixUid", n(e.serverPrivilege.unix_mode.uid)},
            {"serverUnixGid", n(e.serverPrivilege.unix_mode.gid)},
            {"serverUnixMode", n(e.serverPrivilege.unix_mode.mode)},
            {"aclAttribute", e.privilege.quil_acl.quil_acl.str()},
            {"serverAclAttribute", e.serverPrivilege.quil_acl.quil_acl.str()},
            {"aclHash", e.privilege.quil_acl.quil_acl_hash.str()},
            {"serverAclHash", e.serverPrivilege.quil_acl.quil_acl_hash.str()},
            {"sharePrivDisabled", n(static_cast<uint32_t>(e.privilege.share_priv.share_priv_disabled))},
            {"sharePrivDenyList", e.privilege.share_priv.share_priv_deny_list.str()},
            {"sharePrivRoList", e.privilege.share_priv.share_priv_ro_list.str()},
            {"sharePrivRwList", e.privilege.share_priv.share_priv_rw_list.str()},
            {"sharePrivHash", e.privilege.share_priv.share_priv_hash.str()},
            {"serverSharePrivDisabled",
             n(static_cast<uint32_t>(e.serverPrivilege.share_priv.share_priv_disabled))},
            {"serverSharePrivDenyList", e.serverPrivilege.share_priv.share_priv_deny_list.str()},
            {"serverSharePrivRoList", e.serverPrivilege.share_priv.share_priv_ro_list.str()},
            {"serverSharePrivRwList", e.serverPrivilege.share_priv.share_priv_rw_list.str()},
            {"serverSharePrivHash", e.serverPrivilege.share_priv.share_priv_hash.str()}};
}

// The id is assigned by the database and not part of the record, so it is removed before the
// comparison. The ASSERT leaves only this helper when the row is missing; the calling test goes
// on.
void ExpectRowIs(const RawDb& raw, const DBFileInfo& e)
{
    std::map<std::string, std::string> row = RowOf(raw, e.path.str());
    ASSERT_FALSE(row.empty()) << e.path;
    row.erase("id");
    EXPECT_EQ(row, ColumnsOf(e));
}

// Writing "/a/b/c.txt" must also create "/a/b", "/a" and "/", none of which was recorded before.
// They are folders with sync id 0, not the file's 7, as they have not been synced themselves. They
// do take the file's max sync id of 42 and both of its modification times.
TEST_F(PathRecords, WritingADeepPathMakesPlaceholderFolders)
{
    DBFileInfo file = FileRecord("/a/b/c.txt", 7, 42);
    file.fileModTime = 1234;
    file.localFileModTime = 5678;
    Put(file);
    const RawDb raw(DbPath());
    EXPECT_EQ(raw.Paths("event_table"), (std::vector<std::string>{"/", "/a", "/a/b", "/a/b/c.txt"}));
    for (const std::string folder : {"/a/b", "/a", "/"}) {
        const auto row = RowOf(raw, folder);
        EXPECT_EQ(row.at("fileType"), "1") << folder;
        EXPECT_EQ(row.at("isExist"), "1") << folder;
        EXPECT_EQ(row.at("syncID"), "0") << folder;
        EXPECT_EQ(row.at("maxSyncID"), "42") << folder;
        EXPECT_EQ(row.at("unixMode"), "1877") << folder;
        EXPECT_EQ(row.at("serverUnixMode"), "1877") << folder;
        EXPECT_EQ(row.at("execBit"), "1") << folder;
        EXPECT_EQ(row.at("serverExecBit"), "1") << folder;
        EXPECT_EQ(row.at("fileModTime"), "1234") << folder;
        EXPECT_EQ(row.at("localFileModTime"), "5678") << folder;
        EXPECT_EQ(row.at("fileCheckSum"), "") << folder;
    }
}

// The max sync id of a folder is the highest seen below it. After 100, a sibling with 50 must not
// lower it, and 150 then raises both "/a" and "/".
TEST_F(PathRecords, MaxSyncIdOnlyRisesUpTheTree)
{
    Put(FileRecord("/a/b", 1, 100));
    Put(FileRecord("/a/x", 1, 50));
    const RawDb raw(DbPath());
    EXPECT_EQ(RowOf(raw, "/a").at("maxSyncID"), "100");
    EXPECT_EQ(RowOf(raw, "/").at("maxSyncID"), "100");
    Put(FileRecord("/a/y", 1, 150));
    EXPECT_EQ(RowOf(raw, "/a").at("maxSyncID"), "150");
    EXPECT_EQ(RowOf(raw, "/").at("maxSyncID"), "150");
    // A recorded folder keeps its own columns when something below it is written.
    DBFileInfo folder = FolderRecord("/a", 9, 150);
    // The hash and sync id 9 mark the folder as recorded in its own right. When "/a/z" arrives
    // with 151, only the max sync id of "/a" may change; filling the row with placeholder values
    // again would wipe both marks.
    folder.privilege.quil_acl.quil_acl_hash = "folder-acl";
    Put(folder);
    Put(FileRecord("/a/z", 1, 151));
    EXPECT_EQ(RowOf(raw, "/a").at("aclHash"), "folder-acl");
    EXPECT_EQ(RowOf(raw, "/a").at("syncID"), "9");
    EXPECT_EQ(RowOf(raw, "/a").at("maxSyncID"), "151");
}

// The second write must update the row in place. Deleting and inserting it anew would also pass
// the column checks, but could change the id, which is why the id is compared separately.
TEST_F(PathRecords, RewritingKeepsTheIdAndTakesEveryColumn)
{
    const RawDb raw(DbPath());
    const DBFileInfo first = FullRecord("/f", 1);
    Put(first);
    ExpectRowIs(raw, first);
    const std::string id = RowOf(raw, "/f").at("id");
    const DBFileInfo second = FullRecord("/f", 2);
    Put(second);
    ExpectRowIs(raw, second);
    EXPECT_EQ(RowOf(raw, "/f").at("id"), id);
}

// getEventInfo fills in the local side of a record and leaves the server privileges of the
// caller's object as they were. The values set beforehand differ from the stored ones, 999 against
// 63 for the server mode, so overwriting them would show.
TEST_F(PathRecords, ReadingGivesTheLocalView)
{
    Put(FullRecord("/f", 3));
    DBFileInfo info;
    info.serverPrivilege.unix_mode.mode = 999;
    info.serverPrivilege.quil_acl.quil_acl_hash = "kept";
    info.serverPrivilege.share_priv.share_priv_hash = "kept too";
    ASSERT_EQ(db.getEventInfo("/f", info), 1);
    const DBFileInfo want = FullRecord("/f", 3);
    EXPECT_EQ(info.isExist, 1);
    EXPECT_EQ(info.syncID, want.syncID);
    EXPECT_EQ(info.maxSyncID, want.maxSyncID);
    EXPECT_EQ(info.fileSize, want.fileSize);
    EXPECT_EQ(info.fileCheckSum, want.fileCheckSum);
    EXPECT_EQ(info.macHash, want.macHash);
    EXPECT_EQ(info.fileModTime, want.fileModTime);
    EXPECT_EQ(info.localFileModTime, want.localFileModTime);
    EXPECT_EQ(info.execBit, want.execBit);
    EXPECT_EQ(info.privilege, want.privilege);
    EXPECT_EQ(info.unixHash, want.unixHash);
    EXPECT_EQ(info.inode, want.inode);
    EXPECT_EQ(info.path, "/f");
    EXPECT_EQ(info.serverPrivilege.unix_mode.mode, 999u);
    EXPECT_EQ(info.serverPrivilege.quil_acl.quil_acl_hash, "kept");
    EXPECT_EQ(info.serverPrivilege.share_priv.share_priv_hash, "kept too");
}

// The flag is a signed field but an unsigned column: -1 is stored as 4294967295 and must be read
// back as -1.
TEST_F(PathRecords, TheShareFlagKeepsItsUnsignedColumnBothWays)
{
    // Older daemons stored a share flag read as -1 unsigned; such a row is
    // read back and written again unchanged.
    DBFileInfo e = FullRecord("/f", 5);
    e.privilege.share_priv.share_priv_disabled = -1;
    e.serverPrivilege.share_priv.share_priv_disabled = -1;
    Put(e);
    const RawDb raw(DbPath());
    EXPECT_EQ(RowOf(raw, "/f").at("sharePrivDisabled"), "4294967295");
    EXPECT_EQ(RowOf(raw, "/f").at("serverSharePrivDisabled"), "4294967295");
    DBFileInfo info;
    ASSERT_EQ(db.getEventInfo("/f", info), 1);
    EXPECT_EQ(info.privilege.share_priv.share_priv_disabled, -1);
    // Reading does not deliver the server side, so it has to be filled in before the record is
    // written back. Without this, the write would replace the stored server columns with whatever
    // info happens to hold.
    info.serverPrivilege = e.serverPrivilege;
    info.serverExecBit = e.serverExecBit;
    info.signaturePath.clear();
    Put(info);
    ExpectRowIs(raw, e);
}

// An empty path is an error, -1, while a path without a record is an ordinary answer, 0. In the
// second case the path of the result is cleared but the other fields are not reset, so callers
// must go by the return value and not by the contents.
TEST_F(PathRecords, ReadingMissingOrEmptyPaths)
{
    DBFileInfo info;
    info.fileSize = 77;
    info.path = "/before";
    EXPECT_EQ(db.getEventInfo("", info), -1);
    // Set again so that the empty path checked at the end can only come from the lookup of
    // "/nothing".
    info.path = "/before";
    EXPECT_EQ(db.getEventInfo("/nothing", info), 0);
    EXPECT_EQ(info.fileSize, 77u);
    EXPECT_TRUE(info.path.empty());
}

// A path that gets a normal record no longer counts as filtered, so its rows leave both filter
// tables. This holds for the path alone: "/p/below" keeps its filtered records even though "/p" is
// a folder.
TEST_F(PathRecords, WritingAPathDropsItsFilteredRecordsOnly)
{
    const RawDb raw(DbPath());
    for (const std::string table : {"local_filter_table", "server_filter_table"}) {
        for (const std::string path : {"/p", "/p/below"})
            ASSERT_EQ(
                raw.Exec(
                    "INSERT INTO " + table +
                    " (isExist, fileType, filterType, syncID, maxSyncID, name, fileCheckSum, fileModTime, "
                    "path, fileSize) VALUES (1, 0, 1, 0, 0, 'n', '', 0, '" +
                    path + "', 0)"),
                SQLITE_OK);
    }
    Put(FolderRecord("/p"));
    EXPECT_EQ(raw.Paths("local_filter_table"), std::vector<std::string>{"/p/below"});
    EXPECT_EQ(raw.Paths("server_filter_table"), std::vector<std::string>{"/p/below"});
}

// Refusal comes before anything is written: the count of 0 shows that not even a placeholder for
// the root was made.
TEST_F(PathRecords, BadPathsAreRefused)
{
    EXPECT_EQ(db.setEventInfo(FileRecord("")), -1);
    EXPECT_EQ(db.setEventInfo(FileRecord("relative/path")), -1);
    EXPECT_EQ(RawDb(DbPath()).One("SELECT count(*) FROM event_table"), "0");
}

TEST_F(PathRecords, AFailedAncestorLeavesNothingWritten)
{
    Put(FileRecord("/keep", 1, 5));
    const RawDb raw(DbPath());
    // A fault in the middle of the walk: "/a" cannot be written.
    ASSERT_EQ(raw.Exec("CREATE TRIGGER refuse_a BEFORE INSERT ON event_table WHEN NEW.path = '/a' "
                       "BEGIN SELECT RAISE(ABORT, 'injected'); END"),
              SQLITE_OK);
    // The write needs rows for the file, "/a/b", "/a" and the root, and the trigger stops it at
    // "/a". All of it must be undone, including any rise of the root's max sync id from 5 to 99.
    EXPECT_EQ(db.setEventInfo(FileRecord("/a/b/c", 1, 99)), -1);
    EXPECT_EQ(raw.Paths("event_table"), (std::vector<std::string>{"/", "/keep"}));
    EXPECT_EQ(RowOf(raw, "/").at("maxSyncID"), "5");
    ASSERT_EQ(raw.Exec("DROP TRIGGER refuse_a"), SQLITE_OK);
    // The same write succeeds once the trigger is gone, so the failure left no open transaction or
    // other state behind in db.
    Put(FileRecord("/a/b/c", 1, 99));
    EXPECT_EQ(raw.Paths("event_table"), (std::vector<std::string>{"/", "/a", "/a/b", "/a/b/c", "/keep"}));
}

// Updating a path that has no record still returns 0, so the result does not tell whether a row
// was changed. The server's modification time must stay as it was.
TEST_F(PathRecords, LocalMtimeUpdate)
{
    Put(FileRecord("/f"));
    ASSERT_EQ(db.updateEventRecordLocalMtime("/f", 999), 0);
    EXPECT_EQ(db.updateEventRecordLocalMtime("/none", 1), 0);
    const RawDb raw(DbPath());
    EXPECT_EQ(RowOf(raw, "/f").at("localFileModTime"), "999");
    EXPECT_EQ(RowOf(raw, "/f").at("fileModTime"), "100");
}

// "/ab" and "/a.zip" begin with the same characters as "/a" but are not below it, so they keep
// their paths. Moved rows keep their ids, which shows that they are updated and not copied.
TEST_F(PathRecords, RenameMovesTheSubTreeOnly)
{
    Put(FileRecord("/a/x", 1, 10));
    Put(FileRecord("/a/sub/y", 1, 10));
    Put(FileRecord("/ab", 1, 10));
    Put(FileRecord("/a.zip", 1, 10));
    Put(FolderRecord("/dest", 1, 10));
    const RawDb raw(DbPath());
    const std::string id_x = RowOf(raw, "/a/x").at("id");
    ASSERT_EQ(db.renameLocalEventInfo("/a", "/dest/b", 30, 40), 0);
    EXPECT_EQ(raw.Paths("event_table"),
              (std::vector<std::string>{"/", "/a.zip", "/ab", "/dest", "/dest/b", "/dest/b/sub",
                                        "/dest/b/sub/y", "/dest/b/x"}));
    EXPECT_EQ(RowOf(raw, "/dest/b/x").at("id"), id_x);
    // The two numbers become the sync id and max sync id of the renamed path. The second also
    // climbs the new parents: "/dest" and "/" rise from 10 to 40.
    EXPECT_EQ(RowOf(raw, "/dest/b").at("syncID"), "30");
    EXPECT_EQ(RowOf(raw, "/dest/b").at("maxSyncID"), "40");
    EXPECT_EQ(RowOf(raw, "/dest").at("maxSyncID"), "40");
    EXPECT_EQ(RowOf(raw, "/").at("maxSyncID"), "40");
    // Renaming onto an existing path fails and changes nothing.
    const std::vector<std::string> before = raw.Paths("event_table");
    // The root would rise to 60 if the parents were updated and the failed move not undone. It has
    // to stay at 40.
    EXPECT_EQ(db.renameLocalEventInfo("/ab", "/a.zip", 50, 60), -1);
    EXPECT_EQ(raw.Paths("event_table"), before);
    EXPECT_EQ(RowOf(raw, "/").at("maxSyncID"), "40");
    // The root cannot be renamed, as every other path lies below it.
    EXPECT_EQ(db.renameLocalEventInfo("/", "/x", 1, 1), -1);
}

// Filtered records are dropped below the old path, where nothing remains, and below the new one,
// where the moved records take over. "/b/y" goes although no path record of that name ever
// existed, while "/ab" and "/bc" only look similar and stay.
TEST_F(PathRecords, RenameDropsFilteredRecordsOfBothSubTrees)
{
    Put(FileRecord("/a/x"));
    const RawDb raw(DbPath());
    for (const std::string path : {"/a", "/a/x", "/b/y", "/ab", "/bc"})
        ASSERT_EQ(
            raw.Exec(
                "INSERT INTO local_filter_table (isExist, fileType, filterType, syncID, maxSyncID, name, "
                "fileCheckSum, fileModTime, path) VALUES (1, 0, 1, 0, 0, 'n', '', 0, '" +
                path + "')"),
            SQLITE_OK);
    ASSERT_EQ(db.renameLocalEventInfo("/a", "/b", 1, 1), 0);
    EXPECT_EQ(raw.Paths("local_filter_table"), (std::vector<std::string>{"/ab", "/bc"}));
}

TEST_F(PathRecords, RemovingSubTreesNeverTheRoot)
{
    Put(FileRecord("/d/f"));
    Put(FileRecord("/d/e/g"));
    Put(FileRecord("/d2"));
    const RawDb raw(DbPath());
    ASSERT_EQ(
        raw.Exec("INSERT INTO server_filter_table (isExist, fileType, filterType, syncID, maxSyncID, name, "
                 "fileSize, fileModTime, fileCheckSum, path) VALUES (1, 0, 1, 0, 0, 'f', 0, 0, '', '/d/f')"),
        SQLITE_OK);
    // Removing the root is accepted with 0 but does nothing. The six rows are "/", "/d", "/d/f",
    // "/d/e", "/d/e/g" and "/d2".
    EXPECT_EQ(db.rmLocalEventInfo("/"), 0);
    EXPECT_EQ(db.commitRemove("/"), 0);
    EXPECT_EQ(raw.One("SELECT count(*) FROM event_table"), "6");
    // rmLocalEventInfo takes the whole sub-tree out of event_table but leaves the server's
    // filtered record for "/d/f" in place. "/d2" is a sibling and stays.
    ASSERT_EQ(db.rmLocalEventInfo("/d"), 0);
    EXPECT_EQ(raw.Paths("event_table"), (std::vector<std::string>{"/", "/d2"}));
    EXPECT_EQ(raw.Paths("server_filter_table"), std::vector<std::string>{"/d/f"});
    Put(FileRecord("/d/f"));
    ASSERT_EQ(db.commitRemove("/d"), 0);
    EXPECT_TRUE(raw.Paths("server_filter_table").empty());
}

// rmAllFolders empties the top-level folders but keeps their own rows: "/x" stays while "/x/y",
// "/x/z" and "/x/z/w" go. clear removes every path record, the root included, and dumping the
// empty table still succeeds.
TEST_F(PathRecords, RemovingAllFoldersKeepsTheTopLevel)
{
    Put(FileRecord("/x/y"));
    Put(FileRecord("/x/z/w"));
    Put(FileRecord("/top"));
    ASSERT_EQ(db.rmAllFolders(), 0);
    EXPECT_EQ(RawDb(DbPath()).Paths("event_table"), (std::vector<std::string>{"/", "/top", "/x"}));
    ASSERT_EQ(db.clear(), 0);
    EXPECT_EQ(RawDb(DbPath()).One("SELECT count(*) FROM event_table"), "0");
    EXPECT_EQ(db.DumpEventTable(), 0);
}

// All threads share one db object, and every write also touches the root row, so the writers meet
// there each time. The total is the root, 4 folders and 200 files. The root must end at 49, the
// highest id written, in whatever order the threads finish.
TEST_F(PathRecords, WritersOnManyThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i)
                EXPECT_EQ(
                    db.setEventInfo(FileRecord("/t" + std::to_string(t) + "/f" + std::to_string(i), 1, i)),
                    0);
        });
    }
    for (std::thread& t : threads)
        t.join();
    const RawDb raw(DbPath());
    EXPECT_EQ(raw.One("SELECT count(*) FROM event_table"), std::to_string(1 + 4 + 200));
    EXPECT_EQ(RowOf(raw, "/").at("maxSyncID"), "49");
}

// event_table has 34 columns besides id. Without localFileModTime that leaves 33, and
// signaturePath, which is no column, brings the object back to 34 members. A new field therefore
// changes this number and ColumnsOf.
TEST(DBFileInfoRecord, PObjectCarriesEveryFieldButLocalMtime)
{
    const DBFileInfo e = FullRecord("/f", 4);
    const PObject o = e.ToPObject();
    EXPECT_EQ(o.asMap().size(), 34u);
    EXPECT_FALSE(o.hasMember("localFileModTime"));
    for (const auto& column : ColumnsOf(e)) {
        if (column.first != "localFileModTime") {
            EXPECT_TRUE(o.hasMember(column.first)) << column.first;
        }
    }
    EXPECT_EQ(o["inode"].asUInt64(), e.inode);
    EXPECT_EQ(o["serverSharePrivHash"].asString(), e.serverPrivilege.share_priv.share_priv_hash);
    EXPECT_EQ(o["signaturePath"].asString(), "");
    DBFileInfo copy = e;
    copy.Clear();
    EXPECT_EQ(copy.path, "");
    EXPECT_EQ(copy.inode, 0u);
    EXPECT_TRUE(copy.IsFile());
}

// Names that a pattern or a prefix could confuse with another: each must
// answer for itself (and its own child) only, in every query.
const std::vector<std::string> kAwkwardNames{
    "'",      "%",          "_",      "*", "?",  "[",  "]",  "\\",  "a b", "\xc3\xa9t\xc3\xa9",
    "photos", "photos.zip", "Photos", "a", "ab", "a%", "a_", "[a]", "a*"};

// Every test starts from a database holding all the names, each as a folder with one child, and
// acts on just one of them. The others are there to be hit by mistake: "a%" taken as a pattern
// would match "ab", and "photos" without regard to case would match "Photos".
class AwkwardNames : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(db.initialize(dir / "event-db.sqlite"), 0);
        for (const std::string& name : kAwkwardNames) {
            ASSERT_EQ(db.setEventInfo(FolderRecord("/" + name)), 0);
            ASSERT_EQ(db.setEventInfo(FileRecord("/" + name + "/child")), 0);
        }
    }
    std::string Self() const { return "/" + GetParam(); }
    // Lists what must remain once the tested name and its child are gone. The root belongs to it,
    // because writing the first folder creates it.
    std::vector<std::string> Others() const
    {
        std::vector<std::string> paths{"/"};
        for (const std::string& name : kAwkwardNames) {
            if (name != GetParam()) {
                paths.push_back("/" + name);
                paths.push_back("/" + name + "/child");
            }
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    // Takes its argument by value, so the caller's list keeps its own order.
    static std::vector<std::string> Sorted(std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
    template <typename T>
    static std::vector<std::string> PathsOf(const std::vector<T>& records)
    {
        std::vector<std::string> paths;
        for (const T& r : records)
            paths.push_back(r.path.str());
        return Sorted(paths);
    }
    // Walks the list from its end and, unlike PathsOf, does not sort, so the order of the list is
    // part of what the tests check.
    static std::vector<std::string> Walk(const FileList& list)
    {
        std::vector<std::string> paths;
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            paths.push_back(it->path.str());
        return paths;
    }

    // Members are destroyed in reverse order, so db goes before the directory that holds its file.
    // Keep dir declared first.
    dvtest::TempDir dir;
    FileEventDB db;
};

// Each way of reading must find the folder, and its child where asked for, and none of its
// neighbours. The lookup by prefix is absent because it ignores case and would return "Photos" for
// "photos".
TEST_P(AwkwardNames, ReadsMatchOnlyThemselves)
{
    const std::vector<std::string> own{Self(), Self() + "/child"};
    DBFileInfo info;
    ASSERT_EQ(db.getEventInfo(Self(), info), 1);
    EXPECT_EQ(info.path, ustring(Self()));

    std::vector<DBFileInfo> view;
    ASSERT_EQ(
        db.getServerEvent(FileEventDB::GetConditions(Self(), FileEventDB::FILTER_FLAG_INCLUDE_CHILD), view),
        0);
    EXPECT_EQ(PathsOf(view), own);
    view.clear();
    // Without the child flag the same conditions select the folder alone.
    ASSERT_EQ(db.getServerEvent(FileEventDB::GetConditions(Self(), 0), view), 0);
    EXPECT_EQ(PathsOf(view), std::vector<std::string>{Self()});
    ASSERT_EQ(db.getServerEventByPath(Self(), info), 1);
    EXPECT_EQ(info.path, ustring(Self()));

    StringBuffer sb;
    // Both lists give paths relative to the folder asked for, so the child is "/child" and the
    // folder itself the empty string. With only one level below the folder, the recursive and the
    // plain listing agree.
    FileList children(sb);
    ASSERT_EQ(db.getFileListWithoutRecursive(&children, Self()), 0);
    EXPECT_EQ(Walk(children), (std::vector<std::string>{"/child", ""}));
    FileList below(sb);
    ASSERT_EQ(db.getFileList(&below, Self()), 0);
    EXPECT_EQ(Walk(below), (std::vector<std::string>{"/child", ""}));
}

// Only the folder is stored, yet two records are expected, because a server folder brings along
// the path records below it. A wrong match would pull in the neighbours' records as well.
TEST_P(AwkwardNames, FilteredRecordsMatchOnlyThemselves)
{
    FilteredEvent folder;
    folder.is_server = true;
    folder.is_exist = true;
    folder.file_type = 1;
    folder.path = Self();
    folder.name = GetParam();
    ASSERT_EQ(db.setServerFilteredEvent(folder), 0);
    std::vector<FilteredEvent> all;
    ASSERT_EQ(db.getServerFilteredEvent(FilteredEvent::FILTERED_ALL, "/",
                                        FileEventDB::FILTER_FLAG_INCLUDE_CHILD, all),
              0);
    EXPECT_EQ(PathsOf(all), (std::vector<std::string>{Self(), Self() + "/child"}));
    // This record has no path records below it, so it adds a single row. It is the one that must
    // survive when the tested name is removed with its children.
    FilteredEvent other = folder;
    other.path = "/zz-other";
    ASSERT_EQ(db.setServerFilteredEvent(other), 0);
    ASSERT_EQ(
        db.rmServerFilteredEvent(FilteredEvent::FILTERED_ALL, Self(), FileEventDB::FILTER_FLAG_INCLUDE_CHILD),
        0);
    all.clear();
    ASSERT_EQ(db.getServerFilteredEvent(FilteredEvent::FILTERED_ALL, "/",
                                        FileEventDB::FILTER_FLAG_INCLUDE_CHILD, all),
              0);
    EXPECT_EQ(PathsOf(all), std::vector<std::string>{"/zz-other"});
}

// Compares the complete table, so a neighbour removed by mistake fails the test just as a leftover
// child does.
TEST_P(AwkwardNames, RemovesTouchOnlyThemselves)
{
    const RawDb raw(dir / "event-db.sqlite");
    ASSERT_EQ(db.rmLocalEventInfo(Self()), 0);
    EXPECT_EQ(raw.Paths("event_table"), Others());
}

// The renamed folder and its child must be the only rows that moved. Sending them to the recycle
// bin then removes both from event_table, which leaves exactly the neighbours.
TEST_P(AwkwardNames, RenamesAndRecyclingTouchOnlyThemselves)
{
    const RawDb raw(dir / "event-db.sqlite");
    ASSERT_EQ(db.renameLocalEventInfo(Self(), "/renamed", 1, 1), 0);
    std::vector<std::string> want = Others();
    want.push_back("/renamed");
    want.push_back("/renamed/child");
    EXPECT_EQ(raw.Paths("event_table"), Sorted(want));
    ASSERT_EQ(db.dumpDirToRecycleBin("/bin", "/renamed"), 0);
    EXPECT_EQ(raw.Paths("event_table"), Others());
    // In the bin, path has "/bin" in place of the folder's path, and relPath keeps where the entry
    // was: "/renamed/child" is filed as "/bin/child".
    EXPECT_EQ(raw.Query("SELECT path, relPath FROM recycle_bin_table ORDER BY path"),
              (Rows{{"/bin", "/renamed"}, {"/bin/child", "/renamed/child"}}));
}

INSTANTIATE_TEST_SUITE_P(EventDb, AwkwardNames, ::testing::ValuesIn(kAwkwardNames),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Googletest allows only letters, digits and underscores in these
                             // names, which most of the tested names would break, so the position
                             // in the list is used: "photos" runs as name10. Inserting a name in
                             // the middle renumbers those after it.
                             return "name" + std::to_string(info.index);
                         });

} // namespace
