#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <list>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QMetaType>

#include <gtest/gtest.h>

#include "include/connection-info.h"
#include "include/file-action.h"
#include "include/proxy-tunnel-info.h"
#include "lib/system-db/system-db.h"
#include "tests/support/log-capture.h"
#include "tests/support/qt-application.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"
#include "ui-client/ui-client2/downloads/download-task-data.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/startup/client-manager.h"
#include "ui-client/ui-client2/startup/pending-parts.h"
#include "ui-client/ui-client2/tray/sys-tray.h"

namespace {

using namespace std::chrono_literals;

// A client manager over a system database of one server, with a file
// manager in PATH that writes down the folder it was asked to open.
class ClientManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dvtest::EnsureQtApplication(); }

    void SetUp() override
    {
        SetInstallRoot(m_dir / "root");
        ASSERT_EQ(SystemDB::initialize((m_dir / "sys.sqlite").c_str()), 0);
        ConnectionInfo info;
        info.server_ip = "127.0.0.1";
        info.username = "alice";
        ASSERT_EQ(SystemDB::setConnectionEntry(info, ProxyInfo{}, TunnelInfo{}), 0);
        mkdir((m_dir / "bin").c_str(), 0700);
        dvtest::WriteFile(m_dir / "bin/nautilus",
                          "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + (m_dir / "opened") + "\n");
        chmod((m_dir / "bin/nautilus").c_str(), 0755);
        const char* path = getenv("PATH");
        m_old_path = path ? path : "";
        setenv("PATH", (m_dir.path() + "/bin:" + m_old_path).c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", m_old_path.c_str(), 1);
        SystemDB::destroy();
        SetInstallRoot("");
    }

    void SetOpenFolder(const std::string& folder)
    {
        GeneralOptions options;
        ASSERT_EQ(SystemDB::getGeneralOptions(options), 0);
        options.open_folder = folder;
        ASSERT_EQ(SystemDB::setGeneralOptions(options), 0);
    }

    dvtest::TempDir m_dir;
    std::string m_old_path;
};

TEST_F(ClientManagerTest, EveryValueTypeThatCrossesThreadsIsKnownByItsName)
{
    ClientManager manager;
    const struct {
        const char* name;
        size_t size;
    } types[] = {
        {"ConnectionInfo", sizeof(ConnectionInfo)},
        {"ConnectionEntry", sizeof(ConnectionEntry)},
        {"ProxyInfo", sizeof(ProxyInfo)},
        {"TunnelInfo", sizeof(TunnelInfo)},
        {"PObject", sizeof(PObject)},
        {"SessionInfo", sizeof(SessionInfo)},
        {"VersionInfo", sizeof(VersionInfo)},
        {"QVector<SessionInfo>", sizeof(QVector<SessionInfo>)},
        {"std::list<ustring>", sizeof(std::list<ustring>)},
        {"ustring", sizeof(ustring)},
        {"QList<TrayMenu::process_file_t>", sizeof(QList<TrayMenu::process_file_t>)},
        {"std::list<uint64_t>", sizeof(std::list<uint64_t>)},
        {"uint64_t", sizeof(uint64_t)},
        {"PathInfo", sizeof(PathInfo)},
        {"VersionData", sizeof(VersionData)},
        {"QList<DownloadTaskData>", sizeof(QList<DownloadTaskData>)},
        {"DriftvaleClient::FileAction", sizeof(DriftvaleClient::FileAction)},
    };
    for (const auto& type : types) {
        const int id = QMetaType::type(type.name);
        ASSERT_NE(id, QMetaType::UnknownType) << type.name;
        EXPECT_EQ(static_cast<size_t>(QMetaType::sizeOf(id)), type.size) << type.name;
    }
}

TEST_F(ClientManagerTest, OnlyAnAbsoluteOpenFolderIsHandedToTheFileManager)
{
    ClientManager manager;
    for (const char* refused : {"-x", "--help", "relative/folder", ""}) {
        SetOpenFolder(refused);
        manager.slotHandleMessage_StartFromMainApp("driftvale --open-folder");
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(dvtest::ReadFile(m_dir / "opened"), "");

    SetOpenFolder("/home/alice/Driftvale/../Driftvale");
    manager.slotHandleMessage_StartFromMainApp("driftvale");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(dvtest::ReadFile(m_dir / "opened"), "");
    manager.slotHandleMessage_StartFromMainApp("driftvale --open-folder");
    EXPECT_TRUE(dvtest::WaitFor([&] { return !dvtest::ReadFile(m_dir / "opened").empty(); }, 10s));
    EXPECT_EQ(dvtest::ReadFile(m_dir / "opened"), "/home/alice/Driftvale\n");
}

// Each row: what a sender emits, and the calls it must reach in turn.
TEST_F(ClientManagerTest, TheWindowsTrayAndDownloadsAreWiredToTheirReceivers)
{
    ClientManager manager;
    ControlCenterDialog* centre = manager.controlCenter();
    SysTray* tray = manager.systemTray();
    VersionDownloadManager* downloads = VersionDownloadManager::getInstance();
    PauseCache::getInstance()->addSession(1, 50);
    const struct {
        const char* name;
        std::function<void()> emit_signal;
        QStringList calls;
    } cases[] = {
        {"tray updater to tray",
         [&] { emit manager.trayUpdator()->sigUpdateTrayIcon_StartToTray(true); },
         {"SysTray::redrawIcon"}},
        {"tray blocks the control centre",
         [&] { emit tray->sigBlockUI(); },
         {"ControlCenterDialog::slotBlockControlCenterUI"}},
        {"block both",
         [&] { emit manager.sigBlockUI_StartToControlCenterAndTray(); },
         {"ControlCenterDialog::slotBlockControlCenterUI", "SysTray::blockSystemTrayMenu"}},
        {"unblock both",
         [&] { emit manager.sigUnblockUI_StartToControlCenterAndTray(); },
         {"ControlCenterDialog::unblockControlCenterUI", "SysTray::unblockSystemTrayMenu"}},
        {"downloads busy",
         [&] { emit downloads->sigAllDownloadTaskBusy(); },
         {"VersionBrowse::slotHandleAllDownloadTaskBusy"}},
        {"version browser",
         [&] { emit downloads->sigLaunchVersionBrowse(PathInfo{}); },
         {"VersionBrowse::slotShowVersion"}},
        {"status from the control centre",
         [&] { emit centre->sigUpdateSystemStatus_StartToClientManager(); },
         {"TrayUpdator::updateAllStatus"}},
        {"pause a task",
         [&] { emit centre->sigPauseSession_StartToClientManager(50); },
         {"ControlCenterDialog::slotUpdateSessionStatus_StartFromDaemonManager",
          "TrayUpdator::updateAllStatus"}},
        {"pause all", [&] { emit tray->sigPause_StartToClientManager(); }, {"TrayUpdator::updateAllStatus"}},
        {"a relink done",
         [&] { manager.slotRelinkBH_FinishFromDaemonManager(ConnectionEntry{}); },
         {"ControlCenterDialog::slotUpdateConnectionInfo_StartFromClientManager",
          "ControlCenterDialog::unblockControlCenterUI", "SysTray::unblockSystemTrayMenu"}},
    };
    for (const auto& c : cases) {
        ClearPendingCalls();
        c.emit_signal();
        EXPECT_EQ(PendingCalls(), c.calls) << c.name;
    }
    EXPECT_TRUE(PauseCache::getInstance()->isSessionPaused(50));
    EXPECT_TRUE(PauseCache::getInstance()->isAllPaused());
}

// The download manager is the real one, on its handler thread: a version
// picked in the browser becomes a download in its history, and the
// client manager's abort ends that thread.
TEST_F(ClientManagerTest, TheVersionBrowserAndTheAbortReachTheDownloadManager)
{
    ClientManager manager;
    VersionDownloadManager* downloads = VersionDownloadManager::getInstance();
    std::atomic<int> refreshes{0};
    const QMetaObject::Connection counting = QObject::connect(
        downloads, &VersionDownloadManager::sigRefreshDownloadTable, downloads, [&] { ++refreshes; },
        Qt::DirectConnection);
    downloads->startThread();
    const dvtest::TempDir target;
    emit manager.versionBrowser()->sigDownloadVersion({}, {}, QString::fromStdString(target.path() + "/x"));
    EXPECT_TRUE(dvtest::WaitFor([&] { return refreshes > 0; }, 5s));
    emit manager.sigAbortAllDownload_StartToDownloadManager();
    downloads->joinThread();
    QObject::disconnect(counting);
}

// The update checker is the real one: a package check makes it start the
// updater, which the test's install root does not hold.
TEST_F(ClientManagerTest, APackageCheckReachesTheUpdateChecker)
{
    dvtest::LogCapture log("driftvale_updater=7\n");
    ClientManager manager;
    emit manager.sigPackageUpdate_StartToAutoUpdateChecker();
    EXPECT_TRUE(log.Has("Start driftvale updater.")) << log.Text();
    EXPECT_TRUE(log.Has("Failed to start driftvale updater.")) << log.Text();
}

// The daemon manager's word that the last server is unlinked: the client
// goes back to its first run, its stored tasks and its history emptied;
// with a server left it only refreshes the tray and unblocks.
} // namespace
