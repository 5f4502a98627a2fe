/*
 * Builds the tray client's objects, joins them by signals and carries requests between the
 * windows, the daemon manager and the caches. Linking, relinking and unlinking enter as slots that
 * block the control centre and tray, go on as signals to the daemon manager and come back to
 * finish slots; pause and resume instead write the pause cache and refresh the views from here.
 * startService sets the workers going, and stopAllMembers must end them before the databases are
 * destroyed. When all connections are gone, UnlinkClient leads back to the first-run wizard
 * instead of an exit.
 */
#include "ui-client/ui-client2/startup/client-manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include "include/connection-info.h"
#include "include/file-action.h"
#include "include/proxy-tunnel-info.h"
#include "lib/client-updater/client-updater-core.h"
#include "lib/history-db/history-db.h"
#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/component/quil-msg-box.h"
#include "ui-client/ui-client2/control-center/control-center-dialog.h"
#include "ui-client/ui-client2/daemon/message-handler.h"
#include "ui-client/ui-client2/downloads/version-download-manager.h"
#include "ui-client/ui-client2/help/about-window.h"
#include "ui-client/ui-client2/help/help-window.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/model/shell-api.h"
#include "ui-client/ui-client2/model/system-info-manager.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/periphery/auto-update-checker.h"
#include "ui-client/ui-client2/periphery/icon-updater.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/settings/general-setting.h"
#include "ui-client/ui-client2/startup/startup-internal.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/tray/sys-tray.h"
#include "ui-client/ui-client2/tray/tray-state.h"
#include "ui-client/ui-client2/tray/tray-updator.h"
#include "ui-client/ui-client2/versions/version-browse.h"
#include "ui-client/ui-client2/wizard/wizard.h"

// The first call of slotTerminate_StartFromMainApp to exchange this to true runs the shutdown; a
// later one finds it set and returns. UnlinkClient writes false again, because the program lives
// on with the first-run wizard and must still be able to shut down later.
std::atomic<bool> g_terminate_on{false};

namespace {

// The notice server's first port to try.
constexpr int kFirstNoticePort = 1024;
constexpr int kStartBalloonMs = 5000;

// Every value type that crosses threads in a queued call, under the name
// its signals and slots spell: a queued call of an unregistered one is
// dropped with no more than a warning.
void RegisterValueTypes()
{
    qRegisterMetaType<ConnectionInfo>("ConnectionInfo");
    qRegisterMetaType<ConnectionEntry>("ConnectionEntry");
    qRegisterMetaType<ProxyInfo>("ProxyInfo");
    qRegisterMetaType<TunnelInfo>("TunnelInfo");
    qRegisterMetaType<PObject>("PObject");
    qRegisterMetaType<SessionInfo>("SessionInfo");
    qRegisterMetaType<VersionInfo>("VersionInfo");
    qRegisterMetaType<QVector<SessionInfo>>("QVector<SessionInfo>");
    qRegisterMetaType<std::list<ustring>>("std::list<ustring>");
    qRegisterMetaType<ustring>("ustring");
    qRegisterMetaType<QList<TrayMenu::process_file_t>>("QList<TrayMenu::process_file_t>");
    qRegisterMetaType<std::list<uint64_t>>("std::list<uint64_t>");
    qRegisterMetaType<uint64_t>("uint64_t");
    qRegisterMetaType<PathInfo>("PathInfo");
    qRegisterMetaType<VersionData>("VersionData");
    qRegisterMetaType<QList<DownloadTaskData>>("QList<DownloadTaskData>");
    qRegisterMetaType<DriftvaleClient::FileAction>("DriftvaleClient::FileAction");
}

int clientUpdate()
{
    ClientUpdaterCore core;
    return core.Update();
}

} // namespace

