/*
 * Routes errors of connections and sessions to a short-lived PCClientErrorHandler and then brings
 * file lists, status and icons up to date. Daemon notices and reconnect results come in through
 * the two slots. An error the handler wants verified is searched on a pool thread; the result
 * returns through the shared VerificationRelay and a queued call, and is applied on the manager's
 * thread. m_verifying is used without a lock and so belongs to that thread, while the relay's
 * owner and results are guarded by its lock.
 */
#include "include/mutex.h"
#include "ui-client/ui-client2/daemon/daemon-manager.h"

// The daemon manager's handling of the daemon's notices (file lists and
// errors), of connections found broken and of the reconnect monitors'
// results, through the client error handler, on the handler thread.

#include <list>
#include <memory>
#include <optional>
#include <vector>

#include <QMetaObject>
#include <QtConcurrent>

#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/daemon/client-error-handler.h"
#include "ui-client/ui-client2/daemon/daemon-notice.h"
#include "ui-client/ui-client2/daemon/internal/daemon-internal.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/file-event.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/model/shell-api.h"
#include "ui-client/ui-client2/model/system-info-manager.h"

namespace {

// The daemon's client error codes and what the handler makes of them.
ErrorHandler::ErrorCode ToHandlerCode(int error_type)
{
    // A code outside the table, say -7, is logged and becomes ERROR_NONE; handleDaemonError still
    // passes that to the handler and refreshes the sessions.
    switch (error_type) {
    case -6:
        return ErrorHandler::ERROR_DAEMON_AUTH;
    case -10:
        return ErrorHandler::ERROR_DAEMON_VERSION;
    case -15:
        return ErrorHandler::ERROR_DAEMON_REMOTE_QUOTA;
    case -16:
        return ErrorHandler::ERROR_DAEMON_REMOTE_DISK_FULL;
    case -17:
        return ErrorHandler::ERROR_DAEMON_LOCAL_FOLDER_MISS;
    case -18:
        return ErrorHandler::ERROR_DAEMON_VIEW;
    case -19:
        return ErrorHandler::ERROR_DAEMON_PRIV_NA;
    case -20:
        return ErrorHandler::ERROR_DAEMON_VIEW_INVALID_PATH;
    case -22:
        return ErrorHandler::ERROR_DAEMON_LOCAL_DISK_FULL;
    case -26:
        return ErrorHandler::ERROR_DAEMON_PRIV_RO;
    case -29:
        return ErrorHandler::ERROR_DAEMON_SHARE_NOT_MOUNT;
    case -30:
        return ErrorHandler::ERROR_DAEMON_LOCAL_WATCH_VOL_UMOUNT;
    case -31:
        return ErrorHandler::ERROR_DAEMON_INITIAL_WATCH;
    case -33:
        return ErrorHandler::ERROR_DAEMON_SERVER_VERSION_CHANGED;
    default:
        LOG_WARNING(kComponent, "unhandled daemon error code %d", error_type);
        return ErrorHandler::ERROR_NONE;
    }
}

// Overload resolution picks the table: a ConnectionError cast to int first would be looked up
// among the daemon's codes.
ErrorHandler::ErrorCode ToHandlerCode(ConnectionObj::ConnectionError error)
{
    switch (error) {
    case ConnectionObj::CONN_ERR_IO:
        return ErrorHandler::ERROR_UI_IO;
    case ConnectionObj::CONN_ERR_VERSION_OLD_SERVER:
        return ErrorHandler::ERROR_UI_VERSION_OLD_SERVER;
    case ConnectionObj::CONN_ERR_VERSION_OLD_CLIENT:
        return ErrorHandler::ERROR_UI_VERSION_OLD_CLIENT;
    case ConnectionObj::CONN_ERR_VERSION:
        return ErrorHandler::ERROR_UI_VERSION;
    case ConnectionObj::CONN_ERR_BHID_CHANGE:
        return ErrorHandler::ERROR_UI_SERVER_CHANGED;
    case ConnectionObj::CONN_ERR_AUTH:
        return ErrorHandler::ERROR_UI_AUTH;
    case ConnectionObj::CONN_ERR_SSL_VERIFY_FAIL:
        return ErrorHandler::ERROR_UI_SSL_VERIFY_FAIL;
    case ConnectionObj::CONN_ERR_SSL_CHANGE:
        return ErrorHandler::ERROR_UI_SSL_CHANGE;
    default:
        return ErrorHandler::ERROR_NONE;
    }
}

// "sys.sqlite" answers 0 for an id it does not hold, with the record left
// empty: only a record of that id counts.
bool StoredConnection(quint64 id, ConnectionInfo& conn)
{
    return SystemDB::getConnectionInfoById(id, conn) == 0 && conn.conn_id == id;
}

bool StoredSession(quint64 id, SessionInfo& session)
{
    return SystemDB::getSessionInfoBySessionID(id, session) == 0 && session.session_id == id;
}

} // namespace

