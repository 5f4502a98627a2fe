/*
 * Holds the client's connections and sync tasks in memory and works out from them the status shown
 * for one connection or for the whole system. Reports change the objects through the setters and
 * handlers, most of which also write to SystemDB; status queries then combine stored errors,
 * stored statuses and the user's pause wishes. Connections are guarded by m_conn_lock and tasks by
 * m_sess_lock, and code that needs both takes the connection lock first. Methods ending in Locked
 * expect the caller to hold the locks already. Background monitors are told to stop under the lock
 * but waited for after it is released.
 */
#include "ui-client/ui-client2/model/bh-manager.h"

#include <algorithm>

#include "lib/autoconn/auto-connect-result.h"
#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/model/model-clock.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

const ustring kDaemonMgrLog("daemon_mgr_debug");

// A connecting report this long after the last connected one means the
// server is lost.
constexpr int64_t kConnectingLimitMs = 30 * 1000;

unsigned long long Id(quint64 id)
{
    return static_cast<unsigned long long>(id);
}

// A wish to pause or resume overrides the reported status; without one the status decides. A task
// reported as paused but wished to resume therefore counts as running.
bool IsPausedWish(PauseCache::State wish, bool paused_status)
{
    return wish == PauseCache::PC_PAUSE || (wish != PauseCache::PC_RESUME && paused_status);
}

} // namespace

BHManager* BHManager::getInstance()
{
    static BHManager instance;
    return &instance;
}

// Holds both locks of the model for a scope.
class SCOPED_CAPABILITY BHManager::BothLocks {
public:
    // The ACQUIRE and RELEASE marks tell Clang's thread safety analysis which locks the guard
    // holds, since the locking itself is hidden in lockBH.
    explicit BothLocks(BHManager* model) ACQUIRE(model->m_conn_lock, model->m_sess_lock) : m_model(model)
    {
        m_model->lockBH();
    }
    ~BothLocks() RELEASE() { m_model->unlockBH(); }
    BothLocks(const BothLocks&) = delete;
    BothLocks& operator=(const BothLocks&) = delete;

private:
    BHManager* const m_model;
};

BHManager::BHManager(PauseCache* pause_cache) : m_pause_cache(pause_cache)
{
    // Queued signal connections copy their arguments by registered type, so these types are
    // registered before a signal can carry them to another thread.
    qRegisterMetaType<SessionInfo>("SessionInfo");
    qRegisterMetaType<QVector<SessionInfo>>("QVector<SessionInfo>");
}

BHManager::~BHManager() = default;

// A range test, so it depends on the order of the enum: a new error value has to stand between
// these two to be counted as an error by getSystemStatus.
bool BHManager::isBHStatusError(BHStatus status)
{
    return status >= BH_STATUS_SSL_VERIFY_FAIL && status <= BH_STATUS_LOCAL_SYNC_INITIAL_FAIL;
}

// These are the statuses that connectionStatusLocked derives from a connection's own error.
// CONN_ERR_IO is left out because it reads as connecting, and task errors such as a full quota
// return false.
bool BHManager::isConnectionError(BHStatus status)
{
    switch (status) {
    case BH_STATUS_SSL_VERIFY_FAIL:
    case BH_STATUS_SSL_CHANGE:
    case BH_STATUS_AUTH_ERR:
    case BH_STATUS_VERSION_ERR:
    case BH_STATUS_VERSION_OLD_SERVER_ERR:
    case BH_STATUS_VERSION_OLD_CLIENT_ERR:
    case BH_STATUS_BHID_CHANGED_ERR:
        return true;
    default:
        return false;
    }
}

// The one order for taking both locks: connections, then tasks. Code that took them the other way
// round could deadlock with a thread in here.
void BHManager::lockBH()
{
    m_conn_lock.Lock();
    m_sess_lock.Lock();
}

void BHManager::unlockBH()
{
    m_sess_lock.Unlock();
    m_conn_lock.Unlock();
}

namespace {

// Monitor stops raised under the connection lock and waited for once it is
// let go: declared before the lock's guard, it is destroyed after it, so no
// lock is held while a pass ends.
class MonitorStops {
public:
    MonitorStops() = default;
    MonitorStops(const MonitorStops&) = delete;
    MonitorStops& operator=(const MonitorStops&) = delete;
    ~MonitorStops()
    {
        // By now each stop has been raised, so the monitors wind down side by side, and the total
        // wait is nearer to the slowest one than to the sum.
        for (const Stop& stop : m_stops)
            stop.conn->waitMonitorStop(stop.raised, stop.monitors);
    }

    void add(std::shared_ptr<ConnectionObj> conn, int monitors)
    {
        // The value returned by the raise is kept and handed back to the wait, so that the wait
        // refers to this very stop.
        const int raised = conn->raiseMonitorStop(monitors);
        m_stops.push_back({std::move(conn), raised, monitors});
    }

private:
    struct Stop {
        // Shared ownership keeps the connection alive until the wait is over, even when
        // deleteConnectionMember has already taken it out of the map.
        std::shared_ptr<ConnectionObj> conn;
        int raised;
        int monitors;
    };
    std::vector<Stop> m_stops;
};

} // namespace

ConnectionObj* BHManager::findConnectionLocked(quint64 conn_id) const
{
    return findSharedConnectionLocked(conn_id).get();
}

// Returns a shared pointer for callers that need the object after the lock is gone; the raw
// pointer from findConnectionLocked is good only while the lock is held.
std::shared_ptr<ConnectionObj> BHManager::findSharedConnectionLocked(quint64 conn_id) const
{
    const auto found = m_connection_map.find(conn_id);
    return found == m_connection_map.end() ? nullptr : found->second;
}

SessionObj* BHManager::findSessionLocked(quint64 sess_id) const
{
    const auto found = m_session_map.find(sess_id);
    return found == m_session_map.end() ? nullptr : found->second.get();
}

ConnectionObj* BHManager::connectionObject(quint64 conn_id)
{
    return findConnectionLocked(conn_id);
}

