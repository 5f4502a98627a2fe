/*
 * Runs driftvale-ui and follows the daemon it starts through the daemon's log: the port and the
 * count of "resume" lines found there decide when a start is complete. Journey and Start both go
 * through Run, which notes the state of the log, launches driftvale-ui and stores the daemon's
 * port once a new task has been handed over. Command and Status need that port, so they reach the
 * daemon only after a successful start and until the next Stop or Kill. The root belongs to the
 * driver and outlives each start.
 */
#include "tests/support/desktop-client-driver.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "tests/support/desktop-screen.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

namespace dvtest {

namespace {

using namespace std::chrono_literals;

// The port of the daemon's latest start, or 0.
int LastLoggedPort(const std::string& log)
{
    // The log can hold several starts, so each match overwrites the one before: port 40001
    // followed by 40002 gives 40002.
    static const std::regex listening("daemon is listening on local port ([0-9]+)");
    int port = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), listening); it != std::sregex_iterator();
         ++it)
        port = std::stoi((*it)[1]);
    return port;
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The daemon's own line of a "resume" it serves.
const char kResumeLine[] = "): >>> {\"action\": \"resume\"";

} // namespace

DesktopClientDriver::DesktopClientDriver(std::vector<std::string> env) : m_env(std::move(env))
{
    // The package's images, as an install has them: the tray draws its icon
    // and the popup its pictures from there.
    std::error_code error;
    // With the error_code overload a failed link does not throw: it is reported as a test failure
    // and the driver is still built.
    std::filesystem::create_directory_symlink(DV_PACKAGE_IMAGES, m_root / "Driftvale.app/images", error);
    if (error)
        ADD_FAILURE() << "cannot link the images: " << error.message();
}

DesktopClientDriver::~DesktopClientDriver()
{
    if (Running())
        Stop();
}

int DesktopClientDriver::Link(int port, const std::string& user, const std::string& password,
                              const std::string& share, const std::string& sync_folder, std::string& pin,
                              std::string& error)
{
    TempDir tmp;
    // The password goes by file, so it does not show in the tool's argument list.
    WriteFile(tmp / "password", password + "\n");
    DaemonChild tool;
    const std::vector<std::string> args = {"link",
                                           "--root",
                                           m_root.root(),
                                           "--server-name",
                                           "127.0.0.1:" + std::to_string(port),
                                           "--user",
                                           user,
                                           "--password-file",
                                           tmp / "password",
                                           "--share",
                                           share,
                                           "--sync-folder",
                                           sync_folder,
                                           "--allow-untrust",
                                           "--accept-presented"};
    // The || skips Wait when the tool did not start; a non-zero result of either call gives an
    // error that carries both output streams.
    if (tool.Start(DV_TESTCLIENT_PATH, args, tmp / "stdout", tmp / "stderr") != 0 || tool.Wait(60000) != 0) {
        error = "driftvale-testclient link failed: " + ReadFile(tmp / "stdout") + ReadFile(tmp / "stderr");
        return -1;
    }
    Json::Value line;
    std::istringstream in(ReadFile(tmp / "stdout"));
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &line, &errors)) {
        error = "driftvale-testclient link printed no JSON line";
        return -1;
    }
    pin = line["ssl_signature"].asString();
    return 0;
}

int DesktopClientDriver::Journey(int port, const std::string& user, const std::string& password,
                                 const std::string& shots,
                                 const std::function<void(const std::string&)>& on_line, std::string& error)
{
    // Set before Run, which adds this desktop's env() to the settings of driftvale-ui. The member
    // stays, so a later Start shows on the same desktop.
    m_screen = std::make_unique<DesktopScreen>();
    if (!m_screen->ok()) {
        error = "no Xvfb with openbox and trayer, or no session bus, for the windows";
        return -1;
    }
    // The lambda is called inside Run while driftvale-ui is up, and `why` is Run's own error
    // string, to which Run appends the logs on failure.
    return Run(
        [&](std::string& why) {
            TempDir tmp;
            WriteFile(tmp / "password", password + "\n");
            std::string arguments = "--address 127.0.0.1:" + std::to_string(port) + " --user '" + user +
                                    "' --password-file '" + (tmp / "password") + "'";
            if (!shots.empty())
                arguments += " --shots '" + shots + "'";
            std::string said;
            if (m_screen->bus().Script(DV_JOURNEY_PATH, arguments, &said, on_line))
                return 0;
            why = "the first run's journey did not get through: " + said;
            return -1;
        },
        error);
}

