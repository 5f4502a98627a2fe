/*
 * Starts the real desktop program in a temporary install root and judges it from outside: by its
 * exit status, the files it leaves, its log and the daemon's log, and, where a screen is at hand,
 * its windows. A typical test prepares the root, starts a UiProcess, waits for a log line that
 * proves a stage was reached, then signals it or presses a button and checks how it ended. The
 * logs grow across starts in one root, so tests that start the program repeatedly remember the
 * log's size and search only what came after. The tests that need windows skip themselves without
 * a usable screen.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/system-db/system-db.h"
#include "tests/support/command-output.h"
#include "tests/support/exec-sql.h"
#include "tests/support/install-root.h"
#include "tests/support/on-screen.h"
#include "tests/support/slow-peer.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"
#include "ui-client/ui-client2/startup/single-instance.h"

namespace {

using dvtest::ModeOf;

using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The whole content expected of ui.pid, e.g. pid="4711" and a newline for process 4711. The tests
// compare the complete file with it, so extra text fails as well.
std::string PidLine(pid_t pid)
{
    return "pid=\"" + std::to_string(pid) + "\"\n";
}

// Waits until the instance has reached its event loop with the wizard.
bool WaitForWizard(const dvtest::InstallRoot& root)
{
    // Searches the log from its beginning, so it only proves something for the first start in a
    // root. After an earlier start the old line would match at once; such tests search behind a
    // remembered size instead.
    return dvtest::WaitFor([&] { return Contains(root.UiLog(), "Show the wizard in mode 0"); }, 20s);
}

TEST(DesktopClientProgram, AnEmptyRootGetsItsFoldersAndTheWizardAndSigtermEndsIt)
{
    dvtest::InstallRoot::Options options;
    // Leaves the relay connect program out of the root, which the "does not exist" and "not
    // correctly initialized" lines checked below depend on.
    options.without_connect = true;
    dvtest::InstallRoot root(options);
    dvtest::UiProcess ui(root);
    ASSERT_TRUE(WaitForWizard(root)) << root.UiLog() << ui.Stderr();

    const std::string log = root.UiLog();
    // Cuts the log at its first newline, so the startup line has to be the very first one and not
    // merely present.
    EXPECT_TRUE(Contains(log.substr(0, log.find('\n')), "[INFO] main.cpp(")) << log;
    EXPECT_TRUE(Contains(log.substr(0, log.find('\n')), "Driftvale UI startup, version:3501")) << log;
    for (const char* folder : {"data", "data/db", "log", "data/tmp", "data/config"})
        EXPECT_EQ(ModeOf(root / folder), "0700") << folder;
    // Has to be read while the program runs: an orderly end removes the file, as checked after the
    // signal.
    EXPECT_EQ(dvtest::ReadFile(root / "ui.pid"), PidLine(ui.pid()));
    EXPECT_NE(ModeOf(root / "data/certs.pem"), "missing");
    EXPECT_TRUE(Contains(log, "No pid file found, do nothing"));
    EXPECT_TRUE(Contains(log, "punch-daemon does not exist. '" + root.ConnectProgram() + "'"));
    EXPECT_TRUE(Contains(log, "punchd is not correctly initialized (ignore)"));
    // No daemon without a server.
    EXPECT_EQ(ModeOf(root / "data/config/client.conf"), "missing");
    EXPECT_EQ(ModeOf(root / "log/daemon.log"), "missing");

    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(), 0);
    EXPECT_EQ(ModeOf(root / "ui.pid"), "missing");
    EXPECT_TRUE(Contains(root.UiLog(), "quit driftvale"));
}

// The lock names a live process, so it can't be passed over as a dead one's leftover; what marks
// it as foreign is the file's owner. The start must remove it and take its own lock inside the
// root.
TEST(DesktopClientProgram, ALockOfAnotherUserKeepsNoDeepRootFromStarting)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away";
    dvtest::InstallRoot::Options options;
    options.without_connect = true;
    // Sixty letters in one folder name make the root's path long; the check of at least 67
    // characters below keeps the test from passing with a short one.
    options.home = "home/" + std::string(60, 'h');
    dvtest::InstallRoot root(options);
    ASSERT_GE(root.root().size(), 67u);
    // Another user's lock, naming a live process of the program it names,
    // where the guard keeps its own and in the shared temporary folder.
    DaemonChild other;
    ASSERT_EQ(other.Start("/bin/sleep", {"30"}, root / "sleep.out", root / "sleep.err"), 0);
    // Asks the program's own class for the path, so the planted file lies exactly where the
    // started program will look for this root.
    const std::string lock = SingleInstance(QString::fromStdString(root.root())).lockPath().toStdString();
    // The substring keeps its leading slash: a lock at "<root>/data/tmp/name" gives "/tmp/name".
    const std::string shared = "/tmp" + lock.substr(lock.rfind('/'));
    char host[256] = {};
    // One byte less than the buffer holds: the last byte stays zero, so the name is terminated
    // even if it was cut short.
    gethostname(host, sizeof(host) - 1);
    for (const std::string& path : {lock, shared}) {
        // Three lines: process id, program, host. The program's path is resolved first because
        // /bin can be a symbolic link, and the running process is known by its real path.
        dvtest::WriteFile(path, std::to_string(other.pid()) + "\n" +
                                    std::filesystem::canonical("/bin/sleep").string() + "\n" + host + "\n");
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    dvtest::UiProcess ui(root);
    const bool started = WaitForWizard(root);
    // Comes before the assertion, which would leave the test on failure: this file lies outside
    // the install root, whose cleanup would not reach it.
    unlink(shared.c_str());
    ASSERT_TRUE(started) << root.UiLog() << ui.Stderr();
    EXPECT_EQ(dvtest::ReadFile(root / "ui.pid"), PidLine(ui.pid()));
    // rfind with position 0 can match only at the start, so this reads "begins with the root's
    // data/tmp/".
    EXPECT_EQ(lock.rfind(root / "data/tmp/", 0), 0u) << lock;
    EXPECT_TRUE(Contains(root.UiLog(), "is not the user's own, removed")) << root.UiLog();
    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(), 0);
}

TEST(DesktopClientProgram, APeerTricklingItsRequestHoldsUpNoSigterm)
{
    dvtest::InstallRoot::Options options;
    options.without_connect = true;
    dvtest::InstallRoot root(options);
    dvtest::UiProcess ui(root);
    ASSERT_TRUE(WaitForWizard(root)) << root.UiLog() << ui.Stderr();
    dvtest::SlowPeer peer(SingleInstance(QString::fromStdString(root.root())).serverName().toStdString());
    // The signal must arrive in the middle of a request. Without this wait the program could end
    // before the peer had sent anything, and the test would show nothing.
    ASSERT_TRUE(dvtest::WaitFor([&] { return peer.sent() > 0; }, 10s));
    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(), 0);
    // It ended while the peer still trickled, which would take 18 s.
    EXPECT_FALSE(peer.finished());
    EXPECT_TRUE(Contains(root.UiLog(), "quit driftvale"));
}

TEST(DesktopClientProgram, LibcurlIsSetUpOnceBeforeAnyThread)
{
    dvtest::InstallRoot::Options options;
    options.without_connect = true;
    dvtest::InstallRoot root(options);
    const std::string record = root / "curl-init";
    // The preloaded library is told by the second variable where to write its record. The file is
    // read after the program has ended and compared as a whole, so a second line or another thread
    // count fails.
    dvtest::UiProcess ui(
        root, {}, {std::string("LD_PRELOAD=") + DV_CURL_INIT_RECORDER_PATH, "DV_CURL_INIT_RECORD=" + record});
    ASSERT_TRUE(WaitForWizard(root)) << root.UiLog() << ui.Stderr();
    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(), 0);
    EXPECT_EQ(dvtest::ReadFile(record), "threads=1\n");
}

TEST(DesktopClientProgram, PidFilesOfAnotherProgramOrNoProcessSignalNothing)
{
    dvtest::InstallRoot root;
    DaemonChild other;
    // A live process that is not the daemon. It must outlast all four rounds below, as each of
    // them asks whether it still runs.
    ASSERT_EQ(other.Start("/bin/sleep", {"30"}, root / "sleep.out", root / "sleep.err"), 0);
    dvtest::WriteFile(root / "daemon.pid", std::to_string(other.pid()) + "\n");
    // No number, zero, a negative number and 2^40. kill() takes 0 and negative values for process
    // groups, and 2^40 cut to 32 bits is 0 again, so each of these must be refused before any
    // signal is sent.
    for (const char* text : {"text\n", "0\n", "-5\n", "1099511627776\n"}) {
        dvtest::WriteFile(root / "driftvale-connect.pid", text);
        // The four starts share one log; only the text behind this offset belongs to the current
        // round.
        const size_t before = root.UiLog().size();
        dvtest::UiProcess ui(root);
        ASSERT_TRUE(dvtest::WaitFor(
            [&] { return Contains(root.UiLog().substr(before), "Show the wizard in mode 0"); }, 20s))
            << root.UiLog();
        const std::string log = root.UiLog().substr(before);
        EXPECT_TRUE(Contains(log, "process " + std::to_string(other.pid()) + " is not")) << log;
        EXPECT_TRUE(Contains(log, "names no process, do nothing")) << text << log;
        EXPECT_FALSE(Contains(log, "Killed old punch daemon")) << text;
        EXPECT_TRUE(other.Running());
        ui.Signal(SIGTERM);
        EXPECT_EQ(ui.Wait(), 0);
    }
    other.Signal(SIGKILL);
}

TEST(DesktopClientProgram, ASecondStartHandsItsRequestToTheFirstAndEnds)
{
    dvtest::InstallRoot root;
    dvtest::UiProcess first(root);
    ASSERT_TRUE(WaitForWizard(root)) << root.UiLog();

    // The message is built from the recognised option and not from the raw arguments: an extra
    // word after --open-folder is dropped, and an unknown option hands over nothing, though that
    // start also ends with 0.
    const struct {
        std::vector<std::string> args;
        const char* message; // nullptr: none
    } cases[] = {
        {{}, "driftvale"},
        {{"--open-folder"}, "driftvale --open-folder"},
        {{"-x"}, nullptr},
        {{"--open-folder", "extra"}, "driftvale --open-folder"},
    };
    for (const auto& c : cases) {
        const size_t before = root.UiLog().size();
        dvtest::UiProcess second(root, c.args);
        EXPECT_EQ(second.Wait(), 0);
        // The second start must not write its own id here, or the file would name a process that
        // has already ended.
        EXPECT_EQ(dvtest::ReadFile(root / "ui.pid"), PidLine(first.pid()));
        if (c.message) {
            EXPECT_TRUE(dvtest::WaitFor(
                [&] {
                    // The closing quote belongs to the search: without it the expected 'driftvale'
                    // would also be found in 'driftvale --open-folder'. The wait is needed because
                    // the first process writes this line, possibly after the second has ended.
                    return Contains(root.UiLog().substr(before),
                                    std::string("message of a second start: '") + c.message + "'");
                },
                10s))
                << c.message;
        } else {
            EXPECT_FALSE(Contains(root.UiLog().substr(before), "message of a second start"));
        }
    }
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0);
}

TEST(DesktopClientProgram, AStartAfterTheFirstWasKilledTakesOver)
{
    dvtest::InstallRoot root;
    {
        dvtest::UiProcess first(root);
        ASSERT_TRUE(WaitForWizard(root)) << root.UiLog();
        // The kill has to come after the relay connect daemon's pid file is written; otherwise the
        // next start would find no old daemon to end, and the last check would fail.
        ASSERT_TRUE(
            dvtest::WaitFor([&] { return !dvtest::ReadFile(root / "driftvale-connect.pid").empty(); }, 10s));
        // SIGKILL can't be handled, so the program gets no chance to clean up and the next start
        // meets what it left behind.
        first.Signal(SIGKILL);
        EXPECT_EQ(first.Wait(), -1);
    }
    const size_t before = root.UiLog().size();
    dvtest::UiProcess next(root);
    ASSERT_TRUE(dvtest::WaitFor(
        [&] { return Contains(root.UiLog().substr(before), "Show the wizard in mode 0"); }, 20s))
        << root.UiLog();
    EXPECT_EQ(dvtest::ReadFile(root / "ui.pid"), PidLine(next.pid()));
    // The relay connect daemon the killed one left is ended first.
    EXPECT_TRUE(Contains(root.UiLog().substr(before), "Killed old punch daemon"));
    next.Signal(SIGTERM);
    EXPECT_EQ(next.Wait(), 0);
}

// A stored server (nobody listens at its port: the daemon only tries it).
void StoreConnection(const dvtest::InstallRoot& root)
{
    // The callers create data/db beforehand. The function returns void because the ASSERT macros
    // leave it with a plain return.
    ASSERT_EQ(SystemDB::initialize((root / "data/db/sys.sqlite").c_str()), 0);
    ConnectionInfo info;
    info.server_ip = "127.0.0.1";
    info.server_port = 9;
    info.username = "alice";
    // Password and token share the ending NEVER-LOGGED, so one search of the log covers both.
    info.password = "pw-NEVER-LOGGED";
    info.session = "token-NEVER-LOGGED";
    info.computer_name = "desk";
    info.linked = 1;
    ASSERT_EQ(SystemDB::setConnectionEntry(info, ProxyInfo{}, TunnelInfo{}), 0);
    ASSERT_EQ(SystemDB::setLinkByConnection(info.conn_id, 1), 0);
    // Closes the database in the test's process before the program under test opens the same file.
    SystemDB::destroy();
}

TEST(DesktopClientProgram, WithAServerTheDaemonRunsAndIsStoppedInOrderAtSigterm)
{
    dvtest::InstallRoot root;
    std::filesystem::create_directories(root / "data/db");
    StoreConnection(root);
    dvtest::UiProcess ui(root);
    // Reaching link_connection shows that the daemon runs and was handed the stored server, so the
    // shutdown below has something to undo.
    ASSERT_TRUE(
        dvtest::WaitFor([&] { return Contains(root.DaemonLog(), "\"action\": \"link_connection\""); }, 30s))
        << root.UiLog() << root.DaemonLog();

    const std::string conf = dvtest::ReadFile(root / "data/config/client.conf");
    EXPECT_EQ(std::count(conf.begin(), conf.end(), '\n'), 11) << conf;
    // The daemon got the file's path as built and the port the file names.
    const std::string daemon_pid = dvtest::ReadFile(root / "daemon.pid");
    // The pid file's text is cut at the newline to form the /proc path. The kernel gives the
    // arguments there with a zero byte after each one.
    const std::string cmdline =
        dvtest::ReadFile("/proc/" + daemon_pid.substr(0, daemon_pid.find('\n')) + "/cmdline");
    // The searched text ui_port=" is 9 characters long, so this points at the first digit; the
    // port then runs to the next quote.
    const size_t port_at = conf.find("ui_port=\"") + 9;
    const std::string port = conf.substr(port_at, conf.find('"', port_at) - port_at);
    // The zero bytes are added as characters, since a string literal holding one would count as
    // empty. Comparing the whole line also rules out further arguments.
    EXPECT_EQ(cmdline, root.DaemonProgram() + '\0' + (root / "data/config/client.conf") + '\0' + port + '\0');
    EXPECT_TRUE(Contains(root.UiLog(), "starting punch daemon at '" + root.ConnectProgram() + "'"));

    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(70000), 0);
    EXPECT_EQ(ModeOf(root / "ui.pid"), "missing");
    const std::string daemon_log = root.DaemonLog();
    // Each search starts where the previous one matched, so the commands must appear in this order
    // and after the link. Once one is missing, the position is npos and the later ones fail too.
    size_t at = daemon_log.find("\"action\": \"link_connection\"");
    for (const char* action : {"pause", "remove_session", "unlink_connection", "stop"}) {
        at = daemon_log.find(std::string(">>> {\"action\": \"") + action + "\"", at);
        EXPECT_NE(at, std::string::npos) << action << "\n" << daemon_log;
    }
    const std::string ui_log = root.UiLog();
    EXPECT_FALSE(Contains(ui_log, "NEVER-LOGGED")) << ui_log;
}

using dvtest::OnScreen;

TEST(DesktopClientProgram, AFailedUpgradeEndsOrGoesOnAsTheUserChose)
{
    const OnScreen screen;
    if (!screen.ok())
        GTEST_SKIP() << "no Xvfb with openbox or no session bus here";
    // Exit ends the program with 255. Continue sets the broken database and the session folder
    // aside and goes on to the wizard; without a session folder that backup fails, and the program
    // ends with 255 after a second box.
    const struct {
        const char* button;
        bool with_session; // the backup can move both
        int status;        // kRunning: start-up went on
        const char* logged;
    } cases[] = {
        {"Exit", true, 255, "User click exit btn, terminate driftvale process."},
        {"Continue", true, DaemonChild::kRunning, "Show the wizard in mode 0"},
        {"Continue", false, 255, "Failed to backup broken data."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.with_session ? " with a session" : " without"));
        dvtest::InstallRoot root;
        std::filesystem::create_directories(root / "data/db");
        // Plain text instead of an SQLite file, so the upgrade fails and brings up the box.
        dvtest::WriteFile(root / "data/db/sys.sqlite", "not a database, not upgradable");
        if (c.with_session)
            std::filesystem::create_directories(root / "data/session/7");
        dvtest::UiProcess ui(root, {}, screen.env());
        std::string said;
        ASSERT_TRUE(screen.bus.Driver(
            "texts 'Driftvale Backup' 'Failed to update Driftvale database. Please set up your Driftvale and "
            "sync data again to resume the syncing service.' Continue Exit",
            &said))
            << said << root.UiLog() << ui.Stderr();
        ASSERT_TRUE(screen.bus.Driver(std::string("press 'Driftvale Backup' ") + c.button, &said)) << said;
        if (!c.with_session) {
            // The backup's failure has a box of its own.
            ASSERT_TRUE(
                screen.bus.Driver("texts 'Driftvale Backup' 'An error occurred (error code: -3). Please "
                                  "contact Quillmar Online Support for help.' OK",
                                  &said))
                << said << root.UiLog();
            ASSERT_TRUE(screen.bus.Driver("press 'Driftvale Backup' OK", &said)) << said;
        }
        ASSERT_TRUE(dvtest::WaitFor([&] { return Contains(root.UiLog(), c.logged); }, 20s)) << root.UiLog();
        EXPECT_TRUE(Contains(root.UiLog(), "###### Update Failed. ######"));
        // A start that went on is only looked at, with a limit of 0, and must report kRunning; the
        // other cases get time to end by themselves.
        EXPECT_EQ(ui.Wait(c.status == DaemonChild::kRunning ? 0 : 20000), c.status);
        if (c.status != DaemonChild::kRunning) {
            EXPECT_EQ(ModeOf(root / "ui.pid"), "missing");
            // Nothing of the user's data is lost on the way out.
            EXPECT_EQ(dvtest::ReadFile(root / "data/db/sys.sqlite"), "not a database, not upgradable");
        } else {
            EXPECT_EQ(dvtest::ReadFile(root / "data/db/sys.sqlite.broken"), "not a database, not upgradable");
            EXPECT_NE(ModeOf(root / "data/session.broken/7"), "missing");
        }
        // Only the case that went on still needs ending here.
        ui.Signal(SIGTERM);
        ui.Wait();
    }
}

// A person's first start: the wizard's welcome page, and closing it ends the
// program.
TEST(DesktopClientProgram, InAnEmptyRootTheWelcomePageShowsAndClosingItEndsTheProgram)
{
    const OnScreen screen;
    if (!screen.ok())
        GTEST_SKIP() << "no Xvfb with openbox or no session bus here";
    dvtest::InstallRoot::Options options;
    options.without_connect = true;
    dvtest::InstallRoot root(options);
    // The display's own DPI is whatever Xvfb makes of its size: the sizes
    // below are those at 96.
    std::vector<std::string> env = screen.env();
    // Goes into the program's environment after the screen's own variables; the exact window size
    // checked below depends on it.
    env.push_back("QT_FONT_DPI=96");
    dvtest::UiProcess ui(root, {}, env);
    std::string said;
    ASSERT_TRUE(
        screen.bus.Driver("texts 'Driftvale Backup' 'Backup and Sync' 'Keep your data safe and synced at "
                          "all times' 'Start Now'",
                          &said))
        << said << root.UiLog() << ui.Stderr();
    EXPECT_TRUE(screen.bus.Driver("lacks 'Driftvale Backup' Back Next", &said)) << said;
    // The anchors match the full title only, so another window whose title merely contains these
    // words is not taken.
    const std::string window = "xdotool search --onlyvisible --name '^Driftvale Backup$'";
    const std::string geometry = dvtest::CommandOutput(window + " getwindowgeometry 2>&1");
    EXPECT_TRUE(Contains(geometry, "Geometry: 620x420")) << geometry;
    // The key goes to whichever window has the focus, so --sync waits until the wizard is active
    // before Escape is sent.
    dvtest::CommandOutput(window + " windowactivate --sync key Escape 2>&1");
    EXPECT_EQ(ui.Wait(20000), 0) << root.UiLog();
}

TEST(DesktopClientProgram, AnUnreadableConnectionTableShowsTheDatabaseErrorAndEnds)
{
    const OnScreen screen;
    if (!screen.ok())
        GTEST_SKIP() << "no Xvfb with openbox or no session bus here";
    dvtest::InstallRoot root;
    std::filesystem::create_directories(root / "data/db");
    // The store is made in full first, and only then is one table replaced, so the rest of the
    // database stays valid and start-up gets as far as reading the connections.
    StoreConnection(root);
    // Upgradable, but its connections cannot be read.
    dvtest::ExecSql(root / "data/db/sys.sqlite",
                    "DROP TABLE connection_table; CREATE TABLE connection_table (unreadable TEXT);");
    dvtest::UiProcess ui(root, {}, screen.env());
    std::string said;
    ASSERT_TRUE(
        screen.bus.Driver("texts 'Driftvale Backup' 'Database error occurs, please try again.' OK", &said))
        << said << root.UiLog() << ui.Stderr();
    const dvtest::TempDir shots;
    const std::string shot = shots / "database-error.png";
    dvtest::CommandOutput("import -window root '" + shot + "' 2>&1");
    EXPECT_NE(ModeOf(shot), "missing");
    // The shot lies in a temporary folder that goes with the test; naming a folder in this
    // variable keeps a copy, replacing that of an earlier run.
    if (const char* keep = getenv("DV_KEEP_SHOTS"))
        std::filesystem::copy_file(shot, std::string(keep) + "/database-error.png",
                                   std::filesystem::copy_options::overwrite_existing);
    // A limit that passes with the process still running shows that the box blocks start-up; only
    // pressing OK leads to the exit with 255.
    EXPECT_EQ(ui.Wait(500), DaemonChild::kRunning) << "the box waits for the user";
    ASSERT_TRUE(screen.bus.Driver("press 'Driftvale Backup' OK", &said)) << said;
    EXPECT_EQ(ui.Wait(20000), 255);
    const std::string log = root.UiLog();
    EXPECT_TRUE(Contains(log, "Failed to get all connection entry")) << log;
    EXPECT_TRUE(Contains(log, "warning box: Database error occurs, please try again.")) << log;
    EXPECT_FALSE(Contains(log, "placeholder: ShowWarningBox")) << log;
    EXPECT_EQ(ModeOf(root / "ui.pid"), "missing");
}

} // namespace
