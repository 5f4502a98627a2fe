/*
 * Runs periodic background passes for a server connection: run() alternates doTask() with a sleep
 * counted in steps, while the owner's thread steers it through atomic flags and a condition
 * variable. The reconnect pass tests the path to the server, compares what it finds with what the
 * connection has stored, and hands one result code back to the connection. The share pass compares
 * the server's list of views with the stored sessions, stores changed read-only settings and
 * reports them by signals. A stop lowers the run flag and raises the abort flag, so it reaches
 * both a sleeping monitor and one inside a server call.
 */
#include "ui-client/ui-client2/model/monitor-thread.h"

#include <algorithm>
#include <list>
#include <vector>

#include "include/error-code.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-common.h"
#include "lib/system-db/system-db.h"
#include "libquilcat/lib/io/io-base.h"
#include "ui-client/ui-client2/model/connection-obj.h"
#include "ui-client/ui-client2/model/model-internal.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

// Shared by all monitors and read again at each step of a sleep. With 100 here, an interval of 60
// lasts about 6 seconds.
std::atomic<int64_t> g_monitor_second_ms{1000};

} // namespace

MonitorThread::MonitorThread(ConnectionObj* connection, int freq, const QString& name)
    : m_connection_obj(connection), m_name(name), m_freq(freq)
{
}

void MonitorThread::SetMonitorSecond(std::chrono::milliseconds second)
{
    // At least 1 ms: with 0 or less each step would time out at once and the sleep would be over
    // without any pause.
    g_monitor_second_ms = std::max<int64_t>(1, second.count());
}

// The join below is QThread's own, so calls() shows no "wait" for a restart.
void MonitorThread::wakeUp()
{
    record(QStringLiteral("wakeUp"));
    DriftvaleApplication::StoreAbortFlag(&m_abort_flag, 0);
    // Cleared before the notify, so that the sleeper finds it when it checks and returns.
    m_sleeping = false;
    notifySleep();
    // A thread told to stop but not yet ended would miss this start.
    if (isRunning() && !m_run_thread)
        QThread::wait();
    // A thread that still runs with its run flag up needed no more than the notify above.
    if (!isRunning()) {
        // Raised here, not on the new thread: a stop that comes before the
        // thread has begun must still end it.
        m_run_thread = true;
        start(QThread::InheritPriority);
    }
}

void MonitorThread::stopThread()
{
    record(QStringLiteral("stopThread"));
    // The run flag goes down before the abort flag goes up. run() lowers the abort flag and then
    // checks the run flag again, so if it wipes out this abort it still sees the stop. In the
    // other order a pass could start with its abort lost.
    m_run_thread = false;
    DriftvaleApplication::StoreAbortFlag(&m_abort_flag, 1);
    notifySleep();
}

bool MonitorThread::wait()
{
    record(QStringLiteral("wait"));
    // Also true at once for a thread that was never started or has already ended.
    const bool ended = QThread::wait();
    // The end of run() let this mutex go last: taking it orders everything
    // the thread did before what the caller does next, in a way the thread
    // checker sees (Qt's own wait it does not).
    const std::lock_guard<std::mutex> hold(m_sleep_mutex);
    return ended;
}

// Example: 40 steps into a sleep of 60, setFreq(30) ends the sleep at once, while setFreq(300)
// lets it count on to 300.
void MonitorThread::setFreq(int freq)
{
    record(QStringLiteral("setFreq %1").arg(freq));
    m_freq = freq;
    notifySleep();
}

int MonitorThread::freq() const
{
    return m_freq;
}

// Repeated calls lead from 5 to 30, 60, 120, 180, 240 and 300, where it stays; 299 would become
// 359. There is no notify, since a longer interval cannot end a sleep, and the sleep loop reads
// the new value at its next step.
void MonitorThread::increaseFreq()
{
    record(QStringLiteral("increaseFreq"));
    const int freq = m_freq;
    if (freq <= 5)
        m_freq = 30;
    else if (freq <= 30)
        m_freq = 60;
    else if (freq < 300)
        m_freq = freq + 60;
}

QStringList MonitorThread::calls() const
{
    // Held until the returned copy is made, so the caller's list is not touched by later records.
    const std::lock_guard<std::mutex> hold(m_calls_mutex);
    return m_calls;
}

void MonitorThread::clearCalls()
{
    const std::lock_guard<std::mutex> hold(m_calls_mutex);
    m_calls.clear();
}

