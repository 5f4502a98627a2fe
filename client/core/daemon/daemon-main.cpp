#include "client/core/daemon/daemon-main.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/core/daemon-services/settings.h"
#include "client/core/daemon-services/ui-ipc.h"
#include "client/core/daemon/internal/command-loop.h"
#include "client/core/daemon/internal/daemon-internal.h"
#include "client/core/daemon/internal/daemon-port-announcement.h"
#include "client/core/daemon/internal/driftvale-app.h"
#include "lib/ipc/ipc-listener.h"
#include "lib/localfs/faulty-local-fs.h"
#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-fault-vfs.h"

namespace {

constexpr int kRotateCount = 50;

volatile sig_atomic_t running = 1;
// The same news as the abort flag of the request being read, so that a
// signal does not wait for a slow peer's deadline.
int stop_requested = 0;

void signal_handler(int)
{
    running = 0;
    __atomic_store_n(&stop_requested, 1, __ATOMIC_RELAXED);
}

// One malloc arena for all threads instead of one for each, up to eight a
// core: what one thread frees is then used again by the next instead of
// staying resident in an arena of its own, megabytes after a large
// download. The daemon's threads mostly wait on the network and the disk,
// so they seldom meet in it: a burst of small files takes as long as with
// an arena each. The environment's own setting wins.
void LimitMallocArenas()
{
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr)
        mallopt(M_ARENA_MAX, 1);
}

// The faults of the local disk a test asks for (DV_TEST_LOCAL_FAULTS: the
// rules of FaultyLocalFs), for the whole run; never set outside the tests.
// False when the rules cannot be read, so that a test never runs without
// the faults it meant.
bool InstallLocalFaults()
{
    const char* rules = std::getenv("DV_TEST_LOCAL_FAULTS");
    if (rules == nullptr || *rules == '\0')
        return true;
    // Once a process: the application may run more than once in one.
    static const bool installed = [rules] {
        static FaultyLocalFs faults;
        std::string error;
        if (!faults.AddRules(rules, error)) {
            LOG_ERROR(kComponent, "DV_TEST_LOCAL_FAULTS: %s", error.c_str());
            return false;
        }
        faults.SetReport([](const char* op, const std::string& path, const char* fault) {
            LOG_WARNING(kComponent, "Local fault injected: %s '%s': %s", op, path.c_str(), fault);
        });
        LocalFs::SetProcess(faults);
        InstallSqliteFaults(faults);
        LOG_WARNING(kComponent, "Injecting the test's local faults: %s", rules);
        return true;
    }();
    return installed;
}

// Without SA_RESTART, so that the accept loop's wait ends at once.
void InstallSignals()
{
    struct sigaction stop {};
    stop.sa_handler = signal_handler;
    sigemptyset(&stop.sa_mask);
    for (const int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        sigaction(s, &stop, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // A write to a closed socket then fails instead of ending the process.
    sigaction(SIGPIPE, &ignore, nullptr);
}

void usage()
{
    static const char* const kLines[] = {
        "* Controling application: ",
        "    Control <action>",
        "",
        "* Controling session: ",
        "    ControlSession <action> <session_id> ",
        "",
        "* Supported actions: ",
        "    stop",
        "    link",
        "    unlink",
        "    pause",
        "    resume",
        "    reload_setting",
        "    reload_session",
        "    add_session",
        "    remove_session",
        "",
    };
    for (const char* line : kLines)
        std::printf("%s\n", line);
    std::fflush(stdout);
}

int StartLogging(const Settings& settings)
{
    if (settings.isForeground())
        return Logger::Initialize(Logger::STDOUT_LOGGER, ustring(), settings.getLogLevelFilePath(),
                                  kRotateCount);
    if (Logger::Initialize(Logger::FILE_LOGGER, settings.getLogFilePath(), settings.getLogLevelFilePath(),
                           kRotateCount) != 0)
        return -1;
    LOG_NOTE(kComponent, "daemon is now running in the background");
    return 0;
}

// true when this process wrote the file, and so may remove it at the end.
bool WritePidFile(const ustring& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        LOG_ERROR(kComponent, "failed to create pid file at '%s'", path.c_str());
        return false;
    }
    const std::string text = std::to_string(getpid()) + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The mode does not depend on the umask: readers of other users find
    // the daemon through it.
    fchmod(fd, 0644);
    close(fd);
    if (!written)
        LOG_ERROR(kComponent, "failed to create pid file at '%s'", path.c_str());
    return true;
}

// Opens the command listener and, over TCP, tells the desktop client its
// port; false when the daemon cannot serve.
bool OpenCommandListener(const Settings& settings, IPCListener& listener)
{
    const ustring socket_path = settings.getSocketPath();
    if (!socket_path.empty()) {
        if (listener.prepare(socket_path.str()) != 0) {
            LOG_ERROR(kComponent, "failed to listen on port domain socket '%s'", socket_path.c_str());
            return false;
        }
        LOG_NOTE(kComponent, "daemon is listening on socket %s", socket_path.c_str());
        return true;
    }
    const int ui_port = settings.getUIPort();
    const int port = listener.prepare(ui_port + 1);
    if (port < 0) {
        LOG_ERROR(kComponent, "failed to listen on port local_port.");
        return false;
    }
    LOG_INFO(kComponent, "daemon is listening on local port %d", port);
    if (AnnounceDaemonPort(ui_port, port) != 0) {
        LOG_ERROR(kComponent, "failed to send daemon port back to ui");
        return false;
    }
    return true;
}

} // namespace

int DaemonMain(int argc, char* argv[])
{
    if (argc > 3)
        return -1;
    LimitMallocArenas();
    Settings& settings = Settings::getInstance();
    if (argc > 1)
        settings.loadConfigSettings(argv[1]);
    if (StartLogging(settings) != 0) {
        std::fprintf(stderr, "Driftvale: client is not enabled %s %s\n", settings.getLogFilePath().c_str(),
                     settings.getLogLevelFilePath().c_str());
        return -1;
    }
    for (const std::string& warning : settings.loadWarnings())
        LOG_WARNING(kComponent, "%s", warning.c_str());
    if (!InstallLocalFaults())
        return -1;
    running = 1;
    __atomic_store_n(&stop_requested, 0, __ATOMIC_RELAXED);
    InstallSignals();
    const ustring pid_file = settings.getPidFilePath();
    const bool own_pid_file = !pid_file.empty() && WritePidFile(pid_file);
    usage();

    DriftvaleApp app;
    // Without its command thread the daemon could answer nothing; it goes
    // straight to the shutdown.
    if (app.run() == 0) {
        IPCListener listener;
        const int ui_port = settings.getUIPort();
        if (!Settings::IsValidUIPort(ui_port)) {
            LOG_ERROR(kComponent, "ui_port %d is outside %d-%d: no command listener is opened", ui_port,
                      Settings::kMinUIPort, Settings::kMaxUIPort);
        } else if (OpenCommandListener(settings, listener)) {
            ServeCommands(listener, app, running, &stop_requested);
        }
        listener.close();
    }
    app.kill();
    // The last notices still get their chance; an absent desktop client
    // costs at most this long.
    UI_IPC::Flush(std::chrono::seconds(2));
    if (own_pid_file)
        unlink(pid_file.c_str());
    return 0;
}