void BHManager::addConnectionMember(const ConnectionEntry& conn_entry)
{
    const MutexLock hold(m_conn_lock);
    auto conn = std::make_unique<ConnectionObj>(conn_entry);
    // The signals are connected before the monitors start, so that a result from the first pass is
    // not lost.
    connect(conn.get(), &ConnectionObj::sigReportAutoConnResult_StartToBHManager, this,
            &BHManager::sigReportAutoConnResult_StartToDaemonManager);
    connect(conn.get(), &ConnectionObj::sigPermChangeSessions_StartToBHManager, this,
            &BHManager::sigPermChangeSessions_StartToDaemonManager);
    connect(conn.get(), &ConnectionObj::sigResumeSessionForMounted_StartToBHManager, this,
            &BHManager::sigResumeSessionForMounted_StartToDaemonManager);
    if (conn_entry.connection_info.linked != 0)
        conn->startAutoConnMonitor();
    conn->startShareMonitor();
    m_connection_map[conn_entry.connection_info.conn_id] = std::move(conn);
    // The new object has no copy of its pause wish yet. Marking the revision stale makes the next
    // status query copy the wishes again, even though the cache itself has not changed.
    m_pause_revision = kStalePauseWishes;
}

// Stops both monitors, swaps the settings and starts them again, so that no pass runs on a mix of
// old and new settings.
void BHManager::updateConnectionMember(const ConnectionEntry& conn_entry)
{
    const quint64 conn_id = conn_entry.connection_info.conn_id;
    if (!stopMonitorsOutsideLock(conn_id, ConnectionObj::BOTH_MONITORS))
        return;
    const MutexLock hold(m_conn_lock);
    // Looked up again because the lock was free while the monitors ended, and the connection may
    // have been deleted in that time.
    ConnectionObj* const conn = findConnectionLocked(conn_id);
    if (!conn)
        return;
    conn->setConnectionInfo(conn_entry.connection_info);
    conn->setProxyInfo(conn_entry.proxy_info);
    conn->setTunnelInfo(conn_entry.tunnel_info);
    conn->startShareMonitor();
    conn->startAutoConnMonitor();
}

// Takes a task out of its connection's group and then out of the map. An unknown id does nothing,
// which lets addSessionMember call it for ids it has not seen.
void BHManager::eraseSessionLocked(quint64 sess_id)
{
    const auto found = m_session_map.find(sess_id);
    if (found == m_session_map.end())
        return;
    const auto of = m_sessions_of.find(found->second->getBelongConnId());
    if (of != m_sessions_of.end()) {
        std::vector<SessionObj*>& list = of->second.tasks;
        // The group holds plain pointers to objects owned by m_session_map, so the pointer has to
        // go before the object is destroyed at the end.
        list.erase(std::remove(list.begin(), list.end(), found->second.get()), list.end());
        of->second.known = false;
        if (list.empty())
            m_sessions_of.erase(of);
    }
    m_session_map.erase(found);
}

// Makes the next sessionArbitrationLocked work the group's status out anew. To be called after
// each change to a status or error that the result depends on.
void BHManager::staleTaskGroupLocked(quint64 conn_id)
{
    const auto of = m_sessions_of.find(conn_id);
    if (of != m_sessions_of.end())
        of->second.known = false;
}

// Removes a connection with its tasks and appends the task ids to removed_list, keeping what is
// already in it. Tasks filed under the id are removed even when the connection itself is not
// found.
void BHManager::deleteConnectionMember(quint64 conn_id, QVector<quint64>& removed_list)
{
    // Declared before the lock guard and so destroyed after it: the wait for the monitors starts
    // once both locks are free.
    MonitorStops stops;
    const BothLocks hold(this);
    const auto found = m_connection_map.find(conn_id);
    if (found != m_connection_map.end()) {
        stops.add(found->second, ConnectionObj::BOTH_MONITORS);
        m_connection_map.erase(found);
    }
    const auto of = m_sessions_of.find(conn_id);
    if (of == m_sessions_of.end())
        return;
    // A copy, because eraseSessionLocked shortens the group's own list and removes the group with
    // its last task.
    const std::vector<SessionObj*> sessions = of->second.tasks;
    for (const SessionObj* sess : sessions) {
        // Read before the erase, which destroys the object sess points to.
        const quint64 sess_id = sess->getSessionId();
        removed_list.append(sess_id);
        eraseSessionLocked(sess_id);
    }
}

void BHManager::addSessionMember(const SessionInfo& sess_info)
{
    const MutexLock hold(m_sess_lock);
    // Replaces a task of the same id, which may so far have been filed under another connection.
    // It comes before the group is looked up, since it can remove that very group.
    eraseSessionLocked(sess_info.session_id);
    auto sess = std::make_unique<SessionObj>(sess_info);
    TaskGroup& group = m_sessions_of[sess_info.conn_id];
    group.known = false;
    std::vector<SessionObj*>& list = group.tasks;
    // Keeps the group in ascending task id: with 3, 7 and 9 present, 5 goes in before 7.
    // getSessionListByConnId hands the tasks out in this order.
    const auto at = std::lower_bound(list.begin(), list.end(), sess_info.session_id,
                                     [](const SessionObj* s, quint64 id) { return s->getSessionId() < id; });
    list.insert(at, sess.get());
    m_session_map[sess_info.session_id] = std::move(sess);
    m_pause_revision = kStalePauseWishes;
}

void BHManager::deleteSessionMember(quint64 sess_id)
{
    const MutexLock hold(m_sess_lock);
    eraseSessionLocked(sess_id);
}

void BHManager::clearBHPools()
{
    // Destroyed after the locks are let go: each waits for its monitors.
    decltype(m_connection_map) connections;
    const BothLocks hold(this);
    connections.swap(m_connection_map);
    // The groups go first, as they point into the session map.
    m_sessions_of.clear();
    m_session_map.clear();
}

int BHManager::getSessionNumber()
{
    const MutexLock hold(m_sess_lock);
    return static_cast<int>(m_session_map.size());
}

