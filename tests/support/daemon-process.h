#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"

extern char** environ;

namespace dvtest {

// The real driftvale-daemon (DV_DAEMON_PATH) run as a child with the given
// arguments, usually a client.conf in a temporary folder whose paths all lie
// in that folder. Its standard output and error go to files; it is killed
// when the object goes away while it still runs.
class DaemonProcess {
public:
    explicit DaemonProcess(const std::vector<std::string>& args)
    {
        // A write to a daemon that went away must fail, not end the test.
        signal(SIGPIPE, SIG_IGN);
        std::vector<std::string> argv_text = {DV_DAEMON_PATH};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, StdoutPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, StderrPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (std::string& s : argv_text)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const int r = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (r != 0) {
            ADD_FAILURE() << "cannot start " << argv_text[0] << ": " << strerror(r);
            m_pid = -1;
        }
    }
    ~DaemonProcess()
    {
        if (Running()) {
            kill(m_pid, SIGKILL);
            Wait(10000);
        }
    }
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    pid_t pid() const { return m_pid; }
    void Signal(int sig) const
    {
        if (m_pid > 0 && m_status == kRunning)
            kill(m_pid, sig);
    }
    // The exit status once the daemon has ended by itself within limit_ms;
    // -1 when it was ended by a signal, kRunning when it still runs.
    int Wait(int limit_ms = 10000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (m_pid > 0 && m_status == kRunning) {
            int status = 0;
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (r < 0 && errno != EINTR)
                break;
            if (std::chrono::steady_clock::now() >= until)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_status;
    }
    bool Running() { return Wait(0) == kRunning; }

    std::string Stdout() const { return ReadFile(StdoutPath()); }
    std::string Stderr() const { return ReadFile(StderrPath()); }

    static constexpr int kRunning = -2;

private:
    std::string StdoutPath() const { return m_dir / "stdout"; }
    std::string StderrPath() const { return m_dir / "stderr"; }

    TempDir m_dir;
    pid_t m_pid = -1;
    int m_status = kRunning;
};

} // namespace dvtest
