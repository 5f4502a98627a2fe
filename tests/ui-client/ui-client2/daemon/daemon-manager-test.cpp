/*
 * Starts daemon programs from a temporary install root through DaemonManager and checks how it
 * notices a crash and how it ends a daemon that will not stop. The slots are called directly on
 * the test's thread, and no event loop runs, so a test that needs Qt events handled has to pump
 * them itself. The install root is process-wide: it is set before the data folders are prepared
 * and cleared at the end of each test.
 */
#include <signal.h>

#include <chrono>
#include <memory>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "tests/support/install-root.h"
#include "tests/support/log-capture.h"
#include "tests/support/qt-application.h"
#include "tests/support/wait-for.h"
#include "ui-client/ui-client2/daemon/daemon-manager.h"
#include "ui-client/ui-client2/daemon/message-handler.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/startup/client-startup.h"

namespace {

using namespace std::chrono_literals;

// The daemon of an install root, started by a daemon manager whose slots
// the test calls on its own thread.
class DaemonManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dvtest::EnsureQtApplication(); }
};

TEST_F(DaemonManagerTest, ADaemonKilledIsReportedOnceAsACrash)
{
    dvtest::InstallRoot root;
    SetInstallRoot(root.root());
    PrepareDataFolders();
    MessageHandler notices(20000);
    ASSERT_EQ(notices.start(), 0);

    DaemonManager manager(nullptr);
    int crashes = 0;
    QObject::connect(&manager, &DaemonManager::sigDaemonCrash_StartToClientManager, [&] { ++crashes; });
    manager.slotStartService_StartFromClientManager(false, notices.getControlPort());
    // The pid file is the sign that the daemon is up; it must hold a pid before the kill below can
    // read one.
    ASSERT_TRUE(dvtest::WaitFor([&] { return !dvtest::ReadFile(root / "daemon.pid").empty(); }, 10s));

    // A poll that failed while the daemon runs changes nothing.
    manager.slotCheckDaemonAlive_StartFromStatusMonitor();
    EXPECT_EQ(crashes, 0);

    kill(std::stoi(dvtest::ReadFile(root / "daemon.pid")), SIGKILL);
    EXPECT_TRUE(dvtest::WaitFor(
        [&] {
            // Without an event loop, pending Qt events are handled here between polls, so that the
            // manager can learn of the daemon's end.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            manager.slotCheckDaemonAlive_StartFromStatusMonitor();
            return crashes > 0;
        },
        10s));
    // Further polls find the daemon still dead, and the count must stay at 1.
    manager.slotCheckDaemonAlive_StartFromStatusMonitor();
    manager.slotCheckDaemonAlive_StartFromStatusMonitor();
    EXPECT_EQ(crashes, 1);
    SetInstallRoot("");
}

TEST_F(DaemonManagerTest, ADaemonThatIgnoresStopIsKilledAfterTheWait)
{
    dvtest::InstallRoot root;
    // Neither listens nor announces nor ends on SIGTERM.
    dvtest::WriteFile(root.DaemonProgram(), "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 0.1; done\n");
    SetInstallRoot(root.root());
    PrepareDataFolders();
    dvtest::LogCapture log("daemon_mgr_debug=7\n");
    DaemonManager manager(nullptr);
    manager.setProcessTimeouts(10000, 500);
    manager.slotStartService_StartFromClientManager(false, 1);
    // No command port yet; a bad announcement leaves it so.
    manager.slotInitialize_StartFromMessageHandler(0);
    // Port numbers end at 65535, so 70000 is refused just as 0 is.
    manager.slotInitialize_StartFromMessageHandler(70000);
    EXPECT_EQ(manager.daemonPort(), 0);

    const auto start = std::chrono::steady_clock::now();
    manager.quitDaemon();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // These three texts trace the way through quitDaemon: the polite stop, the kill once the wait
    // has run out, and the end.
    EXPECT_TRUE(log.Has("stop daemon process")) << log.Text();
    EXPECT_TRUE(log.Has("daemon still running, force kill")) << log.Text();
    EXPECT_TRUE(log.Has("quit process done..")) << log.Text();
    SetInstallRoot("");
}

} // namespace