// The order of construction matters: the tray state takes a reference to the tray, and the tray
// updater one to the tray state. Objects are built and connected here, and their start calls come
// later in startService, so that a signal from a running worker finds its receivers already
// connected.
ClientManager::ClientManager()
{
    ProtoInitUI(70);
    RegisterValueTypes();

    m_icon_timer = new QTimer(this);
    m_icon_updater = std::make_unique<CIconUpdater>();
    m_daemon_manager = std::make_unique<DaemonManager>(this);
    m_message_handler = std::make_unique<MessageHandler>(kFirstNoticePort);
    m_download_manager = VersionDownloadManager::getInstance();
    m_auto_update_checker = std::make_unique<AutoUpdateChecker>();
    // The tray asks through this function instead of holding a copy, so a later setWizardDone or
    // showWizard changes the answer it gets. It captures this, so the tray must not outlive the
    // manager, which owns it.
    m_system_tray = std::make_unique<SysTray>([this] { return isWizardDone(); });
    m_tray_state = std::make_unique<TrayState>(*m_system_tray);
    m_icon_tray_updator =
        std::make_unique<TrayUpdator>(*m_tray_state, [this](const QString& file, const QString& folder) {
            iconUpdaterPushBack(file, folder);
        });
    m_control_center_dialog = std::make_unique<ControlCenterDialog>();

    // Borrowed pointers that shorten the connections below; ownership does not change. The
    // connections use Qt's default type, decided at each emit: a direct call if the receiver lives
    // in the emitting thread, otherwise an event queued to the receiver's thread.
    DaemonManager* daemon = m_daemon_manager.get();
    MessageHandler* notices = m_message_handler.get();
    VersionDownloadManager* downloads = m_download_manager;
    ControlCenterDialog* centre = m_control_center_dialog.get();
    SysTray* tray = m_system_tray.get();
    TrayState* tray_state = m_tray_state.get();
    TrayUpdator* tray_updater = m_icon_tray_updator.get();
    BHManager* model = BHManager::getInstance();

    // 1-5
    connect(notices, &MessageHandler::sigCommandDownloadManager_StartToDownloadManager, downloads,
            &VersionDownloadManager::slotHandleCommand);
    connect(notices, &MessageHandler::sigReloadSession_StartToDaemonManager, daemon,
            &DaemonManager::slotReloadSession_StartFromMessageHandler);
    connect(this, &ClientManager::sigAbortAllDownload_StartToDownloadManager, downloads,
            &VersionDownloadManager::slotAbortAll);
    connect(notices, &MessageHandler::sigHandleDaemonNotify_StartToDaemonManager, daemon,
            &DaemonManager::slotHandleDaemonNotify_StartFromMessageHandler);
    connect(notices, &MessageHandler::sigSetDaemonPort_StartToDaemonManager, daemon,
            &DaemonManager::slotInitialize_StartFromMessageHandler);

    m_version_browse_dialog = std::make_unique<VersionBrowse>(nullptr);
    VersionBrowse* versions = m_version_browse_dialog.get();

    // 6-17: downloads, share links, the version browser, the control centre
    connect(downloads, &VersionDownloadManager::sigShareLinkDone, tray_state,
            &TrayState::slotShareLink_FinishFromDownloadManager);
    connect(downloads, &VersionDownloadManager::sigShareLinkFail, tray_state,
            &TrayState::slotShareLinkFail_StartFromDownloadManager);
    connect(downloads, &VersionDownloadManager::sigShareLinkNoHost, tray_state,
            &TrayState::slotShareLinkNoHost_StartFromDownloadManager);
    connect(downloads, &VersionDownloadManager::sigShareLinkNotSupport, tray_state,
            &TrayState::slotShareLinkNotSupport_StartFromDownloadManager);
    connect(downloads, &VersionDownloadManager::sigLaunchVersionBrowse, versions,
            &VersionBrowse::slotShowVersion);
    connect(versions, &VersionBrowse::sigDownloadVersion, downloads,
            &VersionDownloadManager::slotHandlVersionDownload);
    connect(downloads, &VersionDownloadManager::sigAllDownloadTaskBusy, versions,
            &VersionBrowse::slotHandleAllDownloadTaskBusy);
    connect(downloads, &VersionDownloadManager::sigRefreshDownloadTable, centre,
            &ControlCenterDialog::sigRefreshDownloadTable_StartToDownloadPage);
    connect(centre, &ControlCenterDialog::sigAbortDownload_StartToClientManager, downloads,
            &VersionDownloadManager::slotAbortDownload_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigDeleteDownloadHistory_StartToClientManager, downloads,
            &VersionDownloadManager::slotDeleteDownloadHistory_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigUpdateDownloadProgress_StartToClientManager, downloads,
            &VersionDownloadManager::slotUpdateDownloadProgress_StartFromControlCenter);
    // Two hops: the centre's signal sets off this object's signal, which a connection below passes
    // to TrayUpdator::updateAllStatus. The pause and resume code emits that same signal, so both
    // sources end in one refresh path.
    connect(centre, &ControlCenterDialog::sigUpdateSystemStatus_StartToClientManager, this,
            &ClientManager::sigUpdateSystemStatus_StartToTrayUpdator);

    // 18-22: the tray, its updater, the emblem timer, the quit
    connect(tray_updater, &TrayUpdator::sigUpdateTrayIcon_StartToTray, tray, &SysTray::redrawIcon);
    connect(daemon, &DaemonManager::sigUpdateSystemStatus_StartToTrayUpdator, tray_updater,
            &TrayUpdator::updateAllStatus);
    connect(this, &ClientManager::sigUpdateSystemStatus_StartToTrayUpdator, tray_updater,
            &TrayUpdator::updateAllStatus);
    connect(m_icon_timer, &QTimer::timeout, m_icon_updater.get(),
            &CIconUpdater::slotUpdateAllPath_StartFromTimer);
    // Qt emits aboutToQuit when the main event loop is about to end. The tray's sigQuit therefore
    // needs no clean-up of its own: it calls quit, and the stop sequence runs from here while the
    // manager and its members still exist.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ClientManager::slotTerminate_StartFromMainApp);

    // 23-33: from the client manager
    connect(this, &ClientManager::sigBlockUI_StartToControlCenterAndTray, centre,
            &ControlCenterDialog::slotBlockControlCenterUI);
    connect(this, &ClientManager::sigBlockUI_StartToControlCenterAndTray, tray,
            &SysTray::blockSystemTrayMenu);
    connect(this, &ClientManager::sigUnblockUI_StartToControlCenterAndTray, centre,
            &ControlCenterDialog::unblockControlCenterUI);
    connect(this, &ClientManager::sigUnblockUI_StartToControlCenterAndTray, tray,
            &SysTray::unblockSystemTrayMenu);
    connect(this, &ClientManager::sigStartService_StartToDaemonManager, daemon,
            &DaemonManager::slotStartService_StartFromClientManager);
    connect(this, &ClientManager::sigQuitDaemon_StartToDaemonManager, daemon, &DaemonManager::quitDaemon);
    connect(this, &ClientManager::sigLinkBH_StartToDaemonManager, daemon,
            &DaemonManager::slotLinkBH_StartFromClientManager);
    connect(this, &ClientManager::sigRelinkBH_StartToDaemonManager, daemon,
            &DaemonManager::slotRelinkBH_StartFromClientManager);
    connect(this, &ClientManager::sigRelinkBH_FinishToControlCenter, centre,
            &ControlCenterDialog::slotUpdateConnectionInfo_StartFromClientManager);
    connect(this, &ClientManager::sigRefreshSystrayFolderMenu_StartToTray, tray,
            &SysTray::refreshSyncFolderMenu);
    connect(this, &ClientManager::sigPackageUpdate_StartToAutoUpdateChecker, m_auto_update_checker.get(),
            &AutoUpdateChecker::slotPackageUpdate_StartFromClientManager);

    // 34-37: from the tray
    connect(tray, &SysTray::sigPause_StartToClientManager, this, &ClientManager::slotPauseAll_StartFromTray);
    connect(tray, &SysTray::sigResume_StartToClientManager, this,
            &ClientManager::slotResumeAll_StartFromTray);
    connect(tray, &SysTray::sigQuit, qApp, &QCoreApplication::quit);
    connect(tray, &SysTray::sigLaunchPreference, this, &ClientManager::slotShowPreference_StartFromTray);
    connect(tray, &SysTray::sigShowAbout_startToClientManager, this,
            &ClientManager::slotShowAbout_StartFromTray);
    connect(tray, &SysTray::sigShowHelp_startToClientManager, this,
            &ClientManager::slotShowHelpPage_StartFromTray);
    connect(tray, &SysTray::sigEditConnection_startToClientManager, this,
            &ClientManager::slotLaunchRelinkBH_StartFromControlCenter);
    connect(tray, &SysTray::sigBlockUI, centre, &ControlCenterDialog::slotBlockControlCenterUI);

    // 38-52: from the daemon manager
    connect(daemon, &DaemonManager::sigRefreshSyncFolderMenu_StartToTray, tray,
            &SysTray::refreshSyncFolderMenu);
    connect(daemon, &DaemonManager::sigUnblockUI_StartToControlCenterAndTray, centre,
            &ControlCenterDialog::unblockControlCenterUI);
    connect(daemon, &DaemonManager::sigUnblockUI_StartToControlCenterAndTray, tray,
            &SysTray::unblockSystemTrayMenu);
    connect(daemon, &DaemonManager::sigDaemonCrash_StartToClientManager, this,
            &ClientManager::slotShowErrorDialog_StartFromDaemonManager);
    connect(daemon, &DaemonManager::sigUnlinkConnection_FinishToClientManager, this,
            &ClientManager::slotUnlinkConnection_FinishFromDaemonManager);
    connect(daemon, &DaemonManager::sigReturnSvrFolderList_StartToControlCenter, centre,
            &ControlCenterDialog::sigReturnSvrFolderList);
    connect(daemon, &DaemonManager::sigAddBH_StartToControlCenter, centre,
            &ControlCenterDialog::sigAddBH_StartToSyncTaskPage);
    connect(daemon, &DaemonManager::sigDeleteBH_StartToControlCenter, centre,
            &ControlCenterDialog::sigDeleteBH_StartToSyncTaskPage);
    connect(daemon, &DaemonManager::sigAddSession_StartToControlCenter, centre,
            &ControlCenterDialog::sigAddSession_StartToBHWidget);
    connect(daemon, &DaemonManager::sigDeleteSession_StartToControlCenter, centre,
            &ControlCenterDialog::sigDeleteSession_StartToBHWidget);
    connect(daemon, &DaemonManager::sigUpdateSessionStatus_StartToControlCenter, centre,
            &ControlCenterDialog::slotUpdateSessionStatus_StartFromDaemonManager);
    // The same slot as for the daemon manager's own status signal above, so a pause or resume made
    // here reaches the control centre without waiting for the daemon.
    connect(this, &ClientManager::sigUpdateSession_StartToControlCenter, centre,
            &ControlCenterDialog::slotUpdateSessionStatus_StartFromDaemonManager);
    connect(daemon, &DaemonManager::sigLinkBH_FinishToClientManager, this,
            &ClientManager::slotLinkBH_FinishFromDaemonManager);
    connect(daemon, &DaemonManager::sigRelinkBH_FinishToClientManager, this,
            &ClientManager::slotRelinkBH_FinishFromDaemonManager);
    connect(daemon, &DaemonManager::sigPackageVersionCheck_StartToClientManager, this,
            &ClientManager::slotPackageVersionCheck_StartFromDaemonManager);

    // 53-59: from the control centre
    connect(centre, &ControlCenterDialog::sigLaunchLinkNewSyncFolderWizard, this,
            &ClientManager::slotLaunchNewSyncFolder_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigLaunchRelinkConnection_StartToClientManager, this,
            &ClientManager::slotLaunchRelinkBH_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigPauseConnection_StartToClientManager, this,
            &ClientManager::slotPauseConnection_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigPauseSession_StartToClientManager, this,
            &ClientManager::slotPauseSession_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigResumeConnection_StartToClientManager, this,
            &ClientManager::slotResumeConnection_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigResumeSession_StartToClientManager, this,
            &ClientManager::slotResumeSession_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigUnlinkConnection_StartToClientManager, this,
            &ClientManager::slotUnlinkConnection_StartFromControlCenter);

    // 60-69: to the daemon manager
    connect(this, &ClientManager::sigUnlinkConnection_StartToDaemonManager, daemon,
            &DaemonManager::slotUnlinkConnection_StartFromClientManager);
    connect(this, &ClientManager::sigSetSession_StartToDaemonManager, daemon,
            &DaemonManager::slotSetSessions_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigSetSession_StartToDaemonManager, daemon,
            &DaemonManager::slotSetSessions_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigRemoveSessionEnv_StartToDaemonManager, daemon,
            &DaemonManager::slotRemoveSessionEnv_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigIssueConnectionSettingChange_StartToDaemonManager, daemon,
            &DaemonManager::slotWakeupAllAutoConnMonitor_StartFromGeneralSetting);
    connect(centre, &ControlCenterDialog::sigGetSvrFolderList, daemon,
            &DaemonManager::slotGetServerFolderList_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigReloadSession_StartToDaemonManager, daemon,
            &DaemonManager::slotReloadSession_StartFromControlCenter);
    connect(model, &BHManager::sigReportAutoConnResult_StartToDaemonManager, daemon,
            &DaemonManager::slotHandleAutoConnResult_StartFromBHManager);
    connect(model, &BHManager::sigPermChangeSessions_StartToDaemonManager, daemon,
            &DaemonManager::slotSessionPermChanged_StartFromBHManager);
    connect(model, &BHManager::sigResumeSessionForMounted_StartToDaemonManager, daemon,
            &DaemonManager::slotResumeSessionForMounted_StartFromBHManager);
}

