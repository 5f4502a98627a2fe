/*
 * Builds the folders and databases of earlier releases for the updater tests and holds small
 * helpers that check what an upgrade left behind. The release builders write below the folder of
 * an UpdaterHome, which must exist first. They load SQL fixtures through BuildDatabase and then
 * adjust single rows or tables, while AppendToWal adds rows that stay in the write-ahead log. A
 * failed ASSERT in one of these functions returns from that function alone, so the calling test is
 * marked as failed but goes on with an incomplete tree.
 */
#include "tests/lib/client-updater/updater-home.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "lib/util/password-obfuscation.h"

namespace updatertest {

// Replaces HOME for the whole process, so nested objects must be destroyed in reverse order of
// their creation for the first value to come back.
UpdaterHome::UpdaterHome(const std::string& base) : m_dir(base)
{
    const char* home = std::getenv("HOME");
    // Kept apart from the text, because m_old_home is empty both for an unset and for an empty
    // HOME, and the two are restored differently.
    m_had_home = home != nullptr;
    // Copied before setenv runs, since that call may invalidate the pointer getenv returned.
    m_old_home = home != nullptr ? home : "";
    setenv("HOME", m_dir.path().c_str(), 1);
}

// Runs before m_dir is destroyed, so HOME no longer names the temporary folder when that object
// goes.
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
    // Both the second event and the raised sync_id stay in the -wal. Code that read the main file
    // alone would find neither.
    AppendToWal(with_wal,
                "INSERT INTO event_table (id, fileType, isExist, syncID, maxSyncID, fileSize, fileModTime,"
                " localFileModTime, fileCheckSum, path) VALUES (2, 1, 1, 11, 11, 7, 1, 1, 'x', '/b.txt');"
                "UPDATE config_table SET value = '4712' WHERE key = 'sync_id';");
    const std::string without_bin = home.Data("/session/8/db/event-db.sqlite");
    BuildDatabase(without_bin, "event-db.sql");
    // The fixture includes the recycle bin table, so it is dropped afterwards to give session 8
    // its shape.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(without_bin.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE recycle_bin_table;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

const char kForceHashTemplate[] = "[Version]\nmajor = 1\nminor = 1\n\n[Common]\nname = \"*.psd\"\n";
const char kProxyPassword[] = "proxy-secret";

// The folder must already exist, because canonical throws for a path it cannot resolve.
std::string RealHome(const UpdaterHome& home)
{
    return std::filesystem::canonical(home.Home()).string();
}

void BuildOldRelease(const UpdaterHome& home, int release)
{
    // The layouts chosen below are meant for this range; another release ends the function before
    // anything is written.
    ASSERT_GE(release, 5);
    ASSERT_LE(release, 11);
    for (const char* folder : {"/RealSync", "/Photos", "/Unused"})
        MakeDirs(home.Home(folder));
    std::filesystem::create_directory_symlink(home.Home("/RealSync"), home.Home("/SyncLink"));
    std::string stored_password;
    // The fixture takes the password in the form SyncPassEnc produces. Like the home path, which
    // differs from run to run, it is filled in by the substitutions below.
    SyncPassEnc(kProxyPassword, stored_password);
    // Several releases share a layout: 6 to 8 use the fixture of 6, and 9 and 10 that of 9. The
    // exact release is written into the database further down.
    const char* sys = release == 5    ? "release-5-sys.sql"
                      : release <= 8  ? "release-6-sys.sql"
                      : release <= 10 ? "release-9-sys.sql"
                                      : "release-11-sys.sql";
    const std::string sys_db = home.OldData("/db/sys.sqlite");
    BuildDatabase(sys_db, sys, {{"HOME", RealHome(home)}, {"PROXY_PASS", stored_password}});
    // The keys the steps before this release added to its layout.
    clientdbtest::RawDb db(sys_db);
    // Sets the exact release whether or not the fixture carries a row for it. For release 10, the
    // layout of 9 is loaded and this row then says 10. The statement yields no rows, hence the
    // empty result.
    EXPECT_EQ(db.Query("INSERT OR REPLACE INTO system_table VALUES ('release_version', ?);",
                       {std::to_string(release)}),
              clientdbtest::Rows());
    if (release == 8)
        db.Exec("INSERT OR IGNORE INTO system_table VALUES ('enable_iconoverlay', 1);");
    if (release == 10)
        db.Exec("INSERT OR IGNORE INTO system_table VALUES ('sync_mode', 0);");

    BuildDatabase(home.OldData("/db/filter.sqlite"), "filter-db-old.sql");
    BuildDatabase(home.OldData("/db/history.sqlite"), "history-old.sql");
    MakeDirs(home.Root("/app/conf"));
    dvtest::WriteFile(home.Root("/app/conf/force-hash-check-list.filter"), kForceHashTemplate);

    const std::string events = release <= 8 ? "event-db-v6.sql" : "event-db-v7.sql";
    // Three version numbers share two layouts. Release 5 is built from the v6 file and then marked
    // as version 5, releases 6 to 8 get 6, and 9 to 11 get 7.
    const std::string event_version = release == 5 ? "5" : release <= 8 ? "6" : "7";
    for (const char* id : {"1", "7"}) {
        const std::string event_db = home.OldData("/session/") + id + "/db/event-db.sqlite";
        BuildDatabase(event_db, events);
        clientdbtest::RawDb(event_db).Query("UPDATE config_table SET value = ? WHERE key = 'version';",
                                            {event_version});
        MakeDirs(home.OldData("/session/") + id + "/conf");
        dvtest::WriteFile(home.OldData("/session/") + id + "/conf/blacklist.filter", kOldBlackList);
    }
    // Up to release 8 the insert leaves out maxSyncID and execBit, so their values 14 and 1 must
    // be left out under the same condition, or columns and values would not match. The statements
    // switch to WAL mode first; without it the row would go to the main file.
    AppendToWal(
        home.OldData("/session/7/db/event-db.sqlite"),
        std::string("PRAGMA journal_mode = WAL; INSERT INTO eventinfo (id, fileType, isExist, syncID,") +
            (release <= 8 ? "" : " maxSyncID, execBit,") +
            " fileSize, fileModTime, fileCheckSum, baseName, path, updateClient, inode) VALUES (3, 1, 1,"
            " 14," +
            (release <= 8 ? "" : " 14, 1,") + " 9, 1005, 'wal', 'w.txt', 'w.txt', 'linux', 79);");
    if (release == 5)
        BuildDatabase(home.OldData("/session/1/db/file-status.sqlite"), "filter-db-old.sql");
    dvtest::WriteFile(home.OldData("/session/1/conf/whitelist.filter"), "[Version]\nmajor = 1\nminor = 1\n");
    dvtest::WriteFile(home.OldData("/session/1/conf/force-hash-check-list.filter"), "[Version]\nmajor = 1\n");
    // This id is 2^32 + 3, so code that cut it to 32 bits would take it for session 3.
    MakeDirs(home.OldData("/session/4294967299"));
    MakeDirs(home.OldData("/session/abc/conf"));
    dvtest::WriteFile(home.OldData("/session/abc/conf/blacklist.filter"), kOldBlackList);
}

void BuildRelease5(const UpdaterHome& home)
{
    BuildOldRelease(home, 5);
}

void BuildRelease10(const UpdaterHome& home)
{
    BuildOldRelease(home, 10);
}

clientdbtest::DatabaseLayout UpgradedLayout(std::vector<std::pair<std::string, std::string>> key_rows)
{
    // Starting from the layout of a new file and changing only the known differences lets a later
    // change of SystemDbLayout reach this one by itself.
    clientdbtest::DatabaseLayout layout = clientdbtest::SystemDbLayout();
    for (clientdbtest::TableLayout& table : layout.tables) {
        for (clientdbtest::ColumnLayout& column : table.columns) {
            if (table.name == "connection_table" && column.name == "user_is_admin")
                column.default_value = "0";
        }
    }
    layout.indexes.push_back({"session_table_node_idx", "session_table", {"node_id"}});
    layout.key_rows = std::move(key_rows);
    return layout;
}

void ExpectNoWorkingCopies(const UpdaterHome& home)
{
    for (const char* suffix : {".bak", ".bak-journal", ".bak-wal", "-journal"})
        EXPECT_FALSE(Exists(home.Data("/db/sys.sqlite") + suffix)) << suffix;
}

void MakeDirs(const std::string& path)
{
    std::filesystem::create_directories(path);
}

void BuildDatabase(const std::string& path, const std::string& fixture,
                   const std::map<std::string, std::string>& substitutions)
{
    MakeDirs(std::filesystem::path(path).parent_path());
    std::string sql = dvtest::ReadFile(std::string(DV_UPDATER_FIXTURES) + "/" + fixture);
    for (const auto& [name, value] : substitutions) {
        const std::string mark = "@" + name + "@";
        // The search goes on behind the inserted value, so a value that contains its own mark is
        // not expanded again and the loop ends.
        for (size_t at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at + value.size()))
            sql.replace(at, mark.size(), value);
    }
    // SQLite runs an empty text without an error, which would leave an empty database to fail in
    // some later check.
    ASSERT_FALSE(sql.empty()) << fixture;
    sqlite3* db = nullptr;
    // An existing file is opened as it is, so the path should not already hold the tables the
    // fixture creates.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    // The message is built only on failure; on success error stays null, which sqlite3_free
    // accepts.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << fixture << ": " << error;
    sqlite3_free(error);
    sqlite3_close(db);
}

void AppendToWal(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Closing the last connection normally moves the log into the main file and deletes it; this
    // switch prevents that. The database must already be in WAL mode, or the statements must begin
    // by switching to it.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // Without this, a log that grows past the page limit would be moved into the main file while
    // the statements run.
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_autocheckpoint = 0;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    EXPECT_TRUE(Exists(path + "-wal"));
}

bool Exists(const std::string& path)
{
    // lstat looks at a link itself, so a link whose target is gone still counts as existing.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky. For a
    // missing file the zeroed st gives 0.
    return st.st_mode & 07777;
}

} // namespace updatertest