bool BHManager::isConnectionPoolEmpty()
{
    const MutexLock hold(m_conn_lock);
    return m_connection_map.empty();
}

// Stores the status in memory and in SystemDB while the caller holds m_conn_lock. Only a connected
// status moves the time from which handleConnectionStatusChanged measures its limit.
void BHManager::setConnectionStatusLocked(ConnectionObj& conn, ConnectionObj::ConnectionStatus status)
{
    if (status == ConnectionObj::CONN_STAT_CONNECTED)
        conn.m_last_connected_time = ModelClockNow();
    conn.m_status = status;
    SystemDB::setConnectionStatus(conn.getConnectionId(), status);
}

void BHManager::setConnectionErrorLocked(ConnectionObj& conn, ConnectionObj::ConnectionError error)
{
    conn.m_error = error;
    SystemDB::setConnectionErr(conn.getConnectionId(), error);
}

// Each write of a task's status has to come through here or mark the group stale itself, or status
// queries go on returning the old cached result.
void BHManager::setSessionStatusLocked(SessionObj& sess, SessionObj::SessionStatus status)
{
    sess.m_status = status;
    staleTaskGroupLocked(sess.getBelongConnId());
    SystemDB::setSessionStatus(sess.getSessionId(), status);
}

void BHManager::setSessionErrorLocked(SessionObj& sess, SessionObj::SessionError error)
{
    sess.m_error = error;
    staleTaskGroupLocked(sess.getBelongConnId());
    SystemDB::setSessionErr(sess.getSessionId(), error);
}

void BHManager::setConnectionStatus(quint64 conn_id, ConnectionObj::ConnectionStatus status)
{
    const MutexLock hold(m_conn_lock);
    if (ConnectionObj* const conn = findConnectionLocked(conn_id))
        setConnectionStatusLocked(*conn, status);
    else
        LOG_INFO(kDaemonMgrLog, "Connection id %llu is not found", Id(conn_id));
}

// For an unknown id status is left as the caller set it, so callers should give it a starting
// value.
void BHManager::getConnectionStatus(quint64 conn_id, ConnectionObj::ConnectionStatus& status)
{
    const MutexLock hold(m_conn_lock);
    if (const ConnectionObj* const conn = findConnectionLocked(conn_id))
        status = conn->m_status;
    else
        LOG_INFO(kDaemonMgrLog, "Connection id %llu is not found", Id(conn_id));
}

void BHManager::setConnectionError(quint64 conn_id, ConnectionObj::ConnectionError error)
{
    const MutexLock hold(m_conn_lock);
    if (ConnectionObj* const conn = findConnectionLocked(conn_id))
        setConnectionErrorLocked(*conn, error);
    else
        LOG_INFO(kDaemonMgrLog, "connection id %llu not found", Id(conn_id));
}

void BHManager::getConnectionError(quint64 conn_id, ConnectionObj::ConnectionError& error)
{
    const MutexLock hold(m_conn_lock);
    if (const ConnectionObj* const conn = findConnectionLocked(conn_id))
        error = conn->m_error;
    else
        LOG_INFO(kDaemonMgrLog, "Connection id %llu is not found", Id(conn_id));
}

// Kept apart from the connection's current error and not written to SystemDB. handleAutoConnResult
// consults it when an automatic connection attempt fails.
void BHManager::setConnReportError(quint64 conn_id, ConnectionObj::ConnectionError error)
{
    const MutexLock hold(m_conn_lock);
    if (ConnectionObj* const conn = findConnectionLocked(conn_id))
        conn->m_daemon_report_err = error;
    else
        LOG_INFO(kDaemonMgrLog, "connection id %llu not found", Id(conn_id));
}

void BHManager::setSessionStatus(quint64 sess_id, SessionObj::SessionStatus status)
{
    const MutexLock hold(m_sess_lock);
    if (SessionObj* const sess = findSessionLocked(sess_id))
        setSessionStatusLocked(*sess, status);
    else
        LOG_INFO(kDaemonMgrLog, "session id %llu not found", Id(sess_id));
}

// Leaves status untouched for an unknown id; GetUISessionStatus relies on this to report its own
// starting value.
void BHManager::getSessionStatus(quint64 sess_id, SessionObj::SessionStatus& status)
{
    const MutexLock hold(m_sess_lock);
    if (const SessionObj* const sess = findSessionLocked(sess_id))
        status = sess->m_status;
    else
        LOG_INFO(kDaemonMgrLog, "session id %llu not found", Id(sess_id));
}

void BHManager::setSessionError(quint64 sess_id, SessionObj::SessionError error)
{
    const MutexLock hold(m_sess_lock);
    if (SessionObj* const sess = findSessionLocked(sess_id))
        setSessionErrorLocked(*sess, error);
    else
        LOG_INFO(kDaemonMgrLog, "session id %llu not found", Id(sess_id));
}

void BHManager::getSessionError(quint64 sess_id, SessionObj::SessionError& error)
{
    const MutexLock hold(m_sess_lock);
    if (const SessionObj* const sess = findSessionLocked(sess_id))
        error = sess->m_error;
    else
        LOG_INFO(kDaemonMgrLog, "session id %llu not found", Id(sess_id));
}

void BHManager::setSessionFileCnt(quint64 sess_id, int file_cnt)
{
    const MutexLock hold(m_sess_lock);
    // A negative count becomes 0; cast directly, -1 would turn into 4294967295.
    if (SessionObj* const sess = findSessionLocked(sess_id))
        sess->m_sync_count = file_cnt > 0 ? static_cast<uint32_t>(file_cnt) : 0;
    else
        LOG_INFO(kDaemonMgrLog, "session id %llu not found", Id(sess_id));
}

void BHManager::setSessionReadOnly(quint64 sess_id, bool read_only)
{
    const MutexLock hold(m_sess_lock);
    SessionObj* const sess = findSessionLocked(sess_id);
    if (!sess) {
        LOG_INFO(kDaemonMgrLog, "session id %llu not found", Id(sess_id));
        return;
    }
    if (read_only)
        sess->m_session_info.setReadOnly();
    else
        sess->m_session_info.setReadWrite();
}

