/*
 * Joins the user interface to the sync daemon. A request such as link or relink enters as a slot,
 * sends a block signal, and goes on to the daemon manager as another signal; the answer returns
 * through a finish slot, which sends the unblock signal. The constructor makes the two owned
 * objects and wires them before any request can be sent. startService starts the daemon manager's
 * thread and the notice server before asking for the service, and termination stops both before it
 * closes the databases.
 */
#include "ui-client/ui-client2/client-manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QThread>
#include <QtConcurrent>

#include "lib/client-updater/client-updater-core.h"
#include "lib/history-db/history-db.h"
#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/bh-manager.h"
#include "ui-client/ui-client2/message-handler.h"
#include "ui-client/ui-client2/pending-parts.h"
#include "ui-client/ui-client2/proto-ui.h"
#include "ui-client/ui-client2/shell-api.h"
#include "ui-client/ui-client2/system-info-manager.h"
#include "ui-client/ui-client2/system-settings.h"

std::atomic<bool> g_terminate_on{false};

namespace {

const char kComponent[] = "ui_mgr_debug";
// The notice server's first port to try.
constexpr int kFirstNoticePort = 1024;

// Runs on a pool thread, with the updater living on that thread's stack for the whole run.
int clientUpdate()
{
    ClientUpdaterCore core;
    return core.Update();
}

} // namespace

ClientManager::ClientManager()
{
    ProtoInitUI(70);
    // Qt can queue a signal to another thread only when its argument types are registered, so a
    // new type in these signals needs a line here as well.
    qRegisterMetaType<ConnectionEntry>("ConnectionEntry");
    qRegisterMetaType<PObject>("PObject");
    qRegisterMetaType<SessionInfo>("SessionInfo");
    qRegisterMetaType<QVector<SessionInfo>>("QVector<SessionInfo>");
    qRegisterMetaType<uint64_t>("uint64_t");

    m_daemon_manager = std::make_unique<DaemonManager>(this);
    m_message_handler = std::make_unique<MessageHandler>(kFirstNoticePort);
    DaemonManager* daemon = m_daemon_manager.get();
    MessageHandler* notices = m_message_handler.get();
    BHManager* model = BHManager::getInstance();

    // The connections name no type, so Qt picks one at each emit: a direct call when the receiver
    // lives in the emitting thread, a queued one otherwise.
    connect(notices, &MessageHandler::sigReloadSession_StartToDaemonManager, daemon,
            &DaemonManager::slotReloadSession_StartFromMessageHandler);
    connect(notices, &MessageHandler::sigHandleDaemonNotify_StartToDaemonManager, daemon,
            &DaemonManager::slotHandleDaemonNotify_StartFromMessageHandler);
    connect(notices, &MessageHandler::sigSetDaemonPort_StartToDaemonManager, daemon,
            &DaemonManager::slotInitialize_StartFromMessageHandler);
    // Ties shutdown to the application's own quit, so a caller that ends the event loop gets the
    // full termination sequence without calling it.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ClientManager::slotTerminate_StartFromMainApp);
    connect(this, &ClientManager::sigStartService_StartToDaemonManager, daemon,
            &DaemonManager::slotStartService_StartFromClientManager);
    connect(this, &ClientManager::sigQuitDaemon_StartToDaemonManager, daemon, &DaemonManager::quitDaemon);
    connect(this, &ClientManager::sigLinkBH_StartToDaemonManager, daemon,
            &DaemonManager::slotLinkBH_StartFromClientManager);
    connect(this, &ClientManager::sigRelinkBH_StartToDaemonManager, daemon,
            &DaemonManager::slotRelinkBH_StartFromClientManager);
    connect(daemon, &DaemonManager::sigDaemonCrash_StartToClientManager, this,
            &ClientManager::slotShowErrorDialog_StartFromDaemonManager);
    connect(daemon, &DaemonManager::sigUnlinkConnection_FinishToClientManager, this,
            &ClientManager::slotUnlinkConnection_FinishFromDaemonManager);
    connect(daemon, &DaemonManager::sigLinkBH_FinishToClientManager, this,
            &ClientManager::slotLinkBH_FinishFromDaemonManager);
    connect(daemon, &DaemonManager::sigRelinkBH_FinishToClientManager, this,
            &ClientManager::slotRelinkBH_FinishFromDaemonManager);
    connect(daemon, &DaemonManager::sigPackageVersionCheck_StartToClientManager, this,
            &ClientManager::slotPackageVersionCheck_StartFromDaemonManager);
    connect(this, &ClientManager::sigUnlinkConnection_StartToDaemonManager, daemon,
            &DaemonManager::slotUnlinkConnection_StartFromClientManager);
    connect(this, &ClientManager::sigSetSession_StartToDaemonManager, daemon,
            &DaemonManager::slotSetSessions_StartFromControlCenter);
    connect(model, &BHManager::sigReportAutoConnResult_StartToDaemonManager, daemon,
            &DaemonManager::slotHandleAutoConnResult_StartFromBHManager);
    connect(model, &BHManager::sigPermChangeSessions_StartToDaemonManager, daemon,
            &DaemonManager::slotSessionPermChanged_StartFromBHManager);
    connect(model, &BHManager::sigResumeSessionForMounted_StartToDaemonManager, daemon,
            &DaemonManager::slotResumeSessionForMounted_StartFromBHManager);
}

