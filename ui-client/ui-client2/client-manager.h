#pragma once

#include <atomic>
#include <memory>

#include <QObject>
#include <QString>
#include <QVector>

#include "include/system-db-data.h"
#include "ui-client/ui-client2/daemon-manager.h"

class MessageHandler;

// The central object of driftvale-ui: owns the daemon manager and the
// notice server, wires them, starts the sync service, answers a second
// start's request and stops everything when the application quits. Main
// thread only. Logs go to "ui_mgr_debug".
class ClientManager : public QObject {
    Q_OBJECT

public:
    enum WizardMode { MODE_WIZARD = 0, MODE_CREATE = 1, MODE_SIMPLE = 2 };

    ClientManager();
    ~ClientManager() override;
    ClientManager(const ClientManager&) = delete;
    ClientManager& operator=(const ClientManager&) = delete;

    // Upgrades the stored data while the main thread's events are served:
    // the upgrader's result, negative on failure.
    int clientUpdater();
    void startService(bool by_wizard);
    void showWizard(WizardMode mode, unsigned long long conn_id);
    void stopAllMembers();
    void shutDownWindows();
    void UnlinkClient();
    // Start-up stopped before the service ran: closes the databases.
    void postTerminate();
    // Opens the general option "open_folder" in the file manager; only an
    // absolute path is opened.
    void openSyncFolder();
    void updateIconOverlay();
    bool isWizardDone() const { return m_wizard_done; }
    void setWizardDone(bool done) { m_wizard_done = done; }

    DaemonManager* daemonManager() const { return m_daemon_manager.get(); }
    MessageHandler* messageHandler() const { return m_message_handler.get(); }

public slots:
    void slotHandleMessage_StartFromMainApp(const QString& qs);
    void slotTerminate_StartFromMainApp();
    void slotShowPreference_StartFromTray();
    void slotShowErrorDialog_StartFromDaemonManager();
    void slotUnlinkConnection_StartFromControlCenter(qulonglong conn_id);
    void slotUnlinkConnection_FinishFromDaemonManager(bool is_all_unlink);
    void slotLinkBH_StartFromWizard(ConnectionEntry entry, QVector<SessionInfo> sess_list);
    void slotLinkBH_FinishFromDaemonManager(ConnectionEntry entry);
    void slotRelinkBH_StartFromWizard(ConnectionEntry conn_entry);
    void slotRelinkBH_FinishFromDaemonManager(ConnectionEntry entry);
    void slotAddNewSessionDone_StartFromWizard(QVector<SessionInfo> sess_info);
    void slotPackageVersionCheck_StartFromDaemonManager();

signals:
    void sigStartService_StartToDaemonManager(bool by_wizard, int ui_port);
    void sigUnlinkConnection_StartToDaemonManager(qulonglong conn_id);
    void sigQuitDaemon_StartToDaemonManager();
    void sigLinkBH_StartToDaemonManager(ConnectionEntry entry, QVector<SessionInfo> sessions);
    void sigRelinkBH_StartToDaemonManager(ConnectionEntry entry);
    void sigSetSession_StartToDaemonManager(QVector<SessionInfo> enable, QVector<SessionInfo> disable);
    void sigAbortAllDownload_StartToDownloadManager();
    void sigBlockUI_StartToControlCenterAndTray();
    void sigUnblockUI_StartToControlCenterAndTray();
    void sigRefreshSystrayFolderMenu_StartToTray();
    void sigRelinkBH_FinishToControlCenter(ConnectionEntry entry);
    void sigPackageUpdate_StartToAutoUpdateChecker();
    void sigUpdateSystemStatus_StartToTrayUpdator();
    void sigUpdateSession_StartToControlCenter(qulonglong session_id);

private:
    bool m_wizard_done = true;
    bool m_client_update_done = true;
    std::unique_ptr<DaemonManager> m_daemon_manager;
    std::unique_ptr<MessageHandler> m_message_handler;
};

// Set once the application's termination has begun.
extern std::atomic<bool> g_terminate_on;