int DesktopClientDriver::Start(std::string& error)
{
    return Run({}, error);
}

int DesktopClientDriver::Run(const std::function<int(std::string&)>& between, std::string& error)
{
    // Both values are read before driftvale-ui starts, as the log may hold lines of earlier starts
    // that must not count for this one.
    const size_t resumed = CountOf(ReadFile(DaemonLog()), kResumeLine);
    const int old_port = LastLoggedPort(ReadFile(DaemonLog()));
    std::vector<std::string> env = m_env;
    if (m_screen) {
        const std::vector<std::string> desktop = m_screen->env();
        env.insert(env.end(), desktop.begin(), desktop.end());
    }
    m_ui = std::make_unique<UiProcess>(m_root, std::vector<std::string>{}, env);
    // A failure here returns with m_ui still set, so that Stop, Kill or the destructor can end
    // driftvale-ui.
    if (between && between(error) != 0) {
        error += "\n" + m_root.UiLog() + m_ui->Stderr();
        return -1;
    }
    // Ready takes a port and one more "resume" than before the start. With port 40001 and one
    // resume logged earlier, a start that logs 40002 is not ready yet, as the count is still 1;
    // its own resume makes it 2 > 1 and ends the wait. With no earlier resume the port may equal
    // the old one, which covers a previous start that logged its port but was given no task.
    const bool ready = WaitFor(
        [&] {
            const std::string log = ReadFile(DaemonLog());
            const int port = LastLoggedPort(log);
            return port != 0 && (port != old_port || resumed == 0) && CountOf(log, kResumeLine) > resumed;
        },
        60s);
    if (!ready) {
        error = "driftvale-ui did not hand the task to the daemon: " + m_root.UiLog() + m_ui->Stderr();
        return -1;
    }
    m_daemon_port = LastLoggedPort(ReadFile(DaemonLog()));
    return 0;
}

// Gives -1 when there is no driftvale-ui to stop. Otherwise the port is cleared too, so that
// Command sends nothing to a daemon that was told to end.
int DesktopClientDriver::Stop()
{
    if (!m_ui)
        return -1;
    m_ui->Signal(SIGTERM);
    const int status = m_ui->Wait(90000);
    m_ui.reset();
    m_daemon_port = 0;
    return status;
}

void DesktopClientDriver::Kill()
{
    // Read before anything is killed. A pid of 0 must not reach kill, where it would signal the
    // test's own process group.
    const pid_t daemon = DaemonPid();
    if (daemon > 0)
        ::kill(daemon, SIGKILL);
    if (m_ui) {
        m_ui->Signal(SIGKILL);
        m_ui->Wait(30000);
        m_ui.reset();
    }
    // Signal 0 sends nothing and only tests whether the pid exists, so this waits up to 30 s for
    // the daemon to be gone; without a pid it ends at once.
    WaitFor([&] { return daemon <= 0 || ::kill(daemon, 0) != 0; }, 30s);
    m_daemon_port = 0;
}

bool DesktopClientDriver::Running()
{
    return m_ui && m_ui->Wait(0) == DaemonChild::kRunning;
}

pid_t DesktopClientDriver::DaemonPid() const
{
    // daemon.pid holds the number, possibly quoted: its digits.
    std::string digits;
    for (char c : ReadFile(m_root / "daemon.pid"))
        if (c >= '0' && c <= '9')
            digits += c;
    // Nine digits at most are taken, as 999999999 still fits a 32-bit pid_t. No digits, or ten and
    // more, give 0, which Kill takes as no daemon.
    return digits.empty() || digits.size() > 9 ? 0 : static_cast<pid_t>(std::atol(digits.c_str()));
}

int DesktopClientDriver::Status(PObject& reply)
{
    reply = PObject();
    return Command(ActionRequest("get_status"), reply) == CommandResult::kReplied ? 0 : -1;
}

CommandResult DesktopClientDriver::Command(const PObject& request, PObject& reply)
{
    return m_daemon_port > 0 ? SendCommand(m_daemon_port, request, reply) : CommandResult::kNotSent;
}

} // namespace dvtest
