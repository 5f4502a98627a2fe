/*
 * Runs a real daemon process under a temporary install root, kills it, and counts the manager's
 * crash signals while the test polls by hand.
 */
#include <signal.h>

#include <chrono>
#include <memory>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "tests/support/install-root.h"
#include "tests/support/wait-for.h"
#include "ui-client/ui-client2/client-startup.h"
#include "ui-client/ui-client2/daemon-manager.h"
#include "ui-client/ui-client2/message-handler.h"
#include "ui-client/ui-client2/proto-ui.h"

namespace {

using namespace std::chrono_literals;

// The daemon of an install root, started by a daemon manager whose slots
// the test calls on its own thread.
TEST(DaemonManagerTest, ADaemonKilledIsReportedOnceAsACrash)
{
    // QCoreApplication keeps references to argc and argv, so both are locals that outlive it.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    dvtest::InstallRoot root;
    SetInstallRoot(root.root());
    PrepareDataFolders();
    MessageHandler notices(20000);
    ASSERT_EQ(notices.start(), 0);

    DaemonManager manager(nullptr);
    int crashes = 0;
    QObject::connect(&manager, &DaemonManager::sigDaemonCrash_StartToClientManager, [&] { ++crashes; });
    manager.slotStartService_StartFromClientManager(false, notices.getControlPort());
    // The pid file must have content before the kill below, since std::stoi throws on an empty
    // string.
    ASSERT_TRUE(dvtest::WaitFor([&] { return !dvtest::ReadFile(root / "daemon.pid").empty(); }, 10s));

    // A poll that failed while the daemon runs changes nothing.
    manager.slotCheckDaemonAlive_StartFromStatusMonitor();
    EXPECT_EQ(crashes, 0);

    // SIGKILL cannot be caught, so the daemon gets no chance to shut down in an orderly way.
    kill(std::stoi(dvtest::ReadFile(root / "daemon.pid")), SIGKILL);
    EXPECT_TRUE(dvtest::WaitFor(
        [&] {
            // No event loop runs here, so pending Qt events are delivered by hand before each
            // poll.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            manager.slotCheckDaemonAlive_StartFromStatusMonitor();
            return crashes > 0;
        },
        10s));
    // Further polls of the dead daemon must stay silent; one signal per poll would bring the count
    // to 3.
    manager.slotCheckDaemonAlive_StartFromStatusMonitor();
    manager.slotCheckDaemonAlive_StartFromStatusMonitor();
    EXPECT_EQ(crashes, 1);
    SetInstallRoot("");
}

} // namespace
