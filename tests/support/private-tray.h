#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/die-with-parent.h"
#include "tests/support/private-display.h"

namespace dvtest {

// A system tray on an X server of the test's own: Xvfb with trayer, which
// owns the tray selection Qt looks for. Skips when trayer is not installed
// (Debian's package "trayer"); ok() is false when the display did not come up.
class PrivateTray {
public:
    PrivateTray()
    {
        if (!m_display.ok() || access("/usr/bin/trayer", X_OK) != 0)
            return;
        const pid_t self = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            DieWithParent(self);
            execl("/usr/bin/trayer", "trayer", static_cast<char*>(nullptr));
            _exit(127);
        }
        // trayer takes the selection within a moment of starting.
        usleep(500 * 1000);
    }
    ~PrivateTray()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    PrivateTray(const PrivateTray&) = delete;
    PrivateTray& operator=(const PrivateTray&) = delete;

    bool ok() const { return m_pid > 0; }

private:
    PrivateDisplay m_display;
    pid_t m_pid = -1;
};

} // namespace dvtest
