// driftvale-ui with a server the tooling linked, against the real test
// server and the real daemon, on a display of the test's own: the control
// centre as a second start shows it, and its task buttons carried out by
// the daemon.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "lib/system-db/system-db.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/support/command-output.h"
#include "tests/support/daemon-log.h"
#include "tests/support/install-root.h"
#include "tests/support/on-screen.h"
#include "tests/support/private-tray.h"
#include "tests/support/wait-for.h"
#include "tests/testclient/verb-line.h"
#include "ui-client/ui-client2/daemon/daemon-commands.h"
#include "ui-client/ui-client2/daemon/daemon-status-digest.h"
#include "ui-client/ui-client2/daemon/ipc.h"

namespace {

using namespace std::chrono_literals;

const char kWindow[] = "'Driftvale Backup'";

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The task's status as the daemon reports it; SESSION_STAT_UNKNOWN when its
// list lacks the task, and false when it does not answer.
bool DaemonSays(uint64_t session_id, SessionObj::SessionStatus& status)
{
    PObject reply;
    if (IPC::handleCommand(CommandRequest("get_status"), reply) != 0)
        return false;
    status = SessionObj::SESSION_STAT_UNKNOWN;
    for (const PObject& s : reply["session_list"].asArray())
        if (s["session_id"].asUInt64() == session_id)
            SessionStatusStringToCode(s["status"].asString(), status);
    return true;
}

std::vector<std::string> FilesUnder(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The test server with a "home" share, and a root whose tooling linked it
// to the folder Driftvale/home of the home, which holds a file of the user's.
struct Linked {
    const dvtest::TestCertificates& certs = dvtest::TestCertificates::Get();
    dvtest::UiServer server{
        certs.serverCert(),
        certs.serverKey(),
        {},
        std::string(dvtest::kAccountsJournal) +
            R"({"view_id": 14, "share": {"name": "home", "privilege": {"alice": "read-write"}, "is_mounted": 1}}
{"view_id": 14, "change": {"path": "/notes.txt", "content": "from the server"}}
)"};
    dvtest::InstallRoot root;
    dvtest::TempDir tmp;
    std::string folder = root.home() + "/Driftvale/home";
    uint64_t session_id = 0;
    std::string said;

    Linked()
    {
        if (server.port() == 0) {
            said = server.Stderr();
            return;
        }
        std::filesystem::create_directories(folder);
        dvtest::WriteFile(folder + "/mine.txt", "kept");
        dvtest::WriteFile(tmp / "password", std::string(dvtest::kAlicePassword) + "\n");
        Json::Value line;
        if (dvtest::RunVerbLine({"link", "--root", root.root(), "--server-name",
                                 "localhost:" + std::to_string(server.port()), "--user", dvtest::kAlice,
                                 "--password-file", tmp / "password", "--share", "home", "--sync-folder",
                                 folder, "--allow-untrust", "--accept-presented"},
                                tmp.path(), line) != 0) {
            said = line.toStyledString();
            return;
        }
        session_id = line["session_id"].asUInt64();
    }
    bool ok() const { return session_id != 0; }
    // Once the daemon has taken the task and reports it up to date; its
    // commands then go to the port it logged.
    bool Running() const
    {
        if (!dvtest::WaitFor([&] { return Contains(root.DaemonLog(), ">>> {\"action\": \"resume\""); }, 30s))
            return false;
        IPC::initialize(dvtest::LoggedDaemonPort(root.DaemonLog()));
        SessionObj::SessionStatus status = SessionObj::SESSION_STAT_UNKNOWN;
        return dvtest::WaitFor(
            [&] { return DaemonSays(session_id, status) && status == SessionObj::SESSION_STAT_UPTODATE; },
            30s);
    }
};

TEST(ControlCenterProgram, ASecondStartShowsItAndItsButtonsReachTheDaemon)
{
    const dvtest::OnScreen screen;
    if (!screen.ok())
        GTEST_SKIP() << "no Xvfb with openbox or no session bus here";
    Linked linked;
    ASSERT_TRUE(linked.ok()) << linked.said;
    dvtest::InstallRoot& root = linked.root;
    const dvtest::UiServer& server = linked.server;
    const std::string& folder = linked.folder;
    const uint64_t session_id = linked.session_id;

    std::vector<std::string> env = screen.env();
    // The sizes below are those at 96 DPI, whatever Xvfb makes of its size.
    env.push_back("QT_FONT_DPI=96");
    dvtest::UiProcess ui(root, {}, env);
    ASSERT_TRUE(linked.Running()) << root.UiLog() << ui.Stderr() << root.DaemonLog();
    SessionObj::SessionStatus status = SessionObj::SESSION_STAT_UNKNOWN;
    const std::vector<std::string> files = FilesUnder(folder);

    // A second start hands its request over and ends; the first shows the
    // window, with the tutorial over it the first time.
    dvtest::UiProcess second(root, {}, env);
    EXPECT_EQ(second.Wait(), 0) << second.Stderr();
    const std::string w = std::string(kWindow) + " ";
    std::string said;
    ASSERT_TRUE(screen.bus.Driver(
        "texts " + w + "'Sync tasks' 'Sync log' 'Download history' 'Global settings' 'Sync more data'",
        &said))
        << said << root.UiLog();
    const std::string geometry = dvtest::CommandOutput(
        "xdotool search --onlyvisible --name '^Driftvale Backup$' getwindowgeometry 2>&1");
    EXPECT_TRUE(Contains(geometry, "Geometry: 900x510")) << geometry;
    ASSERT_TRUE(screen.bus.Driver("click " + w + "Close", &said)) << said;
    ASSERT_TRUE(screen.bus.Driver("lacks " + w + "'Sync more data'", &said)) << said;

    const std::string title = "localhost:" + std::to_string(server.port());
    // The block reads its server and a line per task.
    const std::string block = "'" + title + "' ";
    ASSERT_TRUE(screen.bus.Driver("texts " + w + block + "'Driftvale (home): Up to date'", &said)) << said;
    EXPECT_TRUE(screen.bus.Driver("enabled " + w + "Create", &said)) << said;
    EXPECT_TRUE(screen.bus.Driver("disabled " + w + "Pause Resume 'Sync rules' Delete", &said)) << said;
    // The task's row, below the block's title bar of 28 pixels.
    ASSERT_TRUE(screen.bus.Driver("click " + w + block + "100 53", &said)) << said;
    EXPECT_TRUE(screen.bus.Driver("enabled " + w + "Create Pause 'Sync rules' Delete", &said)) << said;
    EXPECT_TRUE(screen.bus.Driver("disabled " + w + "Resume", &said)) << said;

    ASSERT_TRUE(screen.bus.Driver("press " + w + "Pause", &said)) << said;
    EXPECT_TRUE(screen.bus.Driver("texts " + w + "'Driftvale (home): Paused'", &said)) << said;
    EXPECT_TRUE(dvtest::WaitFor(
        [&] { return DaemonSays(session_id, status) && status == SessionObj::SESSION_STAT_PAUSE; }, 30s))
        << status;
    ASSERT_TRUE(screen.bus.Driver("enabled " + w + "Resume", &said)) << said;
    ASSERT_TRUE(screen.bus.Driver("press " + w + "Resume", &said)) << said;
    EXPECT_TRUE(screen.bus.Driver("texts " + w + "'Driftvale (home): Up to date'", &said)) << said;
    EXPECT_TRUE(dvtest::WaitFor(
        [&] { return DaemonSays(session_id, status) && status == SessionObj::SESSION_STAT_UPTODATE; }, 30s))
        << status;

    // Sync rules opens the task's selective sync, and its Cancel closes it.
    ASSERT_TRUE(screen.bus.Driver("press " + w + "'Sync rules'", &said)) << said;
    ASSERT_TRUE(screen.bus.Driver("texts 'Selective Sync Settings' Apply Cancel", &said))
        << said << root.UiLog();
    ASSERT_TRUE(screen.bus.Driver("press 'Selective Sync Settings' Cancel", &said)) << said;

    // Delete asks first; after OK the task goes from the database, its
    // folder of data and the daemon, and the user's files stay.
    ASSERT_TRUE(screen.bus.Driver("press " + w + "Delete", &said)) << said;
    ASSERT_TRUE(screen.bus.Driver("texts " + w +
                                      "'After deleting, a full re-sync might be required if you wish to link "
                                      "again. Are you sure you want to delete this task?'",
                                  &said))
        << said;
    ASSERT_TRUE(screen.bus.Driver("press " + w + "OK", &said)) << said;
    const std::string data = root / ("data/session/" + std::to_string(session_id));
    EXPECT_TRUE(dvtest::WaitFor([&] { return !std::filesystem::exists(data); }, 30s)) << root.UiLog();
    // The task was the server's last: the server is unlinked, and with it
    // the last one, so the first-run wizard comes back.
    EXPECT_TRUE(dvtest::WaitFor([&] { return Contains(root.UiLog(), "Show the wizard in mode 0"); }, 30s))
        << root.UiLog();
    EXPECT_TRUE(Contains(root.DaemonLog(), ">>> {\"action\": \"remove_session\"")) << root.DaemonLog();
    EXPECT_EQ(FilesUnder(folder), files);
    EXPECT_EQ(dvtest::ReadFile(folder + "/mine.txt"), "kept");
    IPC::initialize(0);

    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(70000), 0) << ui.Stderr();
    // Read once the program has let the database go.
    const std::string rows = dvtest::CommandOutput(
        "sqlite3 '" + (root / "data/db/sys.sqlite") +
        "' 'select count(*) from session_table where id=" + std::to_string(session_id) + "' 2>&1");
    EXPECT_EQ(rows, "0\n");
}

// A double click on the tray icon, docked in trayer, shows the window.
TEST(ControlCenterProgram, ADoubleClickOnTheTrayIconShowsIt)
{
    const dvtest::PrivateTray tray;
    if (!tray.ok())
        GTEST_SKIP() << "no Xvfb or trayer here";
    const dvtest::AccessibilityBus bus;
    ASSERT_TRUE(bus.ok());
    Linked linked;
    ASSERT_TRUE(linked.ok()) << linked.said;
    std::vector<std::string> env = bus.env();
    env.insert(env.end(), {std::string("DISPLAY=") + getenv("DISPLAY"), "QT_QPA_PLATFORM=xcb",
                           "QT_XCB_GL_INTEGRATION=none"});
    dvtest::UiProcess ui(linked.root, {}, env);
    ASSERT_TRUE(linked.Running()) << linked.root.UiLog() << ui.Stderr();
    IPC::initialize(0);
    // The icon is the program's one window that trayer has mapped.
    std::string icon;
    ASSERT_TRUE(dvtest::WaitFor(
        [&] {
            icon = dvtest::CommandOutput("xdotool search --onlyvisible --classname driftvale-ui 2>/dev/null");
            return !icon.empty();
        },
        30s))
        << linked.root.UiLog();
    icon = icon.substr(0, icon.find('\n'));
    std::string said;
    EXPECT_FALSE(Contains(linked.root.UiLog(), "Show the control centre")) << "shown before the click";
    dvtest::CommandOutput("xdotool mousemove --window " + icon + " 4 4 click --repeat 2 --delay 100 1 2>&1");
    EXPECT_TRUE(bus.Driver(
        "texts 'Driftvale Backup' 'Sync tasks' 'Sync log' 'Download history' 'Global settings'", &said))
        << said << linked.root.UiLog();
    EXPECT_TRUE(Contains(linked.root.UiLog(), "Show the control centre")) << linked.root.UiLog();
    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(70000), 0) << ui.Stderr();
}

} // namespace
