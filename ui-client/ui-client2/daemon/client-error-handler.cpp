/*
 * Turns a classified error into changes of the model, the pause cache, the system database and the
 * daemon. Pausing and disabling mark the model and the cache first and then tell the daemon; a
 * changed path is stored before the daemon manager is signalled to reload. The longest path is
 * UpgradeConnection, which takes the enabled sessions from the daemon, resets event tables on disk
 * and hands the sessions to readdSessions. The stored server version is written last there, and so
 * decides whether the work is done again.
 */
#include "ui-client/ui-client2/daemon/client-error-handler.h"

#include <string>

#include <QVector>

#include "lib/autoconn/connection-finder.h"
#include "lib/client-updater/connection-updater.h"
#include "lib/client-updater/filter-db-util.h"
#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/daemon/daemon-commands.h"
#include "ui-client/ui-client2/daemon/internal/daemon-internal.h"
#include "ui-client/ui-client2/daemon/ipc.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/model/system-info-manager.h"
#include "ui-client/ui-client2/server-calls/client-paths.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

const char kErrorHandlerLog[] = "error_handler";
// The last build whose sessions the server keeps apart from later ones.
constexpr long kLastSplitBuild = 3207;

// 0 when the daemon answered "ok".
int Send(const PObject& request)
{
    PObject reply;
    return IPC::handleCommand(request, reply);
}

// The failure is logged here, so UpgradeConnection and readdSessions can carry on without looking
// at the result, while DisableSession hands it to its caller.
int StoreSession(SessionInfo& session)
{
    if (SystemDB::updateSessionInfo(session) != 0) {
        LOG_ERROR(kErrorHandlerLog, "failed to update session (%s, %llu, %u)", session.share_name.c_str(),
                  Id(session.session_id), session.isReadOnly() ? 1u : 0u);
        return -1;
    }
    return 0;
}

// found serves the log line only: with a search result the log names the address that was found,
// with null the one in the entry.
int StoreConnection(const ConnectionEntry& entry, const AutoConnectResult* found)
{
    ConnectionInfo conn = entry.connection_info;
    if (SystemDB::updateConnectionEntry(conn, entry.proxy_info, entry.tunnel_info) != 0) {
        LOG_ERROR(kErrorHandlerLog, "failed to update connection entry %llu (%s:%u)", Id(conn.conn_id),
                  found ? found->ip.c_str() : conn.server_ip.c_str(),
                  found ? static_cast<unsigned>(found->port) : static_cast<unsigned>(conn.server_port));
        return -1;
    }
    return 0;
}

// The event database is one file per session, unlike the filter database, which the sessions
// share.
std::string EventDbPath(quint64 session_id)
{
    return SessionFolderPath(session_id) + "/db/event-db.sqlite";
}

} // namespace

// PauseConnection stores the result in the model and passes the same value to
// handleConnectionError. A code that needs its own message must get a case here.
ConnectionObj::ConnectionError ToConnectionError(ErrorHandler::ErrorCode code)
{
    switch (code) {
    case ErrorHandler::ERROR_UI_VERSION_OLD_SERVER:
        return ConnectionObj::CONN_ERR_VERSION_OLD_SERVER;
    case ErrorHandler::ERROR_UI_VERSION_OLD_CLIENT:
        return ConnectionObj::CONN_ERR_VERSION_OLD_CLIENT;
    case ErrorHandler::ERROR_UI_VERSION:
        return ConnectionObj::CONN_ERR_VERSION;
    case ErrorHandler::ERROR_UI_SERVER_CHANGED:
        return ConnectionObj::CONN_ERR_BHID_CHANGE;
    case ErrorHandler::ERROR_UI_IO:
        return ConnectionObj::CONN_ERR_IO;
    case ErrorHandler::ERROR_UI_AUTH:
        return ConnectionObj::CONN_ERR_AUTH;
    case ErrorHandler::ERROR_UI_SSL_VERIFY_FAIL:
        return ConnectionObj::CONN_ERR_SSL_VERIFY_FAIL;
    case ErrorHandler::ERROR_UI_SSL_CHANGE:
        return ConnectionObj::CONN_ERR_SSL_CHANGE;
    default:
        LOG_INFO(kErrorHandlerLog, "daemonErrToConnectionErr: umapped daemon error:[%d]",
                 static_cast<int>(code));
        return ConnectionObj::CONN_ERR_UNKNOWN;
    }
}

