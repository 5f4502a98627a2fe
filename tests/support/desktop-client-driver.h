#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/pobject.h"
#include "testclient/daemon-command.h"
#include "tests/support/install-root.h"

namespace dvtest {

// driftvale-ui as the scenarios' desktop client: an install root of its
// own, the server linked once by the tooling ("driftvale-testclient link",
// as the set-up wizard would), then driftvale-ui run from the root, which
// starts the daemon and hands it the server and the task. The daemon's
// state is read by the driver's own "get_status" at the port the daemon
// logs. Used by one thread.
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
    // Starts driftvale-ui and waits until the daemon has been given the task
    // ("resume"): 0, or -1 with the reason in error.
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
    std::string DaemonLog() const { return m_root / "log/daemon.log"; }

private:
    InstallRoot m_root;
    std::vector<std::string> m_env;
    std::unique_ptr<UiProcess> m_ui;
    int m_daemon_port = 0;
};

} // namespace dvtest