ClientManager::~ClientManager() = default;

// Runs the upgrade in Qt's thread pool while this call stays in the main thread and handles events
// until the result is there. Slots of this object may therefore run before it returns, at a time
// when the stored data is not yet upgraded.
int ClientManager::clientUpdater()
{
    m_client_update_done = false;
    m_tray_state->setTray(SysTray::TrayModeClientUpdater, SysTray::ICON_WIZARD,
                          StrTable::LoadStr(StrTable::tray_updating), QString(), false);
    QFuture<int> run = QtConcurrent::run(clientUpdate);
    QThread::yieldCurrentThread();
    QThread::msleep(500);
    // Each turn handles events for up to 50 ms and then looks at the future again. Calling
    // result() without this loop would block the main thread until the worker ended.
    while (!run.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    m_client_update_done = true;
    return run.result();
}

// Starts what the constructor only built, then asks the daemon manager to begin. The system status
// is set before the workers run, and the notice server is started before its port is read for the
// final signal.
void ClientManager::startService(bool by_wizard)
{
    m_tray_state->initRecentFiles(HistoryDB::getInstance());
    // Applied at each start in both directions, so an autostart entry left from an earlier setting
    // is removed when the option is now off.
    if (SystemSettings::getGeneralOption().enable_startup)
        SHAPILinkStartUp();
    else
        SHAPIUnlinkStartUp();
    SystemInfoManager::getInstance()->setSysStatus(SystemInfoManager::SYS_INIT);
    m_icon_tray_updator->Start();
    m_icon_updater->startThread();
    m_daemon_manager->startThread();
    m_auto_update_checker->start();
    m_download_manager->startThread();
    m_message_handler->start();
    m_icon_timer->start(10000);
    m_system_tray->refreshSyncFolderMenu();
    m_tray_state->showTrayMessage(StrTable::LoadStr(StrTable::msg_startup),
                                  StrTable::LoadStr(StrTable::msg_running), kStartBalloonMs);
    updateIconOverlay();
    // The block goes out before the request, so the user cannot act on a service that is still
    // starting. The daemon manager's sigUnblockUI_StartToControlCenterAndTray is wired to lift it.
    emit sigBlockUI_StartToControlCenterAndTray();
    emit sigStartService_StartToDaemonManager(by_wizard, m_message_handler->getControlPort());
}

// Replaces an open wizard by a new one for the given mode. conn_id counts for MODE_SIMPLE alone.
// Which signals are connected depends on the mode, so the first-run wizard is not wired to the
// link or relink slots.
void ClientManager::showWizard(WizardMode mode, unsigned long long conn_id)
{
    ConnectionInfo old_connection;
    // The lookup comes before the old wizard is given up, so a failed one ends the call with the
    // open wizard and the tray left as they were. The && keeps the database out of the other two
    // modes.
    if (mode == MODE_SIMPLE && SystemDB::getConnectionInfoById(conn_id, old_connection) != 0) {
        LOG_ERROR(kComponent, "Failed to get connection info by id %llu", conn_id);
        return;
    }
    slotDeleteWizard_StartFromWizard();
    // The cast carries the number over unchanged, so the values of WizardMode and
    // Wizard::wizard_mode have to stay in step.
    m_wizard = std::make_unique<Wizard>(static_cast<Wizard::wizard_mode>(mode), this);
    Wizard* const wizard = m_wizard.get();
    connect(wizard, &Wizard::sigDeleteWizard_StartToClientManager, this,
            &ClientManager::slotDeleteWizard_StartFromWizard);
    connect(wizard, &Wizard::sigShowGeneralPreference_StartToClientManager, this,
            &ClientManager::slotShowGeneralPreference_StartFromWizard);
    if (mode == MODE_WIZARD) {
        // From here until setWizardDone(true), stopAllMembers sends the daemon no quit request,
        // and the tray's callback reports the wizard as not done.
        m_wizard_done = false;
        setWizardTray();
    } else if (mode == MODE_CREATE) {
        connect(wizard, &Wizard::sigLinkBH_StartToClientManager, this,
                &ClientManager::slotLinkBH_StartFromWizard);
        connect(wizard, &Wizard::sigAddNewSessionDone_StartToClientManager, this,
                &ClientManager::slotAddNewSessionDone_StartFromWizard);
        connect(wizard, &Wizard::sigUnblockSystemTray_StartToClientManager, this,
                &ClientManager::sigUnblockUI_StartToControlCenterAndTray);
    } else {
        wizard->setOldConnection(old_connection);
        connect(wizard, &Wizard::sigRelinkBH, this, &ClientManager::slotRelinkBH_StartFromWizard);
    }
    // Has to happen before show(), because Qt does not apply a new modality to a window that is
    // already visible. The first-run wizard is left out of it.
    if (mode != MODE_WIZARD)
        setWizardModal();
    connect(wizard, &Wizard::sigOpenControlCenter_StartToClientManager, this,
            &ClientManager::slotShowPreference_StartFromTray);
    LOG_INFO(kComponent, "Show the wizard in mode %d", static_cast<int>(mode));
    wizard->show();
    wizard->raise();
}

void ClientManager::setWizardModal()
{
    if (m_wizard)
        m_wizard->setWindowModality(Qt::ApplicationModal);
}

void ClientManager::hideTrayIcon()
{
    m_system_tray->hide();
}

// release() empties m_wizard at once, while the object lives on until the event loop handles the
// deferred delete. showWizard can thus store a new wizard straight away, and the two exist side by
// side for a moment. With no wizard open the call does nothing.
void ClientManager::slotDeleteWizard_StartFromWizard()
{
    // The request may come from inside one of the wizard's own signals.
    if (m_wizard)
        m_wizard.release()->deleteLater();
}

// The order is the point here: downloads, tray updater, timer and notice server are stopped first,
// then the daemon is told to quit, and then the remaining workers are ended. The databases stay
// open, since both callers go on to use or destroy them.
void ClientManager::stopAllMembers()
{
    emit sigAbortAllDownload_StartToDownloadManager();
    m_icon_tray_updator->Stop();
    m_icon_tray_updator->resetLastStat();
    m_icon_tray_updator->Cleanup();
    m_icon_timer->stop();
    m_message_handler->stop();
    // Comes before joinThread below, so the daemon manager is sent the request before it is wound
    // down.
    if (m_wizard_done)
        emit sigQuitDaemon_StartToDaemonManager();
    m_icon_updater->stopThread();
    m_download_manager->joinThread();
    m_auto_update_checker->stop();
    m_daemon_manager->joinThread();
    // Drops calls that were queued for the daemon manager but not yet delivered; after an unlink
    // the event loop goes on and would still run them. It follows joinThread because a thread
    // still running could post new ones.
    QCoreApplication::removePostedEvents(m_daemon_manager.get());
}

void ClientManager::shutDownWindows()
{
    m_control_center_dialog->close();
    // These three are built on demand, so each may still be null.
    for (QWidget* window :
         std::initializer_list<QWidget*>{m_help.get(), m_about.get(), m_gen_setting_dialog.get()})
        if (window)
            window->close();
    // Hidden, not closed: closing the first-run wizard would end the
    // program on its own.
    if (m_wizard)
        m_wizard->hide();
    if (m_version_browse_dialog)
        m_version_browse_dialog->close();
}

// Brings the program back to its first-run state without ending the process. Windows and workers
// go first, so the workers no longer run while sessions and history are cleared. stopAllMembers
// also has to precede showWizard, which sets m_wizard_done to false and would thereby suppress the
// daemon's quit request.
void ClientManager::UnlinkClient()
{
    shutDownWindows();
    stopAllMembers();
    SHAPIUnlinkStartUp();
    SystemDB::disableAllSession();
    HistoryDB::getInstance().clearEntries();
    updateIconOverlay();
    m_tray_state->clearTrayRecentFile();
    m_tray_state->clearTrayProcessFile();
    g_terminate_on = false;
    SystemSettings::initializeWizardMode();
    showWizard(MODE_WIZARD, 0);
    // A property of the GUI application; the library links Qt Core only.
    QCoreApplication::instance()->setProperty("quitOnLastWindowClosed", true);
    m_system_tray->unblockSystemTrayMenu();
}

// Shorter than stopAllMembers: it makes no call to the download manager or the notice server and
// sends the daemon no quit request. The workers it does end are stopped before the two databases
// are destroyed, and the quit comes last.
void ClientManager::postTerminate()
{
    LOG_INFO(kComponent, "post terminate");
    m_icon_tray_updator->Stop();
    m_icon_tray_updator->resetLastStat();
    m_icon_timer->stop();
    m_icon_updater->stopThread();
    m_daemon_manager->joinThread();
    QCoreApplication::removePostedEvents(m_daemon_manager.get());
    m_auto_update_checker->stop();
    updateIconOverlay();
    SystemDB::destroy();
    HistoryDB::getInstance().destroy();
    m_system_tray->hide();
    QCoreApplication::quit();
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
    // env empties LD_LIBRARY_PATH for the file manager, so that it does not pick up libraries from
    // this program's search path. The arguments go as a list without a shell, so spaces or quotes
    // in the folder's name need no escaping. cleanPath tidies the text: /home/a/../b becomes
    // /home/b.
    QProcess::startDetached("env", {"LD_LIBRARY_PATH=", "nautilus", QDir::cleanPath(folder)});
}

void ClientManager::updateIconOverlay()
{
    SHAPIRefreshIconOverlay();
}

void ClientManager::iconUpdaterPushBack(QString file, QString sync_folder)
{
    m_icon_updater->pushPath(file, sync_folder);
}

// Without a connection the text does not matter, and the open wizard, if there is one, is brought
// up. Otherwise the text must match one of the two commands exactly, and anything else is ignored.
// A database error ends the call before either.
void ClientManager::slotHandleMessage_StartFromMainApp(const QString& qs)
{
    std::list<ConnectionEntry> connections;
    if (SystemDB::getConnectionEntryList(connections) != 0) {
        LOG_ERROR(kComponent, "Failed to get all connection entry");
        return;
    }
    if (connections.empty()) {
        // The open wizard comes to the front, wherever it was.
        if (m_wizard) {
            m_wizard->showMinimized();
            m_wizard->setWindowState((m_wizard->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            m_wizard->showNormal();
        }
        return;
    }
    if (qs == "driftvale")
        slotShowPreference_StartFromTray();
    else if (qs == "driftvale --open-folder")
        openSyncFolder();
}

void ClientManager::slotShowHelpPage_StartFromTray()
{
    if (!m_help)
        m_help = std::make_unique<HelpWindow>();
    m_help->show();
    m_help->raise();
}

void ClientManager::slotShowAbout_StartFromTray()
{
    if (!m_about)
        m_about = std::make_unique<AboutWindow>();
    m_about->show();
    m_about->raise();
}

void ClientManager::slotShowGeneralPreference_StartFromWizard(bool running_mode)
{
    LOG_INFO(kComponent, "Show the settings window, running mode %d", running_mode ? 1 : 0);
    m_gen_setting_dialog = std::make_unique<GeneralSetting>(running_mode, true);
    m_gen_setting_dialog->show();
    m_gen_setting_dialog->raise();
    // size() is read after show(), when the layout has given the window its size, and that size is
    // then fixed so that the user cannot change it.
    m_gen_setting_dialog->setFixedSize(m_gen_setting_dialog->size());
}

// Reached through aboutToQuit, so it stops things but does not call quit itself. The tray keeps
// its icon, with the menu blocked, while the workers are ended, and is hidden after that. The
// databases are destroyed after stopAllMembers, when the workers no longer run.
void ClientManager::slotTerminate_StartFromMainApp()
{
    if (g_terminate_on.exchange(true)) {
        LOG_INFO(kComponent, "Another terminate process on going");
        return;
    }
    setWizardTray();
    m_system_tray->blockSystemTrayMenu();
    shutDownWindows();
    stopAllMembers();
    updateIconOverlay();
    SystemDB::destroy();
    HistoryDB::getInstance().destroy();
    m_system_tray->hide();
    LOG_INFO(kComponent, "quit driftvale");
}

void ClientManager::slotShowPreference_StartFromTray()
{
    LOG_INFO(kComponent, "Show the control centre");
    ControlCenterDialog* const centre = m_control_center_dialog.get();
    centre->adjustSize();
    if (centre->isHidden()) {
        centre->show();
        return;
    }
    // Minimised and restored, so that the window manager brings it to the
    // front of the desktop it is on.
    centre->showMinimized();
    centre->activateWindow();
    centre->raise();
    centre->showNormal();
}

void ClientManager::slotShowErrorDialog_StartFromDaemonManager()
{
    showWarningMsg(StrTable::LoadStr(StrTable::app_name), StrTable::LoadStr(StrTable::msg_error), nullptr);
}

// First half of an unlink. The second is slotUnlinkConnection_FinishFromDaemonManager, which gets
// the daemon manager's answer.
void ClientManager::slotUnlinkConnection_StartFromControlCenter(qulonglong conn_id)
{
    emit sigBlockUI_StartToControlCenterAndTray();
    emit sigUnlinkConnection_StartToDaemonManager(conn_id);
}

// If connections remain, the tray's folder menu is refreshed and the block lifted. If all are
// gone, UnlinkClient resets the client, and the return skips those signals, which would otherwise
// unblock a control centre that has no connection to work on.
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

// The block goes out first, then the link request. The package check is asked for here and not in
// the finish slot, so it does not depend on the link's answer; slotLinkBH_FinishFromDaemonManager
// lifts the block.
void ClientManager::slotLinkBH_StartFromWizard(ConnectionEntry entry, QVector<SessionInfo> sess_list)
{
    emit sigBlockUI_StartToControlCenterAndTray();
    emit sigLinkBH_StartToDaemonManager(entry, sess_list);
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

// The centre gets the connection data before the unblock signal goes out, so the update is sent by
// the time the user can act again.
void ClientManager::slotRelinkBH_FinishFromDaemonManager(ConnectionEntry entry)
{
    emit sigRelinkBH_FinishToControlCenter(entry);
    emit sigUnblockUI_StartToControlCenterAndTray();
}

// The new sessions go in the enable list and the disable list is empty, so adding a session asks
// for none to be switched off.
void ClientManager::slotAddNewSessionDone_StartFromWizard(QVector<SessionInfo> sess_info)
{
    emit sigUnblockUI_StartToControlCenterAndTray();
    emit sigSetSession_StartToDaemonManager(sess_info, {});
}

void ClientManager::slotPackageVersionCheck_StartFromDaemonManager()
{
    emit sigPackageUpdate_StartToAutoUpdateChecker();
}

// Shared end of the pause and resume slots for all sessions or for one connection. The sessions
// are announced first, then the overall status is recomputed and stored, and the tray is told
// last, once the stored status is current. With an empty list the status and the tray are still
// refreshed.
void ClientManager::refreshStatusAfterWish(const std::list<SessionInfo>& sessions)
{
    for (const SessionInfo& session : sessions)
        emit sigUpdateSession_StartToControlCenter(session.session_id);
    SystemInfoManager::getInstance()->setSysStatus(BHManager::getInstance()->getSystemStatus());
    emit sigUpdateSystemStatus_StartToTrayUpdator();
}

void ClientManager::slotPauseAll_StartFromTray()
{
    // The wish is written before the status is recomputed in refreshStatusAfterWish, since a
    // status taken earlier could still be the one from before the pause.
    PauseCache::getInstance()->setAll(PauseCache::PC_PAUSE);
    std::list<SessionInfo> sessions;
    SystemDB::getUsedSession(sessions);
    refreshStatusAfterWish(sessions);
}

void ClientManager::slotResumeAll_StartFromTray()
{
    PauseCache::getInstance()->setAll(PauseCache::PC_RESUME);
    std::list<SessionInfo> sessions;
    SystemDB::getUsedSession(sessions);
    refreshStatusAfterWish(sessions);
}

void ClientManager::slotPauseConnection_StartFromControlCenter(qulonglong conn_id)
{
    PauseCache::getInstance()->setConnection(conn_id, PauseCache::PC_PAUSE);
    std::list<SessionInfo> sessions;
    SystemDB::getSessionListByConnectionID(sessions, conn_id);
    refreshStatusAfterWish(sessions);
}

void ClientManager::slotResumeConnection_StartFromControlCenter(qulonglong conn_id)
{
    PauseCache::getInstance()->setConnection(conn_id, PauseCache::PC_RESUME);
    std::list<SessionInfo> sessions;
    SystemDB::getSessionListByConnectionID(sessions, conn_id);
    refreshStatusAfterWish(sessions);
}

// Does for one session what refreshStatusAfterWish does for a list, and also removes the session
// from the worker and error lists, which the wider pause and resume slots do not touch. state is
// cast to PauseCache::State without a range check, so a caller must pass one of that type's
// values, as the two slots below do.
void ClientManager::setSessionWish(qulonglong sess_id, int state)
{
    PauseCache::getInstance()->setSession(sess_id, PauseCache::State(state));
    SystemInfoManager::getWorkerInfoList()->removeBySession(sess_id);
    SystemInfoManager::getErrorFileList()->remove(sess_id, ustring());
    SystemInfoManager::getInstance()->setSysStatus(BHManager::getInstance()->getSystemStatus());
    emit sigUpdateSession_StartToControlCenter(sess_id);
    emit sigUpdateSystemStatus_StartToTrayUpdator();
}

void ClientManager::slotPauseSession_StartFromControlCenter(qulonglong sess_id)
{
    setSessionWish(sess_id, PauseCache::PC_PAUSE);
}

void ClientManager::slotResumeSession_StartFromControlCenter(qulonglong sess_id)
{
    setSessionWish(sess_id, PauseCache::PC_RESUME);
}

void ClientManager::slotLaunchNewSyncFolder_StartFromControlCenter()
{
    // The 0 is not looked up, because only MODE_SIMPLE reads a connection.
    showWizard(MODE_CREATE, 0);
}

// Only the id is taken from the entry; showWizard reads the connection afresh from the database,
// so the other fields may be out of date. The tray's sigEditConnection_startToClientManager is
// wired to this slot as well.
void ClientManager::slotLaunchRelinkBH_StartFromControlCenter(ConnectionEntry conn_entry)
{
    showWizard(MODE_SIMPLE, conn_entry.connection_info.conn_id);
}

// Called by showWizard for the first run and by slotTerminate_StartFromMainApp; clientUpdater uses
// the same icon with a mode and text of its own.
void ClientManager::setWizardTray()
{
    m_tray_state->setTray(SysTray::TrayModeWizard, SysTray::ICON_WIZARD, QString(), QString(), false);
}