// Connection codes (ERROR_UI_...) have no case here and end in the default.
SessionObj::SessionError ToSessionError(ErrorHandler::ErrorCode code)
{
    switch (code) {
    case ErrorHandler::ERROR_DAEMON_VIEW:
        return SessionObj::SESSION_ERR_VIEW;
    case ErrorHandler::ERROR_DAEMON_PRIV_NA:
        return SessionObj::SESSION_ERR_PERMISSION;
    case ErrorHandler::ERROR_DAEMON_PRIV_RO:
        return SessionObj::SESSION_ERR_READ_ONLY;
    case ErrorHandler::ERROR_DAEMON_REMOTE_QUOTA:
        return SessionObj::SESSION_ERR_QUOTA;
    case ErrorHandler::ERROR_DAEMON_REMOTE_DISK_FULL:
        return SessionObj::SESSION_ERR_DISKFULL;
    case ErrorHandler::ERROR_DAEMON_LOCAL_DISK_FULL:
        return SessionObj::SESSION_ERR_LOCAL_DISKFULL;
    case ErrorHandler::ERROR_DAEMON_LOCAL_FOLDER_MISS:
        return SessionObj::SESSION_ERR_SYNCFOLDER_MISS;
    case ErrorHandler::ERROR_DAEMON_SHARE_NOT_MOUNT:
        return SessionObj::SESSION_ERR_NOT_MOUNTED;
    case ErrorHandler::ERROR_DAEMON_LOCAL_WATCH_VOL_UMOUNT:
        return SessionObj::SESSION_ERR_WATCH_VOL_UMOUNT;
    case ErrorHandler::ERROR_DAEMON_INITIAL_WATCH:
        return SessionObj::SESSION_ERR_INITIAL;
    default:
        LOG_INFO(kErrorHandlerLog, "daemonErrToSessionErr: umapped daemon error:[%d]",
                 static_cast<int>(code));
        return SessionObj::SESSION_ERR_UNKNOWN;
    }
}

// An empty std::function tests false, so a default-constructed handler takes the base class's
// route. With a verifier, 0 means only that the error was handed on, not that the connection
// works.
int PCClientErrorHandler::VerifyError(const ConnectionInfo& conn, const SessionInfo& session, ErrorCode code)
{
    if (!m_verifier)
        return ErrorHandler::VerifyError(conn, session, code);
    m_verifier(conn, session, code);
    return 0;
}

void PCClientErrorHandler::SetUpFinder(ConnectionFinder& finder)
{
    SetUpConnectionFinder(finder);
}

int PCClientErrorHandler::ReloadConnection(const ConnectionInfo& conn, const ConnectionFinder& finder,
                                           const AutoConnectResult& result)
{
    ConnectionEntry stored;
    // The path is compared with the stored row, not with conn. A result of 0 is not enough: the id
    // is checked too, so a record left at its defaults is not taken for the connection.
    if (SystemDB::getConnectionEntryByConnID(conn.conn_id, stored) != 0 ||
        stored.connection_info.conn_id != conn.conn_id) {
        LOG_ERROR(kErrorHandlerLog, "failed to get connection entry #%llu", Id(conn.conn_id));
        return -1;
    }
    // A path was found, so the error is cleared even when it is the old path and nothing else has
    // to be done.
    Model()->setConnectionError(conn.conn_id, ConnectionObj::CONN_ERR_OK);
    Model()->setConnectionStatus(conn.conn_id, ConnectionObj::CONN_STAT_CONNECTED);
    if (!ConnectionFinder::IsConnectionChanged(stored, finder, result))
        return 0;
    // Proxy and tunnel start at their defaults and are filled only when the found method uses
    // them. A change from proxy to direct therefore also replaces the stored proxy settings.
    ConnectionEntry moved;
    moved.connection_info = stored.connection_info;
    moved.connection_info.server_ip = result.ip;
    moved.connection_info.server_port = static_cast<int>(result.port);
    moved.connection_info.c_mode = result.method;
    if (AutoConnectResult::IsProxyConnect(result.method))
        moved.proxy_info = finder.GetProxy();
    if (AutoConnectResult::IsTunnelConnect(result.method))
        moved.tunnel_info = finder.GetTunnel();
    // The model must hold the new path before the signal, because the daemon manager's
    // reloadConnection looks the entry up there by id. After a failed database write no signal
    // goes out.
    Model()->updateConnectionMember(moved);
    if (StoreConnection(moved, &result) != 0)
        return -1;
    emit sigReloadConnection_StartToDaemonManager(conn.conn_id);
    return 0;
}

// session is the record from before the change. The order is share monitor, model, database,
// daemon, and a failed database write returns before the daemon is told.
int PCClientErrorHandler::ReloadSessionReadOnly(const SessionInfo& session)
{
    if (session.isReadOnly()) {
        LOG_DEBUG(kErrorHandlerLog, "session %llu is now read-only, skip reload", Id(session.session_id));
        return 0;
    }
    Model()->restartShareMonitor(session.conn_id);
    Model()->setSessionReadOnly(session.session_id, true);
    if (SystemDB::setReadOnlyBySession(session.session_id) != 0) {
        LOG_ERROR(kErrorHandlerLog, "failed to update session (%s, %llu, %u)", session.share_name.c_str(),
                  Id(session.session_id), 1u);
        return -1;
    }
    Send(ReloadSessionRequest(session.session_id, true));
    return 0;
}

