/*
 * Carries out requests that arrive as slots from the client manager, the control centre, the error
 * and message handlers and the status monitor. New connections are linked in the daemon before
 * their sessions are added, and when a connection is deleted its sessions are removed before it is
 * unlinked. Reload requests for a connection are built from the model's entry, so a caller must
 * update the model first. A session the daemon refuses goes through handleDaemonError as a notice
 * built here.
 */
#include "ui-client/ui-client2/daemon/daemon-manager.h"

// The daemon manager's connection and session operations and its digest of
// the status polls: each keeps the daemon, "sys.sqlite" and the model (with
// the control centre that mirrors it) in step, on the handler thread.

#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/daemon/daemon-commands.h"
#include "ui-client/ui-client2/daemon/daemon-status-digest.h"
#include "ui-client/ui-client2/daemon/internal/daemon-internal.h"
#include "ui-client/ui-client2/daemon/ipc.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/model/session-env.h"
#include "ui-client/ui-client2/model/shell-api.h"
#include "ui-client/ui-client2/model/system-info-manager.h"

namespace {

// The client error code the daemon reports for a session that failed to
// start.
constexpr int kErrSessionInitial = -31;

// The answers of every request but "add_session" are not examined.
void SendAndForget(const PObject& request)
{
    // Both the reply and the result code are dropped, so a request the daemon refuses goes
    // unnoticed by the caller.
    PObject reply;
    IPC::handleCommand(request, reply);
}

// The connection's tasks in the model; an unknown connection has none.
QVector<SessionInfo> TasksOf(quint64 connection_id)
{
    QVector<SessionInfo> sessions;
    if (Model()->getSessionListByConnId(connection_id, sessions) != 0)
        LOG_ERROR(kComponent, "Fail to get enabled session list by connection id %llu", Id(connection_id));
    return sessions;
}

} // namespace

// The signal comes last, so that the session is already in the model when the control centre
// reacts.
void DaemonManager::addSessionMember(SessionInfo& session)
{
    PauseCache::getInstance()->addSession(session.conn_id, session.session_id);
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

// removed comes back with the ids of the sessions deleted along with the connection;
// unlinkConnection needs them for the cleanup that follows.
void DaemonManager::deleteConnectionMember(quint64 connection_id, QVector<quint64>& removed)
{
    Model()->deleteConnectionMember(connection_id, removed);
    emit sigDeleteBH_StartToControlCenter(connection_id);
}

// Emits nothing itself; addSession sends the status signal on its own after its last change.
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

// The session is enabled and stored only after the daemon accepted it. It is added to the model in
// both outcomes, and the caller's record is set to enabled only on success.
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
        // -31 is widened with its sign before it becomes unsigned, which gives
        // 18446744073709551585; read back as a signed 64-bit number, that is -31 again.
        notice["error_type"] = static_cast<uint64_t>(static_cast<int64_t>(kErrSessionInitial));
        // The notice names the session only by its id, so the model gets the session before the
        // notice is handled.
        addSessionMember(session);
        handleDaemonError(notice);
        return -1;
    }
    // A session added as paused gets no resume request, so the daemon is not told to start what
    // the model shows as paused.
    if (status != SessionObj::SESSION_STAT_PAUSE)
        SendAndForget(CommandRequest("resume", std::nullopt, id));
    session.setEnabled();
    SystemDB::updateSessionInfo(session);
    addSessionMember(session);
    setSessionStatus(id, status);
    setSessionError(id, SessionObj::SESSION_ERR_OK);
    emit sigUpdateSessionStatus_StartToControlCenter(id);
    return 0;
}

// The connection goes to the model and the daemon before the sessions that refer to it. A session
// that fails is logged and the others are still tried. The finish signal goes out in both
// outcomes, so it does not prove that the connection stayed linked.
void DaemonManager::slotLinkBH_StartFromClientManager(ConnectionEntry entry, QVector<SessionInfo> sessions)
{
    const quint64 id = entry.connection_info.conn_id;
    addConnectionMember(entry);
    SendAndForget(ConnectionRequest("link_connection", entry));
    for (SessionInfo& session : sessions) {
        if (addSession(session, SessionObj::SESSION_STAT_UPTODATE, false, true) != 0)
            LOG_ERROR(kComponent, "Failed to addSession [%llu]", Id(session.session_id));
    }
    // Asked after the loop, so that the answer takes in the sessions just added. When the model
    // reports none, the connection is unlinked again.
    BHManager::BHStatus status = BHManager::BH_STATUS_UPTODATE;
    bool all_error = false;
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
    emit sigLinkBH_FinishToClientManager(entry);
}

