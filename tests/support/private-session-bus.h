#pragma once

#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bus-recorder.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// A session bus of the test's own (dbus-run-session) on which the file
// manager is played by dv-nautilus-recorder (DV_NAUTILUS_RECORDER_PATH),
// which records every CopyURIs call and, with notifications, plays the
// desktop's notification service and records every Notify. The constructor
// points this process's DBUS_SESSION_BUS_ADDRESS at it, so make it before
// anything uses the session bus.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(bool notifications = false)
        : m_recorder(Command(notifications), m_dir / "address"), m_address(m_recorder.address())
    {
        EXPECT_FALSE(m_address.empty()) << "the private bus did not come up";
        setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // The calls recorded so far, one "DESTINATION<TAB>SOURCE..." line each.
    const std::string& address() const { return m_address; }
    std::vector<std::string> Calls() const { return Lines("calls"); }
    // Waits up to limit_ms for at least n calls.
    std::vector<std::string> WaitForCalls(size_t n, int limit_ms = 5000) const
    {
        return WaitForLines("calls", n, limit_ms);
    }
    // The notifications recorded so far, one "APP<TAB>ICON<TAB>SUMMARY<TAB>
    // BODY<TAB>TIMEOUT" line each, and a wait for at least n of them.
    std::vector<std::string> Notifications() const { return Lines("notifications"); }
    std::vector<std::string> WaitForNotifications(size_t n, int limit_ms = 5000) const
    {
        return WaitForLines("notifications", n, limit_ms);
    }

private:
    std::vector<std::string> Command(bool notifications) const
    {
        std::vector<std::string> argv{DV_NAUTILUS_RECORDER_PATH, m_dir / "calls", m_dir / "address"};
        if (notifications)
            argv.push_back(m_dir / "notifications");
        return argv;
    }
    std::vector<std::string> Lines(const std::string& name) const
    {
        std::vector<std::string> lines;
        const std::string text = ReadFile(m_dir / name);
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(text.substr(at, nl - at));
        return lines;
    }
    std::vector<std::string> WaitForLines(const std::string& name, size_t n, int limit_ms) const
    {
        for (int waited = 0; waited < limit_ms && Lines(name).size() < n; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Lines(name);
    }

    TempDir m_dir;
    BusRecorder m_recorder;
    std::string m_address;
};

} // namespace dvtest