// Shared through shared_ptr by the manager and each running search, so it lasts until the later of
// them lets go. A null owner tells a search that nobody waits for its result.
struct DaemonManager::VerificationRelay {
    struct Ended {
        ConnectionInfo conn;
        SessionInfo session;
        ErrorHandler::Verification found;
    };
    Mutex lock;
    DaemonManager* owner GUARDED_BY(lock) = nullptr;
    std::vector<Ended> ended GUARDED_BY(lock);
};

// Builds a fresh handler for one HandleError or Apply call; the callers drop it at the end of the
// statement, and its connections go with it. A verification it starts can outlast it, because
// startVerification copies what the search needs.
std::unique_ptr<PCClientErrorHandler> DaemonManager::makeErrorHandler()
{
    auto handler = std::make_unique<PCClientErrorHandler>(
        [this](const ConnectionInfo& conn, const SessionInfo& session, ErrorHandler::ErrorCode code) {
            startVerification(conn, session, code);
        });
    connect(handler.get(), &PCClientErrorHandler::sigReloadConnection_StartToDaemonManager, this,
            &DaemonManager::slotReloadConnection_StartFromErrorHandler);
    connect(handler.get(), &PCClientErrorHandler::sigUnlinkConnection_StartToDaemonManager, this,
            &DaemonManager::slotUnlinkConnection_StartFromErrorHandler);
    connect(handler.get(), &PCClientErrorHandler::sigPackageVersionCheck_StartToDaemonManager, this,
            &DaemonManager::sigPackageVersionCheck_StartToClientManager);
    return handler;
}

void DaemonManager::startVerification(const ConnectionInfo& conn, const SessionInfo& session,
                                      ErrorHandler::ErrorCode code)
{
    // The key is connection and code together: the same code reported twice for connection 5 is
    // searched once, while another code on 5 gets its own search. applyEndedVerifications takes
    // the entry out again.
    if (!m_verifying.emplace(conn.conn_id, static_cast<int>(code)).second) {
        LOG_INFO(kComponent, "error %d of connection %llu is being verified already", static_cast<int>(code),
                 Id(conn.conn_id));
        return;
    }
    if (!m_relay) {
        m_relay = std::make_shared<VerificationRelay>();
        const MutexLock hold(m_relay->lock);
        m_relay->owner = this;
    }
    const std::shared_ptr<VerificationRelay> relay = m_relay;
    // The lambda takes copies and the relay, not this: the caller's references and the manager
    // itself may be gone when the search ends.
    QtConcurrent::run([relay, conn, session, code] {
        // Runs before the lock is taken, so a slow search holds up neither the other searches nor
        // cutVerificationRelay.
        ErrorHandler::Verification found = PCClientErrorHandler().Search(conn, code);
        const MutexLock hold(relay->lock);
        if (relay->owner == nullptr)
            return;
        relay->ended.push_back({conn, session, std::move(found)});
        // Posted under the lock, so the manager cannot go first; a manager
        // deleted later drops the call with its other posted events.
        QMetaObject::invokeMethod(relay->owner, "applyEndedVerifications", Qt::QueuedConnection);
    });
}

