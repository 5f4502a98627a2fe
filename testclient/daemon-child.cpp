/*
 * Runs one child process and keeps track of its end. m_status carries the state between the
 * methods: Start moves it from kNotStarted to kRunning, and Wait replaces that with the exit
 * status or -1. Running is a Wait of 0 ms, so merely asking may collect the child. A failed Start
 * leaves kNotStarted and may be repeated; after a successful one the object takes no second child.
 */
#include "testclient/daemon-child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

DaemonChild::~DaemonChild()
{
    if (Running()) {
        kill(m_pid, SIGKILL);
        // Collects the killed child, which would otherwise stay behind as a zombie.
        Wait(10000);
    }
}

int DaemonChild::Start(const std::string& program, const std::vector<std::string>& args,
                       const std::string& stdout_path, const std::string& stderr_path,
                       const std::vector<std::string>& env)
{
    if (m_status != kNotStarted)
        return -EBUSY;
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of argv_text, which must not change or go away before the
    // spawn.
    for (std::string& s : argv_text)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env_text = env;
    for (char** e = environ; *e; ++e) {
        const std::string setting = *e;
        // The "=" stays in the name, so that "HOME=/tmp" in env replaces HOME but not HOMEDIR.
        const std::string name = setting.substr(0, setting.find('=') + 1);
        bool replaced = false;
        for (const std::string& own : env)
            replaced = replaced || own.compare(0, name.size(), name) == 0;
        if (!replaced)
            env_text.push_back(setting);
    }
    std::vector<char*> envp;
    for (std::string& s : env_text)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    const int r = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself and leaves m_pid unspecified on failure, hence
    // the reset.
    if (r != 0) {
        m_pid = -1;
        return -r;
    }
    m_status = kRunning;
    return 0;
}

void DaemonChild::Signal(int sig) const
{
    // Once the child is collected, its number may belong to another process, so nothing is sent
    // then.
    if (m_pid > 0 && m_status == kRunning)
        kill(m_pid, sig);
}

int DaemonChild::Wait(int limit_ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (m_pid > 0 && m_status == kRunning) {
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            // An exit status lies between 0 and 255 and so never collides with the negative
            // markers.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (r < 0 && errno != EINTR)
            break;
        // Tested after waitpid, so that a limit of 0 still looks once.
        if (std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return m_status;
}
