/*
 * Carries out linking, unlinking, adding and reloading by combining requests over IPC, writes to
 * the system database and updates of BHManager. The small member helpers change the model and emit
 * the matching signal to the control centre, while the status and error helpers change the model
 * alone. Linking adds the connection, then its sessions, and then asks the model whether the
 * connection should stay linked. Status polls take their own path, through a DaemonStatusDigest
 * that calls back into this manager.
 */
#include "ui-client/ui-client2/daemon-manager.h"

// The daemon manager's connection and session operations and its digest of
// the status polls: each keeps the daemon, "sys.sqlite" and the model (with
// the control centre that mirrors it) in step, on the handler thread.

#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/bh-manager.h"
#include "ui-client/ui-client2/daemon-commands.h"
#include "ui-client/ui-client2/daemon-status-digest.h"
#include "ui-client/ui-client2/ipc.h"
#include "ui-client/ui-client2/pause-cache.h"
#include "ui-client/ui-client2/pending-parts.h"
#include "ui-client/ui-client2/session-env.h"
#include "ui-client/ui-client2/shell-api.h"

namespace {

const char kComponent[] = "daemon_mgr_debug";

// The client error code the daemon reports for a session that failed to
// start.
constexpr int kErrSessionInitial = -31;

unsigned long long Id(quint64 id)
{
    return static_cast<unsigned long long>(id);
}

// The answers of every request but "add_session" are not examined.
void Send(const PObject& request)
{
    PObject reply;
    IPC::handleCommand(request, reply);
}

BHManager* Model()
{
    return BHManager::getInstance();
}

} // namespace

void DaemonManager::addSessionMember(SessionInfo& session)
{
    PauseCache::getInstance()->addSession(session.conn_id, session.session_id);
    // The model is changed before the signal goes out, so a receiver that looks the session up
    // finds it.
    Model()->addSessionMember(session);
    emit sigAddSession_StartToControlCenter(session);
}

void DaemonManager::deleteSessionMember(quint64 session_id)
{
    Model()->deleteSessionMember(session_id);
    emit sigDeleteSession_StartToControlCenter(session_id);
}

void DaemonManager::addConnectionMember(ConnectionEntry& entry)
{
    Model()->addConnectionMember(entry);
    emit sigAddBH_StartToControlCenter(entry);
}

// removed is handed on to the model and neither cleared nor read here. One signal is emitted for
// the connection, and none for its single sessions.
void DaemonManager::deleteConnectionMember(quint64 connection_id, QVector<quint64>& removed)
{
    Model()->deleteConnectionMember(connection_id, removed);
    emit sigDeleteBH_StartToControlCenter(connection_id);
}

// Emits nothing, unlike the member helpers above; a caller that wants the control centre to follow
// has to signal it, as addSession does after setting status and error.
void DaemonManager::setSessionStatus(quint64 session_id, SessionObj::SessionStatus status)
{
    Model()->setSessionStatus(session_id, status);
}

void DaemonManager::setSessionError(quint64 session_id, SessionObj::SessionError error)
{
    Model()->setSessionError(session_id, error);
}

void DaemonManager::setConnectionStatus(quint64 connection_id, ConnectionObj::ConnectionStatus status)
{
    Model()->setConnectionStatus(connection_id, status);
}

void DaemonManager::setConnectionError(quint64 connection_id, ConnectionObj::ConnectionError error)
{
    Model()->setConnectionError(connection_id, error);
}

// Returns 0, or -1 when the daemon's reply carries an error. The session joins the model either
// way, but a refused one is neither enabled nor written to the database here. change_icon is
// passed twice to PrepareSessionEnv and so also decides whether the folder may be made.
int DaemonManager::addSession(SessionInfo& session, SessionObj::SessionStatus status, bool sync_mode,
                              bool change_icon)
{
    const quint64 id = session.session_id;
    // Only a task the user adds now may have its folder made; a stored task
    // whose folder vanished is refused by the daemon.
    PrepareSessionEnv(session, change_icon, change_icon);
    PObject reply;
    IPC::handleCommand(AddSessionRequest(session, sync_mode), reply);
    if (reply.hasMember("error")) {
        LOG_ERROR(kComponent, "Failed to add_session [%llu]", Id(id));
        PObject notice;
        notice["session_id"] = static_cast<uint64_t>(id);
        // The code is widened with its sign before it becomes unsigned: -31 is stored as
        // 18446744073709551585, which reads as -31 again when taken as a signed 64-bit number.
        notice["error_type"] = static_cast<uint64_t>(static_cast<int64_t>(kErrSessionInitial));
        // The session is added before the notice is handled, so the id in the notice already names
        // a member of the model.
        addSessionMember(session);
        handleDaemonError(notice);
        return -1;
    }
    // A session added as paused gets no resume request; for any other status one is sent, naming
    // the session and no connection.
    if (status != SessionObj::SESSION_STAT_PAUSE)
        Send(CommandRequest("resume", std::nullopt, id));
    // Enabled before it is stored and added, so the database and the model both receive the
    // enabled state.
    session.setEnabled();
    SystemDB::updateSessionInfo(session);
    addSessionMember(session);
    // Status and error are set by id, so the session must be in the model by now. The signal
    // follows them, so that it announces the final values.
    setSessionStatus(id, status);
    setSessionError(id, SessionObj::SESSION_ERR_OK);
    emit sigUpdateSessionStatus_StartToControlCenter(id);
    return 0;
}

