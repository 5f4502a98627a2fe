#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include "include/system-db-data.h"

class ConnectionObj;

// The two monitors every server connection owns. Until they run their
// passes these keep only the state the connection object and the model
// drive (running or stopped, the interval) and record each call in order,
// so that the model's rules can be checked; no thread is started.
class MonitorThread : public QObject {
    Q_OBJECT
public:
    MonitorThread(ConnectionObj* connection, int freq, const QString& name);

    // Starts the monitor when it is stopped, else ends its sleep.
    void wakeUp();
    // Asks the monitor to stop; wait() returns once it has.
    void stopThread();
    bool wait();
    bool isRunning() const;

    // Seconds between two passes.
    void setFreq(int freq);
    int freq() const;
    // 5 or less becomes 30, up to 30 becomes 60, below 300 grows by 60,
    // from 300 on it stays.
    void increaseFreq();

    // "wakeUp", "stopThread", "wait", "setFreq N", "increaseFreq", in order.
    QStringList calls() const;
    void clearCalls();

protected:
    ConnectionObj* const m_connection_obj;
    const QString m_name;

private:
    int m_freq;
    bool m_running = false;
    QStringList m_calls;
};

// The reconnect monitor: tests the path to the server at intervals.
class AutoConnMonitorThread : public MonitorThread {
    Q_OBJECT
public:
    enum {
        AC_WORKING = 0,
        AC_FAIL = 1,
        AC_NOCHANGE = 2,
        AC_BH_ID_CHANGE = 3,
        AC_CONNECTION_CHANGE = 4,
        AC_VERSION_UNSUPPORT_OLD_SERVER = 5,
        AC_VERSION_UNSUPPORT_OLD_CLIENT = 6,
        AC_AUTH_ERR = 7,
        AC_INTERRUPT = 8,
        AC_SSL_VERIFY_FAIL = 9,
        AC_SSL_CHANGE = 10,
        AC_UNKNOWN = 11
    };

    explicit AutoConnMonitorThread(ConnectionObj* connection);
};

// The share monitor: follows the user's shares and their permissions.
class ShareMonitorThread : public MonitorThread {
    Q_OBJECT
public:
    explicit ShareMonitorThread(ConnectionObj* connection);

signals:
    void sigPermChangeSessions_StartToConnectionObj(QVector<SessionInfo> sessions);
    void sigResumeSessionForMounted_StartToConnectionObj(qulonglong session_id);
    void sigListViewDone_StartToConnectionObj();
};
