// A person's first run, through the windows alone: the real driftvale-ui on
// a desktop of the test's own, driven through the accessibility bus by the
// first run's journey (tests/support/first-run-journey.py, which the demo
// walks too), against the real test server and daemon, in an empty
// per-user root.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>

#include <gtest/gtest.h>

#include "lib/system-db/system-db.h"
#include "tests/support/desktop-client-driver.h"
#include "tests/support/desktop-screen.h"
#include "tests/support/filter-rules.h"
#include "tests/support/sync-scenario.h"
#include "tests/support/tray-icon.h"
#include "tests/support/wait-for.h"

namespace {

using dvtest::Side;
using namespace std::chrono_literals;

bool DesktopTools()
{
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/trayer", "/usr/bin/python3"})
        if (access(tool, X_OK) != 0)
            return false;
    return true;
}

TEST(FirstRunProgram, QuickSetupThroughTheWindowsSyncsTheHomeShareIntoDriftvale)
{
    if (!DesktopTools())
        GTEST_SKIP() << "no Xvfb, openbox, trayer or python3 here";
    dvtest::ScenarioOptions options;
    options.driver = dvtest::ScenarioOptions::Driver::kWindows;
    // DV_KEEP_SHOTS names a folder for a screenshot of each step.
    if (const char* shots = getenv("DV_KEEP_SHOTS"))
        options.shots = shots;
    options.journey_progress = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    dvtest::SyncScenario s(options);
    s.Write(Side::Server, "/notes.txt", "from the server\n");
    s.Write(Side::Server, "/docs/report 2026.txt", std::string(70000, 'r'));
    s.Write(Side::Server, "/photos/Ålesund.bin", std::string(1 << 20, '\x7f'));
    // The first download lasts some 40 s, for the journey to see the tray
    // syncing; the file goes out in 40 pieces of 256 KiB, a second apart.
    s.Write(Side::Server, "/films/holiday.mp4", std::string(10 << 20, 'f'));
    s.SetFaults({"path=/films/holiday.mp4 pace_ms=1000"});
    ASSERT_TRUE(s.Start());
    EXPECT_EQ(s.folder(), s.desktop_client()->root().home() + "/Driftvale");
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());

    const dvtest::InstallRoot& root = s.desktop_client()->root();
    ASSERT_EQ(SystemDB::initialize(root / "data/db/sys.sqlite"), 0);
    std::list<ConnectionEntry> connections;
    ASSERT_EQ(SystemDB::getConnectionEntryList(connections), 0);
    ASSERT_EQ(connections.size(), 1u);
    const ConnectionInfo& link = connections.front().connection_info;
    EXPECT_EQ(link.username.str(), "alice");
    EXPECT_EQ(link.linked, 1);
    EXPECT_TRUE(link.use_ssl);
    EXPECT_FALSE(link.ssl_signature.empty()) << "the certificate the user accepted is pinned";
    std::list<SessionInfo> sessions;
    ASSERT_EQ(SystemDB::getEnabledSession(sessions, 0), 0);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions.front().share_name.str(), "home");
    EXPECT_EQ(sessions.front().sync_folder.str(), s.folder());
    EXPECT_EQ(sessions.front().conn_id, link.conn_id);
    std::list<ServerView> views;
    ASSERT_EQ(SystemDB::getServerViewList(link.conn_id, views), 0);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views.front().name, "home");
    GeneralOptions general;
    ASSERT_EQ(SystemDB::getGeneralOptions(general), 0);
    EXPECT_EQ(general.open_folder.str(), s.folder());
    SystemDB::destroy();
    // The task's rules are the defaults, completed: names beginning with a
    // dot stay out.
    const std::string filter =
        root / ("data/session/" + std::to_string(sessions.front().session_id) + "/conf/blacklist.filter");
    EXPECT_EQ(dvtest::FolderRules(filter, &CommonSection::black_prefix), std::vector<std::string>{"."});

    // The sync log lists what came down.
    const dvtest::AccessibilityBus& bus = s.desktop_client()->screen()->bus();
    std::string said;
    ASSERT_TRUE(bus.Driver("click 'Driftvale Backup' 'Sync log'", &said)) << said;
    EXPECT_TRUE(bus.Driver("contains 'Driftvale Backup' 'report 2026.txt' notes.txt", &said)) << said;

    s.Write(Side::Local, "/made here.txt", "made in ~/Driftvale\n");
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.ServerBytes("/made here.txt"), "made in ~/Driftvale\n");

    // The tray's popup is up to date and lists the new file among the
    // recently changed.
    std::string icon;
    ASSERT_TRUE(dvtest::WaitFor(
        [&] { return !(icon = dvtest::TrayIconWindow()).empty() && dvtest::Colours(icon) > 1; }, 30s))
        << "no icon drawn in the tray";
    EXPECT_EQ(dvtest::OpenPopup(bus, "'Up to date' 'Recently changed' 'made here.txt'"), "");

    // SIGTERM ends the client and its daemon in order, the wizard long gone.
    const std::string log_before = root.UiLog();
    EXPECT_EQ(s.StopDaemon(), 0) << root.UiLog().substr(log_before.size() > 4000 ? log_before.size() - 4000
                                                                                 : 0);
}

} // namespace
