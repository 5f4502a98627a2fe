#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A program (the daemon) run as a child, its standard output and error sent
// to files; killed when the object goes away while it still runs. Used by
// one thread.
class DaemonChild {
public:
    DaemonChild() = default;
    ~DaemonChild();
    DaemonChild(const DaemonChild&) = delete;
    DaemonChild& operator=(const DaemonChild&) = delete;

    // Runs program (looked up in PATH when it names no folder) with args
    // (without the program name) in this process's environment plus env
    // (NAME=value, which wins over a setting of the same name): 0, or
    // -errno when it cannot be started.
    // SIGPIPE is ignored from then on: a write to a daemon that went away
    // fails instead of ending the caller.
    int Start(const std::string& program, const std::vector<std::string>& args,
              const std::string& stdout_path, const std::string& stderr_path,
              const std::vector<std::string>& env = {});

    pid_t pid() const { return m_pid; }
    // Sends sig while the child runs.
    void Signal(int sig) const;
    // The exit status once the child has ended by itself within limit_ms;
    // -1 when it was ended by a signal, kRunning when it still runs (or was
    // never started: kNotStarted).
    int Wait(int limit_ms);
    bool Running() { return Wait(0) == kRunning; }

    static constexpr int kRunning = -2;
    static constexpr int kNotStarted = -3;

private:
    pid_t m_pid = -1;
    int m_status = kNotStarted;
};
