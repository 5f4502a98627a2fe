#include "tests/lib/client-updater/updater-home.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace updatertest {

UpdaterHome::UpdaterHome(const std::string& base) : m_dir(base)
{
    const char* home = std::getenv("HOME");
    m_had_home = home != nullptr;
    m_old_home = home != nullptr ? home : "";
    setenv("HOME", m_dir.path().c_str(), 1);
}

UpdaterHome::~UpdaterHome()
{
    if (m_had_home)
        setenv("HOME", m_old_home.c_str(), 1);
    else
        unsetenv("HOME");
}

const char kOldBlackList[] = "[Version]\nmajor = 1\nminor = 1\n\n[Common]\nblack_prefix = \"~\"\n";

void BuildRelease12(const UpdaterHome& home)
{
    BuildDatabase(home.OldData("/db/sys.sqlite"), "release-12-sys.sql");
    BuildDatabase(home.OldData("/db/history.sqlite"), "history-old.sql");
    BuildDatabase(home.OldData("/session/1/db/event-db.sqlite"), "event-db.sql");
    for (const char* name : {"1", "7", "abc"}) {
        MakeDirs(home.OldData("/session/") + name + "/conf");
        dvtest::WriteFile(home.OldData("/session/") + name + "/conf/blacklist.filter", kOldBlackList);
    }
    dvtest::WriteFile(home.OldData("/session/1/conf/whitelist.filter"), "[Version]\nmajor = 1\nminor = 1\n");
    dvtest::WriteFile(home.OldData("/session/1/conf/force-hash-check-list.filter"), "[Version]\nmajor = 1\n");
    MakeDirs(home.OldData("/session/2/conf"));
    dvtest::WriteFile(home.OldData("/session/2/conf/whitelist.filter"), "[Version]\nmajor = 1\nminor = 1\n");
}

void BuildRelease15(const UpdaterHome& home)
{
    BuildDatabase(home.Data("/db/sys.sqlite"), "release-15-sys.sql");
    BuildDatabase(home.Data("/db/history.sqlite"), "event-db.sql");
    const std::string with_wal = home.Data("/session/3/db/event-db.sqlite");
    BuildDatabase(with_wal, "event-db.sql");
    AppendToWal(with_wal,
                "INSERT INTO event_table (id, fileType, isExist, syncID, maxSyncID, fileSize, fileModTime,"
                " localFileModTime, fileCheckSum, path) VALUES (2, 1, 1, 11, 11, 7, 1, 1, 'x', '/b.txt');"
                "UPDATE config_table SET value = '4712' WHERE key = 'sync_id';");
    const std::string without_bin = home.Data("/session/8/db/event-db.sqlite");
    BuildDatabase(without_bin, "event-db.sql");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(without_bin.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE recycle_bin_table;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

void MakeDirs(const std::string& path)
{
    std::filesystem::create_directories(path);
}

void BuildDatabase(const std::string& path, const std::string& fixture)
{
    MakeDirs(std::filesystem::path(path).parent_path());
    const std::string sql = dvtest::ReadFile(std::string(DV_UPDATER_FIXTURES) + "/" + fixture);
    ASSERT_FALSE(sql.empty()) << fixture;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << fixture << ": " << error;
    sqlite3_free(error);
    sqlite3_close(db);
}

void AppendToWal(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_autocheckpoint = 0;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    EXPECT_TRUE(Exists(path + "-wal"));
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace updatertest
