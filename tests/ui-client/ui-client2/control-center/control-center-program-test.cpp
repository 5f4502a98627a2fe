// driftvale-ui with a server the tooling linked, against the real test
// server and the real daemon, on a display of the test's own: the control
// centre as a second start shows it, and its task buttons carried out by
// the daemon.
#include <sys/stat.h>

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
    std::unique_ptr<dvtest::UiServer> server = Serve();
    dvtest::InstallRoot root;
    dvtest::TempDir tmp;
    std::string folder = root.home() + "/Driftvale/home";
    uint64_t session_id = 0;
    std::string said;

    Linked()
    {
        if (server->port() == 0) {
            said = server->Stderr();
            return;
        }
        std::filesystem::create_directories(folder);
        dvtest::WriteFile(folder + "/mine.txt", "kept");
        dvtest::WriteFile(tmp / "password", std::string(dvtest::kAlicePassword) + "\n");
        Json::Value line;
        if (dvtest::RunVerbLine({"link", "--root", root.root(), "--server-name",
                                 "localhost:" + std::to_string(server->port()), "--user", dvtest::kAlice,
                                 "--password-file", tmp / "password", "--share", "home", "--sync-folder",
                                 folder, "--allow-untrust", "--accept-presented"},
                                tmp.path(), line) != 0) {
            said = line.toStyledString();
            return;
        }
        session_id = line["session_id"].asUInt64();
    }
    bool ok() const { return session_id != 0; }
    // The driver's look for texts of the window's block of the server.
    std::string Block() const
    {
        return "texts 'Driftvale Backup' 'localhost:" + std::to_string(server->port()) + "' ";
    }
    // The server with its shares, at the given port or at one it picks.
    static std::unique_ptr<dvtest::UiServer> Serve(int port = 0, const std::string& script = "")
    {
        const dvtest::TestCertificates& certs = dvtest::TestCertificates::Get();
        std::vector<std::string> options;
        if (port != 0)
            options = {"--port", std::to_string(port)};
        return std::make_unique<dvtest::UiServer>(
            certs.serverCert(), certs.serverKey(), options,
            std::string(dvtest::kAccountsJournal) +
                R"({"view_id": 14, "share": {"name": "home", "privilege": {"alice": "read-write"}, "is_mounted": 1}}
{"view_id": 14, "change": {"path": "/notes.txt", "content": "from the server"}}
)",
            script);
    }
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

// A second start of the running client shows its window, whose block of
// the linked server reads the task up to date; the daemon's port is let go.
::testing::AssertionResult ShownUpToDate(const dvtest::OnScreen& screen, const Linked& linked)
{
    IPC::initialize(0);
    dvtest::UiProcess second(linked.root, {}, screen.env());
    if (second.Wait() != 0)
        return ::testing::AssertionFailure() << "the second start: " << second.Stderr();
    std::string said;
    if (!screen.bus.Driver(linked.Block() + "'Driftvale (home): Up to date'", &said))
        return ::testing::AssertionFailure() << said << linked.root.UiLog();
    return ::testing::AssertionSuccess();
}

