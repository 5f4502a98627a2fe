#pragma once

#include <list>
#include <memory>
#include <set>
#include <utility>

#include <QMetaType>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QThread>
#include <QVector>

#include "include/system-db-data.h"
#include "lib/autoconn/error-handler.h"
#include "protocol/pobject.h"
#include "ui-client/ui-client2/daemon/handler-thread.h"
#include "ui-client/ui-client2/daemon/message-handler.h"
#include "ui-client/ui-client2/model/connection-obj.h"
#include "ui-client/ui-client2/model/session-obj.h"
#include "ustring/ustring.h"

Q_DECLARE_METATYPE(ConnectionEntry)

class ClientManager;
class DaemonStatusMonitor;
class PCClientErrorHandler;

// The paths driftvale-daemon is given in "client.conf", real paths where
// they exist already.
struct daemon_info {
    ustring db_path;
    ustring log_path;
    ustring log_file_path;
    ustring log_level_file_path;
    ustring config_path;
    ustring pid_file_path;
    ustring fstat_db_path;
    ustring filter_db_path;
    ustring system_filter_path;
    ustring cert_path;
};

// The paths of the current install root (GetInstallRoot), each replaced by
// its real path when it exists.
daemon_info getClientConfRealPathInfo();
// "client.conf" at info.config_path: the ten paths and "ui_port", every
// value quoted: 0 or -1.
int WriteClientConf(const daemon_info& info, int ui_port);

// The desktop client's supervisor of driftvale-daemon: writes its
// "client.conf", starts it, takes its port announcement, hands it every
// stored server and sync task, polls its status and stops it at quit. Lives
// on a HandlerThread of its own; every slot runs there, one at a time.
// Logs go to "daemon_mgr_debug".
class DaemonManager : public QObject {
    Q_OBJECT

public:
    explicit DaemonManager(ClientManager* client_mgr);
    ~DaemonManager() override;
    DaemonManager(const DaemonManager&) = delete;
    DaemonManager& operator=(const DaemonManager&) = delete;

    void startThread();
    void joinThread();

    // The daemon's command port: 0 until announced.
    int daemonPort() const { return m_daemon_port; }
    // How long a start and a stop may take; 30 s and 60 s unless set.
    void setProcessTimeouts(int start_ms, int stop_ms);

    static void clearMap();

    // The model and the control centre in step (connection-operations.cpp).
    void addSessionMember(SessionInfo& session);
    void deleteSessionMember(quint64 session_id);
    void addConnectionMember(ConnectionEntry& entry);
    void deleteConnectionMember(quint64 connection_id, QVector<quint64>& removed);
    void setSessionStatus(quint64 session_id, SessionObj::SessionStatus status);
    void setSessionError(quint64 session_id, SessionObj::SessionError error);
    void setConnectionStatus(quint64 connection_id, ConnectionObj::ConnectionStatus status);
    void setConnectionError(quint64 connection_id, ConnectionObj::ConnectionError error);
    // 0 or -1.
    int addSession(SessionInfo& session, SessionObj::SessionStatus status, bool sync_mode, bool change_icon);
    void enableConnectionById(quint64 connection_id);
    void disableConnectionById(quint64 connection_id);
    void relinkConnection(const ConnectionEntry& entry);
    void reloadConnection(quint64 connection_id);
    void unlinkConnection(quint64 connection_id);
    void removeConnectionEnv(quint64 connection_id, const QVector<quint64>& sessions);
    void DaemonReloadSession(quint64 session_id);
    // One pass over the pause cache's wishes (pause-resume.cpp):
    // slotPauseResume runs it and arms the next one 500 ms later. A wish
    // the daemon did not accept stays for the next pass.
    void pauseResumePass();

    // Daemon errors and broken connections through a client error handler
    // of their own (daemon-notices.cpp). An error notice: 0, or -1 when it
    // names a connection or session not stored or has ids or a code of
    // the wrong kind.
    int handleDaemonError(const PObject& error_notice);
    void handleConnectionError(quint64 connection_id, ConnectionObj::ConnectionError error);

public slots:
    void slotStartService_StartFromClientManager(bool by_wizard, int ui_port);
    void slotInitialize_StartFromMessageHandler(int daemon_port);
    void slotCheckDaemonAlive_StartFromStatusMonitor();
    void quitDaemon();