// Sends one pause for the connection and one for each of its sessions, so three sessions cause
// four requests. The answers are not looked at: 0 does not prove that the daemon has paused.
int PCClientErrorHandler::PauseConnection(const ConnectionInfo& conn, ErrorCode code)
{
    const ConnectionObj::ConnectionError error = ToConnectionError(code);
    Model()->setConnectionError(conn.conn_id, error);
    Model()->setConnectionStatus(conn.conn_id, ConnectionObj::CONN_STAT_PAUSE);
    PauseCache::getInstance()->setConnection(conn.conn_id, PauseCache::PC_NORMAL);
    QVector<SessionInfo> sessions;
    Model()->getSessionListByConnId(conn.conn_id, sessions);
    // The daemon pauses by either id; each request names the connection too.
    Send(CommandRequest("pause", conn.conn_id));
    for (const SessionInfo& session : sessions)
        Send(CommandRequest("pause", conn.conn_id, session.session_id));
    Model()->handleConnectionError(conn.conn_id, error);
    return 0;
}

// Nothing is removed here; the daemon manager's unlinkConnection does that when the signal reaches
// it, and the error code plays no part.
int PCClientErrorHandler::UnlinkConnection(const ConnectionInfo& conn, ErrorCode)
{
    emit sigUnlinkConnection_StartToDaemonManager(conn.conn_id);
    return 0;
}

// Milder than DisableSession: it sends "pause" instead of "remove_session" and leaves the stored
// session as it is.
int PCClientErrorHandler::PauseSession(const SessionInfo& session, ErrorCode code)
{
    Model()->setSessionError(session.session_id, ToSessionError(code));
    Model()->setSessionStatus(session.session_id, SessionObj::SESSION_STAT_PAUSE);
    PauseCache::getInstance()->setSession(session.session_id, PauseCache::PC_NORMAL);
    Send(CommandRequest("pause", std::nullopt, session.session_id));
    return 0;
}

// The model and the daemon are updated even for a session that is disabled already; only the
// database write is skipped then.
int PCClientErrorHandler::DisableSession(const SessionInfo& session, ErrorCode code)
{
    Model()->setSessionError(session.session_id, ToSessionError(code));
    Model()->setSessionStatus(session.session_id, SessionObj::SESSION_STAT_STOP);
    PauseCache::getInstance()->setSession(session.session_id, PauseCache::PC_NORMAL);
    Send(CommandRequest("remove_session", std::nullopt, session.session_id));
    if (!session.isEnabled())
        return 0;
    SessionInfo disabled = session;
    disabled.setDisabled();
    return StoreSession(disabled);
}

int PCClientErrorHandler::UpgradeConnection(const ConnectionEntry& old_entry, ConnectionEntry& new_entry)
{
    const quint64 conn_id = old_entry.connection_info.conn_id;
    // True only when the server crosses the limit upwards: 3207 to 3208 rebuilds, 3100 to 3207 or
    // 3208 to 3300 does not. Without a rebuild, enabled stays empty and released stays true, so
    // only the path and then the version are stored.
    const bool rebuild = old_entry.connection_info.version_info.build_number <= kLastSplitBuild &&
                         new_entry.connection_info.version_info.build_number > kLastSplitBuild;
    std::list<SessionInfo> all;
    std::list<SessionInfo> enabled;
    bool released = true;
    if (rebuild) {
        if (SystemDB::getSessionListByConnectionID(all, conn_id) != 0) {
            LOG_ERROR(kErrorHandlerLog, "failed to list sessions of connection (%llu)", Id(conn_id));
            return -1;
        }
        // Disabled sessions are skipped here but stay in all, so their event tables are reset as
        // well. One refusal clears released for the whole connection, yet the loop goes on with
        // the remaining sessions.
        for (const SessionInfo& session : all) {
            if (!session.isEnabled())
                continue;
            // The daemon answers "ok" only once its syncer let go of the
            // session's databases, which are reset below.
            if (Send(CommandRequest("remove_session", std::nullopt, session.session_id)) != 0) {
                LOG_ERROR(kErrorHandlerLog, "the daemon did not release session %llu",
                          Id(session.session_id));
                released = false;
            }
            ForgetFileLists(session.session_id);
            // The database shows the session as disabled until readdSessions has added it again;
            // the copy pushed to enabled keeps its original flag.
            SessionInfo disabled = session;
            disabled.setDisabled();
            StoreSession(disabled);
            enabled.push_back(session);
        }
        if (released) {
            UpgradeConnectionEventTable(all);
        } else {
            // The old state stays whole: the next notice of the change
            // finds the stored version unchanged and tries again.
            LOG_ERROR(kErrorHandlerLog,
                      "event tables of connection %llu kept: the upgrade is tried again later", Id(conn_id));
        }
    }
    Model()->setConnectionError(conn_id, ConnectionObj::CONN_ERR_OK);
    Model()->setConnectionStatus(conn_id, ConnectionObj::CONN_STAT_CONNECTED);
    Model()->updateConnectionMember(new_entry);
    // The new path now; the new version only once the upgrade went through.
    ConnectionEntry moved = new_entry;
    // Going from 3200 to 3300 with a session not released, the row gets the new address but still
    // says 3200, so the rebuild test can be true again.
    moved.connection_info.version_info = old_entry.connection_info.version_info;
    if (StoreConnection(moved, nullptr) != 0)
        return -1;
    emit sigReloadConnection_StartToDaemonManager(new_entry.connection_info.conn_id);
    // Runs even when the tables were kept, because the enabled sessions were already asked out of
    // the daemon and stored as disabled.
    if (rebuild && !readdSessions(new_entry.connection_info, enabled))
        return -1;
    if (!released)
        return -1;
    UpdateServerPackageInformation(old_entry, new_entry);
    return 0;
}

