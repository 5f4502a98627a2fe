#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include <QObject>
#include <QVector>

#include "include/mutex.h"
#include "include/system-db-data.h"
#include "ui-client/ui-client2/model/connection-obj.h"
#include "ui-client/ui-client2/model/session-obj.h"
#include "ui-client/ui-client2/model/system-info-manager.h"
#include "ustring/ustring.h"

// The desktop client's model of the servers it is linked to and their sync
// tasks: one ConnectionObj per connection and one SessionObj per task, their
// status and errors written through to "sys.sqlite". It works out each
// server's status, the overall status and what the daemon manager must do
// after a reconnect pass, and starts and stops the connections' monitors. It
// never talks to the daemon.
//
// Locks: m_conn_lock (the connections) before m_sess_lock (the tasks), never
// the other way round; getSystemStatus never waits for the connection lock.
// The pause cache is consulted under both. Unknown ids are logged and change
// nothing.
class BHManager : public QObject {
    Q_OBJECT
public:
    enum BHStatus {
        BH_STATUS_UPTODATE = 0,
        BH_STATUS_CONNECTING = 1,
        BH_STATUS_PAUSE = 2,
        BH_STATUS_SYNCING = 3,
        BH_STATUS_SSL_VERIFY_FAIL = 4,
        BH_STATUS_SSL_CHANGE = 5,
        BH_STATUS_AUTH_ERR = 6,
        BH_STATUS_VERSION_ERR = 7,
        BH_STATUS_PERMISSION_ERR = 8,
        BH_STATUS_QUOTA_ERR = 9,
        BH_STATUS_DISKFULL_ERR = 10,
        BH_STATUS_ABNORMAL_ERR = 11,
        BH_STATUS_VERSION_OLD_SERVER_ERR = 12,
        BH_STATUS_VERSION_OLD_CLIENT_ERR = 13,
        BH_STATUS_BHID_CHANGED_ERR = 14,
        BH_STATUS_LOCAL_DISKFULL_ERR = 15,
        BH_STATUS_NO_SESSION = 16,
        BH_STATUS_SHARE_NOT_MOUNTED = 17,
        BH_STATUS_LOCAL_SYNC_FOLDER_MISS = 18,
        BH_STATUS_WATCH_VOL_UNMOUNT = 19,
        BH_STATUS_LOCAL_SYNC_INITIAL_FAIL = 20,
        BH_STAUTS_MAX = 21
    };
    enum ControlCmd {
        CTRL_NOOP = 0,
        CTRL_SHUTDOWN = 1,
        CTRL_PAUSE = 2,
        CTRL_RESUME = 3,
        CTRL_RELOAD = 4,
        CTRL_CONN_ERR = 5,
        CTRL_SESS_ERR = 6
    };
    struct DaemonCmd {
        ControlCmd cmd = CTRL_NOOP;
        union {
            SessionObj::SessionError sess_error;
            ConnectionObj::ConnectionError conn_error;
        } u{};
    };

    static BHManager* getInstance();

    // 4 to 20 (so a server without tasks counts as one).
    static bool isBHStatusError(BHStatus status);
    static bool isConnectionError(BHStatus status);

    void lockBH() ACQUIRE(m_conn_lock, m_sess_lock);
    void unlockBH() RELEASE(m_conn_lock, m_sess_lock);

    void addConnectionMember(const ConnectionEntry& conn_entry);
    void updateConnectionMember(const ConnectionEntry& conn_entry);
    // Also removes, and lists in removed_list, every task that names the
    // connection, whether or not the connection was held.
    void deleteConnectionMember(quint64 conn_id, QVector<quint64>& removed_list);
    void addSessionMember(const SessionInfo& sess_info);
    void deleteSessionMember(quint64 sess_id);
    // Monitors must have been stopped (shutdownAll).
    void clearBHPools();
    int getSessionNumber();
    bool isConnectionPoolEmpty();

    void setConnectionStatus(quint64 conn_id, ConnectionObj::ConnectionStatus status);
    void getConnectionStatus(quint64 conn_id, ConnectionObj::ConnectionStatus& status);
    void setConnectionError(quint64 conn_id, ConnectionObj::ConnectionError error);
    void getConnectionError(quint64 conn_id, ConnectionObj::ConnectionError& error);
    void setConnReportError(quint64 conn_id, ConnectionObj::ConnectionError error);
    void setSessionStatus(quint64 sess_id, SessionObj::SessionStatus status);
    void getSessionStatus(quint64 sess_id, SessionObj::SessionStatus& status);
    void setSessionError(quint64 sess_id, SessionObj::SessionError error);
    void getSessionError(quint64 sess_id, SessionObj::SessionError& error);
    void setSessionFileCnt(quint64 sess_id, int file_cnt);
    void setSessionReadOnly(quint64 sess_id, bool read_only);

    // 0, or -1 for an unknown id (the out-parameter untouched).
    int getConnectionInfoByConnId(quint64 conn_id, ConnectionEntry& conn_entry);
    int getConnectionInfoByBHID(const ustring& bh_id, ConnectionEntry& conn_entry);
    int getSessionInfoBySessId(quint64 sess_id, SessionInfo& sess_entry);
    int getSessionListByConnId(quint64 conn_id, QVector<SessionInfo>& list);
    void getConnectionEntryList(QVector<ConnectionEntry>& list);

