#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include "include/system-db-data.h"

class ConnectionObj;

// The two monitors every server connection owns: a thread that runs a pass,
// sleeps its interval in steps of one monitor second, and can be woken early
// or stopped. The owner's thread drives the flags, the monitor's thread reads
// them: they are atomic, and every change ends the current step at once.
class MonitorThread : public QThread {
    Q_OBJECT
public:
    MonitorThread(ConnectionObj* connection, int freq, const QString& name);

    // Starts the monitor when it is stopped (its first pass at once), else
    // ends its sleep (its next pass at once).
    void wakeUp();
    // Raises the stop and abort flags without waiting: the pass's server
    // calls end at their next wait step.
    void stopThread();
    // Waits without a limit for the thread to end; the owner calls it
    // outside any lock of its own.
    bool wait();

    // Seconds between two passes; a sleep in progress ends once its count
    // reaches the new value.
    void setFreq(int freq);
    int freq() const;
    // 5 or less becomes 30, up to 30 becomes 60, below 300 grows by 60,
    // from 300 on it stays.
    void increaseFreq();

    // "wakeUp", "stopThread", "wait", "setFreq N", "increaseFreq", in order, for the
    // model's rules and their tests.
    QStringList calls() const;
    void clearCalls();

    // The length of one monitor second: tests scale every interval down.
    static void SetMonitorSecond(std::chrono::milliseconds second);

protected:
    void run() override;
    virtual void preTask();
    virtual void postTask();
    virtual void doTask() = 0;

    // The pass's abort flag as the server calls take it.
    int* abortFlag();
    bool runThread() const;

    ConnectionObj* const m_connection_obj;
    const QString m_name;

private:
    void monitorSleep();
    void record(const QString& call);
    void notifySleep();

    std::atomic<int> m_freq;
    std::atomic<bool> m_run_thread{true};
    std::atomic<bool> m_sleeping{false};
    // Written through StoreAbortFlag, read by the server calls.
    int m_abort_flag = 0;

    std::mutex m_sleep_mutex;
    std::condition_variable m_sleep_wake;
    mutable std::mutex m_calls_mutex;
    QStringList m_calls;
};

// The reconnect monitor: tests the path to the server at intervals and hands
// each result to its connection.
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

    int result() const;

protected:
    void preTask() override;
    void postTask() override;
    void doTask() override;

private:
    int findResult(ConnectionInfo& conn, ProxyInfo& proxy, TunnelInfo& tunnel, VersionInfo& version);
    int sessionResult(const ConnectionInfo& conn, const ProxyInfo& proxy, const TunnelInfo& tunnel);

    std::atomic<int> m_result{AC_UNKNOWN};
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

protected:
    void preTask() override;
    void postTask() override;
    void doTask() override;
};
