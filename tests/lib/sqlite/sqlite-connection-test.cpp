/*
 * Exercises opening, failing to open, moving and closing a SqliteConnection against real files.
 * Each test declares its temporary folder before the connection, so the connection is destroyed
 * first. File modes are read back from disk, not asked of the connection.
 */
#include "lib/sqlite/sqlite-connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "tests/support/temp-dir.h"

namespace {

// The mask keeps the permission bits and drops the file type, so a regular file of mode 0600
// compares equal to 0600. A failed stat leaves the struct zeroed, and the caller then gets 0.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(SqliteConnectionTest, ANewDatabaseAndItsLogFilesArePrivate)
{
    const dvtest::TempDir dir;
    const std::string path = dir / "new.sqlite";
    SqliteConnection db;
    ASSERT_EQ(db.open(path), SQLITE_OK) << db.openError();
    // The log files exist only while WAL mode is in use, so the switch and a write must come
    // before the mode checks, and db must still be open during them.
    ASSERT_EQ(db.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v); INSERT INTO t VALUES (1);"), SQLITE_OK)
        << db.errorMessage();
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(path + "-wal"), 0600u);
    EXPECT_EQ(ModeOf(path + "-shm"), 0600u);
}

TEST(SqliteConnectionTest, AnExistingFileKeepsItsModeAndContent)
{
    const dvtest::TempDir dir;
    const std::string path = dir / "shared.sqlite";
    {
        SqliteConnection first;
        ASSERT_EQ(first.open(path), SQLITE_OK);
        ASSERT_EQ(first.exec("CREATE TABLE t (v); INSERT INTO t VALUES (7);"), SQLITE_OK);
    }
    // Differs from the 0600 a new file gets, so a second open that set the mode again would show.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    SqliteConnection again;
    ASSERT_EQ(again.open(path), SQLITE_OK);
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(again.exec("INSERT INTO t VALUES (8);"), SQLITE_OK) << again.errorMessage();
}

TEST(SqliteConnectionTest, AFailedOpenLeavesNothingOpen)
{
    const dvtest::TempDir dir;
    SqliteConnection db;
    ASSERT_EQ(db.open(dir / "db.sqlite"), SQLITE_OK);
    // The open is tried over a live connection: when it fails, the handle to the first file is
    // gone too.
    EXPECT_EQ(db.open(dir / "missing-folder/db.sqlite"), SQLITE_CANTOPEN);
    EXPECT_FALSE(db);
    EXPECT_EQ(db.get(), nullptr);
    EXPECT_FALSE(db.openError().empty());
    EXPECT_EQ(db.exec("SELECT 1;"), SQLITE_MISUSE);
    EXPECT_STREQ(db.errorMessage(), "database is not open");
    EXPECT_NE(::access((dir / "missing-folder").c_str(), F_OK), 0);
}

TEST(SqliteConnectionTest, AMovedConnectionStaysOpenInItsNewOwner)
{
    const dvtest::TempDir dir;
    SqliteConnection first;
    ASSERT_EQ(first.open(dir / "db.sqlite"), SQLITE_OK);
    // Finding the same raw handle in the new owner shows that the database was handed over, not
    // opened a second time.
    sqlite3* const handle = first.get();
    SqliteConnection second = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), handle);
    EXPECT_EQ(second.exec("CREATE TABLE t (v);"), SQLITE_OK) << second.errorMessage();
    second.close();
    EXPECT_FALSE(second);
}

} // namespace