void DaemonManager::enableConnectionById(quint64 connection_id)
{
    ConnectionEntry entry;
    // An empty entry would reach the daemon as a connection of id 0.
    if (Model()->getConnectionInfoByConnId(connection_id, entry) != 0) {
        LOG_WARNING(kComponent, "enable: connection %llu is unknown, nothing sent", Id(connection_id));
        return;
    }
    // The daemon ignores "link_connection" for a connection it holds, so one
    // still linked takes its settings by a reload.
    ConnectionInfo stored;
    // Must be read before setLinkByConnection stores 1, or a connection the daemon does not hold
    // would get a reload. With linked 0 or an unreadable row the request is "link_connection",
    // with linked 1 it is "reload_connection".
    const bool held = SystemDB::getConnectionInfoById(connection_id, stored) == 0 && stored.linked != 0;
    SendAndForget(ConnectionRequest(held ? "reload_connection" : "link_connection", entry));
    SystemDB::setLinkByConnection(connection_id, 1);
    setConnectionStatus(connection_id, ConnectionObj::CONN_STAT_CONNECTED);
    setConnectionError(connection_id, ConnectionObj::CONN_ERR_OK);
    Model()->wakeUpAutoConn(connection_id);
}

// Clears the link flag but keeps the connection's row and model entry, unlike unlinkConnection, so
// enableConnectionById can link it again later.
void DaemonManager::disableConnectionById(quint64 connection_id)
{
    SystemDB::setLinkByConnection(connection_id, 0);
    // The pause goes first, while the daemon still holds the connection it names.
    SendAndForget(CommandRequest("pause", connection_id));
    SendAndForget(CommandRequest("unlink_connection", connection_id));
    Model()->terminateAutoConn(connection_id);
    setConnectionError(connection_id, ConnectionObj::CONN_ERR_OK);
    setConnectionStatus(connection_id, ConnectionObj::CONN_STAT_UNLINK);
}

void DaemonManager::slotRelinkBH_StartFromClientManager(ConnectionEntry entry)
{
    const ConnectionInfo& info = entry.connection_info;
    LOG_DEBUG(kComponent, "relink bh_id '%s', server '%s' at '%s', user '%s', connection %llu, computer '%s'",
              info.bh_id.c_str(), info.server_name.c_str(), info.server_ip.c_str(), info.username.c_str(),
              Id(info.conn_id), info.computer_name.c_str());
    // relinkConnection passes on only the id and the entry is read from the model again, so the
    // new settings have to be there first.
    Model()->updateConnectionMember(entry);
    relinkConnection(entry);
    emit sigRelinkBH_FinishToClientManager(entry);
}

void DaemonManager::relinkConnection(const ConnectionEntry& entry)
{
    reloadConnection(entry.connection_info.conn_id);
}

// The settings are sent before the resume, so that the connection does not resume on the old ones.
// For an unknown id the entry would hold no usable settings, so nothing is sent.
void DaemonManager::reloadConnection(quint64 connection_id)
{
    LOG_INFO(kComponent, "Reload connection %llu", Id(connection_id));
    ConnectionEntry entry;
    if (Model()->getConnectionInfoByConnId(connection_id, entry) != 0) {
        LOG_WARNING(kComponent, "reload: connection %llu is unknown, nothing sent", Id(connection_id));
        return;
    }
    SendAndForget(ConnectionRequest("reload_connection", entry));
    // A resume the daemon did not take is left to the next pass.
    if (!resumeConnection(connection_id))
        PauseCache::getInstance()->setConnection(connection_id, PauseCache::PC_RESUME);
}

void DaemonManager::slotReloadConnection_StartFromErrorHandler(quint64 connection_id)
{
    reloadConnection(connection_id);
}

