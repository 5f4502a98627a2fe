#include "ui-client/ui-client2/daemon/daemon-manager.h"

// The daemon manager's pause and resume pass: every 500 ms on the handler
// thread it carries out the wishes the tray, the control centre and the
// error handler left in the pause cache. The model and the cache follow only
// a request the daemon accepted; a refused or failed one stays wished for
// the next pass, while the daemon lives, and so does a wish made while an
// earlier one was being carried out.

#include <QTimer>

#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/daemon/daemon-commands.h"
#include "ui-client/ui-client2/daemon/internal/daemon-internal.h"
#include "ui-client/ui-client2/daemon/ipc.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/model/shell-api.h"
#include "ui-client/ui-client2/model/system-info-manager.h"

namespace {

constexpr int kPassIntervalMs = 500;

PauseCache* Cache()
{
    return PauseCache::getInstance();
}

// What the daemon showed of a session is gone with its pause or resume.
void DropSessionLists(quint64 session_id)
{
    SystemInfoManager::getWorkerInfoList()->removeBySession(session_id);
    SystemInfoManager::getErrorFileList()->remove(session_id, "");
}

} // namespace

bool DaemonManager::sendWish(const PObject& request)
{
    PObject reply;
    if (IPC::handleCommand(request, reply) == 0)
        return true;
    // A daemon found dead holds nothing to pause: the model follows the wish.
    if (daemonGone())
        return true;
    LOG_WARNING(kComponent, "\"%s\" was not accepted; it is tried again at the next pass",
                request["action"].asString().c_str());
    return false;
}

void DaemonManager::slotPauseResume()
{
    pauseResumePass();
    QTimer::singleShot(kPassIntervalMs, this, &DaemonManager::slotPauseResume);
}

void DaemonManager::pauseResumePass()
{
    QVector<ConnectionEntry> connections;
    Model()->getConnectionEntryList(connections);
    for (const ConnectionEntry& entry : connections) {
        const quint64 conn_id = entry.connection_info.conn_id;
        if (Cache()->isConnectionPaused(conn_id)) {
            pauseConnection(conn_id);
        } else if (Cache()->isConnectionResume(conn_id)) {
            resumeConnection(conn_id);
        } else {
            QVector<SessionInfo> sessions;
            Model()->getSessionListByConnId(conn_id, sessions);
            for (const SessionInfo& session : sessions) {
                if (Cache()->isSessionPaused(session.session_id))
                    pauseSession(session.session_id);
                else if (Cache()->isSessionResume(session.session_id))
                    resumeSession(session.session_id);
            }
        }
    }
}

void DaemonManager::pauseConnection(quint64 conn_id)
{
    QVector<SessionInfo> sessions;
    Model()->getSessionListByConnId(conn_id, sessions);
    LOG_INFO(kComponent, "Pause connection %llu", Id(conn_id));
    bool all_paused = true;
    for (const SessionInfo& session : sessions) {
        if (!sendWish(CommandRequest("pause", conn_id, session.session_id))) {
            all_paused = false;
            continue;
        }
        Model()->pauseBySessionId(session.session_id);
        DropSessionLists(session.session_id);
        Cache()->clearSession(session.session_id, PauseCache::PC_PAUSE);
        emit sigUpdateSessionStatus_StartToControlCenter(session.session_id);
    }
    if (!all_paused)
        return;
    Model()->pauseByConnectionId(conn_id);
    Cache()->clearConnection(conn_id, PauseCache::PC_PAUSE);
    updateSystemStatus();
    SHAPIRefreshIconOverlay();
}