// Invoked by its name in a string, so it has to stay a slot or Q_INVOKABLE; after a rename the
// code still compiles, but the posted call fails at run time.
void DaemonManager::applyEndedVerifications()
{
    // Results are swapped out under the lock and applied after its release, so searches that end
    // meanwhile can still queue theirs.
    std::vector<VerificationRelay::Ended> ended;
    {
        const MutexLock hold(m_relay->lock);
        ended.swap(m_relay->ended);
    }
    // A wake-up whose search an earlier one took finds nothing.
    for (const VerificationRelay::Ended& each : ended) {
        // found.code has to be the code startVerification was given, or the entry stays and that
        // error of the connection is not verified again. Erasing before Apply lets an error raised
        // during it start a new search.
        m_verifying.erase({each.conn.conn_id, static_cast<int>(each.found.code)});
        makeErrorHandler()->Apply(each.conn, each.session, each.found);
        refreshConnection(each.conn.conn_id);
    }
}

// Has to run before the manager is destroyed. It waits for a search that is just posting; those
// that end later find no owner and drop their result. The cut lasts, since startVerification sets
// owner only when it creates the relay.
void DaemonManager::cutVerificationRelay()
{
    if (!m_relay)
        return;
    const MutexLock hold(m_relay->lock);
    m_relay->owner = nullptr;
}

void DaemonManager::refreshConnection(quint64 connection_id)
{
    QVector<SessionInfo> sessions;
    // On failure the function returns before the status and the icons are refreshed, not just
    // before the session signals.
    if (BHManager::getInstance()->getSessionListByConnId(connection_id, sessions) != 0) {
        LOG_ERROR(kComponent, "Failed to get session list by connection id %llu", Id(connection_id));
        return;
    }
    for (const SessionInfo& each : sessions) {
        ForgetFileLists(each.session_id);
        emit sigUpdateSessionStatus_StartToControlCenter(each.session_id);
    }
    updateSystemStatus();
    SHAPIRefreshIconOverlay();
}

void DaemonManager::slotHandleDaemonNotify_StartFromMessageHandler(PObject notice)
{
    LOG_DEBUG(kComponent, "notify %s", notice.toString().c_str());
    if (!notice.isMap() || !notice["notify"].isString()) {
        LOG_INFO(kComponent, "unknown notify %s", notice.toString().c_str());
        return;
    }
    const ustring kind = notice["notify"].asString();
    if (kind == "error") {
        // The result is not looked at: the status is updated even after an error notice that was
        // dropped.
        handleDaemonError(notice);
        updateSystemStatus();
        return;
    }
    FileEventQ2* list = nullptr;
    const char* what = nullptr;
    if (kind == "recent_file") {
        list = SystemInfoManager::getRecentFileList();
        what = " for recently file";
    } else if (kind == "syncing_file") {
        list = SystemInfoManager::getSyncingFileList();
        what = "";
    } else if (kind == "locked_file") {
        list = SystemInfoManager::getErrorFileList();
        what = " for locked file";
    } else if (kind == "readonly_file") {
        list = SystemInfoManager::getReadOnlyFileList();
        what = " for read-only file";
    } else if (kind == "no_perm_file") {
        list = SystemInfoManager::getNoPermFileList();
        what = " for no perm file";
    } else {
        LOG_INFO(kComponent, "not implement notify %s", kind.c_str());
        updateSystemStatus();
        return;
    }
    FileEvent event;
    if (!ReadDaemonFileNotice(notice, kind == "locked_file", event)) {
        LOG_ERROR(kComponent, "cannot get complete file event%s", what);
        return;
    }
    if (kind == "locked_file") {
        // A file the daemon keeps failing on is listed once.
        if (!list->contains(event))
            list->push(event);
    } else {
        // These kinds are pushed without a duplicate check. A recent_file also takes the file off
        // the error list, so one that was locked before is no longer shown as failing.
        list->push(event);
        if (kind == "recent_file")
            SystemInfoManager::getErrorFileList()->remove(event);
    }
    updateSystemStatus();
}