// The model drops the connection first, which yields the session ids for the cleanup. The test for
// an empty pool relies on that order: asked earlier, it would still count this connection.
void DaemonManager::unlinkConnection(quint64 connection_id)
{
    QVector<quint64> removed;
    deleteConnectionMember(connection_id, removed);
    removeConnectionEnv(connection_id, removed);
    const bool is_all_unlinked = Model()->isConnectionPoolEmpty();
    if (!is_all_unlinked)
        SystemInfoManager::getInstance()->setSysStatus(Model()->getSystemStatus());
    emit sigUnlinkConnection_FinishToClientManager(is_all_unlinked);
    updateSystemStatus();
}

// Works from the ids it is given, as the model has already dropped the sessions. The connection's
// rows are deleted whatever the daemon answered.
void DaemonManager::removeConnectionEnv(quint64 connection_id, const QVector<quint64>& sessions)
{
    for (const quint64 session_id : sessions) {
        PObject reply;
        const bool let_go =
            IPC::handleCommand(CommandRequest("remove_session", connection_id, session_id), reply) == 0;
        LOG_INFO(kComponent, "remove session %llu from session_table", Id(session_id));
        // If a running daemon refuses the second of three sessions, RemoveSessionEnv runs for the
        // first and third, and the second loses only its database row and its pause entry. With
        // the daemon gone, a failed request does not matter.
        if (let_go || daemonGone()) {
            RemoveSessionEnv(session_id);
            continue;
        }
        // The daemon may still read and write the task's databases there.
        LOG_WARNING(kComponent, "the daemon did not remove session %llu: its folder is left in place",
                    Id(session_id));
        SystemDB::deleteSession(session_id);
        PauseCache::getInstance()->removeSession(session_id);
    }
    SendAndForget(CommandRequest("unlink_connection", connection_id));
    SystemDB::deleteConnection(connection_id);
    SystemDB::removeServerViewList(connection_id);
    emit sigRefreshSyncFolderMenu_StartToTray();
}

void DaemonManager::slotUnlinkConnection_StartFromClientManager(quint64 connection_id)
{
    unlinkConnection(connection_id);
}

void DaemonManager::slotUnlinkConnection_StartFromErrorHandler(quint64 connection_id)
{
    unlinkConnection(connection_id);
}

// Both lists must belong to one connection: its id is taken from the first record, and the link
// and unlink decisions use only that id. Both ways out emit the signal that unblocks the control
// centre and the tray.
void DaemonManager::slotSetSessions_StartFromControlCenter(QVector<SessionInfo> enable_session_list,
                                                           QVector<SessionInfo> disable_session_list)
{
    if (enable_session_list.isEmpty() && disable_session_list.isEmpty()) {
        LOG_ERROR(kComponent, "Cannot get conn_id from session");
        emit sigUnblockUI_StartToControlCenterAndTray();
        return;
    }
    const quint64 connection_id =
        (enable_session_list.isEmpty() ? disable_session_list : enable_session_list).front().conn_id;
    // A connection without tasks may have been unlinked at the end of an earlier call, so it is
    // linked again before sessions are added to it.
    if (TasksOf(connection_id).isEmpty() && !enable_session_list.isEmpty()) {
        LOG_INFO(kComponent, "Link connection: Add session on unlinked connection");
        enableConnectionById(connection_id);
    }
    for (SessionInfo& session : enable_session_list) {
        // Asked anew for each session. On a paused server the session is added as paused and not
        // resumed; with other states it starts as up to date.
        BHManager::BHStatus server = BHManager::BH_STATUS_UPTODATE;
        bool all_error = false;
        Model()->getBHStatusByConnId(session.conn_id, server, all_error);
        const SessionObj::SessionStatus status = server == BHManager::BH_STATUS_PAUSE
                                                     ? SessionObj::SESSION_STAT_PAUSE
                                                     : SessionObj::SESSION_STAT_UPTODATE;
        if (addSession(session, status, false, true) != 0)
            LOG_ERROR(kComponent, "Failed to addSession [%llu]", Id(session.session_id));
    }
    for (const SessionInfo& session : disable_session_list) {
        const quint64 id = session.session_id;
        SessionInfo held;
        if (Model()->getSessionInfoBySessId(id, held) != 0) {
            LOG_ERROR(kComponent, "setSessions can't finde session %llu", Id(id));
            continue;
        }
        // The folder stays until the control centre asks for its removal.
        SendAndForget(CommandRequest("remove_session", std::nullopt, id));
        SystemInfoManager::getErrorFileList()->remove(id, "");
        SystemInfoManager::getWorkerInfoList()->removeBySession(id);
        SystemDB::deleteSession(id);
        deleteSessionMember(id);
    }
    // Counted again after both loops: if the only task was disabled, none is left and the
    // connection is unlinked, but if another was enabled in the same call it stays linked.
    if (TasksOf(connection_id).isEmpty()) {
        LOG_INFO(kComponent, "Unlink connection: Remove the last one session");
        disableConnectionById(connection_id);
    }
    updateSystemStatus();
    emit sigRefreshSyncFolderMenu_StartToTray();
    emit sigUnblockUI_StartToControlCenterAndTray();
    SHAPIRefreshIconOverlay();
}

