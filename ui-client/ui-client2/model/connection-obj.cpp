/*
 * Holds one server connection's record and run-time state for the model, and drives its two
 * monitor threads. The record accessors copy in or out under m_entry_mutex, while status, errors
 * and the last connected time are read and written without taking a lock, so the caller must
 * already hold the model's connection lock. A reconnect result travels from handleAutoConnResult
 * into the record, then into SystemDB, and then out as a signal. Stopping a monitor is always
 * raiseMonitorStop followed by waitMonitorStop with the bits the first one returned.
 */
#include "ui-client/ui-client2/model/connection-obj.h"

#include "lib/autoconn/auto-connect-result.h"
#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/model/model-clock.h"
#include "ui-client/ui-client2/model/model-internal.h"

namespace {

constexpr int kHopwireWanFreq = 1800;
constexpr int kDefaultFreq = 3600;

} // namespace

ConnectionObj::ConnectionObj(const ConnectionEntry& entry)
    : m_connection_entry(entry), m_share_monitor(std::make_unique<ShareMonitorThread>(this)),
      m_autoconn_monitor(std::make_unique<AutoConnMonitorThread>(this)),
      m_last_connected_time(ModelClockNow())
{
    // Signal is chained to signal, so a listener connects to this object and need not know the
    // monitor behind it.
    connect(m_share_monitor.get(), &ShareMonitorThread::sigPermChangeSessions_StartToConnectionObj, this,
            &ConnectionObj::sigPermChangeSessions_StartToBHManager);
    connect(m_share_monitor.get(), &ShareMonitorThread::sigResumeSessionForMounted_StartToConnectionObj, this,
            &ConnectionObj::sigResumeSessionForMounted_StartToBHManager);
}

// A monitor still running would outlive the connection it reads.
ConnectionObj::~ConnectionObj()
{
    // The stop has to finish inside this body, because the members, the monitors among them, are
    // destroyed right after it. Passing raised for both arguments logs only the monitors that were
    // really running.
    const int raised = raiseMonitorStop(BOTH_MONITORS);
    waitMonitorStop(raised, raised);
}

void ConnectionObj::clear()
{
    // Afterwards getConnectionId and getConnectionMode return ConnectionInfo's defaults, since
    // both read the record.
    const MutexLock hold(m_entry_mutex);
    m_connection_entry.connection_info = ConnectionInfo();
    m_connection_entry.proxy_info = ProxyInfo();
    m_connection_entry.tunnel_info = TunnelInfo();
}

void ConnectionObj::getConnectionEntryInfo(ConnectionEntry& entry) const
{
    // One lock covers the whole copy, so the three parts belong together. Calling the three single
    // getters in turn could pair an old part with a new one if a reconnect result arrives in
    // between.
    const MutexLock hold(m_entry_mutex);
    entry = m_connection_entry;
}

ConnectionInfo ConnectionObj::getConnectionInfo() const
{
    const MutexLock hold(m_entry_mutex);
    return m_connection_entry.connection_info;
}

ProxyInfo ConnectionObj::getProxyInfo() const
{
    const MutexLock hold(m_entry_mutex);
    return m_connection_entry.proxy_info;
}

TunnelInfo ConnectionObj::getTunnelInfo() const
{
    const MutexLock hold(m_entry_mutex);
    return m_connection_entry.tunnel_info;
}

// Like the two setters below, this changes the record in memory only; nothing is written to
// SystemDB here.
void ConnectionObj::setConnectionInfo(const ConnectionInfo& conn_info)
{
    const MutexLock hold(m_entry_mutex);
    m_connection_entry.connection_info = conn_info;
}

void ConnectionObj::setProxyInfo(const ProxyInfo& proxy_info)
{
    const MutexLock hold(m_entry_mutex);
    m_connection_entry.proxy_info = proxy_info;
}

void ConnectionObj::setTunnelInfo(const TunnelInfo& tunnel_info)
{
    const MutexLock hold(m_entry_mutex);
    m_connection_entry.tunnel_info = tunnel_info;
}

quint64 ConnectionObj::getConnectionId() const
{
    const MutexLock hold(m_entry_mutex);
    return m_connection_entry.connection_info.conn_id;
}

int ConnectionObj::getConnectionMode() const
{
    const MutexLock hold(m_entry_mutex);
    return m_connection_entry.connection_info.c_mode;
}

ConnectionObj::ConnectionStatus ConnectionObj::getConnectionStatus() const
{
    return m_status;
}

ConnectionObj::ConnectionError ConnectionObj::getConnectionError() const
{
    return m_error;
}

ConnectionObj::ConnectionError ConnectionObj::getReportError() const
{
    return m_daemon_report_err;
}

int64_t ConnectionObj::getLastConnectTime() const
{
    return m_last_connected_time;
}