void MonitorThread::record(const QString& call)
{
    const std::lock_guard<std::mutex> hold(m_calls_mutex);
    m_calls << call;
}

// Callers change their flag first. Without the mutex, a change falling between the sleeper's check
// and its wait would notify nobody, and the sleeper would sit out the step.
void MonitorThread::notifySleep()
{
    // Taking the mutex orders the change before the sleeper's next check.
    {
        const std::lock_guard<std::mutex> hold(m_sleep_mutex);
    }
    m_sleep_wake.notify_all();
}

int* MonitorThread::abortFlag()
{
    return &m_abort_flag;
}

// Lets a pass tell a stop from an ordinary failure once a server call has returned.
bool MonitorThread::runThread() const
{
    return m_run_thread;
}

// Runs on the monitor's thread once per start, before the first pass; postTask() is its
// counterpart after the last one.
void MonitorThread::preTask()
{
    m_sleeping = false;
}

void MonitorThread::postTask() {}

void MonitorThread::run()
{
    preTask();
    while (m_run_thread) {
        DriftvaleApplication::StoreAbortFlag(&m_abort_flag, 0);
        // A stop between the check above and the lowering would be lost.
        if (!m_run_thread)
            break;
        m_sleeping = false;
        doTask();
        // Must be up before monitorSleep(), which takes a lowered flag as a wake and returns at
        // once.
        m_sleeping = true;
        monitorSleep();
    }
    postTask();
    // Taken after postTask(), so that what postTask() wrote also comes before the release that
    // wait() relies on.
    const std::lock_guard<std::mutex> hold(m_sleep_mutex);
}

// Counts whole steps that timed out, up to m_freq: with 3, three timeouts end the sleep. An
// interval of 0 or less does not sleep at all. The mutex is held throughout except inside
// wait_for().
void MonitorThread::monitorSleep()
{
    const std::string name = m_name.toStdString();
    int n = 0;
    std::unique_lock<std::mutex> lock(m_sleep_mutex);
    while (n < m_freq) {
        if (!m_run_thread || !m_sleeping) {
            LOG_DEBUG(kLog, "%s wake up!! sleep %d sec", name.c_str(), n);
            return;
        }
        LOG_DEBUG(kLog, "%s %d sec (freq = %d)", name.c_str(), n, m_freq.load());
        // False only when the step ran its full length with nothing to react to, so a spurious
        // wakeup neither counts as a step nor prolongs it.
        const bool woken = m_sleep_wake.wait_for(lock, std::chrono::milliseconds(g_monitor_second_ms.load()),
                                                 [&] { return !m_run_thread || !m_sleeping || n >= m_freq; });
        if (!woken)
            ++n;
    }
}

AutoConnMonitorThread::AutoConnMonitorThread(ConnectionObj* connection)
    : MonitorThread(connection, 300, QStringLiteral("AutoConnMonitor"))
{
}

// AC_UNKNOWN before the first pass, AC_WORKING during a pass, and the code of the last pass in
// between.
int AutoConnMonitorThread::result() const
{
    return m_result;
}

void AutoConnMonitorThread::preTask()
{
    LOG_DEBUG(kLog, "AutoConnMonitorThread start");
    MonitorThread::preTask();
}

void AutoConnMonitorThread::postTask()
{
    LOG_DEBUG(kLog, "AutoConnMonitorThread end");
    MonitorThread::postTask();
}

void AutoConnMonitorThread::doTask()
{
    m_result = AC_WORKING;
    ConnectionInfo conn = m_connection_obj->getConnectionInfo();
    // The user's current proxy, not the stored one: a proxy turned on since
    // is a change of path.
    ProxyInfo proxy = SystemSettings::getProxySetting();
    TunnelInfo tunnel;
    VersionInfo version;
    const int result = findResult(conn, proxy, tunnel, version);
    // Stored before the connection is told, so that result() already gives the new code while the
    // result is handled.
    m_result = result;
    LOG_DEBUG(kLog, "AutoConnRptResult %d ", result);
    // Called on the monitor's own thread, and for AC_INTERRUPT as well.
    m_connection_obj->handleAutoConnResult(result, conn, proxy, tunnel, version);
}

