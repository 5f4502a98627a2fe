#include "tests/lib/client-updater/updater-home.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace updatertest {

UpdaterHome::UpdaterHome()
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
