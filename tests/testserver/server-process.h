#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libquilcat/lib/io/unique-fd.h"
#include "tests/support/temp-dir.h"

extern char** environ;

namespace dvtest {

// The real driftvale-testserver binary run as a child: started with the
// given options (and extra environment entries), its port read from the
// line it prints, stopped with SIGTERM when the object goes away.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& options, const std::vector<std::string>& env = {})
    {
        // A client write to a connection the server cut must fail, not end
        // the test.
        signal(SIGPIPE, SIG_IGN);
        std::vector<std::string> args = {DV_TESTSERVER_PATH};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<std::string> envs = env;
        for (char** e = environ; *e != nullptr; ++e) {
            envs.push_back(*e);
        }
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << strerror(errno);
            return;
        }
        DriftvaleApplication::UniqueFd read_end(out[0]);
        DriftvaleApplication::UniqueFd write_end(out[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, StderrPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv = Pointers(args);
        std::vector<char*> envp = Pointers(envs);
        const int r = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (r != 0) {
            ADD_FAILURE() << "cannot start " << args[0] << ": " << strerror(r);
            m_pid = -1;
            return;
        }
        write_end.reset();
        m_port = ReadPort(read_end.get());
    }
    ~ServerProcess() { Stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // 0 until the port line arrived.
    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    // Sends SIGTERM (while it runs) and waits: the exit status, or -1 when
    // it did not exit normally.
    int Stop()
    {
        if (m_pid > 0 && m_status == kRunning) {
            kill(m_pid, SIGTERM);
        }
        return Wait();
    }
    // Waits for the child to end by itself.
    int Wait()
    {
        if (m_pid > 0 && m_status == kRunning) {
            int status = 0;
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return m_status;
    }
    std::string Stderr() const { return ReadFile(StderrPath()); }

private:
    static constexpr int kRunning = -2;
    // Starting includes making a certificate; allow for a loaded machine.
    static constexpr int kStartMs = 30000;

    static std::vector<char*> Pointers(std::vector<std::string>& strings)
    {
        std::vector<char*> out;
        for (std::string& s : strings) {
            out.push_back(s.data());
        }
        out.push_back(nullptr);
        return out;
    }

    std::string StderrPath() const { return m_dir / "stderr"; }

    // The port of the start line, or 0 when the child ended or stayed silent.
    static int ReadPort(int fd)
    {
        std::string line;
        char c = 0;
        while (line.size() < 200) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kStartMs) <= 0 || read(fd, &c, 1) != 1 || c == '\n') {
                break;
            }
            line += c;
        }
        const std::string prefix = "driftvale-testserver listening on ";
        const size_t colon = line.rfind(':');
        if (line.compare(0, prefix.size(), prefix) != 0 || colon == std::string::npos) {
            return 0;
        }
        return std::atoi(line.c_str() + colon + 1);
    }

    TempDir m_dir;
    pid_t m_pid = -1;
    int m_status = kRunning;
    int m_port = 0;
};

} // namespace dvtest