TEST(ControlCenterProgram, ASecondStartShowsItAndItsButtonsReachTheDaemon)
{
    const dvtest::OnScreen screen;
    if (!screen.ok())
        GTEST_SKIP() << "no Xvfb with openbox or no session bus here";
    Linked linked;
    ASSERT_TRUE(linked.ok()) << linked.said;
    dvtest::InstallRoot& root = linked.root;
    const dvtest::UiServer& server = *linked.server;
    const std::string& folder = linked.folder;
    const uint64_t session_id = linked.session_id;

    std::vector<std::string> env = screen.env();
    // The sizes below are those at 96 DPI, whatever Xvfb makes of its size.
    env.push_back("QT_FONT_DPI=96");
    // The desktop's URL handler: it writes down what it is asked to open and
    // shows a window titled as a file manager titles the folder's.
    const dvtest::TempDir desktop;
    dvtest::WriteFile(desktop / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + (desktop / "opened") +
                                                "'\nexec xmessage -title home 'the file manager'\n");
    ::chmod((desktop / "xdg-open").c_str(), 0700);
    env.push_back("PATH=" + desktop.path() + ":" + getenv("PATH"));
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

    // The folder's link, the row's second line, opens the folder and brings
    // the file manager's window to the front.
    ASSERT_TRUE(screen.bus.Driver("click " + w + block + "110 64", &said)) << said;
    EXPECT_TRUE(dvtest::WaitFor(
        [&] { return dvtest::ReadFile(desktop / "opened") == "file://" + folder + "/\n"; }, 20s))
        << dvtest::ReadFile(desktop / "opened");
    EXPECT_TRUE(dvtest::WaitFor(
        [&] { return dvtest::CommandOutput("xdotool getactivewindow getwindowname 2>&1") == "home\n"; }, 20s))
        << dvtest::CommandOutput("xdotool getactivewindow getwindowname 2>&1");
    dvtest::CommandOutput("xdotool search --name '^home$' windowkill 2>&1");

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

// A server that stops shows its task reconnecting, not in red, and the task
// is up to date again once the server is back.
TEST(ControlCenterProgram, AStoppedServerShowsReconnectingUntilItIsBack)
{
    const dvtest::OnScreen screen;
    if (!screen.ok())
        GTEST_SKIP() << "no Xvfb with openbox or no session bus here";
    Linked linked;
    ASSERT_TRUE(linked.ok()) << linked.said;
    // The model's clock runs ten times as fast, so its 30 s rule passes in 3.
    std::vector<std::string> env = screen.env();
    env.push_back("DV_MODEL_CLOCK_RATE=10");
    dvtest::UiProcess ui(linked.root, {}, env);
    ASSERT_TRUE(linked.Running()) << linked.root.UiLog() << ui.Stderr();
    ASSERT_TRUE(ShownUpToDate(screen, linked));
    const std::string block = linked.Block();
    const int port = linked.server->port();
    linked.server.reset();
    // The client waits 30 s of the daemon's reconnecting before it says so.
    EXPECT_TRUE(dvtest::WaitFor(
        [&] { return screen.bus.Driver(block + "'Driftvale (home): Reconnecting...'"); }, 120s))
        << linked.root.UiLog();
    linked.server = Linked::Serve(port);
    ASSERT_EQ(linked.server->port(), port) << linked.server->Stderr();
    EXPECT_TRUE(
        dvtest::WaitFor([&] { return screen.bus.Driver(block + "'Driftvale (home): Up to date'"); }, 180s))
        << linked.root.UiLog();
    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(70000), 0) << ui.Stderr();
}

// Pixels of the shown control centre in the red of its error texts.
int RedPixels()
{
    std::string window =
        dvtest::CommandOutput("xdotool search --onlyvisible --name '^Driftvale Backup$' 2>/dev/null");
    window = window.substr(0, window.find('\n'));
    return atoi(
        dvtest::CommandOutput("import -window " + window +
                              " png:- 2>/dev/null | convert - -alpha off -fuzz 20% -fill black +opaque "
                              "'#FF0000' -fill white -opaque '#FF0000' -format '%[fx:int(mean*w*h+0.5)]' "
                              "info: 2>/dev/null")
            .c_str());
}