// Returns -1 with nothing forgotten or signalled when the notice is malformed or names an unknown
// id, since the lookups come before the first change.
int DaemonManager::handleDaemonError(const PObject& notice)
{
    DaemonErrorNotice read;
    if (!ReadDaemonErrorNotice(notice, read))
        return -1;
    const std::optional<quint64>& conn_id = read.connection_id;
    const std::optional<quint64>& sess_id = read.session_id;
    const int error_type = read.error_type;
    ConnectionInfo conn;
    SessionInfo session;
    std::list<SessionInfo> sessions;
    // Without connection_id, conn stays empty: a notice that names session 7 alone reaches the
    // handler with that session and a blank connection.
    if (conn_id) {
        if (!StoredConnection(*conn_id, conn)) {
            LOG_ERROR(kComponent, "failed to get connection info of connection %llu", Id(*conn_id));
            return -1;
        }
        SystemDB::getSessionListByConnectionID(sessions, *conn_id);
    }
    if (sess_id) {
        if (!StoredSession(*sess_id, session)) {
            LOG_ERROR(kComponent, "failed to get session info of session %llu", Id(*sess_id));
            return -1;
        }
        // If the notice names both ids and the connection's list holds this session already, it
        // now stands there twice, so the steps run per entry must bear repeating.
        sessions.push_back(session);
    }
    for (const SessionInfo& each : sessions)
        ForgetFileLists(each.session_id);
    LOG_INFO(kComponent, "handle error %d in connection %llu, session %llu.", error_type,
             Id(conn_id.value_or(0)), Id(sess_id.value_or(0)));
    makeErrorHandler()->HandleError(conn, session, ToHandlerCode(error_type));
    // Uses the list gathered before HandleError, so a session the handler may have removed is
    // still announced.
    for (const SessionInfo& each : sessions)
        emit sigUpdateSessionStatus_StartToControlCenter(each.session_id);
    updateSystemStatus();
    SHAPIRefreshIconOverlay();
    return 0;
}

void DaemonManager::handleConnectionError(quint64 connection_id, ConnectionObj::ConnectionError error)
{
    if (error == ConnectionObj::CONN_ERR_UNKNOWN) {
        LOG_CRIT(kComponent, "Unknown Connection Error occurs");
        return;
    }
    ConnectionInfo conn;
    if (!StoredConnection(connection_id, conn)) {
        LOG_ERROR(kComponent, "failed to get connection info of connection %llu", Id(connection_id));
        return;
    }
    // The empty SessionInfo stands for an error of the connection as a whole; refreshConnection
    // then reaches its sessions.
    makeErrorHandler()->HandleError(conn, SessionInfo(), ToHandlerCode(error));
    refreshConnection(connection_id);
}

void DaemonManager::slotHandleAutoConnResult_StartFromBHManager(quint64 connection_id, int autoconn_result)
{
    BHManager* const model = BHManager::getInstance();
    BHManager::DaemonCmd cmd;
    // cmd is used only after a 0; otherwise the reported error is left standing too.
    if (model->handleAutoConnResult(connection_id, autoconn_result, cmd) != 0)
        return;
    switch (cmd.cmd) {
    case BHManager::CTRL_CONN_ERR:
        handleConnectionError(connection_id, cmd.u.conn_error);
        break;
    case BHManager::CTRL_RELOAD:
        reloadConnection(connection_id);
        break;
    case BHManager::CTRL_RESUME:
        // The daemon paused the server's tasks with the I/O error: they are
        // resumed there, not only in the model; one it does not take now is
        // left to the next pass.
        if (!resumeConnection(connection_id))
            PauseCache::getInstance()->setConnection(connection_id, PauseCache::PC_RESUME);
        break;
    default:
        break;
    }
    // Clears the reported error once the command has been carried out, also for a command the
    // switch ignores.
    model->setConnReportError(connection_id, ConnectionObj::CONN_ERR_OK);
}