void ConnectionObj::setLastConnectedTime(int64_t time)
{
    m_last_connected_time = time;
}

void ConnectionObj::startShareMonitor()
{
    LOG_DEBUG(kLog, "shareMonitor start");
    m_share_monitor->wakeUp();
}

// Does not wait. A monitor that is not running gets no bit: asked for BOTH_MONITORS while only the
// reconnect monitor runs, it returns 2.
int ConnectionObj::raiseMonitorStop(int monitors)
{
    int raised = 0;
    if ((monitors & SHARE_MONITOR) != 0 && m_share_monitor->isRunning()) {
        m_share_monitor->stopThread();
        raised |= SHARE_MONITOR;
    }
    if ((monitors & AUTOCONN_MONITOR) != 0 && m_autoconn_monitor->isRunning()) {
        m_autoconn_monitor->stopThread();
        raised |= AUTOCONN_MONITOR;
    }
    return raised;
}

// Waiting follows raised, logging follows monitors: with raised 2 and monitors 3 it waits for the
// reconnect monitor alone but logs both as stopped.
void ConnectionObj::waitMonitorStop(int raised, int monitors)
{
    if ((raised & SHARE_MONITOR) != 0)
        m_share_monitor->wait();
    if ((monitors & SHARE_MONITOR) != 0)
        LOG_DEBUG(kLog, "shareMonitor stopped");
    if ((raised & AUTOCONN_MONITOR) != 0)
        m_autoconn_monitor->wait();
    if ((monitors & AUTOCONN_MONITOR) != 0)
        LOG_DEBUG(kLog, "m_autoconn_monitor stopped");
}

void ConnectionObj::terminateShareMonitor()
{
    waitMonitorStop(raiseMonitorStop(SHARE_MONITOR), SHARE_MONITOR);
}

void ConnectionObj::startAutoConnMonitor()
{
    // Replaces an interval left by setAutoConnFreq or increaseAutoConnFreq; wakeupAutoConnMonitor,
    // by contrast, leaves the interval as it is.
    resetAutoConnFreq();
    m_autoconn_monitor->wakeUp();
}

void ConnectionObj::terminateAutoConnMonitor()
{
    waitMonitorStop(raiseMonitorStop(AUTOCONN_MONITOR), AUTOCONN_MONITOR);
}

void ConnectionObj::wakeupAutoConnMonitor()
{
    LOG_DEBUG(kLog, "m_autoconn_monitor wakeup");
    m_autoconn_monitor->wakeUp();
}

void ConnectionObj::resetAutoConnFreq()
{
    // The mode is read from the record at this moment, so a path that changes later affects the
    // interval only at the next reset.
    const auto method = static_cast<AutoConnectResult::ConnectMethod>(getConnectionMode());
    const bool hopwire_wan = AutoConnectResult::IsHopwire(method) && !AutoConnectResult::IsLANConnect(method);
    m_autoconn_monitor->setFreq(hopwire_wan ? kHopwireWanFreq : kDefaultFreq);
}

void ConnectionObj::setAutoConnFreq(int freq)
{
    m_autoconn_monitor->setFreq(freq);
}

void ConnectionObj::increaseAutoConnFreq()
{
    m_autoconn_monitor->increaseFreq();
}

void ConnectionObj::handleAutoConnResult(int autoconn_result, ConnectionInfo connection_info,
                                         ProxyInfo proxy_info, TunnelInfo tunnel_info, VersionInfo)
{
    LOG_DEBUG(kLog, "handleAutoConnResult %d", autoconn_result);
    // Read before the record is replaced, so the signal carries the id this object had when the
    // result came in.
    const quint64 conn_id = getConnectionId();
    if (autoconn_result == AutoConnMonitorThread::AC_CONNECTION_CHANGE) {
        {
            // All three parts change under one lock, so no reader sees a half-replaced path. The
            // scope ends before the database write and the signal, so neither runs with the mutex
            // held and a directly called slot can read the record.
            const MutexLock hold(m_entry_mutex);
            m_connection_entry.tunnel_info = tunnel_info;
            m_connection_entry.connection_info = connection_info;
            m_connection_entry.proxy_info = proxy_info;
        }
        // Written from the arguments, not from the record, so no lock is needed; done before the
        // signal, so a receiver finds the new path already stored.
        SystemDB::updateConnectionEntry(connection_info, proxy_info, tunnel_info);
    }
    emit sigReportAutoConnResult_StartToBHManager(conn_id, autoconn_result);
}

AutoConnMonitorThread* ConnectionObj::autoConnMonitor() const
{
    return m_autoconn_monitor.get();
}

ShareMonitorThread* ConnectionObj::shareMonitor() const
{
    return m_share_monitor.get();
}
