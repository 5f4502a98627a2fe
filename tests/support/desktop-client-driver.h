#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/pobject.h"
#include "testclient/daemon-command.h"
#include "tests/support/install-root.h"

namespace dvtest {

class DesktopScreen;

// driftvale-ui as the scenarios' desktop client: an install root of its
// own, the server linked once by the tooling ("driftvale-testclient link",
// as the set-up wizard would) or by a person's first run through the
// windows, then driftvale-ui run from the root, which starts the daemon and
// hands it the server and the task. The daemon's state is read by the
// driver's own "get_status" at the port the daemon logs. Used by one
// thread.
class DesktopClientDriver {
public:
    // env: extra NAME=value settings driftvale-ui runs with.
    explicit DesktopClientDriver(std::vector<std::string> env = {});
    ~DesktopClientDriver();

    // The first time only: the tooling links the server at 127.0.0.1:port
    // as user with password, the share and the sync folder, accepting the
    // certificate presented and giving its signature in pin. 0, or -1 with
    // the reason in error.
    int Link(int port, const std::string& user, const std::string& password, const std::string& share,
             const std::string& sync_folder, std::string& pin, std::string& error);
    // The first time only, instead of Link: driftvale-ui starts on a desktop
    // of the driver's own (DesktopScreen) in the empty root, and the first
    // run's journey (first-run-journey.py) links the server at
    // 127.0.0.1:port as user through the windows, by quick setup: the share
    // "home" with ~/Driftvale. Each line the journey prints goes to on_line;
    // with shots, a screenshot of each step goes there. Returns once the
    // daemon has been given the task: 0, or -1 with the reason in error.
    int Journey(int port, const std::string& user, const std::string& password, const std::string& shots,
                const std::function<void(const std::string&)>& on_line, std::string& error);
    // Starts driftvale-ui (on the journey's desktop, once there is one) and
    // waits until the daemon has been given the task ("resume"): 0, or -1
    // with the reason in error.
    int Start(std::string& error);
    // SIGTERM to driftvale-ui, which stops the daemon: its exit status.
    int Stop();
    // SIGKILL to the daemon, as a crash, and to driftvale-ui.
    void Kill();
    bool Running();
    pid_t DaemonPid() const;

    int Status(PObject& reply);
    CommandResult Command(const PObject& request, PObject& reply);

    const InstallRoot& root() const { return m_root; }
    // The journey's desktop, or null.
    const DesktopScreen* screen() const { return m_screen.get(); }
    std::string DaemonLog() const { return m_root / "log/daemon.log"; }

private:
    // Runs driftvale-ui, then waits for the daemon's "resume" that follows
    // the start, after `between` when given.
    int Run(const std::function<int(std::string&)>& between, std::string& error);

    InstallRoot m_root;
    std::unique_ptr<DesktopScreen> m_screen;
    std::vector<std::string> m_env;
    std::unique_ptr<UiProcess> m_ui;
    int m_daemon_port = 0;
};

} // namespace dvtest