// Defined here because the header only declares MessageHandler, and unique_ptr needs the complete
// type to delete it.
ClientManager::~ClientManager() = default;

int ClientManager::clientUpdater()
{
    // The flag is false exactly while the upgrade runs, including the time in which processEvents
    // may call other slots of this object.
    m_client_update_done = false;
    QFuture<int> run = QtConcurrent::run(clientUpdate);
    QThread::yieldCurrentThread();
    // Events are not served in this first half second, so an upgrade that takes 200 ms still
    // returns after about 500 ms.
    QThread::msleep(500);
    // Events go on being handled here, up to 50 ms a pass, so slots can run before this method
    // returns. The loop ends only when the pool thread is done, which means result() below does
    // not block.
    while (!run.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    m_client_update_done = true;
    return run.result();
}

void ClientManager::startService(bool by_wizard)
{
    // The option is applied at each service start, in both directions, so a changed setting takes
    // effect at the next start.
    if (SystemSettings::getGeneralOption().enable_startup)
        SHAPILinkStartUp();
    else
        SHAPIUnlinkStartUp();
    SystemInfoManager::getInstance()->setSysStatus(SystemInfoManager::SYS_INIT);
    m_daemon_manager->startThread();
    m_message_handler->start();
    updateIconOverlay();
    emit sigBlockUI_StartToControlCenterAndTray();
    // Sent last, because the control port is read from a notice server that has already been
    // started, and the daemon manager needs the port to begin.
    emit sigStartService_StartToDaemonManager(by_wizard, m_message_handler->getControlPort());
}

void ClientManager::showWizard(WizardMode mode, unsigned long long conn_id)
{
    // Only the full wizard marks itself unfinished; the create and simple modes leave the flag
    // alone. While it is false, stopAllMembers sends no quit request to the daemon manager.
    if (mode == MODE_WIZARD)
        m_wizard_done = false;
    Wizard_show(mode, conn_id);
}

void ClientManager::stopAllMembers()
{
    emit sigAbortAllDownload_StartToDownloadManager();
    // The notice server stops first, before the daemon manager is told to quit and its thread is
    // joined.
    m_message_handler->stop();
    if (m_wizard_done)
        emit sigQuitDaemon_StartToDaemonManager();
    m_daemon_manager->joinThread();
    // Drops the calls still queued for the daemon manager, which would otherwise be delivered
    // after its thread has been joined.
    QCoreApplication::removePostedEvents(m_daemon_manager.get());
}

void ClientManager::shutDownWindows() {}

void ClientManager::UnlinkClient()
{
    LOG_INFO(kComponent, "all servers unlinked");
}

// Closes the same two databases as the termination slot, but stops no thread and leaves
// g_terminate_on unset.
void ClientManager::postTerminate()
{
    SystemDB::destroy();
    HistoryDB::getInstance().destroy();
}

void ClientManager::openSyncFolder()
{
    SystemSettings::initialize();
    const QString folder = QString::fromUtf8(SystemSettings::getGeneralOption().open_folder.c_str());
    if (folder.isEmpty())
        return;
    // A relative text could be taken for an option of the file manager.
    if (!QDir::isAbsolutePath(folder)) {
        LOG_WARNING(kComponent, "open_folder '%s' is not an absolute path, not opened",
                    folder.toUtf8().constData());
        return;
    }
    // The empty LD_LIBRARY_PATH keeps this process's library path from reaching the file manager.
    // The arguments go as a list without a shell, so spaces in the folder need no quoting.
    QProcess::startDetached("env", {"LD_LIBRARY_PATH=", "nautilus", QDir::cleanPath(folder)});
}

void ClientManager::updateIconOverlay()
{
    SHAPIRefreshIconOverlay();
}

void ClientManager::slotHandleMessage_StartFromMainApp(const QString& qs)
{
    std::list<ConnectionEntry> connections;
    if (SystemDB::getConnectionEntryList(connections) != 0) {
        LOG_ERROR(kComponent, "Failed to get all connection entry");
        return;
    }
    // Without a connection there is nothing to show or open, so the request is dropped without a
    // log line, unlike a failed read.
    if (connections.empty())
        return;
    // The text must match exactly; anything else is ignored.
    if (qs == "driftvale")
        slotShowPreference_StartFromTray();
    else if (qs == "driftvale --open-folder")
        openSyncFolder();
}

void ClientManager::slotTerminate_StartFromMainApp()
{
    // exchange sets the flag and returns its old value in one step, so of two overlapping calls
    // just one goes on. The flag is not cleared here, which makes termination a one-time step.
    if (g_terminate_on.exchange(true)) {
        LOG_INFO(kComponent, "Another terminate process on going");
        return;
    }
    shutDownWindows();
    stopAllMembers();
    updateIconOverlay();
    // The databases close only after stopAllMembers has joined the daemon manager's thread.
    SystemDB::destroy();
    HistoryDB::getInstance().destroy();
    LOG_INFO(kComponent, "quit driftvale");
}

void ClientManager::slotShowPreference_StartFromTray()
{
    LOG_INFO(kComponent, "show preference");
}

void ClientManager::slotShowErrorDialog_StartFromDaemonManager()
{
    ShowWarningBox("Driftvale Backup", "An unknown issue has occurred, please restart Driftvale.");
}

void ClientManager::slotUnlinkConnection_StartFromControlCenter(qulonglong conn_id)
{
    // The block goes out before the request; in the other order a quick answer could unblock first
    // and leave the interface blocked.
    emit sigBlockUI_StartToControlCenterAndTray();
    emit sigUnlinkConnection_StartToDaemonManager(conn_id);
}

void ClientManager::slotUnlinkConnection_FinishFromDaemonManager(bool is_all_unlink)
{
    if (is_all_unlink) {
        UnlinkClient();
        return;
    }
    emit sigRefreshSystrayFolderMenu_StartToTray();
    emit sigUnblockUI_StartToControlCenterAndTray();
    updateIconOverlay();
}

void ClientManager::slotLinkBH_StartFromWizard(ConnectionEntry entry, QVector<SessionInfo> sess_list)
{
    emit sigBlockUI_StartToControlCenterAndTray();
    emit sigLinkBH_StartToDaemonManager(entry, sess_list);
    // Linking also asks for a package update check, without waiting for the link to finish.
    emit sigPackageUpdate_StartToAutoUpdateChecker();
}

void ClientManager::slotLinkBH_FinishFromDaemonManager(ConnectionEntry)
{
    emit sigRefreshSystrayFolderMenu_StartToTray();
    emit sigUnblockUI_StartToControlCenterAndTray();
}

void ClientManager::slotRelinkBH_StartFromWizard(ConnectionEntry conn_entry)
{
    emit sigBlockUI_StartToControlCenterAndTray();
    emit sigRelinkBH_StartToDaemonManager(conn_entry);
}

void ClientManager::slotRelinkBH_FinishFromDaemonManager(ConnectionEntry entry)
{
    // The control center gets the relinked entry before the unblock signal.
    emit sigRelinkBH_FinishToControlCenter(entry);
    emit sigUnblockUI_StartToControlCenterAndTray();
}

void ClientManager::slotAddNewSessionDone_StartFromWizard(QVector<SessionInfo> sess_info)
{
    emit sigUnblockUI_StartToControlCenterAndTray();
    // The second list names the sessions to disable; it is empty because the wizard only adds.
    emit sigSetSession_StartToDaemonManager(sess_info, {});
}

void ClientManager::slotPackageVersionCheck_StartFromDaemonManager()
{
    emit sigPackageUpdate_StartToAutoUpdateChecker();
}
