#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/die-with-parent.h"
#include "tests/support/wait-for.h"

namespace dvtest {

// An Xvfb display of its own with openbox managing it, DISPLAY pointing at
// it, for the life of the object. ok() is false when either cannot start.
class XDisplay {
public:
    XDisplay()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const pid_t self = getpid();
        m_xvfb = fork();
        if (m_xvfb == 0) {
            DieWithParent(self);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                   "1280x800x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char number[32] = {};
        size_t got = 0;
        while (got < sizeof(number) - 1) {
            const ssize_t n = read(fds[0], number + got, 1);
            if (n <= 0 || number[got] == '\n')
                break;
            got += static_cast<size_t>(n);
        }
        close(fds[0]);
        number[got] = '\0';
        if (got == 0)
            return;
        const char* old = getenv("DISPLAY");
        m_old_display = old ? old : "";
        m_had_display = old != nullptr;
        setenv("DISPLAY", (std::string(":") + number).c_str(), 1);
        m_openbox = fork();
        if (m_openbox == 0) {
            DieWithParent(self);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        // openbox owns the display once it has set its supporting window: a
        // deadline, not a count of looks, as each look is a shell and an
        // xprop that a loaded machine can take a good part of a second for;
        // a look the server leaves unanswered is given up and taken again.
        m_ok = WaitFor(
            [] {
                return system("timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window "
                              "id'") == 0;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(50));
    }
    ~XDisplay()
    {
        for (const pid_t pid : {m_openbox, m_xvfb}) {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
        if (m_had_display)
            setenv("DISPLAY", m_old_display.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool ok() const { return m_ok; }

private:
    pid_t m_xvfb = -1;
    pid_t m_openbox = -1;
    bool m_ok = false;
    bool m_had_display = false;
    std::string m_old_display;
};

} // namespace dvtest
