/*
 * Runs an rsync daemon on a loopback port and the rsync client against it, on top of helpers for
 * ports, PATH lookup and child processes. Start has to succeed before Pull or Push, because the
 * URL they use carries the port it chose. Both transfers go through RunClient, which begins a new
 * client log for each run. LastBytesSent parses that log afterwards, so it describes the latest
 * run and has to be asked before the next one.
 */
#include "bench/support/rsync-daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

extern char** environ;

namespace dvtest {
namespace {

std::string WithSlash(const std::string& folder)
{
    // To rsync a slash at the end of a source means the folder's content; without it the folder
    // itself would be created inside the destination.
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

} // namespace

int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The port stays 0, which lets the kernel pick a free one at bind; getsockname then tells
    // which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

int ConnectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    ::close(fd);
    return -1;
}

bool LoopbackAccepts(int port)
{
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // An empty PATH element (end equal to start) is skipped. For "/usr/bin:/bin" the elements end
    // at 8 and 13, and start then becomes 14, past the size of 13, which ends the loop.
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& log_path)
{
    // The strings are all in place before their pointers are taken: growing text later could move
    // them and leave argv dangling.
    std::vector<std::string> text = {program};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : text)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input the program cannot sit waiting for the terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // The actions run in the order they were added, so standard output is already the log when
    // standard error is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself instead of setting errno, hence -r below.
    const int r = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0)
        return -r;
    int status = 0;
    // A signal handled by this process can interrupt the wait; the child is then still to be
    // reaped, so the wait is repeated.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -errno;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RsyncDaemon::RsyncDaemon(std::string folder) : m_folder(std::move(folder)) {}

RsyncDaemon::~RsyncDaemon()
{
    // Without a Start that got as far as making the child there is nothing to stop.
    if (!m_daemon)
        return;
    m_daemon->Signal(SIGTERM);
    m_daemon->Wait(5000);
    // A child still running is killed as the object goes.
}

std::string RsyncDaemon::Url() const
{
    return "rsync://127.0.0.1:" + std::to_string(m_port) + "/tree/";
}

int RsyncDaemon::Start(std::string& error)
{
    const std::string rsync = FindProgram("rsync");
    if (rsync.empty()) {
        error = "rsync is not installed (scripts/setup installs it)";
        return -1;
    }
    const std::string conf = m_dir / "rsyncd.conf";
    // A daemon started by root would serve as "nobody": it runs as the
    // benchmark's own user instead, like the client it is compared with.
    WriteFile(conf, "use chroot = no\nreverse lookup = no\n"
                    "uid = " +
                        std::to_string(::getuid()) + "\ngid = " + std::to_string(::getgid()) +
                        "\nlog file = " + (m_dir / "rsyncd.log") + "\n[tree]\n    path = " + m_folder +
                        "\n    read only = no\n");
    // FreeLoopbackPort gives its port up before rsync binds it, so another process can get in
    // between. Each attempt takes a new port and a new child object.
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = FreeLoopbackPort();
        if (m_port <= 0)
            break;
        m_daemon = std::make_unique<DaemonChild>();
        const int r = m_daemon->Start(rsync,
                                      {"--daemon", "--no-detach", "--config=" + conf, "--address=127.0.0.1",
                                       "--port=" + std::to_string(m_port)},
                                      m_dir / "daemon.stdout", m_dir / "daemon.stderr");
        if (r != 0) {
            error = std::string("cannot start rsync: ") + std::strerror(-r);
            return -1;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The wait ends when the port accepts, when the child exits or after 10 seconds. Only an
        // exit leads to another attempt; a child that runs on without accepting is reported as an
        // error.
        while (m_daemon->Running() && std::chrono::steady_clock::now() < until) {
            if (LoopbackAccepts(m_port))
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m_daemon->Running()) {
            error = "rsync --daemon does not accept connections";
            return -1;
        }
        // The port was taken meanwhile: another one.
    }
    error = "rsync --daemon did not start: " + ReadFile(m_dir / "daemon.stderr");
    return -1;
}

int RsyncDaemon::RunClient(std::vector<std::string> args, std::string& error) const
{
    // RunProgram appends to its log, so the previous run's log is removed first; otherwise its
    // output would be mixed into the error text and the statistics of this run.
    const std::string log = m_dir / "client.log";
    ::unlink(log.c_str());
    args.insert(args.begin(), "--stats");
    const int r = RunProgram("rsync", args, log);
    if (r == 0)
        return 0;
    error = "rsync exited with " + std::to_string(r) + ": " + ReadFile(log);
    return -1;
}

int64_t RsyncDaemon::LastBytesSent() const
{
    const std::string log = ReadFile(m_dir / "client.log");
    const std::string key = "Total bytes sent: ";
    // The last match is used, as the statistics come at the end of the client's output.
    const size_t at = log.rfind(key);
    if (at == std::string::npos)
        return -1;
    // "163,964": the digits without their separators.
    int64_t bytes = 0;
    // Each digit shifts the earlier ones by one place: in "163,964" the value goes 1, 16, 163,
    // stays at 163 for the comma, then becomes 1639.
    for (size_t i = at + key.size(); i < log.size() && (std::isdigit(log[i]) || log[i] == ','); ++i)
        if (log[i] != ',')
            bytes = bytes * 10 + (log[i] - '0');
    return bytes;
}

// rsync takes the source first and the destination last, so the URL comes before the folder here
// and after it in Push.
int RsyncDaemon::Pull(const std::string& destination, bool fsync, std::string& error) const
{
    std::vector<std::string> args = {"-a"};
    if (fsync)
        args.push_back("--fsync");
    args.push_back(Url());
    args.push_back(WithSlash(destination));
    return RunClient(args, error);
}

int RsyncDaemon::Push(const std::string& source, bool fsync, std::string& error) const
{
    std::vector<std::string> args = {"-a"};
    if (fsync)
        args.push_back("--fsync");
    args.push_back(WithSlash(source));
    args.push_back(Url());
    return RunClient(args, error);
}

} // namespace dvtest