// The first check that matches decides, so the order matters: a server with both another bh_id and
// another address gives AC_BH_ID_CHANGE, not AC_CONNECTION_CHANGE. The session is only tried when
// the path is unchanged.
int AutoConnMonitorThread::findResult(ConnectionInfo& conn, ProxyInfo& proxy, TunnelInfo& tunnel,
                                      VersionInfo& version)
{
    // Copies taken before the test, which gets conn, proxy and tunnel by pointer; they are the
    // baseline for the comparisons below.
    const ConnectionInfo stored_conn = m_connection_obj->getConnectionInfo();
    const ProxyInfo stored_proxy = m_connection_obj->getProxyInfo();
    const TunnelInfo stored_tunnel = m_connection_obj->getTunnelInfo();

    if (ProtoProxyConnectTest(&conn, &proxy, &tunnel, &version, abortFlag()) < 0) {
        if (DriftvaleApplication::IsAbortSet(abortFlag()))
            LOG_DEBUG(kLog, "abort autoconn monitor");
        // A stop makes the call fail too, so the run flag decides whether this was a real failure.
        return runThread() ? AC_FAIL : AC_INTERRUPT;
    }
    LOG_DEBUG(kLog, "AutoConnMonitorThread proxy %s:%u user %s use_proxy %d domain %s host %s",
              proxy.proxy_ip.c_str(), proxy.proxy_port, proxy.user_name.c_str(), proxy.use_proxy,
              proxy.domain.c_str(), proxy.host.c_str());
    LOG_DEBUG(kLog, "AutoConnMonitorThread version %d.%d.%ld", version.major, version.minor,
              version.build_number);
    // A stop may also arrive while the test succeeds; its findings are then dropped.
    if (!runThread())
        return AC_INTERRUPT;
    LOG_DEBUG(kLog, "AutoConnMonitorThread  connection %s:%s:%d -> %s:%s:%d", stored_conn.bh_id.c_str(),
              stored_conn.server_ip.c_str(), stored_conn.server_port, conn.bh_id.c_str(),
              conn.server_ip.c_str(), conn.server_port);
    if (conn.bh_id != stored_conn.bh_id) {
        LOG_INFO(kLog, "AutoConnMonitorThread get AC_BH_ID_CHANGE %s -> %s", stored_conn.bh_id.c_str(),
                 conn.bh_id.c_str());
        return AC_BH_ID_CHANGE;
    }
    LOG_DEBUG(kLog, "AutoConnMonitorThread get protocol version %d", conn.protocol_version);
    const PV_TEST_CODE check = ProtoCheck(conn.protocol_version);
    if (check == PV_UNSUPPORT_OLD_SERVER || check == PV_UNSUPPORT_OLD_CLIENT) {
        LOG_ERROR(kLog, "AutoConnMonitorThread: Server protocol version not support or degradation");
        return check == PV_UNSUPPORT_OLD_SERVER ? AC_VERSION_UNSUPPORT_OLD_SERVER
                                                : AC_VERSION_UNSUPPORT_OLD_CLIENT;
    }
    if (proxy != stored_proxy || conn != stored_conn || tunnel != stored_tunnel) {
        LOG_DEBUG(kLog, "AutoConnMonitorThread get AC_CONNECTION_CHANGE connection %s:%d -> %s:%d",
                  stored_conn.server_ip.c_str(), stored_conn.server_port, conn.server_ip.c_str(),
                  conn.server_port);
        LOG_DEBUG(kLog, "AutoConnMonitorThread get AC_CONNECTION_CHANGE proxy %s:%u -> %s:%u",
                  stored_proxy.proxy_ip.c_str(), stored_proxy.proxy_port, proxy.proxy_ip.c_str(),
                  proxy.proxy_port);
        LOG_DEBUG(kLog, "AutoConnMonitorThread get AC_CONNECTION_CHANGE tunnel %s:%u -> %s:%u",
                  stored_tunnel.tunnel_ip.c_str(), stored_tunnel.tunnel_port, tunnel.tunnel_ip.c_str(),
                  tunnel.tunnel_port);
        LOG_DEBUG(kLog, "AutoConnMonitorThread get AC_CONNECTION_CHANGE ssl %d -> %d", stored_conn.use_ssl,
                  conn.use_ssl);
        return AC_CONNECTION_CHANGE;
    }
    return sessionResult(conn, proxy, tunnel);
}