int BHManager::getConnectionInfoByConnId(quint64 conn_id, ConnectionEntry& conn_entry)
{
    const MutexLock hold(m_conn_lock);
    const ConnectionObj* const conn = findConnectionLocked(conn_id);
    if (!conn)
        return -1;
    conn->getConnectionEntryInfo(conn_entry);
    return 0;
}

// Walks the connections and returns the first with this id. Without a match it returns -1 and
// leaves conn_entry as it was.
int BHManager::getConnectionInfoByBHID(const ustring& bh_id, ConnectionEntry& conn_entry)
{
    const MutexLock hold(m_conn_lock);
    for (const auto& pair : m_connection_map) {
        ConnectionEntry entry;
        pair.second->getConnectionEntryInfo(entry);
        if (entry.connection_info.bh_id == bh_id) {
            conn_entry = entry;
            return 0;
        }
    }
    return -1;
}

int BHManager::getSessionInfoBySessId(quint64 sess_id, SessionInfo& sess_entry)
{
    const MutexLock hold(m_sess_lock);
    const SessionObj* const sess = findSessionLocked(sess_id);
    if (!sess)
        return -1;
    sess->getSessionEntryInfo(sess_entry);
    return 0;
}

// Tells an unknown connection, -1, from one without tasks, which returns 0 and appends nothing.
// The tasks are added to whatever the list already holds.
int BHManager::getSessionListByConnId(quint64 conn_id, QVector<SessionInfo>& list)
{
    const BothLocks hold(this);
    if (!findConnectionLocked(conn_id))
        return -1;
    const auto of = m_sessions_of.find(conn_id);
    if (of != m_sessions_of.end()) {
        for (const SessionObj* sess : of->second.tasks)
            list.append(sess->m_session_info);
    }
    return 0;
}

void BHManager::getConnectionEntryList(QVector<ConnectionEntry>& list)
{
    const BothLocks hold(this);
    for (const auto& pair : m_connection_map) {
        ConnectionEntry entry;
        pair.second->getConnectionEntryInfo(entry);
        list.append(entry);
    }
}

// The wishes change seldom (a click, a pass that carried one out) while the
// status is worked out every second over every task: the objects keep a copy
// of their wish, taken again only when the cache has changed since.
void BHManager::refreshPauseWishesLocked()
{
    if (m_pause_cache->revision() == m_pause_revision)
        return;
    PauseCache::StateList sessions;
    PauseCache::StateList connections;
    // The revision comes with the copied states rather than from the check above, so a wish
    // changed between the two calls is neither missed nor copied twice.
    m_pause_revision = m_pause_cache->copyStates(sessions, connections);
    // Both sides in ascending id: one walk over the two.
    const auto copy = [](const PauseCache::StateList& states, auto& objects) {
        auto state = states.begin();
        for (auto& pair : objects) {
            // With wishes for 2 and 5 and objects 1, 2 and 4, object 1 finds no match, 2 takes its
            // wish, and 4 passes over 2, stops at 5 and finds none. Objects without a match go
            // back to PC_NORMAL, which clears a wish that has been dropped.
            while (state != states.end() && state->first < pair.first)
                ++state;
            const bool found = state != states.end() && state->first == pair.first;
            pair.second->m_pause_wish = found ? state->second : PauseCache::PC_NORMAL;
        }
    };
    copy(connections, m_connection_map);
    copy(sessions, m_session_map);
    // Whether all tasks of a group are paused depends on the wishes, so the cached results are no
    // longer good.
    for (auto& pair : m_sessions_of)
        pair.second.known = false;
}

// Folds a connection's tasks into one status and caches it in the group until a task changes.
// Errors come first, then all paused, then up to date or syncing. Without tasks it returns before
// setting is_all_sess_error, so the caller has to give that a value.
BHManager::BHStatus BHManager::sessionArbitrationLocked(quint64 conn_id, bool& is_all_sess_error)
{
    const auto of = m_sessions_of.find(conn_id);
    if (of == m_sessions_of.end() || of->second.tasks.empty()) {
        LOG_INFO(kDaemonMgrLog, "no session existed in this connection id %llu", Id(conn_id));
        return BH_STATUS_NO_SESSION;
    }
    TaskGroup& group = of->second;
    if (!group.known) {
        bool all_paused = true;
        bool all_uptodate = true;
        size_t errors = 0;
        SessionObj::SessionError first_error = SessionObj::SESSION_ERR_OK;
        bool errors_equal = true;
        for (const SessionObj* sess : group.tasks) {
            const SessionObj::SessionStatus status = sess->m_status;
            all_paused =
                all_paused && IsPausedWish(sess->m_pause_wish, status == SessionObj::SESSION_STAT_PAUSE);
            // A paused task does not count as syncing: one paused and one up-to-date task together
            // read as up to date.
            all_uptodate = all_uptodate && (status == SessionObj::SESSION_STAT_UPTODATE ||
                                            status == SessionObj::SESSION_STAT_PAUSE);
            if (sess->m_error != SessionObj::SESSION_ERR_OK) {
                // The first error found is the one the others are compared with. Two quota errors
                // keep the specific status, while a quota error beside a full disk becomes
                // BH_STATUS_ABNORMAL_ERR.
                if (errors++ == 0)
                    first_error = sess->m_error;
                else
                    errors_equal = errors_equal && sess->m_error == first_error;
            }
        }
        // With three tasks, two of them in error, the group shows an error status but all_error
        // stays false.
        group.all_error = errors == group.tasks.size();
        if (errors > 0)
            group.status = errors_equal ? SessionErrorToBHStatus(first_error) : BH_STATUS_ABNORMAL_ERR;
        else if (all_paused)
            group.status = BH_STATUS_PAUSE;
        else
            group.status = all_uptodate ? BH_STATUS_UPTODATE : BH_STATUS_SYNCING;
        group.known = true;
    }
    is_all_sess_error = group.all_error;
    return group.status;
}

