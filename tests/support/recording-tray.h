#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bus-recorder.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// A system tray on a session bus of the test's own (dbus-run-session), played
// by dv-tray-recorder (DV_TRAY_RECORDER_PATH): it records the icons that
// register, their balloons and tool tips, and clicks them as a person would.
// With host false the bus has the tray's watcher but no tray. Unlike
// PrivateSessionBus it leaves this process's environment alone: hand
// address() to the program under test as its DBUS_SESSION_BUS_ADDRESS.
class RecordingTray {
public:
    explicit RecordingTray(bool host = true)
        : m_recorder(Command(host), Path("address")), m_address(m_recorder.address())
    {
    }
    RecordingTray(const RecordingTray&) = delete;
    RecordingTray& operator=(const RecordingTray&) = delete;

    bool ok() const { return !m_address.empty(); }
    const std::string& address() const { return m_address; }

    // The lines recorded so far ("item", "balloon", "tooltip", "icon", each with
    // its fields after a tab), and a wait of up to limit_ms for one that
    // starts with prefix; empty when none came.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        const std::string text = ReadFile(Path("record"));
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(text.substr(at, nl - at));
        return lines;
    }
    std::string WaitFor(const std::string& prefix, int limit_ms = 10000) const
    {
        for (int waited = 0; waited <= limit_ms; waited += 20) {
            for (const std::string& line : Lines()) {
                if (line.compare(0, prefix.size(), prefix) == 0)
                    return line;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }

    // What a person does: click the icon, the balloon, or the icon's menu
    // entry of that label; and record the icon's tool tip and the size of
    // its largest image. True when the recorder could.
    bool Activate() const { return Act("Activate"); }
    bool ClickBalloon() const { return Act("ClickBalloon"); }
    bool Pick(const std::string& label) const { return Act("Pick", "string:" + label); }
    bool RecordToolTip() const { return Act("RecordToolTip"); }
    bool RecordIcon() const { return Act("RecordIcon"); }

private:
    std::string Path(const std::string& name) const { return m_dir / name; }
    std::vector<std::string> Command(bool host) const
    {
        std::vector<std::string> argv{DV_TRAY_RECORDER_PATH, Path("record"), Path("address")};
        if (!host)
            argv.push_back("--no-host");
        return argv;
    }
    bool Act(const std::string& method, const std::string& argument = "") const
    {
        const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + m_address +
                                    "' dbus-send --session --print-reply --dest=org.driftvale.TrayRecorder "
                                    "/Recorder org.driftvale.TrayRecorder." +
                                    method + (argument.empty() ? "" : " '" + argument + "'") + " 2>&1";
        FILE* out = popen(command.c_str(), "r");
        if (out == nullptr)
            return false;
        std::string reply;
        char buffer[256];
        while (fgets(buffer, sizeof(buffer), out) != nullptr)
            reply += buffer;
        return pclose(out) == 0 && reply.find("boolean false") == std::string::npos;
    }

    TempDir m_dir;
    BusRecorder m_recorder;
    std::string m_address;
};

} // namespace dvtest
