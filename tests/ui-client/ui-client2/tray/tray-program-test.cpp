// driftvale-ui run as the scenarios run it, against the real test server and
// daemon, on a session bus whose notification service records and on an X
// display of the test's own: its start balloon, a share link the file
// manager's menu asks for landing on the clipboard with its balloon, and a
// restart after the language was stored greeting in that language.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/config/config.h"
#include "lib/ipc/ipc-sender.h"
#include "protocol/pobject.h"
#include "tests/support/desktop-client-driver.h"
#include "tests/support/private-display.h"
#include "tests/support/private-session-bus.h"
#include "tests/support/sync-scenario.h"
#include "tests/support/wait-for.h"

namespace {

using namespace std::chrono_literals;
using dvtest::ScenarioOptions;
using dvtest::Side;
using dvtest::SyncScenario;

// Waits for a recorded balloon of that summary and body; the notification
// service records "APP<TAB>ICON<TAB>SUMMARY<TAB>BODY<TAB>TIMEOUT".
bool Notified(const dvtest::PrivateSessionBus& bus, const std::string& summary, const std::string& body)
{
    const std::string part = "\t" + summary + "\t" + body + "\t5000";
    return dvtest::WaitFor(
        [&] {
            const std::vector<std::string> lines = bus.Notifications();
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.find(part) != std::string::npos; });
        },
        30s);
}

// What the file manager's menu sends to driftvale-ui's notice server, at
// the port driftvale-ui wrote for the daemon.
int AskForShareLink(const dvtest::InstallRoot& root, const std::string& path)
{
    Config conf;
    if (conf.read(root / "data/config/client.conf") != 0)
        return -1;
    PObject message;
    message["action"] = "share_link";
    message["path"] = path;
    IPCSender sender;
    if (sender.connect(conf.get_int("ui_port")) != 0)
        return -1;
    return sender.send(message);
}

// CLIPBOARD, a tab and PRIMARY as a second X client reads them.
std::string ReadClipboard()
{
    FILE* out = popen(DV_CLIPBOARD_READER_PATH, "r");
    if (out == nullptr)
        return "";
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), out) != nullptr)
        text += buffer;
    pclose(out);
    return text;
}

// The language choice as the settings page stores it.
int StoreLanguage(const dvtest::InstallRoot& root, const std::string& code)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2((root / "data/db/sys.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
        const std::string sql =
            "INSERT OR REPLACE INTO system_table (key, value) VALUES ('language', '" + code + "');";
        rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : -1;
}

TEST(DesktopClientTray, AShareLinkReachesTheClipboardAndABalloonAndARestartGreetsInTheStoredLanguage)
{
    dvtest::PrivateSessionBus bus(true);
    dvtest::PrivateDisplay display;
    if (!display.ok())
        GTEST_SKIP() << "no X server here";
    ScenarioOptions options;
    options.driver = ScenarioOptions::Driver::kDesktopClient;
    options.server_args = {"--link-ip", "192.0.2.7", "--link-port", "5001"};
    // The clipboard is the display's, which the offscreen platform has not.
    options.ui_env = {"QT_QPA_PLATFORM=xcb"};
    SyncScenario s(options);
    s.Write(Side::Server, "/docs/a.txt", "alpha");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    const dvtest::InstallRoot& root = s.desktop_client()->root();
    EXPECT_TRUE(Notified(bus, "Running", "Driftvale is running.")) << root.UiLog();

    ASSERT_EQ(AskForShareLink(root, s.folder() + "/docs/a.txt"), 0);
    ASSERT_TRUE(
        Notified(bus, "Sharing a.txt", "The file sharing link for a.txt has been copied to your clipboard."))
        << root.UiLog();
    EXPECT_EQ(ReadClipboard(), "http://192.0.2.7:5001/fbsharing/link1\t\n");

    ASSERT_EQ(s.StopDaemon(), 0);
    ASSERT_EQ(StoreLanguage(root, "deu"), 0);
    ASSERT_TRUE(s.StartDaemon());
    EXPECT_TRUE(Notified(bus, "Läuft", "Driftvale läuft.")) << root.UiLog();
}

} // namespace