// A server that refuses the task's token shows the task's authentication
// error in red. The client stops trying that server: once the server takes
// the account again, the user relinks it (Edit connection) with the
// account's password, and the task is up to date again, in its folder's
// link.
TEST(ControlCenterProgram, ARefusedTokenShowsTheAuthenticationErrorInRedUntilTheUserRelinks)
{
    const dvtest::OnScreen screen;
    if (!screen.ok())
        GTEST_SKIP() << "no Xvfb with openbox or no session bus here";
    Linked linked;
    ASSERT_TRUE(linked.ok()) << linked.said;
    dvtest::UiProcess ui(linked.root, {}, screen.env());
    ASSERT_TRUE(linked.Running()) << linked.root.UiLog() << ui.Stderr();
    ASSERT_TRUE(ShownUpToDate(screen, linked));
    const std::string block = linked.Block();
    const int port = linked.server->port();
    const std::string w = std::string(kWindow) + " ";
    std::string said;
    ASSERT_TRUE(screen.bus.Driver("click " + w + "Close", &said)) << said;
    EXPECT_EQ(RedPixels(), 0);

    // Back at once, but refusing every connection's token.
    linked.server.reset();
    linked.server = Linked::Serve(port, "command=connect error=-6\n");
    ASSERT_EQ(linked.server->port(), port) << linked.server->Stderr();
    ASSERT_TRUE(dvtest::WaitFor(
        [&] { return screen.bus.Driver(block + "'Driftvale (home): Authentication error'"); }, 180s))
        << linked.root.UiLog();
    EXPECT_TRUE(dvtest::WaitFor([&] { return RedPixels() > 20; }, 20s)) << RedPixels();

    // The server takes the account again but knows none of the sessions it
    // gave out before, as after a change of the password: the relink cannot
    // renew the stored one and logs in afresh.
    linked.server.reset();
    linked.server = Linked::Serve(port);
    ASSERT_EQ(linked.server->port(), port) << linked.server->Stderr();
    // The block's manage button, at the right of its title bar.
    const std::string title = "'localhost:" + std::to_string(port) + "'";
    ASSERT_TRUE(screen.bus.Driver("choose " + w + "'Edit connection' " + title + " -16 14", &said)) << said;
    ASSERT_TRUE(screen.bus.Driver("type " + w + "Password " + dvtest::kAlicePassword, &said)) << said;
    ASSERT_TRUE(screen.bus.Driver("press " + w + "Done", &said)) << said;
    EXPECT_TRUE(
        dvtest::WaitFor([&] { return screen.bus.Driver(block + "'Driftvale (home): Up to date'"); }, 120s))
        << linked.root.UiLog();
    EXPECT_TRUE(dvtest::WaitFor([&] { return RedPixels() == 0; }, 20s)) << RedPixels();
    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(70000), 0) << ui.Stderr();
}

// SIGTERM while a window waits for the user ends the program as it does
// otherwise, the service stopped and the daemon with it: a relink's warning
// sheet, whose loop ends as a cancel with nothing opened after it, and the
// modal dialog of a task's sync rules. Each case: the driver's steps from
// the shown control centre, "%s" the block's title, the last one the wait.
TEST(ControlCenterProgram, SigtermEndsItWhileItWaitsForTheUser)
{
    const dvtest::OnScreen screen;
    if (!screen.ok())
        GTEST_SKIP() << "no Xvfb with openbox or no session bus here";
    const std::string w = std::string(kWindow) + " ";
    const struct {
        const char* what;
        std::vector<std::string> steps;
    } cases[] = {
        {"a relink's warning",
         {"choose " + w + "'Edit connection' %s -16 14", "type " + w + "Password wrong",
          "press " + w + "Done", "contains " + w + "'Invalid username/password'"}},
        // The task's row, below the block's title bar of 28 pixels.
        {"the sync rules",
         {"click " + w + "%s 100 53", "press " + w + "'Sync rules'",
          "texts 'Selective Sync Settings' Apply Cancel"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Linked linked;
        ASSERT_TRUE(linked.ok()) << linked.said;
        dvtest::UiProcess ui(linked.root, {}, screen.env());
        ASSERT_TRUE(linked.Running()) << linked.root.UiLog() << ui.Stderr();
        ASSERT_TRUE(ShownUpToDate(screen, linked));
        const std::string title = "'localhost:" + std::to_string(linked.server->port()) + "'";
        std::string said;
        ASSERT_TRUE(screen.bus.Driver("click " + w + "Close", &said)) << said;
        for (std::string step : c.steps) {
            if (const size_t at = step.find("%s"); at != std::string::npos)
                step.replace(at, 2, title);
            ASSERT_TRUE(screen.bus.Driver(step, &said)) << step << ": " << said << linked.root.UiLog();
        }

        ui.Signal(SIGTERM);
        EXPECT_EQ(ui.Wait(20000), 0) << ui.Stderr() << linked.root.UiLog();
        const std::string log = linked.root.UiLog();
        EXPECT_TRUE(Contains(log, "quit process done..")) << "the daemon stopped: " << log;
        EXPECT_TRUE(Contains(log, "quit driftvale")) << log;
        EXPECT_FALSE(std::filesystem::exists(linked.root / "ui.pid"));
    }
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
