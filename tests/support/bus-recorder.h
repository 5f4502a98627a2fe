#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp-dir.h"

namespace dvtest {

// A recorder program on a session bus of its own: argv run under
// dbus-run-session in a process group of its own, which the recorder tells
// its bus address by writing it whole to address_file (publish-bus-address.h).
// Waits up to 10 s for it; address() is empty when none came. Ends the
// group when it goes.
class BusRecorder {
public:
    BusRecorder(const std::vector<std::string>& argv, const std::string& address_file)
    {
        std::vector<const char*> args{"dbus-run-session", "--"};
        for (const std::string& arg : argv)
            args.push_back(arg.c_str());
        args.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            setpgid(0, 0);
            execvp(args[0], const_cast<char* const*>(args.data()));
            _exit(127);
        }
        setpgid(m_pid, m_pid);
        for (int waited = 0; waited < 10000 && ReadFile(address_file).empty(); waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_address = ReadFile(address_file);
    }
    ~BusRecorder()
    {
        if (m_pid > 0) {
            kill(-m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    BusRecorder(const BusRecorder&) = delete;
    BusRecorder& operator=(const BusRecorder&) = delete;

    const std::string& address() const { return m_address; }

private:
    pid_t m_pid = -1;
    std::string m_address;
};

} // namespace dvtest
