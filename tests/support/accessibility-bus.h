#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/bus-recorder.h"
#include "tests/support/command-output.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// The accessibility bus of a session bus of the test's own (or of another
// recorder's), with which Qt programs started with env() register, and
// Driver() finds and presses their controls by text (atspi-driver.py, at
// DV_ATSPI_DRIVER_PATH). The programs need a window manager on their
// display as well: without one a Qt 5 program is never listed.
class AccessibilityBus {
public:
    // On a session bus of its own.
    AccessibilityBus()
        : m_bus(std::make_unique<BusRecorder>(
              std::vector<std::string>{"sh", "-c",
                                       ActivationEnvironment() +
                                           " && echo \"$DBUS_SESSION_BUS_ADDRESS\" > '" + (m_dir / "a.tmp") +
                                           "' && mv '" + (m_dir / "a.tmp") + "' '" + (m_dir / "address") +
                                           "' && exec sleep 100000"},
              m_dir / "address"))
    {
        Start(m_bus->address());
    }
    // On the session bus at address, another recorder's (a tray host's, say),
    // whose programs then register with the accessibility bus it starts.
    explicit AccessibilityBus(const std::string& address)
    {
        if (!address.empty() && CommandOutput("env DBUS_SESSION_BUS_ADDRESS='" + address + "' " +
                                              ActivationEnvironment() + " 2>&1 && echo activation-set")
                                        .find("activation-set") != std::string::npos)
            Start(address);
    }

    bool ok() const { return !m_address.empty(); }
    // What a program needs to be seen on this bus.
    std::vector<std::string> env() const
    {
        return {"DBUS_SESSION_BUS_ADDRESS=" + m_address, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
                "QT_ACCESSIBILITY=1"};
    }
    // Runs the driver with these arguments (quoted by the caller): true when
    // it did what it was asked within its 20 s; its complaint in `output`.
    bool Driver(const std::string& arguments, std::string* output = nullptr) const
    {
        return Script(DV_ATSPI_DRIVER_PATH, arguments, output);
    }
    // The driver's verb on the window titled title, with each of args one
    // word as it is.
    bool Driver(const std::string& verb, const std::string& title, const std::vector<std::string>& args,
                std::string* output = nullptr) const
    {
        std::string arguments = verb + " " + ShellWord(title);
        for (const std::string& arg : args)
            arguments += " " + ShellWord(arg);
        return Driver(arguments, output);
    }
    // text as one word of the shell.
    static std::string ShellWord(const std::string& text)
    {
        std::string out = "'";
        for (const char c : text)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    // Runs another script of the driver's kind on this bus the same way:
    // true when it ended with 0; what it printed in `output`.
    // Each line it prints goes to on_line as it comes, when given.
    bool Script(const std::string& script, const std::string& arguments, std::string* output = nullptr,
                const std::function<void(const std::string&)>& on_line = {}) const
    {
        const std::string command = "env HOME='" + m_dir.path() + "' XDG_RUNTIME_DIR='" + m_dir.path() +
                                    "' DBUS_SESSION_BUS_ADDRESS='" + m_address + "' /usr/bin/python3 '" +
                                    script + "' " + arguments + " 2>&1 && echo driver-done";
        std::string said;
        const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        std::string line;
        for (int c; pipe && (c = fgetc(pipe.get())) != EOF;) {
            said += static_cast<char>(c);
            if (c != '\n') {
                line += static_cast<char>(c);
                continue;
            }
            if (on_line)
                on_line(line);
            line.clear();
        }
        if (output)
            *output = said;
        return said.find("driver-done") != std::string::npos;
    }

private:
    // The accessibility bus that the session starts on demand puts its
    // socket under HOME, by display number: a home of its own keeps it from
    // meeting another test's.
    std::string ActivationEnvironment() const
    {
        return "dbus-update-activation-environment HOME='" + m_dir.path() + "' XDG_RUNTIME_DIR='" +
               m_dir.path() + "'";
    }
    void Start(std::string address)
    {
        while (!address.empty() && address.back() == '\n')
            address.pop_back();
        m_address = address;
        // The accessibility bus and its registry run before any program
        // that is to be seen on them starts; should they not, the driver's
        // later looks say so.
        if (!m_address.empty())
            Driver("ready");
    }

    TempDir m_dir;
    std::unique_ptr<BusRecorder> m_bus;
    std::string m_address;
};

} // namespace dvtest
