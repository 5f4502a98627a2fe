// driftvale-ui's tray in the running client, against the real test server
// and daemon, shown on a recording tray host of the test's own session bus:
// its tool tip, its balloons and its menu, and the sync history the tray
// updater writes.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/desktop-client-driver.h"
#include "tests/support/private-display.h"
#include "tests/support/recording-tray.h"
#include "tests/support/sync-scenario.h"
#include "tests/support/wait-for.h"

namespace {

using namespace std::chrono_literals;
using dvtest::ScenarioOptions;
using dvtest::Side;
using dvtest::SyncScenario;

// Options as the settings page stores them.
int StoreOption(const dvtest::InstallRoot& root, const std::string& key, int value)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2((root / "data/db/sys.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* stmt = nullptr;
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO system_table (key, value) VALUES (?, ?)", -1,
                                &stmt, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 2, value);
        rc = sqlite3_step(stmt) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : -1;
}

// Each row of the query, its columns joined by "|"; empty when the database
// cannot be read yet.
std::vector<std::string> Rows(const std::string& db_path, const std::string& sql)
{
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                    const unsigned char* text = sqlite3_column_text(stmt, i);
                    row += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
                }
                rows.push_back(row);
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

size_t Count(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(SysTrayProgram, TheHostShowsTheStateAndBalloonsTheHistoryHoldsTheFilesAndOffMeansNoBalloon)
{
    dvtest::PrivateDisplay display;
    if (!display.ok())
        GTEST_SKIP() << "no X server here";
    dvtest::RecordingTray tray;
    ASSERT_TRUE(tray.ok());
    ScenarioOptions options;
    options.driver = ScenarioOptions::Driver::kDesktopClient;
    // The host's bus, and the platform whose tray icons go there.
    options.ui_env = {"QT_QPA_PLATFORM=xcb", "DBUS_SESSION_BUS_ADDRESS=" + tray.address()};
    SyncScenario s(options);
    s.Write(Side::Server, "/a.txt", "alpha");
    s.Write(Side::Server, "/b.txt", "beta");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    const dvtest::InstallRoot& root = s.desktop_client()->root();
    ASSERT_NE(tray.WaitFor("item\t"), "") << root.UiLog();

    // The tray updater writes the history of what the daemon did.
    const std::string history = root / "data/db/history.sqlite";
    const std::string task = s.folder().substr(s.folder().rfind('/') + 1);
    const std::vector<std::string> expected{"a.txt|33|0|" + task, "b.txt|33|0|" + task};
    const std::string downloads = "select name,action,is_dir,sync_folder from history_table order by name";
    EXPECT_TRUE(dvtest::WaitFor([&] { return Rows(history, downloads) == expected; }, 30s)) << root.UiLog();

    const std::string summary = "balloon\tDriftvale Backup\tUpdated 2 files.\t1000";
    EXPECT_EQ(tray.WaitFor(summary, 30000), summary) << root.UiLog();
    // The tool tip's title is the application, its version and, on the
    // next line, the state.
    EXPECT_TRUE(dvtest::WaitFor(
        [&] {
            tray.RecordToolTip();
            const std::vector<std::string> lines = tray.Lines();
            const auto tip = std::find(lines.rbegin(), lines.rend(), "tooltip\tDriftvale Backup 3.2-3501");
            return tip != lines.rend() && tip != lines.rbegin() && (tip - 1)->rfind("Up to date", 0) == 0;
        },
        30s))
        << testing::PrintToString(tray.Lines());
    for (const char* entry : {"System tray menu", "About"})
        EXPECT_TRUE(tray.Pick(entry)) << entry;
    // This host sends no double click: a click opens the control centre.
    ASSERT_TRUE(tray.Activate());
    EXPECT_TRUE(dvtest::WaitFor(
        [&] { return root.UiLog().find("Show the control centre") != std::string::npos; }, 30s))
        << root.UiLog();

    // A rename's row holds the old path and the new one.
    s.Rename(Side::Local, "/a.txt", "/e.txt");
    ASSERT_TRUE(s.Settle());
    const std::string renames = "select name,path,opt from history_table where opt != ''";
    const std::vector<std::string> renamed{"e.txt|" + s.folder() + "/a.txt|" + s.folder() + "/e.txt"};
    EXPECT_TRUE(dvtest::WaitFor([&] { return Rows(history, renames) == renamed; }, 30s))
        << testing::PrintToString(Rows(history, "select name,path,opt,action from history_table"));

    // With the notifications off, new files bring no balloon.
    ASSERT_EQ(s.StopDaemon(), 0);
    ASSERT_EQ(StoreOption(root, "enable_desktop_notification", 0), 0);
    ASSERT_TRUE(s.StartDaemon());
    s.Write(Side::Server, "/c.txt", "gamma");
    s.Write(Side::Server, "/d.txt", "delta");
    ASSERT_TRUE(s.Settle());
    ASSERT_TRUE(dvtest::WaitFor(
        [&] {
            tray.RecordToolTip();
            const std::vector<std::string> lines = tray.Lines();
            return lines.back().rfind("Up to date", 0) == 0 &&
                   Count(lines, "tooltip\tDriftvale Backup 3.2-3501");
        },
        30s));
    EXPECT_EQ(Count(tray.Lines(), summary), 1u) << testing::PrintToString(tray.Lines());
}

} // namespace