// entry and sessions are copies, so what addSession changes in a session does not reach the
// sender. A session that fails is logged and the loop goes on with the next.
void DaemonManager::slotLinkBH_StartFromClientManager(ConnectionEntry entry, QVector<SessionInfo> sessions)
{
    const quint64 id = entry.connection_info.conn_id;
    addConnectionMember(entry);
    Send(ConnectionRequest("link_connection", entry));
    for (SessionInfo& session : sessions) {
        if (addSession(session, SessionObj::SESSION_STAT_UPTODATE, false, true) != 0)
            LOG_ERROR(kComponent, "Failed to addSession [%llu]", Id(session.session_id));
    }
    BHManager::BHStatus status = BHManager::BH_STATUS_UPTODATE;
    bool all_error = false;
    // Asked only after the loop, so that the answer takes in the sessions just added. If the model
    // reports no session, the connection linked above is unlinked again.
    Model()->getBHStatusByConnId(id, status, all_error);
    if (status == BHManager::BH_STATUS_NO_SESSION) {
        LOG_INFO(kComponent, "No available session, disableConnectionById %llu", Id(id));
        disableConnectionById(id);
    } else {
        setConnectionStatus(id, ConnectionObj::CONN_STAT_CONNECTED);
        setConnectionError(id, ConnectionObj::CONN_ERR_OK);
    }
    updateSystemStatus();
    SHAPIRefreshIconOverlay();
    // Sent on both branches, so it tells that linking has ended, not that the connection is
    // connected.
    emit sigLinkBH_FinishToClientManager(entry);
}

void DaemonManager::enableConnectionById(quint64 connection_id)
{
    ConnectionEntry entry;
    Model()->getConnectionInfoByConnId(connection_id, entry);
    // The daemon ignores "link_connection" for a connection it holds, so one
    // still linked takes its settings by a reload.
    ConnectionInfo stored;
    // Read before setLinkByConnection stores 1 below, or the answer would be yes for any stored
    // connection. A stored linked of 1 leads to a reload; 0, or a row that cannot be read, leads
    // to a link.
    const bool held = SystemDB::getConnectionInfoById(connection_id, stored) == 0 && stored.linked != 0;
    Send(ConnectionRequest(held ? "reload_connection" : "link_connection", entry));
    SystemDB::setLinkByConnection(connection_id, 1);
    setConnectionStatus(connection_id, ConnectionObj::CONN_STAT_CONNECTED);
    setConnectionError(connection_id, ConnectionObj::CONN_ERR_OK);
    Model()->wakeUpAutoConn(connection_id);
}

// The reverse of enableConnectionById: the database is marked unlinked first, then the daemon is
// told to pause the connection and after that to unlink it. Send gives back no result, so the
// model ends as unlinked whatever the daemon answers.
void DaemonManager::disableConnectionById(quint64 connection_id)
{
    SystemDB::setLinkByConnection(connection_id, 0);
    Send(CommandRequest("pause", connection_id));
    Send(CommandRequest("unlink_connection", connection_id));
    Model()->terminateAutoConn(connection_id);
    setConnectionError(connection_id, ConnectionObj::CONN_ERR_OK);
    setConnectionStatus(connection_id, ConnectionObj::CONN_STAT_UNLINK);
}

void DaemonManager::DaemonReloadSession(quint64 session_id)
{
    SessionInfo session;
    // The lookup serves only to check the id, since the request carries the id and not the
    // session's data. An unknown id ends here and nothing is sent.
    if (Model()->getSessionInfoBySessId(session_id, session) != 0) {
        LOG_INFO(kComponent, "reloadSession: session id %llu is invalid", Id(session_id));
        return;
    }
    LOG_DEBUG(kComponent, "reloadSession : [%llu]", Id(session_id));
    Send(ReloadSessionRequest(session_id));
    SHAPIRefreshIconOverlay();
}

void DaemonManager::slotReloadSession_StartFromControlCenter(quint64 session_id)
{
    DaemonReloadSession(session_id);
}

void DaemonManager::slotReloadSession_StartFromMessageHandler(quint64 session_id)
{
    DaemonReloadSession(session_id);
}

void DaemonManager::slotProcessDaemonStatusChange_StartFromStatusMonitor(PObject status)
{
    // The digest lives for this one call. Its hooks give it the manager's status update, error
    // handling and session signal, and the icon refresh, without handing it the manager itself.
    DaemonStatusDigest digest(
        Model(), SystemInfoManager::getInstance(),
        DaemonStatusDigest::Hooks{
            [this] { updateSystemStatus(); },
            [] { SHAPIRefreshIconOverlay(); },
            [this](quint64 id, ConnectionObj::ConnectionError error) { handleConnectionError(id, error); },
            [this](quint64 id) { emit sigUpdateSessionStatus_StartToControlCenter(id); },
        });
    digest.digest(status);
}
