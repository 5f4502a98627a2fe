#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/support/die-with-parent.h"
#include "tests/support/private-display.h"

namespace dvtest {

// trayer on the current DISPLAY, which owns the tray selection Qt looks
// for, for the life of the object; ok() is false when it is not installed
// (Debian's package "trayer").
class Trayer {
public:
    Trayer()
    {
        if (access("/usr/bin/trayer", X_OK) != 0)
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
    ~Trayer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Trayer(const Trayer&) = delete;
    Trayer& operator=(const Trayer&) = delete;

    bool ok() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// A system tray on an X server of the test's own: Xvfb with trayer. Skips
// when trayer is not installed; ok() is false when the display did not
// come up.
class PrivateTray {
public:
    bool ok() const { return m_trayer && m_trayer->ok(); }

private:
    PrivateDisplay m_display;
    std::unique_ptr<Trayer> m_trayer = m_display.ok() ? std::make_unique<Trayer>() : nullptr;
};

} // namespace dvtest
