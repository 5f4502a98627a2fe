// driftvale-ui against the real test server and daemon: the tray updater
// writes the sync history of what the daemon reports.
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/desktop-client-driver.h"
#include "tests/support/sync-scenario.h"
#include "tests/support/wait-for.h"

namespace {

using namespace std::chrono_literals;
using dvtest::ScenarioOptions;
using dvtest::Side;
using dvtest::SyncScenario;

// Each row of the query, its columns joined by "|"; empty when the database
// cannot be read yet.
std::vector<std::string> Rows(const std::string& db_path, const std::string& sql)
{
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The client may be writing to the same file, so a locked database is retried for up to
        // two seconds before the query gives up.
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                    // SQLite returns a null pointer for NULL, which becomes an empty column here;
                    // NULL and '' therefore look alike in the result.
                    const unsigned char* text = sqlite3_column_text(stmt, i);
                    row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
                }
                rows.push_back(row);
            }
        }
        // Also reached when the prepare failed; finalizing a null statement does nothing.
        sqlite3_finalize(stmt);
    }
    // A failed open can still hand back a handle, so closing is done on both paths.
    sqlite3_close(db);
    return rows;
}

TEST(TrayUpdatorProgram, TheHistoryHoldsTheDownloadedFilesAndARenameWithItsOldAndNewPath)
{
    ScenarioOptions options;
    options.driver = ScenarioOptions::Driver::kDesktopClient;
    SyncScenario s(options);
    s.Write(Side::Server, "/a.txt", "alpha");
    s.Write(Side::Server, "/b.txt", "beta");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    const dvtest::InstallRoot& root = s.desktop_client()->root();
    const std::string history = root / "data/db/history.sqlite";
    // The history names a task by the last part of its folder: "/home/u/sync" would give "sync".
    const std::string task = s.folder().substr(s.folder().rfind('/') + 1);
    const std::vector<std::string> expected{"a.txt|33|0|" + task, "b.txt|33|0|" + task};
    const std::string downloads = "select name,action,is_dir,sync_folder from history_table order by name";
    // Settling covers the sync, while the history is written by the client on its own schedule, so
    // the rows are polled for up to 30 seconds.
    EXPECT_TRUE(dvtest::WaitFor([&] { return Rows(history, downloads) == expected; }, 30s)) << root.UiLog();

    s.Rename(Side::Local, "/a.txt", "/c.txt");
    ASSERT_TRUE(s.Settle());
    // Only rows with a second path are wanted, which leaves the plain downloads out. The expected
    // row has the new name first, then the old path, then the new path.
    const std::string renames = "select name,path,opt from history_table where opt != ''";
    const std::vector<std::string> renamed{"c.txt|" + s.folder() + "/a.txt|" + s.folder() + "/c.txt"};
    EXPECT_TRUE(dvtest::WaitFor([&] { return Rows(history, renames) == renamed; }, 30s))
        << root.UiLog() << "\n"
        << testing::PrintToString(Rows(history, "select name,path,opt,action from history_table"));
}

} // namespace
