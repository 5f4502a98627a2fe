#include "lib/sqlite/sqlite-fault-vfs.h"

#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

#include "lib/localfs/faulty-local-fs.h"
#include "tests/support/temp-dir.h"

namespace {

int Exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// A database on the faulty VFS: a failed sync fails its commit, which
// leaves the last committed rows, and a full disk is SQLITE_FULL; once the
// faults have passed, the same connection commits again.
TEST(SqliteFaults, AFailedSyncOrAFullDiskFailsTheCommitAndKeepsWhatWasCommitted)
{
    static FaultyLocalFs faults;
    InstallSqliteFaults(faults);
    dvtest::TempDir dir;
    const std::string path = dir / "event.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                       "CREATE TABLE t(v); INSERT INTO t VALUES(1);"),
              SQLITE_OK);
    std::string error;
    ASSERT_TRUE(faults.AddRules("op=fsync path=event.db-wal times=1 error=EIO", error)) << error;
    EXPECT_EQ(Exec(db, "INSERT INTO t VALUES(2)"), SQLITE_IOERR);
    ASSERT_TRUE(faults.AddRules("op=write path=event.db-wal times=1 error=ENOSPC", error)) << error;
    EXPECT_EQ(Exec(db, "INSERT INTO t VALUES(3)"), SQLITE_FULL);
    EXPECT_EQ(faults.Injected(), 2u);
    EXPECT_EQ(Exec(db, "INSERT INTO t VALUES(4)"), SQLITE_OK);
    sqlite3_close(db);

    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* rows = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT group_concat(v) FROM t", -1, &rows, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(rows), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)), "1,4");
    sqlite3_finalize(rows);
    sqlite3_close(db);
}

} // namespace