    // Status polling, connection and session operations
    // (connection-operations.cpp); notices and monitor results
    // (daemon-notices.cpp).
    void slotProcessDaemonStatusChange_StartFromStatusMonitor(PObject status);
    void slotHandleDaemonNotify_StartFromMessageHandler(PObject notice);
    void slotLinkBH_StartFromClientManager(ConnectionEntry entry, QVector<SessionInfo> sessions);
    void slotRelinkBH_StartFromClientManager(ConnectionEntry entry);
    void slotUnlinkConnection_StartFromClientManager(quint64 connection_id);
    void slotUnlinkConnection_StartFromErrorHandler(quint64 connection_id);
    void slotReloadConnection_StartFromErrorHandler(quint64 connection_id);
    void slotSetSessions_StartFromControlCenter(QVector<SessionInfo> enable_session_list,
                                                QVector<SessionInfo> disable_session_list);
    void slotRemoveSessionEnv_StartFromControlCenter(quint64 session_id);
    void slotReloadSession_StartFromControlCenter(quint64 session_id);
    void slotReloadSession_StartFromMessageHandler(quint64 session_id);
    void slotGetServerFolderList_StartFromControlCenter(quint64 session_id, ustring path);
    void slotWakeupAllAutoConnMonitor_StartFromGeneralSetting();
    void slotHandleAutoConnResult_StartFromBHManager(quint64 connection_id, int autoconn_result);
    void slotSessionPermChanged_StartFromBHManager(QVector<SessionInfo> perm_change_list);
    void slotResumeSessionForMounted_StartFromBHManager(quint64 session_id);
    void slotPauseResume();

signals:
    void sigDaemonCrash_StartToClientManager();
    void sigUnblockUI_StartToControlCenterAndTray();
    void sigUpdateSystemStatus_StartToTrayUpdator();
    void sigRefreshSyncFolderMenu_StartToTray();
    void sigUnlinkConnection_FinishToClientManager(bool is_all_unlink);
    void sigReturnSvrFolderList_StartToControlCenter(quint64 session_id, ustring path, int result,
                                                     std::list<ustring> folders);
    void sigAddBH_StartToControlCenter(ConnectionEntry entry);
    void sigDeleteBH_StartToControlCenter(quint64 connection_id);
    void sigAddSession_StartToControlCenter(SessionInfo session);
    void sigDeleteSession_StartToControlCenter(quint64 session_id);
    void sigUpdateSessionStatus_StartToControlCenter(quint64 session_id);
    void sigLinkBH_FinishToClientManager(ConnectionEntry entry);
    void sigRelinkBH_FinishToClientManager(ConnectionEntry entry);
    void sigPackageVersionCheck_StartToClientManager();

private:
    void startDaemonProcess();
    void initializeIPC();
    void deinitializeIPC();
    void quitInternal();
    void stopDaemonProcess();
    void startDaemonStatusPollingThread();
    void stopDaemonStatusPollingThread();
    void updateSystemStatus();
    // A handler whose signals reach this manager at once and whose
    // verifications search on a worker thread.
    std::unique_ptr<PCClientErrorHandler> makeErrorHandler();
    // The search and server query of a verification on a worker, its
    // reaction back here; the same error of a connection already being
    // verified is left to that verification.
    void startVerification(const ConnectionInfo& conn, const SessionInfo& session,
                           ErrorHandler::ErrorCode code);
    // The reactions of the searches that ended, taken from the relay: the
    // worker's wake-up carries nothing, so the hand-over is the relay's lock,
    // which the thread checker sees (the event queue's it does not).
    Q_INVOKABLE void applyEndedVerifications();
    // The lists and status of every task of the connection redrawn.
    void refreshConnection(quint64 connection_id);
    // No verification reaches this manager any more.
    void cutVerificationRelay();

    // The daemon process this manager started has ended.
    bool daemonGone() const;
    // The pause and resume pass (pause-resume.cpp). sendWish: whether the
    // daemon accepted the request, or is known dead. resumeConnection: false
    // while a task's "resume" was not accepted.
    bool sendWish(const PObject& request);
    void pauseConnection(quint64 conn_id);
    bool resumeConnection(quint64 conn_id);
    void pauseSession(quint64 session_id);
    void resumeSession(quint64 session_id);
    void resumeInModel(SessionInfo& session);

    ClientManager* m_client_mgr;
    std::unique_ptr<DaemonStatusMonitor> m_status_monitor;
    std::unique_ptr<QProcess> m_daemon_process;
    int m_daemon_port = 0;
    int m_ui_port = 0;
    bool m_by_wizard = false;
    // The crash of the running daemon was signalled: once per start.
    bool m_crash_reported = false;
    int m_start_timeout_ms = 30000;
    int m_stop_timeout_ms = 60000;
    std::unique_ptr<HandlerThread> m_handler_thread;
    // Verifications under way, by connection and code (handler thread).
    std::set<std::pair<quint64, int>> m_verifying;
    // Where a worker posts a verification's end; cut off by the destructor.
    struct VerificationRelay;
    std::shared_ptr<VerificationRelay> m_relay;
};