// The connection's own error outranks its status, and the tasks are asked only when neither
// settles the matter. This can read the task groups, so both locks have to be held.
// is_all_sess_error is written only if the tasks are consulted and there are some.
BHManager::BHStatus BHManager::connectionStatusLocked(quint64 conn_id, const ConnectionObj& conn,
                                                      bool& is_all_sess_error)
{
    const ConnectionObj::ConnectionError e = conn.m_error;
    const ConnectionObj::ConnectionStatus s = conn.m_status;
    LOG_DEBUG(kDaemonMgrLog, "conn id %llu, err %d, status %d", Id(conn_id), e, s);
    BHStatus status = BH_STATUS_UPTODATE;
    switch (e) {
    case ConnectionObj::CONN_ERR_IO:
        status = BH_STATUS_CONNECTING;
        break;
    case ConnectionObj::CONN_ERR_SSL_VERIFY_FAIL:
        status = BH_STATUS_SSL_VERIFY_FAIL;
        break;
    case ConnectionObj::CONN_ERR_SSL_CHANGE:
        status = BH_STATUS_SSL_CHANGE;
        break;
    case ConnectionObj::CONN_ERR_AUTH:
        status = BH_STATUS_AUTH_ERR;
        break;
    case ConnectionObj::CONN_ERR_BHID_CHANGE:
        status = BH_STATUS_BHID_CHANGED_ERR;
        break;
    case ConnectionObj::CONN_ERR_VERSION:
        status = BH_STATUS_VERSION_ERR;
        break;
    case ConnectionObj::CONN_ERR_VERSION_OLD_CLIENT:
        status = BH_STATUS_VERSION_OLD_CLIENT_ERR;
        break;
    case ConnectionObj::CONN_ERR_VERSION_OLD_SERVER:
        status = BH_STATUS_VERSION_OLD_SERVER_ERR;
        break;
    default:
        switch (s) {
        case ConnectionObj::CONN_STAT_PAUSE:
            status = BH_STATUS_PAUSE;
            break;
        case ConnectionObj::CONN_STAT_CONNECTING:
            status = BH_STATUS_CONNECTING;
            break;
        case ConnectionObj::CONN_STAT_UNLINK:
            status = BH_STATUS_NO_SESSION;
            break;
        default:
            status = sessionArbitrationLocked(conn_id, is_all_sess_error);
            break;
        }
    }
    LOG_DEBUG(kDaemonMgrLog, "get status %d", status);
    return status;
}

int BHManager::getBHStatusByConnId(quint64 conn_id, BHStatus& status, bool& is_all_sess_error)
{
    const BothLocks hold(this);
    const ConnectionObj* const conn = findConnectionLocked(conn_id);
    if (!conn) {
        LOG_ERROR(kDaemonMgrLog, "connection id %llu is not found", Id(conn_id));
        LOG_INFO(kDaemonMgrLog, "get BH status failed for conn id %llu", Id(conn_id));
        return -1;
    }
    refreshPauseWishesLocked();
    status = connectionStatusLocked(conn_id, *conn, is_all_sess_error);
    // A wish to pause shows at once, even over an error and before the daemon has carried it out.
    if (conn->m_pause_wish == PauseCache::PC_PAUSE)
        status = BH_STATUS_PAUSE;
    return 0;
}

// Counts the connections as active, paused or in error and derives one status for the whole
// system. Connections without tasks are not counted, so with no others the result is SYS_DISABLE.
SystemInfoManager::SystemStatus BHManager::getSystemStatus()
{
    // Does not wait for the connection lock: when it is taken the caller gets SYS_UNKNOWN and can
    // ask again. The task lock is then waited for, in the usual order.
    if (!m_conn_lock.TryLock())
        return SystemInfoManager::SYS_UNKNOWN;
    m_sess_lock.Lock();
    refreshPauseWishesLocked();
    const bool single = m_connection_map.size() == 1;
    int active = 0;
    int paused = 0;
    int errors = 0;
    BHStatus sum = BH_STATUS_UPTODATE;
    for (const auto& pair : m_connection_map) {
        const ConnectionObj& conn = *pair.second;
        bool is_all_sess_error = false;
        const BHStatus status = connectionStatusLocked(pair.first, conn, is_all_sess_error);
        if (status == BH_STATUS_NO_SESSION)
            continue;
        if (isBHStatusError(status)) {
            ++errors;
            // A lone connection keeps its exact error for translateError. With several the causes
            // may differ, and SYS_ERR_ABNORMAL stands for them.
            if (single)
                sum = status;
        } else if (IsPausedWish(conn.m_pause_wish, status == BH_STATUS_PAUSE)) {
            ++paused;
        } else {
            ++active;
            // Active connections are summed up by the numeric order of the enum, the highest value
            // winning.
            sum = std::max(sum, status);
        }
    }
    unlockBH();

    // The order of these tests sets the priority. One paused connection and one in error give
    // SYS_PAUSE, as nothing is active; one syncing and one in error give SYS_ERR_ABNORMAL.
    if (active == 0 && paused > 0)
        return SystemInfoManager::SYS_PAUSE;
    if (errors > 0)
        return single ? translateError(sum) : SystemInfoManager::SYS_ERR_ABNORMAL;
    if (active > 0) {
        if (sum == BH_STATUS_SYNCING)
            return SystemInfoManager::SYS_SYNCING;
        if (sum == BH_STATUS_CONNECTING)
            return SystemInfoManager::SYS_ERR_IO;
        return SystemInfoManager::SYS_UPTODATE;
    }
    return SystemInfoManager::SYS_DISABLE;
}

// Stores the status only when it differs, which spares a database write and a new pass over the
// task group for repeated reports. For an unknown task changed is not set.
int BHManager::handleSessionStatusChanged(quint64 sess_id, SessionObj::SessionStatus status, bool& changed)
{
    const MutexLock hold(m_sess_lock);
    SessionObj* const sess = findSessionLocked(sess_id);
    if (!sess) {
        LOG_INFO(kDaemonMgrLog, "sess_id = %llu not found", Id(sess_id));
        return -1;
    }
    changed = status != sess->m_status;
    if (changed)
        setSessionStatusLocked(*sess, status);
    return 0;
}

