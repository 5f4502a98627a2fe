// driftvale-ui's tray in the running client, against the real test server
// and daemon, shown on a recording tray host of the test's own session bus:
// its tool tip, its balloons and its menu, and the sync history the tray
// updater writes.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testclient/status-report.h"
#include "tests/support/accessibility-bus.h"
#include "tests/support/command-output.h"
#include "tests/support/desktop-client-driver.h"
#include "tests/support/private-display.h"
#include "tests/support/private-tray.h"
#include "tests/support/recording-tray.h"
#include "tests/support/sync-scenario.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tray-icon.h"
#include "tests/support/wait-for.h"

namespace {

using namespace std::chrono_literals;
using dvtest::Colours;
using dvtest::Geometry;
using dvtest::GeometryOf;
using dvtest::ScenarioOptions;
using dvtest::Side;
using dvtest::SyncScenario;
using dvtest::TrayIconWindow;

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

    // A server that refuses the stored token pauses with its reason, which
    // the notifications' option does not silence.
    s.SetFaults({"command=connect error=-6"});
    ASSERT_EQ(s.StopDaemon(), 0);
    s.StartDaemon();
    const std::string refused = "balloon\tPaused\tAuthentication error\t";
    EXPECT_EQ(tray.WaitFor(refused, 30000).substr(0, refused.size()), refused)
        << testing::PrintToString(tray.Lines()) << root.UiLog();
}

// The most saturated pixel of the window, 0 to 1: about 0.1 for trayer's own
// warm grey, far more for a colour icon.
double Saturation(const std::string& window)
{
    return atof(dvtest::CommandOutput("import -window " + window +
                                      " png:- 2>/dev/null | convert - -alpha off -colorspace HSL -channel g "
                                      "-separate -format '%[fx:maxima]' info: 2>/dev/null")
                    .c_str());
}

// driftvale-ui under trayer, seen on an accessibility bus, with the real
// daemon and test server.
struct TrayerClient {
    dvtest::PrivateTray tray;
    dvtest::AccessibilityBus bus;
    std::unique_ptr<SyncScenario> s;

    bool ok() const { return tray.ok() && bus.ok(); }
    // What of it did not come up.
    std::string Missing() const
    {
        return !tray.displayOk() ? "no Xvfb with openbox here"
               : !tray.ok()      ? "no trayer here, or it showed no panel"
                                 : "no session bus here";
    }
    SyncScenario& Start()
    {
        ScenarioOptions options;
        options.driver = ScenarioOptions::Driver::kDesktopClient;
        options.ui_env = bus.env();
        options.ui_env.push_back("QT_QPA_PLATFORM=xcb");
        s = std::make_unique<SyncScenario>(options);
        return *s;
    }
    // The icon's window once it is drawn; "" when it is not within 30 s.
    std::string Icon()
    {
        std::string icon;
        return dvtest::WaitFor([&] { return !(icon = TrayIconWindow()).empty() && Colours(icon) > 1; }, 30s)
                   ? icon
                   : "";
    }
    // Opens the popup by the icon's menu and waits until it shows every
    // text: "" or what the driver saw.
    std::string OpenPopup(const std::string& texts) { return dvtest::OpenPopup(bus, texts); }
};