// Each session is stored as enabled only after the daemon took it. The model is set to up to date
// before the request, so that the error from a refusal overwrites it and not the other way round.
bool PCClientErrorHandler::readdSessions(const ConnectionInfo& conn, const std::list<SessionInfo>& sessions)
{
    for (SessionInfo session : sessions) {
        const quint64 id = session.session_id;
        Model()->setSessionStatus(id, SessionObj::SESSION_STAT_UPTODATE);
        Model()->setSessionError(id, SessionObj::SESSION_ERR_OK);
        PauseCache::getInstance()->setSession(id, PauseCache::PC_NORMAL);
        PObject request = AddSessionRequest(session, true);
        // The daemon reads the flag as true and the log shows why.
        request["sync_mode"] = "merge";
        PObject reply;
        IPC::handleCommand(request, reply);
        if (reply.hasMember("error")) {
            LOG_ERROR(kErrorHandlerLog, "Failed to add_session [%llu]", Id(id));
            HandleError(conn, session, ERROR_DAEMON_INITIAL_WATCH);
            return false;
        }
        Send(CommandRequest("resume", std::nullopt, id));
        session.setEnabled();
        StoreSession(session);
    }
    return true;
}

// The package check is signalled only after the write succeeded, so it is not asked for when the
// version was not saved.
int PCClientErrorHandler::UpdateServerPackageInformation(const ConnectionEntry& old_entry,
                                                         const ConnectionEntry& new_entry)
{
    const VersionInfo& version = new_entry.connection_info.version_info;
    const quint64 conn_id = old_entry.connection_info.conn_id;
    LOG_INFO(kErrorHandlerLog, "Set package version:[%ld],major:[%d],minor:[%d] to connection %llu",
             static_cast<long>(version.build_number), version.major, version.minor, Id(conn_id));
    if (SystemDB::setPackageVersion(conn_id, version) != 0) {
        LOG_ERROR(kErrorHandlerLog, "Failed to setPackageVersion for conn_id '%llu'.", Id(conn_id));
        return -1;
    }
    emit sigPackageVersionCheck_StartToDaemonManager();
    return 0;
}

// The daemon must not hold the sessions' databases while this runs; UpgradeConnection calls it
// only when each removal was answered with "ok".
void PCClientErrorHandler::UpgradeConnectionEventTable(const std::list<SessionInfo>& sessions)
{
    const ustring filter_db(DataPath() + "/db/filter.sqlite");
    for (const SessionInfo& session : sessions) {
        const quint64 id = session.session_id;
        if (CleanUpFilterDBBySession(filter_db, id) < 0) {
            LOG_ERROR(kErrorHandlerLog, "Failed to clean up filter db for session %llu", Id(id));
            continue;
        }
        const std::string path = EventDbPath(id);
        ConnectionUpdater updater;
        // Each step runs only when the one before returned 0. The sync id is thus set to 0 only
        // once the table was created anew; if creating it fails, the id is not touched.
        if (updater.Open(path) != 0) {
            LOG_ERROR(kErrorHandlerLog, "Failed to open event database from db path '%s'", path.c_str());
        } else if (updater.DropEventTable() != 0) {
            LOG_CRIT(kErrorHandlerLog, "Failed to drop event table from db path '%s'", path.c_str());
        } else if (updater.InitializeEventTable() != 0) {
            LOG_CRIT(kErrorHandlerLog, "Failed to initiailize event table from db path '%s'", path.c_str());
        } else if (updater.UpdateSyncdId(0) != 0) {
            LOG_CRIT(kErrorHandlerLog, "Failed to reset sync_id from db path '%s'", path.c_str());
        }
    }
}