    // One server's status; is_all_sess_error is set only by the walk over
    // its tasks (callers start it false). 0, or -1 for an unknown id.
    int getBHStatusByConnId(quint64 conn_id, BHStatus& status, bool& is_all_sess_error);
    // SYS_UNKNOWN at once while another thread holds the connection lock.
    SystemInfoManager::SystemStatus getSystemStatus();
    int handleSessionStatusChanged(quint64 sess_id, SessionObj::SessionStatus status, bool& changed);
    // A CONNECTING report is never stored; more than 30 s after the last
    // connected one, with no I/O error held, it raises is_io_error.
    int handleConnectionStatusChanged(quint64 conn_id, ConnectionObj::ConnectionStatus status, bool& changed,
                                      bool& is_io_error);

    void pauseByConnectionId(quint64 conn_id);
    void resumeByConnectionId(quint64 conn_id);
    void pauseBySessionId(quint64 sess_id);
    void resumeBySessionId(quint64 sess_id);
    void shutdownAll();

    void wakeUpAutoConn(quint64 conn_id);
    void wakeUpAllAutoConn();
    void terminateAutoConn(quint64 conn_id);
    void restartShareMonitor(quint64 conn_id);

    void handleConnectionError(quint64 conn_id, ConnectionObj::ConnectionError error);
    // 0 with cmd filled, or -1 for an unknown connection (cmd CTRL_NOOP).
    int handleAutoConnResult(quint64 connection_id, int autoconn_result, DaemonCmd& cmd);
    // The server request runs with no lock held.
    int handleGetServerFolderList(quint64 conn_id, quint64 view_id, const ustring& path,
                                  std::list<ustring>& server_folder_list);

    // For the tests of the monitor rules: the connection object, or null.
    ConnectionObj* connectionObject(quint64 conn_id) REQUIRES(m_conn_lock, m_sess_lock);

    // Tests give a pause cache of their own.
    explicit BHManager(PauseCache* pause_cache = PauseCache::getInstance());
    ~BHManager() override;

signals:
    void sigReportAutoConnResult_StartToDaemonManager(qulonglong connection_id, int autoconn_result);
    void sigPermChangeSessions_StartToDaemonManager(QVector<SessionInfo> sessions);
    void sigResumeSessionForMounted_StartToDaemonManager(qulonglong session_id);

private:
    // Holds both locks for a scope.
    class BothLocks;

    BHStatus connectionStatusLocked(quint64 conn_id, const ConnectionObj& conn, bool& is_all_sess_error)
        REQUIRES(m_sess_lock);
    BHStatus sessionArbitrationLocked(quint64 conn_id, bool& is_all_sess_error) REQUIRES(m_sess_lock);
    void refreshPauseWishesLocked() REQUIRES(m_conn_lock, m_sess_lock);
    void setConnectionStatusLocked(ConnectionObj& conn, ConnectionObj::ConnectionStatus status)
        REQUIRES(m_conn_lock);
    void setConnectionErrorLocked(ConnectionObj& conn, ConnectionObj::ConnectionError error)
        REQUIRES(m_conn_lock);
    void setSessionStatusLocked(SessionObj& sess, SessionObj::SessionStatus status) REQUIRES(m_sess_lock);
    void setSessionErrorLocked(SessionObj& sess, SessionObj::SessionError error) REQUIRES(m_sess_lock);
    ConnectionObj* findConnectionLocked(quint64 conn_id) const REQUIRES(m_conn_lock);
    std::shared_ptr<ConnectionObj> findSharedConnectionLocked(quint64 conn_id) const REQUIRES(m_conn_lock);
    // Stops the named monitors of a connection, waiting for them after the
    // connection lock is let go: false for an unknown id.
    bool stopMonitorsOutsideLock(quint64 conn_id, int monitors);
    SessionObj* findSessionLocked(quint64 sess_id) const REQUIRES(m_sess_lock);
    void eraseSessionLocked(quint64 sess_id) REQUIRES(m_sess_lock);
    void staleTaskGroupLocked(quint64 conn_id) REQUIRES(m_sess_lock);

    PauseCache* const m_pause_cache;
    Mutex m_conn_lock;
    Mutex m_sess_lock ACQUIRED_AFTER(m_conn_lock);
    // Shared, so that a stop begun under the lock is waited for after it.
    std::map<quint64, std::shared_ptr<ConnectionObj>> m_connection_map GUARDED_BY(m_conn_lock);
    std::map<quint64, std::unique_ptr<SessionObj>> m_session_map GUARDED_BY(m_sess_lock);
    // The tasks of one connection id in ascending task id, so a server's
    // walk passes over its own tasks only, and the outcome of that walk,
    // kept until one of them or a pause wish changes: the tray asks every
    // second, the tasks change far less often.
    struct TaskGroup {
        std::vector<SessionObj*> tasks;
        bool known = false;
        BHStatus status = BH_STATUS_UPTODATE;
        bool all_error = false;
    };
    std::map<quint64, TaskGroup> m_sessions_of GUARDED_BY(m_sess_lock);
    // The pause cache's revision the objects' copies of its wishes were
    // taken at, read and written under both locks; a new object sets it
    // to kStalePauseWishes under either lock, so the next walk copies
    // the wishes again.
    static constexpr quint64 kStalePauseWishes = ~0ull;
    std::atomic<quint64> m_pause_revision{kStalePauseWishes};
};

// A task's status as the control centre shows it: paused or up to date while
// a pause or a resume is pending, else the model's; SESSION_STAT_UNKNOWN for
// a task the model does not hold.
SessionObj::SessionStatus GetUISessionStatus(quint64 session_id);
// A server status as the overall status; SYS_ERR_ABNORMAL for any other.
SystemInfoManager::SystemStatus translateError(BHManager::BHStatus status);
BHManager::BHStatus SessionErrorToBHStatus(SessionObj::SessionError error);
