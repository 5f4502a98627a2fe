#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testclient/daemon-child.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// The real driftvale-daemon (DV_DAEMON_PATH) run as a child with the given
// arguments, usually a client.conf in a temporary folder whose paths all lie
// in that folder. Its standard output and error go to files; it is killed
// when the object goes away while it still runs.
class DaemonProcess {
public:
    explicit DaemonProcess(const std::vector<std::string>& args)
    {
        const int r = m_child.Start(DV_DAEMON_PATH, args, StdoutPath(), StderrPath());
        if (r != 0)
            ADD_FAILURE() << "cannot start " << DV_DAEMON_PATH << ": " << strerror(-r);
    }

    pid_t pid() const { return m_child.pid(); }
    void Signal(int sig) const { m_child.Signal(sig); }
    // The exit status once the daemon has ended by itself within limit_ms;
    // -1 when it was ended by a signal, kRunning when it still runs.
    int Wait(int limit_ms = 10000) { return m_child.Wait(limit_ms); }
    bool Running() { return m_child.Running(); }

    std::string Stdout() const { return ReadFile(StdoutPath()); }
    std::string Stderr() const { return ReadFile(StderrPath()); }

    static constexpr int kRunning = DaemonChild::kRunning;

private:
    std::string StdoutPath() const { return m_dir / "stdout"; }
    std::string StderrPath() const { return m_dir / "stderr"; }

    // Declared first: the files outlive the child, which goes first.
    TempDir m_dir;
    DaemonChild m_child;
};

} // namespace dvtest
