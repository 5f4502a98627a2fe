#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <list>
#include <string>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QMetaType>

#include <gtest/gtest.h>

#include "include/connection-info.h"
#include "include/file-action.h"
#include "include/proxy-tunnel-info.h"
#include "lib/history-db/history-db.h"
#include "lib/system-db/system-db.h"
#include "tests/support/log-capture.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"
#include "ui-client/ui-client2/component/quil-file-action.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/control-center/control-center-dialog.h"
#include "ui-client/ui-client2/downloads/download-task-data.h"
#include "ui-client/ui-client2/downloads/version-download-manager.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/popup/main-status-widget.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/startup/client-manager.h"
#include "ui-client/ui-client2/tray/sys-tray.h"
#include "ui-client/ui-client2/tray/tray-updator.h"
#include "ui-client/ui-client2/versions/version-browse.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace {

using namespace std::chrono_literals;

// A client manager over a system database of one server, with a file
// manager in PATH that writes down the folder it was asked to open.
class ClientManagerTest : public ::testing::Test {
protected:
    // The tray's menu needs a widget application; no display is needed.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!QCoreApplication::instance())
            new QApplication(argc, argv);
    }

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

// The control centre is the real one: the blocks reach its sheet once it
// shows, a relink's end retitles its blocks and unblocks it, and a task's
// pause comes back to its rows at once.
TEST_F(ClientManagerTest, TheWindowsTrayAndDownloadsAreWiredToTheirReceivers)
{
    ClientManager manager;
    ControlCenterDialog* centre = manager.controlCenter();
    SysTray* tray = manager.systemTray();
    PauseCache::getInstance()->addSession(1, 50);
    const auto blocked = [&] { return centre->blocker() && centre->blocker()->isVisible(); };
    emit tray->sigBlockUI();
    EXPECT_EQ(centre->blocker(), nullptr) << "a hidden centre takes no block";
    manager.slotShowPreference_StartFromTray();
    ASSERT_TRUE(centre->isVisible());
    emit tray->sigBlockUI();
    EXPECT_TRUE(blocked());
    emit manager.sigUnblockUI_StartToControlCenterAndTray();
    EXPECT_FALSE(blocked());
    emit manager.sigBlockUI_StartToControlCenterAndTray();
    EXPECT_TRUE(blocked());

    QStringList relayed;
    QObject::connect(centre, &ControlCenterDialog::sigUpdateConnectionInfo_StartToBHWidget, centre,
                     [&](ConnectionEntry) { relayed << "connection"; });
    QObject::connect(centre, &ControlCenterDialog::sigUpdateSessionStatus_StartToSessionWidget, centre,
                     [&](quint64 id) { relayed << QString("task %1").arg(id); });
    manager.slotRelinkBH_FinishFromDaemonManager(ConnectionEntry{});
    EXPECT_FALSE(blocked());
    emit centre->sigPauseSession_StartToClientManager(50);
    emit tray->sigPause_StartToClientManager();
    EXPECT_EQ(relayed, (QStringList{"connection", "task 50"}));
    centre->hide();
    EXPECT_TRUE(PauseCache::getInstance()->isSessionPaused(50));
    EXPECT_TRUE(PauseCache::getInstance()->isAllPaused());

    // The tray itself: the updater's style switch redraws its icon, and a
    // block disables every entry of its menu until the unblock.
    emit manager.trayUpdator()->sigUpdateTrayIcon_StartToTray(true);
    EXPECT_EQ(tray->iconFile(), "tray_ico_normal_2_bw.png");
    const auto enabled = [&] {
        QStringList states;
        for (QAction* action : tray->contextMenu()->actions())
            states.append(action->isEnabled() ? "on" : "off");
        return states;
    };
    emit manager.sigBlockUI_StartToControlCenterAndTray();
    EXPECT_EQ(enabled(), (QStringList{"off", "off", "off"}));
    EXPECT_FALSE(tray->popup().isEnabled());
    emit manager.daemonManager()->sigUnblockUI_StartToControlCenterAndTray();
    EXPECT_EQ(enabled(), (QStringList{"on", "on", "on"}));
    EXPECT_TRUE(tray->popup().isEnabled());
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
TEST_F(ClientManagerTest, AfterTheLastServerIsUnlinkedTheClientStartsOverWithTheWizard)
{
    HistoryDB& history = HistoryDB::getInstance();
    ASSERT_EQ(history.initialize(ustring(m_dir / "history.sqlite")), 0);
    HistoryDB::Entry done;
    done.name = "a.txt";
    done.path = "/home/u/sync/a.txt";
    done.session_id = 1;
    ASSERT_EQ(history.updateEntry(done), 0);
    SessionInfo task;
    task.conn_id = 1;
    task.sync_folder = m_dir / "sync";
    ASSERT_EQ(SystemDB::addNewSessionInfo(task), 0);

    ClientManager manager;
    SysTray* tray = manager.systemTray();
    emit manager.daemonManager()->sigUnlinkConnection_FinishToClientManager(false);
    // The popup's folder button now opens the one task's folder.
    const QList<QuilFileAction*> open =
        tray->popup().findChild<MainStatusWidget*>()->findChildren<QuilFileAction*>(
            QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open.front()->getFullPath(), QString::fromStdString(m_dir / "sync"));

    tray->addTrayRecentFile("b.txt", "/home/u/sync/b.txt", DriftvaleClient::FA_DOWNLOAD,
                            QDateTime::currentDateTime());
    TrayMenu::process_file_t moving;
    moving.path = "/home/u/sync/c.txt";
    tray->updateTrayProcessFile({moving});
    ASSERT_FALSE(tray->popup().recentPaths().isEmpty());
    emit manager.daemonManager()->sigUnlinkConnection_FinishToClientManager(true);
    ASSERT_NE(manager.wizard(), nullptr);
    EXPECT_EQ(manager.wizard()->getMode(), Wizard::MODE_WIZARD);
    EXPECT_TRUE(manager.wizard()->isVisible());
    // The tray forgets its files and takes the wizard's look.
    EXPECT_EQ(tray->popup().recentPaths(), QStringList());
    EXPECT_EQ(tray->popup().progressPaths(), QStringList());
    EXPECT_FALSE(tray->styledMenuAllowed());
    EXPECT_EQ(tray->iconFile(), "tray_ico_normal_2.png");
    std::list<SessionInfo> tasks;
    ASSERT_EQ(SystemDB::getSessionListByConnectionID(tasks, 1), 0);
    EXPECT_TRUE(tasks.empty());
    EXPECT_EQ(history.entryCount(HistoryDB::Filter{}), 0);
    history.destroy();
    g_terminate_on = false;
}

TEST_F(ClientManagerTest, TheWizardAndTheQuitFollowTheirRules)
{
    dvtest::LogCapture log("ui_mgr_debug=7\n");
    ClientManager manager;
    int quits = 0;
    QObject::connect(&manager, &ClientManager::sigQuitDaemon_StartToDaemonManager, [&] { ++quits; });

    // A relink of a server the database does not hold shows no wizard.
    manager.showWizard(ClientManager::MODE_SIMPLE, 999);
    EXPECT_EQ(manager.wizard(), nullptr);
    EXPECT_TRUE(log.Has("Failed to get connection info by id 999"));

    // While the first-run wizard is open the daemon is not asked to quit,
    // and a second quit only says so.
    manager.showWizard(ClientManager::MODE_WIZARD, 0);
    EXPECT_FALSE(manager.isWizardDone());
    manager.slotTerminate_StartFromMainApp();
    manager.slotTerminate_StartFromMainApp();
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(log.Has("Another terminate process on going"));
    g_terminate_on = false;
}

TEST_F(ClientManagerTest, WithoutAServerASecondStartRaisesTheOpenWizardOnly)
{
    ClientManager manager;
    ASSERT_EQ(SystemDB::deleteConnection(1), 0);
    manager.slotHandleMessage_StartFromMainApp("driftvale");
    manager.showWizard(ClientManager::MODE_WIZARD, 0);
    manager.wizard()->showMinimized();
    manager.slotHandleMessage_StartFromMainApp("driftvale --open-folder");
    EXPECT_TRUE(manager.wizard()->isVisible());
    EXPECT_FALSE(manager.wizard()->isMinimized()) << "back in front, wherever it was";
}

} // namespace
