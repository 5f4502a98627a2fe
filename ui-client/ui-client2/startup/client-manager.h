#pragma once

#include <atomic>
#include <list>
#include <memory>

#include <QObject>
#include <QString>
#include <QVector>

#include "include/system-db-data.h"
#include "ui-client/ui-client2/daemon/daemon-manager.h"
#include "ui-client/ui-client2/wizard/wizard-host.h"

class AboutWindow;
class AutoUpdateChecker;
class GeneralSetting;
class HelpWindow;
class CIconUpdater;
class ControlCenterDialog;
class MessageHandler;
class QTimer;
class SysTray;
class TrayState;
class TrayUpdator;
class VersionBrowse;
class VersionDownloadManager;
class Wizard;

// The central object of driftvale-ui: owns the long-lived objects (the
// daemon manager, the notice server, the tray, its state and its updater, the control
// centre, the version browser, the emblem updater and its timer, the
// update checker), wires them with 69 signal connections, turns the user's
// actions into requests to the daemon manager, starts the sync service,
// answers a second start's request and stops everything when the
// application quits. Main thread only. Logs go to "ui_mgr_debug".
class ClientManager : public QObject, public WizardHost {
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
    void startService(bool by_wizard) override;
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
    // Has the file manager's emblem of file refreshed; from any thread.
    void iconUpdaterPushBack(QString file, QString sync_folder);
    bool isWizardDone() const override { return m_wizard_done; }
    void setWizardDone(bool done) override { m_wizard_done = done; }
    void hideTrayIcon() override;
    // The new-task and relink wizards block the whole application.
    void setWizardModal();

    DaemonManager* daemonManager() const { return m_daemon_manager.get(); }
    MessageHandler* messageHandler() const { return m_message_handler.get(); }
    ControlCenterDialog* controlCenter() const { return m_control_center_dialog.get(); }
    SysTray* systemTray() const { return m_system_tray.get(); }
    TrayState* trayState() const { return m_tray_state.get(); }
    TrayUpdator* trayUpdator() const { return m_icon_tray_updator.get(); }
    VersionBrowse* versionBrowser() const { return m_version_browse_dialog.get(); }
    HelpWindow* helpWindow() const { return m_help.get(); }
    AboutWindow* aboutWindow() const { return m_about.get(); }
    GeneralSetting* wizardSettings() const { return m_gen_setting_dialog.get(); }
    Wizard* wizard() const { return m_wizard.get(); }

public slots:
    void slotHandleMessage_StartFromMainApp(const QString& qs);
    void slotTerminate_StartFromMainApp();
    void slotShowPreference_StartFromTray();
    // Built on first use and kept; each request shows and raises them.
    void slotShowHelpPage_StartFromTray();
    void slotShowAbout_StartFromTray();
    // A new settings window at each request, replacing the one before.
    void slotShowGeneralPreference_StartFromWizard(bool running_mode);
    void slotShowErrorDialog_StartFromDaemonManager();
    void slotUnlinkConnection_StartFromControlCenter(qulonglong conn_id);
    void slotUnlinkConnection_FinishFromDaemonManager(bool is_all_unlink);
    void slotLinkBH_StartFromWizard(ConnectionEntry entry, QVector<SessionInfo> sess_list);
    void slotLinkBH_FinishFromDaemonManager(ConnectionEntry entry);
    void slotRelinkBH_StartFromWizard(ConnectionEntry conn_entry);
    void slotRelinkBH_FinishFromDaemonManager(ConnectionEntry entry);
    void slotAddNewSessionDone_StartFromWizard(QVector<SessionInfo> sess_info);
    void slotPackageVersionCheck_StartFromDaemonManager();
    void slotPauseAll_StartFromTray();
    void slotResumeAll_StartFromTray();
    void slotPauseConnection_StartFromControlCenter(qulonglong conn_id);
    void slotResumeConnection_StartFromControlCenter(qulonglong conn_id);
    void slotPauseSession_StartFromControlCenter(qulonglong sess_id);
    void slotResumeSession_StartFromControlCenter(qulonglong sess_id);
    void slotLaunchNewSyncFolder_StartFromControlCenter();
    void slotLaunchRelinkBH_StartFromControlCenter(ConnectionEntry conn_entry);
    // Asked by the wizard's own signal: deleted once that signal returns.
    void slotDeleteWizard_StartFromWizard();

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
    // The pause and resume slots: the wish is in the cache already.
    void refreshStatusAfterWish(const std::list<SessionInfo>& sessions);
    void setSessionWish(qulonglong sess_id, int state);
    // The first-run wizard's and the quit's tray: no text, no balloon.
    void setWizardTray();

    bool m_wizard_done = true;
    bool m_client_update_done = true;
    std::unique_ptr<ControlCenterDialog> m_control_center_dialog;
    QTimer* m_icon_timer;
    std::unique_ptr<CIconUpdater> m_icon_updater;
    std::unique_ptr<DaemonManager> m_daemon_manager;
    std::unique_ptr<SysTray> m_system_tray;
    std::unique_ptr<TrayState> m_tray_state;
    // Destroyed first: its thread reports to the tray state.
    std::unique_ptr<TrayUpdator> m_icon_tray_updator;
    std::unique_ptr<VersionBrowse> m_version_browse_dialog;
    VersionDownloadManager* m_download_manager;
    std::unique_ptr<MessageHandler> m_message_handler;
    std::unique_ptr<AutoUpdateChecker> m_auto_update_checker;
    std::unique_ptr<HelpWindow> m_help;
    std::unique_ptr<AboutWindow> m_about;
    std::unique_ptr<GeneralSetting> m_gen_setting_dialog;
    std::unique_ptr<Wizard> m_wizard;
};

// Set once the application's termination has begun.
extern std::atomic<bool> g_terminate_on;
