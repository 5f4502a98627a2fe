#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "testclient/daemon-child.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// A temporary install root of the desktop client: a home folder H holding
// R = H/.Driftvale with Driftvale.app/{bin,conf,log_template} (copies, not
// links, of driftvale-ui, driftvale-daemon and driftvale-connect, since
// each finds its root from its own file; the package's conf files; a level
// file). Programs run from R with HOME=H (Qt's paths, the upgrader's root)
// and QT_QPA_PLATFORM=offscreen; everything goes with the object.
class InstallRoot {
public:
    struct Options {
        // Leave driftvale-connect out of bin.
        bool without_connect = false;
        // The home folder below the temporary one (the root is its
        // ".Driftvale"): a longer one makes a deep root.
        std::string home = "home";
        // The level file, component=level lines.
        std::string levels = "ui_mgr_debug=7\ndaemon_mgr_debug=7\nmsg_mgr_debug=7\nproto_ui_debug=7\nipc="
                             "7\nclient_debug=7\ncert_debug=7\n";
    };

    InstallRoot();
    explicit InstallRoot(const Options& options);
    // Kills what still runs a program of the root (a daemon left by a
    // killed driftvale-ui, say) before the folder goes.
    ~InstallRoot();
    InstallRoot(const InstallRoot&) = delete;
    InstallRoot& operator=(const InstallRoot&) = delete;

    const std::string& home() const { return m_home; }
    const std::string& root() const { return m_root; }
    // root() + "/" + rel
    std::string operator/(const std::string& rel) const;
    std::string UiProgram() const { return *this / "Driftvale.app/bin/driftvale-ui"; }
    std::string DaemonProgram() const { return *this / "Driftvale.app/bin/driftvale-daemon"; }
    std::string ConnectProgram() const { return *this / "Driftvale.app/bin/driftvale-connect"; }

    // "log/ui.log" and "log/daemon.log" as they are now.
    std::string UiLog() const;
    std::string DaemonLog() const;

private:
    TempDir m_dir;
    std::string m_home;
    std::string m_root;
};

// driftvale-ui of an install root run as a child, output into files beside
// the root; killed when the object goes away while it still runs.
class UiProcess {
public:
    explicit UiProcess(const InstallRoot& root, const std::vector<std::string>& args = {},
                       const std::vector<std::string>& env = {});
    pid_t pid() const { return m_child.pid(); }
    void Signal(int sig) const { m_child.Signal(sig); }
    // The exit status once it ended by itself within limit_ms; -1 after a
    // signal, DaemonChild::kRunning while it runs.
    int Wait(int limit_ms = 20000) { return m_child.Wait(limit_ms); }
    std::string Stderr() const { return ReadFile(m_stderr); }

private:
    std::string m_stdout;
    std::string m_stderr;
    DaemonChild m_child;
};

} // namespace dvtest
