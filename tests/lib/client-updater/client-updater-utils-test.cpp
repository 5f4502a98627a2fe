/*
 * Tests the helpers for the filter database and the updater for event databases on real SQLite
 * files in a temporary folder. The code under test opens the file by its path, while the tests use
 * a RawDb connection of their own to prepare rows, hold a lock or read the outcome, so the checks
 * see what was committed. The event test lays down the current schema, drops and rebuilds the
 * event table, and then checks that the recycle bin kept its row.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "client/eventdb/event-db-sql.h"
#include "lib/client-updater/connection-updater.h"
#include "lib/client-updater/filter-db-util.h"
#include "tests/lib/client-updater/updater-home.h"
#include "tests/lib/system-db/client-db-layout.h"

namespace updatertest {
namespace {

using clientdbtest::RawDb;
using clientdbtest::Rows;

TEST(FilterDbUtilTest, DefaultWhiteListRowIsAddedOnce)
{
    dvtest::TempDir dir;
    const std::string db = dir / "filter.sqlite";
    // The session id is unsigned with 64 bits, but SQLite integers are signed, so the largest
    // value, 2^64 - 1, is read back as -1 below.
    ASSERT_EQ(InsertWhiteListDBDefaultValue(db.c_str(), 18446744073709551615ull), 0);
    ASSERT_EQ(InsertWhiteListDBDefaultValue(db.c_str(), 18446744073709551615ull), 0);
    EXPECT_EQ(ModeOf(db), 0600u);
    const RawDb raw(db);
    EXPECT_EQ(raw.Query("SELECT sess_id, sync_id, filter_type, filter_desc FROM white_list_table;"),
              (Rows{{"-1", "0", "-12", "*"}}));
    EXPECT_EQ(raw.One("SELECT value FROM config_table WHERE key = 'version';"), "2");
    EXPECT_EQ(raw.One("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE '%_idx';"), "9");
    EXPECT_EQ(raw.One("PRAGMA journal_mode;"), "wal");
    // A version above 2 stands for a database that is already further on; the next call must not
    // set it back.
    raw.Exec("UPDATE config_table SET value = '3' WHERE key = 'version';");
    ASSERT_EQ(InsertWhiteListDBDefaultValue(db.c_str(), 4), 0);
    EXPECT_EQ(raw.One("SELECT value FROM config_table WHERE key = 'version';"), "3");
}

TEST(FilterDbUtilTest, CleanUpDeletesOnlyTheSessionsFilterRows)
{
    dvtest::TempDir dir;
    const std::string db = dir / "filter.sqlite";
    // A missing database has nothing to clean, which is a success and no reason to create the
    // file.
    EXPECT_EQ(CleanUpFilterDBBySession(db.c_str(), 1), 0);
    EXPECT_FALSE(Exists(db));
    ASSERT_EQ(InsertWhiteListDBDefaultValue(db.c_str(), 1), 0);
    const RawDb raw(db);
    raw.Exec("INSERT INTO filter_table VALUES (1, 0, 1, 'a'), (2, 0, 1, 'b');"
             "INSERT INTO filter_range_table VALUES (1, 0, 1, 'c'), (2, 0, 1, 'd');");
    ASSERT_EQ(CleanUpFilterDBBySession(db.c_str(), 1), 0);
    EXPECT_EQ(raw.Query("SELECT sess_id FROM filter_table UNION ALL SELECT sess_id FROM filter_range_table;"),
              (Rows{{"2"}, {"2"}}));
    // The default white list row of session 1 is not among the filter rows and survives the
    // clean-up.
    EXPECT_EQ(raw.One("SELECT count(*) FROM white_list_table WHERE sess_id = 1;"), "1");
    // With one of the two tables gone the call still returns 0, yet the row of session 2 stays in
    // filter_table. A 0 is therefore no proof that rows were deleted.
    raw.Exec("DROP TABLE filter_range_table;");
    EXPECT_EQ(CleanUpFilterDBBySession(db.c_str(), 2), 0);
    EXPECT_EQ(raw.One("SELECT count(*) FROM filter_table;"), "1");
}

TEST(FilterDbUtilTest, ALockHeldByAnotherProgramFailsAfterTheTimeOutNotAtOnce)
{
    dvtest::TempDir dir;
    const std::string db = dir / "filter.sqlite";
    ASSERT_EQ(InsertWhiteListDBDefaultValue(db.c_str(), 1), 0);
    const RawDb other(db);
    // BEGIN IMMEDIATE takes the write lock at once, before the thread starts. The lock is held for
    // 300 ms, so the clean-up can return 0 only if it waits instead of giving up at the first busy
    // answer.
    ASSERT_EQ(other.Exec("BEGIN IMMEDIATE;"), 0);
    std::thread release([&other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.Exec("COMMIT;");
    });
    EXPECT_EQ(CleanUpFilterDBBySession(db.c_str(), 1), 0);
    // The thread uses the connection of other, so it must end before that object does; destroying
    // a thread that was not joined would also terminate the program.
    release.join();
}

TEST(ConnectionUpdaterTest, ResetsTheEventTableAndTheSyncId)
{
    dvtest::TempDir dir;
    const std::string db = dir / "event-db.sqlite";
    {
        ConnectionUpdater updater;
        // Open does not create a missing file, and after it has failed the calls that need a
        // database return -1.
        EXPECT_EQ(updater.Open(db), -1);
        EXPECT_FALSE(Exists(db));
        EXPECT_EQ(updater.DropEventTable(), -1);
        EXPECT_EQ(updater.InitializeEventTable(), -1);
        EXPECT_EQ(updater.UpdateSyncdId(0), -1);
    }
    {
        // A current event database, as the event store creates it.
        const RawDb current(db);
        ASSERT_EQ(current.Exec(eventdb_sql::kSchema), 0);
        ASSERT_EQ(current.Exec(
                      "INSERT INTO event_table (fileType, isExist, syncID, maxSyncID, fileSize, fileModTime,"
                      " localFileModTime, fileCheckSum, path) VALUES (1, 1, 9, 9, 1, 1, 1, 'x', '/a');"
                      "UPDATE config_table SET value = '4711' WHERE key = 'sync_id';"
                      "INSERT INTO recycle_bin_table (path, fileSize, fileCheckSum, time)"
                      " VALUES ('/r', 1, 'y', 1);"),
                  0);
    }
    ConnectionUpdater updater;
    ASSERT_EQ(updater.Open(db), 0);
    // A second Open returns 0 although other.sqlite does not exist. The updater stays with the
    // first database, as the checks on db below show.
    EXPECT_EQ(updater.Open(dir / "other.sqlite"), 0);
    ASSERT_EQ(updater.DropEventTable(), 0);
    // Dropping a table that is already gone must succeed too, so that the reset can be repeated.
    ASSERT_EQ(updater.DropEventTable(), 0);
    ASSERT_EQ(updater.InitializeEventTable(), 0);
    ASSERT_EQ(updater.UpdateSyncdId(0), 0);
    const RawDb raw(db);
    EXPECT_EQ(raw.One("SELECT count(*) FROM event_table;"), "0");
    EXPECT_EQ(raw.One("SELECT count(*) FROM sqlite_master WHERE tbl_name = 'event_table' AND type = 'index'"
                      " AND name LIKE 'event_table_%_idx';"),
              "6");
    EXPECT_EQ(raw.One("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"
                      " AND name = 'event_table_delete_trigger';"),
              "1");
    // The id is passed as a number but has to be stored as text, which typeof makes visible.
    EXPECT_EQ(raw.Query("SELECT value, typeof(value) FROM config_table WHERE key = 'sync_id';"),
              (Rows{{"0", "text"}}));
    EXPECT_EQ(raw.One("SELECT count(*) FROM recycle_bin_table;"), "1");
}

} // namespace
} // namespace updatertest