bool DaemonManager::resumeConnection(quint64 conn_id)
{
    QVector<SessionInfo> sessions;
    Model()->getSessionListByConnId(conn_id, sessions);
    LOG_INFO(kComponent, "Resume connection %llu", Id(conn_id));
    bool all_resumed = true;
    QVector<quint64> resumed;
    for (SessionInfo& session : sessions) {
        LOG_INFO(kComponent, "Resume session %llu", Id(session.session_id));
        if (!sendWish(CommandRequest("resume", conn_id, session.session_id))) {
            all_resumed = false;
            continue;
        }
        resumeInModel(session);
        DropSessionLists(session.session_id);
        Cache()->clearSession(session.session_id, PauseCache::PC_RESUME);
        resumed.append(session.session_id);
    }
    if (all_resumed) {
        Model()->resumeByConnectionId(conn_id);
        Cache()->clearConnection(conn_id, PauseCache::PC_RESUME);
    }
    // A task's row shows its connection's state too: it reads it once the
    // connection is resumed, or it would keep the error the resume ended.
    for (const quint64 session_id : resumed)
        emit sigUpdateSessionStatus_StartToControlCenter(session_id);
    if (!all_resumed)
        return false;
    updateSystemStatus();
    SHAPIRefreshIconOverlay();
    return true;
}

void DaemonManager::pauseSession(quint64 session_id)
{
    LOG_INFO(kComponent, "Pause session %llu", Id(session_id));
    if (!sendWish(CommandRequest("pause", std::nullopt, session_id)))
        return;
    DropSessionLists(session_id);
    Model()->pauseBySessionId(session_id);
    Cache()->clearSession(session_id, PauseCache::PC_PAUSE);
    emit sigUpdateSessionStatus_StartToControlCenter(session_id);
}

void DaemonManager::resumeSession(quint64 session_id)
{
    LOG_INFO(kComponent, "Resume session %llu", Id(session_id));
    if (!sendWish(CommandRequest("resume", std::nullopt, session_id)))
        return;
    DropSessionLists(session_id);
    SessionInfo session;
    if (Model()->getSessionInfoBySessId(session_id, session) < 0) {
        LOG_WARNING(kComponent, "session %llu is not in the model", Id(session_id));
        Cache()->clearSession(session_id, PauseCache::PC_RESUME);
        return;
    }
    ConnectionObj::ConnectionStatus status = ConnectionObj::CONN_STAT_UNKNOWN;
    Model()->getConnectionStatus(session.conn_id, status);
    if (status == ConnectionObj::CONN_STAT_PAUSE) {
        // The daemon resumed the task only; the server shows resumed again.
        LOG_INFO(kComponent, "resume connection because of session resume");
        Model()->resumeByConnectionId(session.conn_id);
    }
    resumeInModel(session);
    Cache()->clearSession(session_id, PauseCache::PC_RESUME);
    emit sigUpdateSessionStatus_StartToControlCenter(session_id);
}

void DaemonManager::resumeInModel(SessionInfo& session)
{
    SessionInfo stored;
    if (SystemDB::getSessionInfoBySessionID(session.session_id, stored) == 0 && stored.isEnabled()) {
        Model()->resumeBySessionId(session.session_id);
        return;
    }
    // A disabled task is prepared and added to the daemon again.
    addSession(session, SessionObj::SESSION_STAT_UPTODATE, false, true);
}

void DaemonManager::slotResumeSessionForMounted_StartFromBHManager(quint64 session_id)
{
    SessionObj::SessionError error = SessionObj::SESSION_ERR_OK;
    Model()->getSessionError(session_id, error);
    if (error != SessionObj::SESSION_ERR_NOT_MOUNTED) {
        LOG_DEBUG(kComponent, "This session (%llu) is already mounted!", Id(session_id));
        return;
    }
    if (!sendWish(CommandRequest("resume", std::nullopt, session_id)))
        return;
    setSessionStatus(session_id, SessionObj::SESSION_STAT_UPTODATE);
    setSessionError(session_id, SessionObj::SESSION_ERR_OK);
    Cache()->clearSession(session_id, PauseCache::PC_RESUME);
    emit sigUpdateSessionStatus_StartToControlCenter(session_id);
    updateSystemStatus();
    SHAPIRefreshIconOverlay();
}

void DaemonManager::slotWakeupAllAutoConnMonitor_StartFromGeneralSetting()
{
    Model()->wakeUpAllAutoConn();
}
