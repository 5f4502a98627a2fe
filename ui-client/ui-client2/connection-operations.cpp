#include "ui-client/ui-client2/daemon-manager.h"

// The connection and session operations of the daemon manager, its status
// handling and notices: for now the members only, enough for the start-up
// hand-shake.

#include "ui-client/ui-client2/bh-manager.h"

void DaemonManager::addSessionMember(SessionInfo&) {}
void DaemonManager::deleteSessionMember(quint64) {}
void DaemonManager::addConnectionMember(ConnectionEntry&) {}
void DaemonManager::deleteConnectionMember(quint64, QVector<quint64>&) {}
void DaemonManager::setSessionStatus(quint64, SessionObj::SessionStatus) {}
void DaemonManager::setSessionError(quint64, SessionObj::SessionError) {}
void DaemonManager::setConnectionStatus(quint64, ConnectionObj::ConnectionStatus) {}
void DaemonManager::setConnectionError(quint64, ConnectionObj::ConnectionError) {}
int DaemonManager::addSession(SessionInfo&, SessionObj::SessionStatus, bool, bool)
{
    return -1;
}
void DaemonManager::enableConnectionById(quint64) {}
void DaemonManager::disableConnectionById(quint64) {}
void DaemonManager::relinkConnection(const ConnectionEntry&) {}
void DaemonManager::reloadConnection(quint64) {}
void DaemonManager::unlinkConnection(quint64) {}
void DaemonManager::removeConnectionEnv(quint64, const QVector<quint64>&) {}
void DaemonManager::DaemonReloadSession(quint64) {}

void DaemonManager::slotProcessDaemonStatusChange_StartFromStatusMonitor(PObject) {}
void DaemonManager::slotHandleDaemonNotify_StartFromMessageHandler(PObject) {}
void DaemonManager::slotLinkBH_StartFromClientManager(ConnectionEntry, QVector<SessionInfo>) {}
void DaemonManager::slotRelinkBH_StartFromClientManager(ConnectionEntry) {}
void DaemonManager::slotUnlinkConnection_StartFromClientManager(quint64) {}
void DaemonManager::slotSetSessions_StartFromControlCenter(QVector<SessionInfo>, QVector<SessionInfo>) {}
void DaemonManager::slotRemoveSessionEnv_StartFromControlCenter(quint64) {}
void DaemonManager::slotReloadSession_StartFromControlCenter(quint64) {}
void DaemonManager::slotReloadSession_StartFromMessageHandler(quint64) {}
void DaemonManager::slotWakeupAllAutoConnMonitor_StartFromGeneralSetting() {}
void DaemonManager::slotHandleAutoConnResult_StartFromBHManager(quint64, int) {}
void DaemonManager::slotSessionPermChanged_StartFromBHManager(QVector<SessionInfo>) {}
void DaemonManager::slotResumeSessionForMounted_StartFromBHManager(quint64) {}
void DaemonManager::slotPauseResume() {}