int AutoConnMonitorThread::sessionResult(const ConnectionInfo& conn, const ProxyInfo& proxy,
                                         const TunnelInfo& tunnel)
{
    const int r = ProBHVerifySvrAuthBySession(conn, proxy, tunnel, abortFlag());
    if (DriftvaleApplication::IsAbortSet(abortFlag()))
        LOG_DEBUG(kLog, "abort autoconn monitor");
    // Checked before the code is looked at: an aborted call could otherwise fall into the default
    // case and pass for AC_NOCHANGE.
    if (!runThread())
        return AC_INTERRUPT;
    switch (r) {
    case ERR_AUTH:
        return AC_AUTH_ERR;
    case ERR_SSL_VERIFY_FAIL:
        return AC_SSL_VERIFY_FAIL;
    case ERR_SSL_CHANGE:
        return AC_SSL_CHANGE;
    case ERR_VERSION:
        return AC_VERSION_UNSUPPORT_OLD_CLIENT;
    // Success and every error not listed above end here alike.
    default:
        return AC_NOCHANGE;
    }
}

ShareMonitorThread::ShareMonitorThread(ConnectionObj* connection)
    : MonitorThread(connection, 60, QStringLiteral("ShareMonitor"))
{
}

void ShareMonitorThread::preTask()
{
    LOG_DEBUG(kLog, "ShareMonitorThread start");
    MonitorThread::preTask();
}

void ShareMonitorThread::postTask()
{
    LOG_DEBUG(kLog, "ShareMonitorThread finish");
    MonitorThread::postTask();
}

// A session is matched to its share by view_id. A failure to get either list skips the comparison
// and leaves the sessions as they are.
void ShareMonitorThread::doTask()
{
    const ConnectionInfo conn = m_connection_obj->getConnectionInfo();
    const ProxyInfo proxy = m_connection_obj->getProxyInfo();
    const TunnelInfo tunnel = m_connection_obj->getTunnelInfo();
    std::list<View> listed;
    std::list<SessionInfo> sessions;
    if (ProBHGetListViewBySession(&listed, conn, proxy, tunnel, abortFlag()) < 0) {
        if (DriftvaleApplication::IsAbortSet(abortFlag()))
            LOG_DEBUG(kLog, "abort share monitor");
    } else if (SystemDB::getSessionListByConnectionID(sessions, conn.conn_id) < 0) {
        LOG_ERROR(kLog, "get Session list for conn_id %llu failed ",
                  static_cast<unsigned long long>(conn.conn_id));
    } else {
        LOG_DEBUG(kLog, "run share monitor");
        // Copied into a vector because sorting and an efficient binary search need random access,
        // which a list does not give.
        std::vector<View> shares(listed.begin(), listed.end());
        const auto by_view = [](const View& a, const View& b) { return a.view_id < b.view_id; };
        // Stable, so that of several entries with the same view_id the lookup finds the one the
        // server listed first.
        std::stable_sort(shares.begin(), shares.end(), by_view);
        QVector<SessionInfo> changed;
        for (SessionInfo& session : sessions) {
            View key;
            // The only field by_view compares, so the rest of the key can stay at its defaults.
            key.view_id = session.view_id;
            const auto share = std::lower_bound(shares.begin(), shares.end(), key, by_view);
            if (share == shares.end() || share->view_id != session.view_id || share->is_denied)
                continue;
            // An encrypted share that is not mounted is passed over, its permission change
            // included. A mounted one is signalled on each pass, whether or not its permission
            // differs.
            if (share->is_encryption) {
                if (!share->is_mounted)
                    continue;
                emit sigResumeSessionForMounted_StartToConnectionObj(session.session_id);
            }
            if (share->is_ro == session.isReadOnly())
                continue;
            if (share->is_ro)
                session.setReadOnly();
            else
                session.setReadWrite();
            // Only a stored change is reported. The sessions are read from the database again on
            // each pass, so a difference that was not stored shows up again next time.
            if (SystemDB::updateSessionInfo(session) < 0) {
                LOG_ERROR(kLog, "store read-only change of session %llu failed",
                          static_cast<unsigned long long>(session.session_id));
                continue;
            }
            changed << session;
        }
        if (!changed.isEmpty())
            emit sigPermChangeSessions_StartToConnectionObj(changed);
    }
    // Sent once per pass, also after a failed or aborted one, so a receiver must not take it as a
    // sign of success.
    emit sigListViewDone_StartToConnectionObj();
}
