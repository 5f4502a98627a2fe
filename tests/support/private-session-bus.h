#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"

namespace dvtest {

// A session bus of the test's own (dbus-run-session) on which the file
// manager is played by dv-nautilus-recorder (DV_NAUTILUS_RECORDER_PATH),
// which records every CopyURIs call. The constructor points this process's
// DBUS_SESSION_BUS_ADDRESS at it, so make it before anything uses the
// session bus.
class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            execlp("dbus-run-session", "dbus-run-session", "--", DV_NAUTILUS_RECORDER_PATH,
                   (m_dir / "calls").c_str(), (m_dir / "address").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(m_pid, m_pid);
        for (int waited = 0; waited < 10000 && ReadFile(m_dir / "address").empty(); waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string address = ReadFile(m_dir / "address");
        EXPECT_FALSE(address.empty()) << "the private bus did not come up";
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~PrivateSessionBus()
    {
        if (m_pid > 0) {
            kill(-m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // The calls recorded so far, one "DESTINATION<TAB>SOURCE..." line each.
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls;
        const std::string text = ReadFile(m_dir / "calls");
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            calls.push_back(text.substr(at, nl - at));
        return calls;
    }
    // Waits up to limit_ms for at least n calls.
    std::vector<std::string> WaitForCalls(size_t n, int limit_ms = 5000) const
    {
        for (int waited = 0; waited < limit_ms && Calls().size() < n; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Calls();
    }

private:
    TempDir m_dir;
    pid_t m_pid = -1;
};

} // namespace dvtest