TEST(SysTrayProgram, UnderTrayerTheIconIsDrawnAndItsMenuOpensThePopupAtThePointerWithTheFiles)
{
    TrayerClient client;
    if (!client.ok())
        GTEST_SKIP() << client.Missing();
    SyncScenario& s = client.Start();
    s.Write(Side::Server, "/a.txt", "alpha");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    const dvtest::InstallRoot& root = s.desktop_client()->root();

    const std::string icon = client.Icon();
    ASSERT_NE(icon, "") << "no icon drawn in the tray; the client's windows:\n"
                        << dvtest::CommandOutput(
                               "for w in $(xdotool search --class driftvale-ui); do xdotool "
                               "getwindowgeometry $w; done")
                        << root.UiLog().substr(0, 3000);
    Geometry at;
    ASSERT_TRUE(GeometryOf(icon, at));
    const int x = at.x + at.width / 2;
    const int y = at.y + at.height / 2;
    const std::vector<std::string> servers =
        Rows(root / "data/db/sys.sqlite", "select server_name from connection_table");
    ASSERT_EQ(servers.size(), 1u);
    ASSERT_EQ(
        client.OpenPopup("'Up to date' '" + servers[0] + "' 'Recently changed' a.txt 'Just now' 'Main app'"),
        "")
        << root.UiLog();

    // Opened at the pointer: centred on it, and ending one pixel above it
    // since it would overflow the screen's bottom below it.
    const std::string frame =
        dvtest::CommandOutput("xdotool search --onlyvisible --name '^Driftvale Backup$'");
    Geometry popup;
    ASSERT_TRUE(GeometryOf(frame.substr(0, frame.find('\n')), popup)) << frame;
    // trayer puts the icon at the left edge: kept one pixel inside it.
    EXPECT_EQ(popup.x, std::max(x - popup.width / 2, 1));
    EXPECT_EQ(popup.y + popup.height, y - 1);

    // The status icon says what a click does only under the pointer; a click
    // pauses every task, in the daemon too, and a second one resumes them.
    // The icon's middle: 12 pixels in, 60 wide, in the 86 pixels high status
    // block at the top of the popup inside its one-pixel border.
    const int status_x = popup.x + 1 + 12 + 30;
    const int status_y = popup.y + 1 + 43;
    const std::string on = "xdotool mousemove " + std::to_string(status_x) + " " + std::to_string(status_y);
    const std::string off =
        "xdotool mousemove " + std::to_string(status_x) + " " + std::to_string(popup.y - 20);
    const auto session_status = [&] {
        PObject reply;
        return s.desktop_client()->Status(reply) == 0 ? DescribeStatus(reply) : std::string();
    };
    dvtest::AccessibilityBus& bus = client.bus;
    std::string said;
    EXPECT_TRUE(bus.Driver("watch '" + on + "' Pause", &said)) << said;
    EXPECT_TRUE(bus.Driver("watch 'xdotool click 1' Resume", &said)) << said;
    EXPECT_TRUE(dvtest::WaitFor([&] { return session_status().find(": pause,") != std::string::npos; }, 30s))
        << session_status();
    EXPECT_TRUE(bus.Driver("watch '" + off + "' Paused", &said)) << said;
    EXPECT_TRUE(bus.Driver("watch '" + on + "' Resume", &said)) << said;
    EXPECT_TRUE(bus.Driver("watch 'xdotool click 1 sleep 1 " + off.substr(8) + "' 'Up to date'", &said))
        << said;
    EXPECT_TRUE(
        dvtest::WaitFor([&] { return session_status().find(": uptodate,") != std::string::npos; }, 30s))
        << session_status();
}

TEST(SysTrayProgram, UnderTrayerABigDownloadShowsSyncingWithItsRateAndItsRow)
{
    TrayerClient client;
    if (!client.ok())
        GTEST_SKIP() << client.Missing();
    SyncScenario& s = client.Start();
    // 200 MB at about 25 MB a second.
    s.SetFaults({"path=/big.bin pace_ms=10"});
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    const dvtest::InstallRoot& root = s.desktop_client()->root();
    const std::string icon = client.Icon();
    ASSERT_NE(icon, "");

    dvtest::TempDir dir;
    const std::string big = dir / "big.bin";
    dvtest::WriteFile(big, "x");
    ASSERT_EQ(truncate(big.c_str(), 200LL * 1000 * 1000), 0);
    s.WriteFrom(Side::Server, "/big.bin", big);
    EXPECT_EQ(client.OpenPopup("Syncing 'Processing 1 file(s)... (*' 'Currently syncing' big.bin"), "")
        << root.UiLog().substr(0, 3000);
    EXPECT_TRUE(s.Settle());
}

TEST(SysTrayProgram, UnderTrayerARefusedTokenShowsStatusAbnormalWithEditConnectionInEitherIconStyle)
{
    TrayerClient client;
    if (!client.ok())
        GTEST_SKIP() << client.Missing();
    SyncScenario& s = client.Start();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    const dvtest::InstallRoot& root = s.desktop_client()->root();
    // The daemon's next connection is refused for its stored token.
    s.SetFaults({"command=connect error=-6"});
    ASSERT_EQ(s.StopDaemon(), 0);
    s.StartDaemon();
    std::string icon = client.Icon();
    ASSERT_NE(icon, "");
    EXPECT_EQ(client.OpenPopup("'Status abnormal' 'Authentication error' 'Edit connection'"), "")
        << root.UiLog();
    EXPECT_GT(Saturation(icon), 0.5) << "the colour icon";

    // The black-and-white style, as the settings store it, from the next
    // start.
    ASSERT_EQ(s.desktop_client()->Stop(), 0);
    ASSERT_EQ(StoreOption(root, "use_black_white_icon", 1), 0);
    std::string error;
    s.desktop_client()->Start(error);
    // trayer's own grey is a little warm.
    EXPECT_TRUE(
        dvtest::WaitFor([&] { return !(icon = client.Icon()).empty() && Saturation(icon) < 0.2; }, 30s))
        << Saturation(icon) << "\n"
        << error;
}

} // namespace