int BHManager::handleConnectionStatusChanged(quint64 conn_id, ConnectionObj::ConnectionStatus status,
                                             bool& changed, bool& is_io_error)
{
    is_io_error = false;
    const MutexLock hold(m_conn_lock);
    ConnectionObj* const conn = findConnectionLocked(conn_id);
    if (!conn)
        return -1;
    changed = status != conn->m_status;
    // Done for repeated connected reports too, which go no further as nothing has changed; each of
    // them starts the limit anew.
    if (status == ConnectionObj::CONN_STAT_CONNECTED)
        conn->m_last_connected_time = ModelClockNow();
    if (status == ConnectionObj::CONN_STAT_CONNECTING) {
        // A connecting report is never stored. It only asks whether the last connection is too
        // long ago: with that at 100000 ms, a report at 130000 is still within the limit and one
        // at 130001 is an I/O error. A connection already in CONN_ERR_IO is not reported again.
        changed = false;
        is_io_error = ModelClockNow() - conn->m_last_connected_time > kConnectingLimitMs &&
                      conn->m_error != ConnectionObj::CONN_ERR_IO;
    } else if (changed) {
        setConnectionStatusLocked(*conn, status);
    }
    return 0;
}

void BHManager::pauseByConnectionId(quint64 conn_id)
{
    if (conn_id == 0) {
        LOG_ERROR(kDaemonMgrLog, "BHManager: do not use id = 0 as all anymore.");
        return;
    }
    MonitorStops stops;
    const MutexLock hold(m_conn_lock);
    const std::shared_ptr<ConnectionObj> conn = findSharedConnectionLocked(conn_id);
    if (!conn) {
        LOG_ERROR(kDaemonMgrLog, "connection id %llu not found", Id(conn_id));
        return;
    }
    stops.add(conn, ConnectionObj::BOTH_MONITORS);
    setConnectionStatusLocked(*conn, ConnectionObj::CONN_STAT_PAUSE);
    // The error is cleared as well, because connectionStatusLocked looks at it first and an old
    // one would hide the pause.
    setConnectionErrorLocked(*conn, ConnectionObj::CONN_ERR_OK);
}

void BHManager::resumeByConnectionId(quint64 conn_id)
{
    if (conn_id == 0)
        return;
    const MutexLock hold(m_conn_lock);
    ConnectionObj* const conn = findConnectionLocked(conn_id);
    if (!conn)
        return;
    // Time spent paused must not count towards the connecting limit, so the clock starts again at
    // the resume.
    conn->m_last_connected_time = ModelClockNow();
    conn->startAutoConnMonitor();
    conn->startShareMonitor();
    setConnectionStatusLocked(*conn, ConnectionObj::CONN_STAT_CONNECTED);
    setConnectionErrorLocked(*conn, ConnectionObj::CONN_ERR_OK);
}

void BHManager::pauseBySessionId(quint64 sess_id)
{
    const MutexLock hold(m_sess_lock);
    if (SessionObj* const sess = findSessionLocked(sess_id)) {
        setSessionStatusLocked(*sess, SessionObj::SESSION_STAT_PAUSE);
        setSessionErrorLocked(*sess, SessionObj::SESSION_ERR_OK);
    }
}

// Up to date is a starting value only; it stands until a later report brings another status.
void BHManager::resumeBySessionId(quint64 sess_id)
{
    const MutexLock hold(m_sess_lock);
    if (SessionObj* const sess = findSessionLocked(sess_id)) {
        setSessionStatusLocked(*sess, SessionObj::SESSION_STAT_UPTODATE);
        setSessionErrorLocked(*sess, SessionObj::SESSION_ERR_OK);
    }
}

// Raises the stop of every monitor and resets the stored states, in SystemDB too: connections to
// connected, tasks to stopped, with errors cleared. The wait for the monitors comes after both
// locks are released.
void BHManager::shutdownAll()
{
    MonitorStops stops;
    const BothLocks hold(this);
    for (auto& pair : m_connection_map) {
        ConnectionObj& conn = *pair.second;
        stops.add(pair.second, ConnectionObj::BOTH_MONITORS);
        setConnectionStatusLocked(conn, ConnectionObj::CONN_STAT_CONNECTED);
        setConnectionErrorLocked(conn, ConnectionObj::CONN_ERR_OK);
    }
    for (auto& pair : m_session_map) {
        setSessionStatusLocked(*pair.second, SessionObj::SESSION_STAT_STOP);
        setSessionErrorLocked(*pair.second, SessionObj::SESSION_ERR_OK);
    }
}

void BHManager::wakeUpAutoConn(quint64 conn_id)
{
    const MutexLock hold(m_conn_lock);
    if (ConnectionObj* const conn = findConnectionLocked(conn_id))
        conn->wakeupAutoConnMonitor();
}

void BHManager::wakeUpAllAutoConn()
{
    const MutexLock hold(m_conn_lock);
    for (auto& pair : m_connection_map)
        pair.second->wakeupAutoConnMonitor();
}

// Leaves the share monitor running; an unknown id does nothing.
void BHManager::terminateAutoConn(quint64 conn_id)
{
    stopMonitorsOutsideLock(conn_id, ConnectionObj::AUTOCONN_MONITOR);
}

void BHManager::restartShareMonitor(quint64 conn_id)
{
    // The old monitor has ended before the new one starts. The connection is then looked up again,
    // as it may be gone by that time.
    if (!stopMonitorsOutsideLock(conn_id, ConnectionObj::SHARE_MONITOR))
        return;
    const MutexLock hold(m_conn_lock);
    if (ConnectionObj* const conn = findConnectionLocked(conn_id))
        conn->startShareMonitor();
}