// The later half of removing a session: slotSetSessions takes it from the daemon, the database and
// the model, and this request deals with the folder left in place.
void DaemonManager::slotRemoveSessionEnv_StartFromControlCenter(quint64 session_id)
{
    RemoveSessionEnv(session_id);
    emit sigRefreshSyncFolderMenu_StartToTray();
    updateSystemStatus();
}

// The new flag comes from the list, the connection id from the model's own record. Unknown
// sessions are skipped, and the icons are refreshed once after the loop instead of once per
// session.
void DaemonManager::slotSessionPermChanged_StartFromBHManager(QVector<SessionInfo> perm_change_list)
{
    for (const SessionInfo& changed : perm_change_list) {
        const quint64 id = changed.session_id;
        SessionInfo held;
        if (Model()->getSessionInfoBySessId(id, held) != 0) {
            LOG_WARNING(kComponent, "permission_change: session id %llu is invalid", Id(id));
            continue;
        }
        const bool read_only = changed.isReadOnly();
        LOG_INFO(kComponent, "permission_change : [%llu] to [%s]", Id(id),
                 read_only ? "read-only" : "read-write");
        SendAndForget(ReloadSessionRequest(id, read_only));
        Model()->restartShareMonitor(held.conn_id);
        Model()->setSessionReadOnly(id, read_only);
        emit sigUpdateSessionStatus_StartToControlCenter(id);
    }
    SHAPIRefreshIconOverlay();
}

// Answers with a signal on failure too, and returns the id and path so that the answer can be
// matched to its request. result becomes 0 only when the session was found and its folders were
// listed.
void DaemonManager::slotGetServerFolderList_StartFromControlCenter(quint64 session_id, ustring path)
{
    LOG_DEBUG(kComponent, "Recieve List Folder request for session '%llu', path '%s'.", Id(session_id),
              path.c_str());
    std::list<ustring> folders;
    int result = -1;
    SessionInfo session;
    // The stored reader answers 0 with the record untouched for no row.
    if (SystemDB::getSessionInfoBySessionID(session_id, session) != 0 || session.session_id != session_id)
        LOG_ERROR(kComponent, "slotGetServerFolderList_StartFromControlCenter can't find session %llu",
                  Id(session_id));
    else if (Model()->handleGetServerFolderList(session.conn_id, session.view_id, path, folders) == 0)
        result = 0;
    emit sigReturnSvrFolderList_StartToControlCenter(session_id, path, result, folders);
}

// The lookup only tests that the model knows the session; the record is not used for the request,
// which is built without a read-only argument, unlike that of a permission change.
void DaemonManager::DaemonReloadSession(quint64 session_id)
{
    SessionInfo session;
    if (Model()->getSessionInfoBySessId(session_id, session) != 0) {
        LOG_INFO(kComponent, "reloadSession: session id %llu is invalid", Id(session_id));
        return;
    }
    LOG_DEBUG(kComponent, "reloadSession : [%llu]", Id(session_id));
    SendAndForget(ReloadSessionRequest(session_id));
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

// The digest is built for one poll and gone when the slot returns, so it keeps nothing of its own
// for the next. The hooks are matched by position, and the first two both take no arguments, so
// swapping them could go unnoticed.
void DaemonManager::slotProcessDaemonStatusChange_StartFromStatusMonitor(PObject status)
{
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
