#pragma once

#include <cstdint>
#include <memory>

#include <QMetaType>
#include <QObject>
#include <QVector>

#include "include/mutex.h"
#include "include/system-db-data.h"
#include "ui-client/ui-client2/model/monitor-thread.h"
#include "ui-client/ui-client2/model/pause-cache.h"

Q_DECLARE_METATYPE(SessionInfo)

// One server connection of the model: its stored record, its run-time
// status and errors, and its two monitors. The model's connection lock
// guards status, errors and monitors; the record has a mutex of its own
// (held only to copy or replace it), since the reconnect monitor reads and
// replaces it from its own thread, which never waits for the model's lock.
class ConnectionObj : public QObject {
    Q_OBJECT
public:
    // The values are stored in "sys.sqlite", where the file-manager
    // extension reads them: fixed.
    enum ConnectionStatus {
        CONN_STAT_CONNECTED = 0,
        CONN_STAT_CONNECTING = 1,
        CONN_STAT_PAUSE = 2,
        CONN_STAT_UNLINK = 3,
        CONN_STAT_UNKNOWN = 4
    };
    enum ConnectionError {
        CONN_ERR_OK = 0,
        CONN_ERR_IO = -1,
        CONN_ERR_VERSION_OLD_SERVER = -2,
        CONN_ERR_VERSION_OLD_CLIENT = -3,
        CONN_ERR_VERSION = -4,
        CONN_ERR_BHID_CHANGE = -5,
        CONN_ERR_AUTH = -6,
        CONN_ERR_SSL_VERIFY_FAIL = -7,
        CONN_ERR_SSL_CHANGE = -8,
        CONN_ERR_UNKNOWN = -9
    };
    static constexpr ConnectionStatus DEFAULT_CONN_STAT = CONN_STAT_CONNECTED;

    // Connected, no error, last connected now (ModelClockNow); both
    // monitors made and stopped.
    explicit ConnectionObj(const ConnectionEntry& entry);
    // Stops both monitors and waits for them.
    ~ConnectionObj() override;

    // The connection, proxy and tunnel parts back to their defaults.
    void clear();
    void getConnectionEntryInfo(ConnectionEntry& entry) const;
    ConnectionInfo getConnectionInfo() const;
    ProxyInfo getProxyInfo() const;
    TunnelInfo getTunnelInfo() const;
    void setConnectionInfo(const ConnectionInfo& conn_info);
    void setProxyInfo(const ProxyInfo& proxy_info);
    void setTunnelInfo(const TunnelInfo& tunnel_info);

    quint64 getConnectionId() const;
    int getConnectionMode() const;
    ConnectionStatus getConnectionStatus() const;
    ConnectionError getConnectionError() const;
    ConnectionError getReportError() const;
    // Milliseconds on the model's clock (model-clock.h).
    int64_t getLastConnectTime() const;
    void setLastConnectedTime(int64_t time);

    // The monitors a stop names, as bits.
    enum Monitors { SHARE_MONITOR = 1, AUTOCONN_MONITOR = 2, BOTH_MONITORS = 3 };
    // A stop in two halves, so that an owner's lock is never held over the
    // wait: raises the stop of each named monitor that runs (those it
    // raised), then waits for those raised and logs each named one stopped.
    int raiseMonitorStop(int monitors);
    void waitMonitorStop(int raised, int monitors);

    void startShareMonitor();
    void terminateShareMonitor();
    // Resets the interval first.
    void startAutoConnMonitor();
    void terminateAutoConnMonitor();
    void wakeupAutoConnMonitor();
    // 1800 s for a path found through the lookup service that is not a LAN
    // path, else 3600 s.
    void resetAutoConnFreq();
    void setAutoConnFreq(int freq);
    void increaseAutoConnFreq();

    // A reconnect pass's result, on the monitor's thread: a changed path
    // replaces and stores the record's three parts; every result is
    // reported.
    void handleAutoConnResult(int autoconn_result, ConnectionInfo connection_info, ProxyInfo proxy_info,
                              TunnelInfo tunnel_info, VersionInfo version_info);

    // For the model's rules and their tests.
    AutoConnMonitorThread* autoConnMonitor() const;
    ShareMonitorThread* shareMonitor() const;

signals:
    void sigReportAutoConnResult_StartToBHManager(qulonglong connection_id, int autoconn_result);
    void sigPermChangeSessions_StartToBHManager(QVector<SessionInfo> sessions);
    void sigResumeSessionForMounted_StartToBHManager(qulonglong session_id);

private:
    friend class BHManager;

    mutable Mutex m_entry_mutex;
    ConnectionEntry m_connection_entry GUARDED_BY(m_entry_mutex);
    // The rest under the model's connection lock.
    ConnectionStatus m_status = CONN_STAT_CONNECTED;
    ConnectionError m_error = CONN_ERR_OK;
    const std::unique_ptr<ShareMonitorThread> m_share_monitor;
    const std::unique_ptr<AutoConnMonitorThread> m_autoconn_monitor;
    ConnectionError m_daemon_report_err = CONN_ERR_OK;
    int64_t m_last_connected_time = 0;
    // The connection's pause wish as the model last copied it.
    PauseCache::State m_pause_wish = PauseCache::PC_NORMAL;
};