// Returns false for an unknown connection, and true only once the monitors have ended. On the way
// out the locals are destroyed in reverse order: the lock is released first, then the destructor
// of stops waits. Call it without m_conn_lock, which it takes itself.
bool BHManager::stopMonitorsOutsideLock(quint64 conn_id, int monitors)
{
    MonitorStops stops;
    const MutexLock hold(m_conn_lock);
    const std::shared_ptr<ConnectionObj> conn = findSharedConnectionLocked(conn_id);
    if (conn)
        stops.add(conn, monitors);
    return conn != nullptr;
}

// Adjusts the monitors to the error first and then stores the matching status and the error. Both
// range tests depend on the order of the ConnectionError enum.
void BHManager::handleConnectionError(quint64 conn_id, ConnectionObj::ConnectionError error)
{
    MonitorStops stops;
    const MutexLock hold(m_conn_lock);
    const std::shared_ptr<ConnectionObj> conn = findSharedConnectionLocked(conn_id);
    if (!conn)
        return;
    if (error == ConnectionObj::CONN_ERR_IO) {
        // After an I/O error the automatic connection keeps running and is woken, since it is what
        // can find the server again; only the share monitor stops.
        conn->setAutoConnFreq(5);
        conn->wakeupAutoConnMonitor();
        stops.add(conn, ConnectionObj::SHARE_MONITOR);
    } else if (error >= ConnectionObj::CONN_ERR_SSL_VERIFY_FAIL &&
               error <= ConnectionObj::CONN_ERR_VERSION_OLD_SERVER) {
        stops.add(conn, ConnectionObj::BOTH_MONITORS);
    }
    // An error that passes neither test leaves the status as it was, and only the error itself is
    // stored.
    if (error == ConnectionObj::CONN_ERR_OK || error == ConnectionObj::CONN_ERR_UNKNOWN)
        setConnectionStatusLocked(*conn, ConnectionObj::CONN_STAT_CONNECTED);
    else if (error >= ConnectionObj::CONN_ERR_SSL_CHANGE && error <= ConnectionObj::CONN_ERR_IO)
        setConnectionStatusLocked(*conn, ConnectionObj::CONN_STAT_PAUSE);
    setConnectionErrorLocked(*conn, error);
}

// Turns the result of an automatic connection attempt into a command for the caller. It changes no
// status or error itself, only how often the attempts are made. The command starts as CTRL_NOOP,
// so it is defined on each path, also when -1 is returned.
int BHManager::handleAutoConnResult(quint64 connection_id, int autoconn_result, DaemonCmd& cmd)
{
    cmd.cmd = CTRL_NOOP;
    const MutexLock hold(m_conn_lock);
    ConnectionObj* const conn = findConnectionLocked(connection_id);
    if (!conn) {
        LOG_ERROR(kDaemonMgrLog, "handleAutoConnResult can't find connection %llu", Id(connection_id));
        return -1;
    }
    // Sets the command and its error together; conn_error is filled in only for CTRL_CONN_ERR.
    const auto conn_error = [&cmd](ConnectionObj::ConnectionError error) {
        cmd.cmd = CTRL_CONN_ERR;
        cmd.u.conn_error = error;
    };
    const bool io_error = conn->m_error == ConnectionObj::CONN_ERR_IO;
    switch (autoconn_result) {
    case AutoConnMonitorThread::AC_FAIL: {
        const auto method = static_cast<AutoConnectResult::ConnectMethod>(conn->getConnectionMode());
        if (io_error && AutoConnectResult::IsHopwire(method))
            conn->increaseAutoConnFreq();
        // If the daemon last reported one of these errors and the attempt now fails, the command
        // carries an I/O error in its place. For other reported errors a failed attempt asks for
        // nothing.
        switch (conn->m_daemon_report_err) {
        case ConnectionObj::CONN_ERR_AUTH:
        case ConnectionObj::CONN_ERR_VERSION:
        case ConnectionObj::CONN_ERR_VERSION_OLD_CLIENT:
        case ConnectionObj::CONN_ERR_VERSION_OLD_SERVER:
        case ConnectionObj::CONN_ERR_BHID_CHANGE:
            conn_error(ConnectionObj::CONN_ERR_IO);
            break;
        default:
            break;
        }
        break;
    }
    case AutoConnMonitorThread::AC_NOCHANGE:
        // An unchanged connection matters only after an I/O error: the server answers again, so
        // work is resumed and the attempts go back to their first frequency.
        if (io_error) {
            conn->resetAutoConnFreq();
            cmd.cmd = CTRL_RESUME;
        }
        break;
    case AutoConnMonitorThread::AC_BH_ID_CHANGE:
        conn_error(ConnectionObj::CONN_ERR_BHID_CHANGE);
        break;
    case AutoConnMonitorThread::AC_CONNECTION_CHANGE:
        conn->resetAutoConnFreq();
        cmd.cmd = CTRL_RELOAD;
        break;
    case AutoConnMonitorThread::AC_VERSION_UNSUPPORT_OLD_SERVER:
        conn_error(ConnectionObj::CONN_ERR_VERSION_OLD_SERVER);
        break;
    case AutoConnMonitorThread::AC_VERSION_UNSUPPORT_OLD_CLIENT:
        conn_error(ConnectionObj::CONN_ERR_VERSION_OLD_CLIENT);
        break;
    case AutoConnMonitorThread::AC_AUTH_ERR:
        conn_error(ConnectionObj::CONN_ERR_AUTH);
        break;
    case AutoConnMonitorThread::AC_INTERRUPT:
        LOG_DEBUG(kDaemonMgrLog, "AutoConn interrupt ");
        break;
    case AutoConnMonitorThread::AC_SSL_VERIFY_FAIL:
        conn_error(ConnectionObj::CONN_ERR_SSL_VERIFY_FAIL);
        break;
    case AutoConnMonitorThread::AC_SSL_CHANGE:
        conn_error(ConnectionObj::CONN_ERR_SSL_CHANGE);
        break;
    default:
        LOG_ERROR(kDaemonMgrLog, "unexpected AutoConn result %d", autoconn_result);
        break;
    }
    return 0;
}

