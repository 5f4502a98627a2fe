/*
 * Pins down the files FileEventDB makes and how it behaves when opened, reopened, closed or given
 * a bad path. The column lists hold the expected tables; the Schema tests write through the
 * fixture's db, then look at the same file through RawDb, which queries SQLite directly, so the
 * class under test can't vouch for its own layout. The EventDbConfig and EventDbOpen tests make
 * their own FileEventDB in a temporary folder, since they decide whether and where it is opened.
 * Calls answer 0 for success and -1 for failure, while getEventInfo answers 1 for a row it found.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <strings.h>

#include <functional>
#include <string>
#include <vector>

#include "client/filelist/file-list.h"
#include "tests/client/eventdb/event-db-fixture.h"

namespace {

using namespace eventdbtest;

// name, declared type, NOT NULL, default, primary key: PRAGMA table_info.
struct Column {
    std::string name;
    std::string type;
    // "1" when the column is declared NOT NULL, else "0". SQLite doesn't report a primary key as
    // NOT NULL unless the declaration says so, which is why id and key carry "0".
    std::string notnull;
    // The SQL text of the default, not its value: '' is two quote characters, NULL a written-out
    // DEFAULT NULL, and <null> a column with no DEFAULT clause.
    std::string dflt;
    // Place in the primary key counted from 1, or "0" for a column outside it.
    std::string pk;
};

// Order matters: entry i is compared with row i of table_info. The NOT NULL columns up to path
// have no default, so an INSERT must supply them, while those from macHash on fall back to 0 or
// ''. As an integer primary key, id is SQLite's rowid: it gets a value when an insert leaves it
// out.
const std::vector<Column> kEventTable{
    {"id", "integer", "0", "<null>", "1"},
    {"fileType", "integer", "1", "<null>", "0"},
    {"isExist", "integer", "1", "<null>", "0"},
    {"syncID", "NUMERIC", "1", "<null>", "0"},
    {"maxSyncID", "NUMERIC", "1", "<null>", "0"},
    {"fileSize", "NUMERIC", "1", "<null>", "0"},
    {"fileModTime", "NUMERIC", "1", "<null>", "0"},
    {"localFileModTime", "NUMERIC", "1", "<null>", "0"},
    {"fileCheckSum", "text", "1", "<null>", "0"},
    {"path", "text", "1", "<null>", "0"},
    {"macHash", "text", "1", "''", "0"},
    {"inode", "INTEGER", "1", "0", "0"},
    {"execBit", "INTEGER", "1", "0", "0"},
    {"serverExecBit", "INTEGER", "1", "0", "0"},
    {"unixUid", "INTEGER", "1", "0", "0"},
    {"unixGid", "INTEGER", "1", "0", "0"},
    {"unixMode", "INTEGER", "1", "0", "0"},
    {"unixHash", "TEXT", "1", "''", "0"},
    {"serverUnixUid", "INTEGER", "1", "0", "0"},
    {"serverUnixGid", "INTEGER", "1", "0", "0"},
    {"serverUnixMode", "INTEGER", "1", "0", "0"},
    {"aclAttribute", "TEXT", "1", "''", "0"},
    {"serverAclAttribute", "TEXT", "1", "''", "0"},
    {"aclHash", "TEXT", "1", "''", "0"},
    {"serverAclHash", "TEXT", "1", "''", "0"},
    {"sharePrivDisabled", "INTEGER", "1", "0", "0"},
    {"sharePrivDenyList", "TEXT", "1", "''", "0"},
    {"sharePrivRoList", "TEXT", "1", "''", "0"},
    {"sharePrivRwList", "TEXT", "1", "''", "0"},
    {"sharePrivHash", "TEXT", "1", "''", "0"},
    {"serverSharePrivDisabled", "INTEGER", "1", "0", "0"},
    {"serverSharePrivDenyList", "TEXT", "1", "''", "0"},
    {"serverSharePrivRoList", "TEXT", "1", "''", "0"},
    {"serverSharePrivRwList", "TEXT", "1", "''", "0"},
    {"serverSharePrivHash", "TEXT", "1", "''", "0"},
};

// Both columns are VARCHAR, which gives them text affinity, so numbers put here read back as text.
const std::vector<Column> kConfigTable{
    {"key", "VARCHAR", "0", "<null>", "1"},
    {"value", "VARCHAR", "1", "<null>", "0"},
};

// Here execBit, unixUid, unixGid and unixMode are NOT NULL with default 0; in the local filter
// table the same columns may be NULL.
const std::vector<Column> kServerFilterTable{
    {"id", "integer", "0", "<null>", "1"},
    {"isExist", "integer", "1", "<null>", "0"},
    {"fileType", "integer", "1", "<null>", "0"},
    {"filterType", "integer", "1", "<null>", "0"},
    {"syncID", "NUMERIC", "1", "<null>", "0"},
    {"maxSyncID", "NUMERIC", "1", "<null>", "0"},
    {"name", "TEXT", "1", "<null>", "0"},
    {"fileSize", "NUMERIC", "1", "<null>", "0"},
    {"fileModTime", "NUMERIC", "1", "<null>", "0"},
    {"fileCheckSum", "text", "1", "<null>", "0"},
    {"path", "text", "1", "<null>", "0"},
    {"macHash", "text", "1", "''", "0"},
    {"execBit", "INTEGER", "1", "0", "0"},
    {"unixUid", "INTEGER", "1", "0", "0"},
    {"unixGid", "INTEGER", "1", "0", "0"},
    {"unixMode", "INTEGER", "1", "0", "0"},
    {"inode", "INTEGER", "1", "0", "0"},
    {"aclAttribute", "TEXT", "1", "''", "0"},
    {"aclHash", "TEXT", "1", "''", "0"},
    {"sharePrivDisabled", "INTEGER", "1", "0", "0"},
    {"sharePrivDenyList", "TEXT", "1", "''", "0"},
    {"sharePrivRoList", "TEXT", "1", "''", "0"},
    {"sharePrivRwList", "TEXT", "1", "''", "0"},
    {"sharePrivHash", "TEXT", "1", "''", "0"},
};

// No column is a primary key, so the unique index on path is what keeps rows apart. fileSize,
// execBit and the three unix columns take NULL and have no default: an insert that leaves them out
// stores NULL, not 0.
const std::vector<Column> kLocalFilterTable{
    {"fileType", "INTEGER", "1", "<null>", "0"},
    {"isExist", "INTEGER", "1", "<null>", "0"},
    {"filterType", "integer", "1", "<null>", "0"},
    {"syncID", "NUMERIC", "1", "<null>", "0"},
    {"maxSyncID", "NUMERIC", "1", "<null>", "0"},
    {"name", "TEXT", "1", "<null>", "0"},
    {"fileSize", "INTEGER", "0", "<null>", "0"},
    {"fileCheckSum", "TEXT", "1", "<null>", "0"},
    {"fileModTime", "NUMERIC", "1", "<null>", "0"},
    {"path", "TEXT", "1", "<null>", "0"},
    {"macHash", "text", "1", "''", "0"},
    {"execBit", "INTEGER", "0", "<null>", "0"},
    {"unixUid", "INTEGER", "0", "<null>", "0"},
    {"unixGid", "INTEGER", "0", "<null>", "0"},
    {"unixMode", "INTEGER", "0", "<null>", "0"},
    {"inode", "INTEGER", "1", "0", "0"},
    {"aclAttribute", "TEXT", "1", "''", "0"},
    {"aclHash", "TEXT", "1", "''", "0"},
    {"sharePrivDisabled", "INTEGER", "1", "0", "0"},
    {"sharePrivDenyList", "TEXT", "1", "''", "0"},
    {"sharePrivRoList", "TEXT", "1", "''", "0"},
    {"sharePrivRwList", "TEXT", "1", "''", "0"},
    {"sharePrivHash", "TEXT", "1", "''", "0"},
};

// macHash is nullable with a written-out DEFAULT NULL, so its default reads as the text NULL.
// Dropping that clause from the declaration would change nothing for queries but would turn the
// entry into <null> and fail the comparison.
const std::vector<Column> kRecycleBinTable{
    {"id", "integer", "0", "<null>", "1"},        {"path", "text", "1", "<null>", "0"},
    {"relPath", "text", "1", "''", "0"},          {"fileSize", "NUMERIC", "1", "<null>", "0"},
    {"fileCheckSum", "text", "1", "<null>", "0"}, {"macHash", "text", "0", "NULL", "0"},
    {"time", "NUMERIC", "1", "<null>", "0"},
};

// With path as the whole primary key, a path has at most one upload row.
const std::vector<Column> kUploadTable{
    {"path", "TEXT", "1", "<null>", "1"},
    {"baseSyncID", "INTEGER", "1", "<null>", "0"},
    {"fileSize", "INTEGER", "1", "<null>", "0"},
    {"fileCheckSum", "TEXT", "1", "<null>", "0"},
    {"localFileModTime", "INTEGER", "1", "<null>", "0"},
};

class Schema : public EventDbTest {};

// Compares name, type, nullability, default and key of each column by position, so a column that
// is added, dropped or moved fails here as well as one that is declared differently.
TEST_F(Schema, TablesMatchColumnForColumn)
{
    const RawDb raw(DbPath());
    const std::vector<std::pair<std::string, const std::vector<Column>*>> tables{
        {"event_table", &kEventTable},
        {"config_table", &kConfigTable},
        {"server_filter_table", &kServerFilterTable},
        {"local_filter_table", &kLocalFilterTable},
        {"recycle_bin_table", &kRecycleBinTable},
        {"upload_table", &kUploadTable},
    };
    for (const auto& [table, columns] : tables) {
        const Rows info = raw.Query("PRAGMA table_info(" + table + ")");
        // Must stop the test on a mismatch: the loop runs to info.size() and would index past the
        // end of a shorter expected list.
        ASSERT_EQ(info.size(), columns->size()) << table;
        for (size_t i = 0; i < info.size(); ++i) {
            const Column& want = (*columns)[i];
            // The first field is the column's position counted from 0, so the first row gives "0".
            EXPECT_EQ(info[i][0], std::to_string(i)) << table;
            EXPECT_EQ(info[i][1], want.name) << table << " column " << i;
            // SQLite reports the standard type names in upper case.
            EXPECT_EQ(::strcasecmp(info[i][2].c_str(), want.type.c_str()), 0)
                << table << "." << want.name << ": " << info[i][2];
            EXPECT_EQ(info[i][3], want.notnull) << table << "." << want.name;
            EXPECT_EQ(info[i][4], want.dflt) << table << "." << want.name;
            EXPECT_EQ(info[i][5], want.pk) << table << "." << want.name;
        }
    }
    // Catches a table nobody listed above. AUTOINCREMENT on an id would also show up, because
    // SQLite then adds its own sqlite_sequence table and the count becomes 7.
    EXPECT_EQ(raw.One("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "6");
}

// A database written before uploads in flight were recorded gets their
// table when it is opened, its rows kept.
TEST_F(Schema, ADatabaseWithoutTheUploadTableGetsItOnOpening)
{
    // Put leaves a row for the parent folder too, which is why "/" turns up beside "/a" below.
    Put(FileRecord("/a"));
    db.destroy();
    // The db handle is closed before the drop, and the temporary RawDb ends with this statement,
    // so neither is around when the file is opened again.
    ASSERT_EQ(RawDb(DbPath()).Exec("DROP TABLE upload_table;"), 0);
    FileEventDB again;
    ASSERT_EQ(again.initialize(DbPath()), 0);
    FileEventDB::UploadInFlight upload;
    upload.path = "/a";
    upload.hash = "0123456789abcdef0123456789abcdef";
    // Success here shows the table is back: SQLite can't write to a table that doesn't exist.
    EXPECT_EQ(again.recordUploadInFlight(upload), 0);
    EXPECT_EQ(RawDb(DbPath()).Paths("event_table"), (std::vector<std::string>{"/", "/a"}));
    again.destroy();
}

// upload_table isn't in the list because its primary key, checked with the columns, already makes
// path unique.
TEST_F(Schema, PathsAndConfigKeysAreUnique)
{
    const RawDb raw(DbPath());
    for (const std::string table :
         {"event_table", "server_filter_table", "local_filter_table", "recycle_bin_table"}) {
        bool unique_path = false;
        // In index_list, field 1 is the index name and field 2 is "1" for a unique index; in
        // index_info, field 2 is the column name. The index must cover path alone, since one over
        // path and a second column would still admit the same path twice.
        for (const auto& index : raw.Query("PRAGMA index_list(" + table + ")")) {
            const Rows cols = raw.Query("PRAGMA index_info(" + index[1] + ")");
            if (index[2] == "1" && cols.size() == 1 && cols[0][2] == "path")
                unique_path = true;
        }
        EXPECT_TRUE(unique_path) << table;
    }
    // SQLite keeps the column part of the statement as it was written, so a change of spacing or
    // case there fails this too. ON CONFLICT IGNORE means a plain INSERT of a key already present
    // is skipped and the old value stays.
    EXPECT_EQ(
        raw.One("SELECT sql FROM sqlite_master WHERE name = 'config_table'"),
        "CREATE TABLE config_table (key VARCHAR PRIMARY KEY ON CONFLICT IGNORE, value VARCHAR NOT NULL)");
}

// Looks each index up by name, checks its table and its single column, then checks by count that
// there are no others.
TEST_F(Schema, NamedIndexesEachOnOneColumn)
{
    const RawDb raw(DbPath());
    const std::vector<std::vector<std::string>> indexes{
        {"event_table_syncID_idx", "event_table", "syncID"},
        {"event_table_maxSyncID_idx", "event_table", "maxSyncID"},
        {"event_table_path_idx", "event_table", "path"},
        {"event_table_fileCheckSum_idx", "event_table", "fileCheckSum"},
        {"event_table_macHash_idx", "event_table", "macHash"},
        {"event_table_isExist_idx", "event_table", "isExist"},
        {"recycle_bin_table_fileCheckSum_idx", "recycle_bin_table", "fileCheckSum"},
        {"recycle_bin_table_macHash_idx", "recycle_bin_table", "macHash"},
        {"recycle_bin_table_time_idx", "recycle_bin_table", "time"},
        {"server_filter_table_path_idx", "server_filter_table", "path"},
        {"local_filter_table_path_idx", "local_filter_table", "path"},
    };
    for (const auto& index : indexes) {
        EXPECT_EQ(
            raw.One("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?1", {index[0]}),
            index[1]);
        const Rows cols = raw.Query("PRAGMA index_info(" + index[0] + ")");
        // Stops the test before cols[0] is read from an empty result, which is what index_info
        // gives for an unknown index.
        ASSERT_EQ(cols.size(), 1u) << index[0];
        EXPECT_EQ(cols[0][2], index[2]) << index[0];
    }
    // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY have a NULL sql field and are
    // left out, so this counts just the ones made with CREATE INDEX: 6 on event_table, 3 on
    // recycle_bin_table and 1 on each filter table.
    EXPECT_EQ(raw.One("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), "11");
}

// The UPDATE is there to carry the function call: its WHERE clause runs remove_signature with the
// id of the deleted row. The function isn't part of SQLite, so a connection that hasn't registered
// it gets an error when it deletes from event_table. If the function returned the rowid of a
// config row, that row's value would be blanked.
TEST_F(Schema, DeleteTriggerCallsRemoveSignature)
{
    const RawDb raw(DbPath());
    const Rows trigger = raw.Query("SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger'");
    ASSERT_EQ(trigger.size(), 1u);
    EXPECT_EQ(trigger[0][0], "event_table_delete_trigger");
    EXPECT_EQ(trigger[0][1], "event_table");
    EXPECT_EQ(trigger[0][2],
              "CREATE TRIGGER event_table_delete_trigger AFTER DELETE ON event_table FOR EACH ROW "
              "BEGIN UPDATE config_table SET value = '' WHERE rowid = remove_signature(OLD.id); END");
}

// Ordering by rowid gives the rows in the order they were inserted, so the sequence of the
// defaults is checked too. typeof shows that even the numeric ones are held as text.
TEST_F(Schema, ConfigRowsAndJournal)
{
    const RawDb raw(DbPath());
    EXPECT_EQ(raw.Query("SELECT key, value, typeof(value) FROM config_table ORDER BY rowid"),
              (Rows{{"sync_id", "0", "text"},
                    {"version", "15", "text"},
                    {"uid", "0", "text"},
                    {"group", "", "text"},
                    {"is_admin", "", "text"}}));
    // WAL mode is recorded in the database file, so a second connection reports it without having
    // set it.
    EXPECT_EQ(raw.One("PRAGMA journal_mode"), "wal");
}

TEST_F(Schema, PrivateFileAndProfilesFolder)
{
    struct stat st {};
    ASSERT_EQ(::stat(DbPath().c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode also holds. 0600
    // lets the owner read and write and gives group and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "db/profiles").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // A folder needs the execute bit to be entered, hence 0700 where the file has 0600.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(db.getProfilePath(), ustring(dir / "db/profiles"));
    // The store is made with its first signature.
    EXPECT_NE(::stat(SignPath().c_str(), &st), 0);
}

// Opening an existing database must neither alter its layout nor put the default config values
// back: 77 and "staff" have to survive, where a fresh file has 0 and an empty text.
TEST_F(Schema, ReopeningChangesNothingAndKeepsValues)
{
    ASSERT_EQ(db.setSyncId(77), 0);
    ASSERT_EQ(db.updateConfigStrByKey("group", "staff"), 0);
    Put(FileRecord("/a/b"));
    std::string before;
    {
        const RawDb raw(DbPath());
        // One string stands for the whole layout. The ifnull matters: automatic indexes have a
        // NULL sql, joining with NULL gives NULL, and group_concat skips NULL, so without it those
        // indexes would drop out of the comparison unnoticed.
        before = raw.One("SELECT group_concat(type || name || ifnull(sql, ''), '|') FROM sqlite_master");
    }
    db.destroy();
    FileEventDB again;
    ASSERT_EQ(again.initialize(DbPath()), 0);
    uint64_t sync_id = 0;
    ASSERT_EQ(again.getSyncId(sync_id), 0);
    EXPECT_EQ(sync_id, 77u);
    ustring group;
    ASSERT_EQ(again.getConfigStrByKey("group", group), 0);
    EXPECT_EQ(group, "staff");
    const RawDb raw(DbPath());
    EXPECT_EQ(raw.One("SELECT group_concat(type || name || ifnull(sql, ''), '|') FROM sqlite_master"),
              before);
    // A single Put of "/a/b" made rows for both folders above it.
    EXPECT_EQ(raw.Paths("event_table"), (std::vector<std::string>{"/", "/a", "/a/b"}));
}

// A second initialize reports success but opens nothing: the row written earlier is still found,
// and the other file never appears on disk.
TEST_F(Schema, SecondInitializeKeepsTheFirstConnection)
{
    Put(FileRecord("/kept"));
    EXPECT_EQ(db.initialize(dir / "other.sqlite"), 0);
    DBFileInfo info;
    EXPECT_EQ(db.getEventInfo("/kept", info), 1);
    struct stat st {};
    EXPECT_NE(::stat((dir / "other.sqlite").c_str(), &st), 0);
}

// Fills the page cache, has it released, and shows that this costs no data, as the rows are then
// read from the file again.
TEST_F(Schema, ReleasedMemoryLeavesEveryRowReadable)
{
    constexpr int kFiles = 2000;
    {
        // The block ends the batch before the reads start. Grouping the 2000 writes also spares a
        // commit for each one.
        FileEventDB::Batch batch(db);
        for (int i = 0; i < kFiles; ++i)
            Put(FileRecord("/folder/file" + std::to_string(i)));
        ASSERT_EQ(batch.commit(), 0);
    }
    DBFileInfo info;
    // This pass pulls the table's pages into the cache, so that there is something to release.
    for (int i = 0; i < kFiles; ++i)
        ASSERT_EQ(db.getEventInfo("/folder/file" + std::to_string(i), info), 1);
    // Counts the bytes SQLite holds in the whole process, not just for this connection, so the two
    // readings must have nothing but the release between them.
    const sqlite3_int64 before = sqlite3_memory_used();
    db.releaseMemory();
    // The cache held most of the table's pages, some hundred KiB.
    EXPECT_LT(sqlite3_memory_used(), before - 100 * 1024);
    for (int i = 0; i < kFiles; ++i) {
        ASSERT_EQ(db.getEventInfo("/folder/file" + std::to_string(i), info), 1);
        // Checks the content as well as the presence of the row; the fixture's records carry
        // "hash:" followed by their path as checksum.
        EXPECT_EQ(info.fileCheckSum, "hash:/folder/file" + std::to_string(i));
    }
    // On a closed database releaseMemory has nothing to work on; the test is that the call
    // returns.
    db.destroy();
    db.releaseMemory();
}

// Variables start at 9 so that the 0 read from a fresh database must come from the getter and
// can't be a leftover initial value.
TEST(EventDbConfig, ValuesRoundTrip)
{
    dvtest::TempDir dir;
    FileEventDB db;
    ASSERT_EQ(db.initialize(dir / "event-db.sqlite"), 0);
    uint64_t sync_id = 9;
    ASSERT_EQ(db.getSyncId(sync_id), 0);
    EXPECT_EQ(sync_id, 0u);
    // 4294967296 is 2 to the power of 32, one more than 32 bits can hold. A path that cut it to 32
    // bits anywhere would give back 0.
    ASSERT_EQ(db.setSyncId(4294967296ULL), 0);
    ASSERT_EQ(db.getSyncId(sync_id), 0);
    EXPECT_EQ(sync_id, 4294967296ULL);
    uint32_t uid = 9;
    ASSERT_EQ(db.getUid(uid), 0);
    EXPECT_EQ(uid, 0u);
    ASSERT_EQ(db.updateUid(1026), 0);
    ASSERT_EQ(db.getUid(uid), 0);
    EXPECT_EQ(uid, 1026u);
    // A value that looks like SQL is stored as it is.
    ASSERT_EQ(db.updateConfigStrByKey("is_admin", "1'; DROP TABLE event_table; --"), 0);
    ustring text;
    ASSERT_EQ(db.getConfigStrByKey("is_admin", text), 0);
    EXPECT_EQ(text, "1'; DROP TABLE event_table; --");

    // A failed read must leave the caller's text alone, which a non-empty start value makes
    // visible.
    text = "untouched";
    EXPECT_EQ(db.getConfigStrByKey("nosuchkey", text), -1);
    EXPECT_EQ(text, "untouched");
    // Updating an unknown key succeeds without adding it: the table still has its 5 rows
    // afterwards. A caller can't tell from the 0 that nothing was stored.
    EXPECT_EQ(db.updateConfigStrByKey("nosuchkey", "x"), 0);
    const RawDb raw(dir / "event-db.sqlite");
    EXPECT_EQ(raw.One("SELECT count(*) FROM config_table"), "5");
    EXPECT_EQ(raw.One("SELECT value FROM config_table WHERE key = 'sync_id'"), "4294967296");
}

// The parent folders aren't created on the way, and after the failure the object behaves like one
// that was never opened: calls give -1 and the profile path is empty.
TEST(EventDbOpen, MissingFolderFailsAndStaysClosed)
{
    dvtest::TempDir dir;
    FileEventDB db;
    EXPECT_EQ(db.initialize(dir / "no/such/folder/event-db.sqlite"), -1);
    uint64_t sync_id = 0;
    EXPECT_EQ(db.getSyncId(sync_id), -1);
    EXPECT_TRUE(db.getProfilePath().empty());
}

// SQLite looks at a file's header when it first reads from it, not when it opens it, so initialize
// has to notice a failure that comes after a successful open. The later lookup shows that the bad
// file isn't left in use.
TEST(EventDbOpen, NotADatabaseFailsToInitialize)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "event-db.sqlite", std::string(4096, 'x'));
    FileEventDB db;
    EXPECT_EQ(db.initialize(dir / "event-db.sqlite"), -1);
    DBFileInfo info;
    EXPECT_EQ(db.getEventInfo("/a", info), -1);
}

// db is never initialized here, so each call has to notice the missing connection itself and give
// -1.
TEST(EventDbOpen, EveryOperationFailsOnAClosedDatabase)
{
    dvtest::TempDir dir;
    FileEventDB db;
    uint64_t u64 = 0;
    uint32_t u32 = 0;
    ustring text;
    DBFileInfo info;
    std::vector<FilteredEvent> filtered;
    std::vector<DBFileInfo> infos;
    std::set<FileEventDB::RotateRecord> rotate;
    StringBuffer sb;
    FileList list(sb);
    FilteredEvent local;
    FilteredEvent server;
    server.is_server = true;
    // The lambdas share the output variables above by reference. That is harmless because just the
    // return value is checked. The name beside each call tells which one failed.
    const std::vector<std::pair<const char*, std::function<int()>>> calls{
        {"getSyncId", [&] { return db.getSyncId(u64); }},
        {"setSyncId", [&] { return db.setSyncId(1); }},
        {"getUid", [&] { return db.getUid(u32); }},
        {"updateUid", [&] { return db.updateUid(1); }},
        {"getConfigStrByKey", [&] { return db.getConfigStrByKey("group", text); }},
        {"updateConfigStrByKey", [&] { return db.updateConfigStrByKey("group", "x"); }},
        {"setEventInfo", [&] { return db.setEventInfo(FileRecord("/a")); }},
        {"getEventInfo", [&] { return db.getEventInfo("/a", info); }},
        {"updateEventRecordLocalMtime", [&] { return db.updateEventRecordLocalMtime("/a", 1); }},
        {"renameLocalEventInfo", [&] { return db.renameLocalEventInfo("/a", "/b", 1, 1); }},
        {"rmLocalEventInfo", [&] { return db.rmLocalEventInfo("/a"); }},
        {"commitRemove", [&] { return db.commitRemove("/a"); }},
        {"clear", [&] { return db.clear(); }},
        {"rmAllFolders", [&] { return db.rmAllFolders(); }},
        {"DumpEventTable", [&] { return db.DumpEventTable(); }},
        {"setLocalFilteredEvent", [&] { return db.setLocalFilteredEvent(local); }},
        {"setServerFilteredEvent", [&] { return db.setServerFilteredEvent(server); }},
        {"getLocalFilteredEvent",
         [&] { return db.getLocalFilteredEvent(FilteredEvent::FILTERED_ALL, "/", 1, filtered); }},
        {"rmServerFilteredEvent",
         [&] { return db.rmServerFilteredEvent(FilteredEvent::FILTERED_ALL, "/", 1); }},
        {"expandLocalFilteredEvent", [&] { return db.expandLocalFilteredEvent("/a"); }},
        {"getServerEventByPrefix", [&] { return db.getServerEventByPrefix("/", infos); }},
        {"getServerEventByPath", [&] { return db.getServerEventByPath("/a", info); }},
        {"addFileToRecycleBin", [&] { return db.addFileToRecycleBin("/x", "/a", 1, "h", ""); }},
        {"dumpFileToRecycleBin", [&] { return db.dumpFileToRecycleBin("/x", "/a"); }},
        {"dumpDirToRecycleBin", [&] { return db.dumpDirToRecycleBin("/x", "/a"); }},
        {"rmRecycleByPath", [&] { return db.rmRecycleByPath("/x"); }},
        {"resetRecycleBin", [&] { return db.resetRecycleBin(); }},
        {"rmRotateRecords", [&] { return db.rmRotateRecords(1); }},
        {"getOldestRecyleTime", [&] { return db.getOldestRecyleTime(u32); }},
        {"getRotateList", [&] { return db.getRotateList(1, rotate); }},
        {"getFilePathByHash", [&] { return db.getFilePathByHash("h", text); }},
        {"getFilePathByHashFromRecycle", [&] { return db.getFilePathByHashFromRecycle("h", text); }},
        {"getMacAttributeByHash", [&] { return db.getMacAttributeByHash("h", text); }},
        {"getQuilACLByHash", [&] { return db.getQuilACLByHash("h", text); }},
        {"getSharePrivilegeByHash", [&] { return db.getSharePrivilegeByHash("h", info); }},
        {"getFileList", [&] { return db.getFileList(&list, "/"); }},
        {"getFileListWithoutRecursive", [&] { return db.getFileListWithoutRecursive(&list, "/"); }},
        {"getFileListWithoutRecursive limit", [&] { return db.getFileListWithoutRecursive(&list, "/", 5); }},
    };
    // EXPECT rather than ASSERT, so one wrong answer doesn't hide the ones after it.
    for (const auto& [name, call] : calls)
        EXPECT_EQ(call(), -1) << name;
}

// The name is what follows the last slash: a path that ends in a slash gives an empty name, and
// one without a slash is returned whole. The last case has two-byte UTF-8 letters, which must come
// through unsplit.
TEST(EventDbBaseName, LastComponent)
{
    const std::vector<std::pair<std::string, std::string>> cases{{"/a/b.txt", "b.txt"},
                                                                 {"b", "b"},
                                                                 {"/a/", ""},
                                                                 {"/", ""},
                                                                 {"", ""},
                                                                 {"/\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}};
    for (const auto& [path, name] : cases)
        EXPECT_EQ(BaseName(ustring(path)), ustring(name)) << path;
}

} // namespace
