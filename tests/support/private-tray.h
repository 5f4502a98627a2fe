#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/command-output.h"
#include "tests/support/die-with-parent.h"
#include "tests/support/wait-for.h"
#include "tests/support/x-display.h"

namespace dvtest {

// A system tray on an X server of the test's own: Xvfb managed by openbox,
// with trayer, which owns the tray selection Qt looks for, along the bottom
// edge. ok() is false when the display did not come up or trayer is not
// installed (Debian's package "trayer").
class PrivateTray {
public:
    PrivateTray()
    {
        if (!m_display.ok() || access("/usr/bin/trayer", X_OK) != 0)
            return;
        // trayer maps its panel once it has taken the selection; one that
        // ended before it did is started again. Now and then a trayer that
        // started while the window manager was still settling keeps its
        // panel unmapped for half a minute: one not seen within a few
        // seconds is replaced, and the next one shows at once.
        m_ok = WaitFor(
            [this] {
                int status = 0;
                if (m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid)
                    m_pid = -1;
                if (m_pid > 0 && std::chrono::steady_clock::now() - m_launched > kPanelDeadline)
                    Stop();
                if (m_pid < 0)
                    Launch();
                return !CommandOutput("xdotool search --onlyvisible --class trayer").empty();
            },
            std::chrono::seconds(30), std::chrono::milliseconds(100));
    }
    ~PrivateTray() { Stop(); }
    PrivateTray(const PrivateTray&) = delete;
    PrivateTray& operator=(const PrivateTray&) = delete;

    bool ok() const { return m_ok; }
    // Whether the display with its window manager came up, trayer or not.
    bool displayOk() const { return m_display.ok(); }

private:
    static constexpr std::chrono::seconds kPanelDeadline{3};

    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    void Launch()
    {
        m_launched = std::chrono::steady_clock::now();
        const pid_t self = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            DieWithParent(self);
            execl("/usr/bin/trayer", "trayer", static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    XDisplay m_display;
    pid_t m_pid = -1;
    std::chrono::steady_clock::time_point m_launched;
    bool m_ok = false;
};

} // namespace dvtest