// Works on a copy of the connection's data, so no lock is held during the call to the server and
// other threads are not held up by it. Returns -1 for an unknown connection, else the negative
// result of the call, or 0.
int BHManager::handleGetServerFolderList(quint64 conn_id, quint64 view_id, const ustring& path,
                                         std::list<ustring>& server_folder_list)
{
    ConnectionEntry entry;
    if (getConnectionInfoByConnId(conn_id, entry) < 0)
        return -1;
    LOG_DEBUG(kDaemonMgrLog, "handleGetServerFolderList view_id = [%llu], path = [%s]", Id(view_id),
              path.c_str());
    const int ret = ProBHGetSubFolderListBySession(&server_folder_list, entry, view_id, path);
    if (ret < 0) {
        LOG_ERROR(kDaemonMgrLog, "Failed to ProBHGetSubFolderListBySession '%d'.", ret);
        return ret;
    }
    return 0;
}

// The status to show for a task: a pending wish is answered straight from the cache, without the
// model's locks, so a click shows before the daemon has acted on it. Without a wish the model's
// status is used, and a task it does not know stays SESSION_STAT_UNKNOWN.
SessionObj::SessionStatus GetUISessionStatus(quint64 session_id)
{
    const PauseCache::State wish = PauseCache::getInstance()->sessionState(session_id);
    if (wish == PauseCache::PC_PAUSE)
        return SessionObj::SESSION_STAT_PAUSE;
    if (wish == PauseCache::PC_RESUME)
        return SessionObj::SESSION_STAT_UPTODATE;
    SessionObj::SessionStatus status = SessionObj::SESSION_STAT_UNKNOWN;
    BHManager::getInstance()->getSessionStatus(session_id, status);
    return status;
}

// Meant for error statuses only: one that is no error, such as syncing, would come out as
// SYS_ERR_ABNORMAL. getSystemStatus calls it only after isBHStatusError has accepted the status.
SystemInfoManager::SystemStatus translateError(BHManager::BHStatus status)
{
    switch (status) {
    case BHManager::BH_STATUS_SSL_VERIFY_FAIL:
        return SystemInfoManager::SYS_ERR_SSL_VERIFY_FAIL;
    case BHManager::BH_STATUS_SSL_CHANGE:
        return SystemInfoManager::SYS_ERR_SSL_CHANGE;
    case BHManager::BH_STATUS_AUTH_ERR:
        return SystemInfoManager::SYS_ERR_AUTH;
    case BHManager::BH_STATUS_VERSION_ERR:
        return SystemInfoManager::SYS_ERR_VERSION;
    case BHManager::BH_STATUS_PERMISSION_ERR:
        return SystemInfoManager::SYS_ERR_PERMISSION_ERR;
    case BHManager::BH_STATUS_QUOTA_ERR:
        return SystemInfoManager::SYS_ERR_QUOTA;
    case BHManager::BH_STATUS_DISKFULL_ERR:
        return SystemInfoManager::SYS_ERR_DISKFULL;
    case BHManager::BH_STATUS_VERSION_OLD_SERVER_ERR:
        return SystemInfoManager::SYS_ERR_VERSION_OLD_SERVER;
    case BHManager::BH_STATUS_VERSION_OLD_CLIENT_ERR:
        return SystemInfoManager::SYS_ERR_VERSION_OLD_CLIENT;
    case BHManager::BH_STATUS_BHID_CHANGED_ERR:
        return SystemInfoManager::SYS_ERR_BHID_CHANGED;
    case BHManager::BH_STATUS_LOCAL_DISKFULL_ERR:
        return SystemInfoManager::SYS_ERR_LOCAL_DISKFULL;
    case BHManager::BH_STATUS_SHARE_NOT_MOUNTED:
        return SystemInfoManager::SYS_ERR_SHARE_NOT_MOUNT;
    case BHManager::BH_STATUS_LOCAL_SYNC_FOLDER_MISS:
        return SystemInfoManager::SYS_ERR_LOCAL_SYNC_FOLDER_MISS;
    case BHManager::BH_STATUS_WATCH_VOL_UNMOUNT:
        return SystemInfoManager::SYS_ERR_WATCH_VOL_UNMOUNT;
    case BHManager::BH_STATUS_LOCAL_SYNC_INITIAL_FAIL:
        return SystemInfoManager::SYS_ERR_LOCAL_SYNC_INITIAL;
    default:
        return SystemInfoManager::SYS_ERR_ABNORMAL;
    }
}

// Values without a case, SESSION_ERR_OK among them, read as up to date. sessionArbitrationLocked
// therefore calls this only when at least one task has an error.
BHManager::BHStatus SessionErrorToBHStatus(SessionObj::SessionError error)
{
    switch (error) {
    case SessionObj::SESSION_ERR_VIEW:
        return BHManager::BH_STATUS_ABNORMAL_ERR;
    case SessionObj::SESSION_ERR_PERMISSION:
        return BHManager::BH_STATUS_PERMISSION_ERR;
    case SessionObj::SESSION_ERR_QUOTA:
        return BHManager::BH_STATUS_QUOTA_ERR;
    case SessionObj::SESSION_ERR_DISKFULL:
        return BHManager::BH_STATUS_DISKFULL_ERR;
    case SessionObj::SESSION_ERR_LOCAL_DISKFULL:
        return BHManager::BH_STATUS_LOCAL_DISKFULL_ERR;
    case SessionObj::SESSION_ERR_SYNCFOLDER_MISS:
        return BHManager::BH_STATUS_LOCAL_SYNC_FOLDER_MISS;
    case SessionObj::SESSION_ERR_NOT_MOUNTED:
        return BHManager::BH_STATUS_SHARE_NOT_MOUNTED;
    case SessionObj::SESSION_ERR_WATCH_VOL_UMOUNT:
        return BHManager::BH_STATUS_WATCH_VOL_UNMOUNT;
    case SessionObj::SESSION_ERR_INITIAL:
        return BHManager::BH_STATUS_LOCAL_SYNC_INITIAL_FAIL;
    default:
        return BHManager::BH_STATUS_UPTODATE;
    }
}
