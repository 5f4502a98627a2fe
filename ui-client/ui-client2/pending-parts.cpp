/*
 * Gives a set of user-interface and daemon-manager functions bodies that write down the call
 * instead of doing the work. Each passes a line of text, some with ids or list sizes, to Record(),
 * which logs it and appends it to one process-wide list under a mutex. PendingCalls() copies that
 * list and ClearPendingCalls() empties it, so a caller can clear, drive the program and then
 * compare what was called. Two bodies do more: the upgrade dialog takes its answer from the
 * environment, and the pause pass schedules itself again.
 */
#include "ui-client/ui-client2/pending-parts.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/daemon-manager.h"

namespace {

QMutex g_lock;
QStringList g_calls;

void Record(const QString& call)
{
    LOG_INFO("ui_mgr_debug", "placeholder: %s", call.toUtf8().constData());
    // Taken after the log line is written, so logging never holds up a reader; with several
    // threads the list's order can therefore differ from the log's.
    QMutexLocker hold(&g_lock);
    g_calls.append(call);
}

} // namespace

QStringList PendingCalls()
{
    QMutexLocker hold(&g_lock);
    return g_calls;
}

void ClearPendingCalls()
{
    QMutexLocker hold(&g_lock);
    g_calls.clear();
}

void RecordPendingCall(const QString& call)
{
    Record(call);
}

// Defines a method whose parameters have no names, so their values are not recorded. The params
// argument brings its own parentheses, which keep a list with commas together as one macro
// argument. TrayUpdator, start and () record "TrayUpdator::start".
#define DV_RECORDS(cls, method, params)                                                                      \
    void cls::method params                                                                                  \
    {                                                                                                        \
        Record(#cls "::" #method);                                                                           \
    }

DV_RECORDS(VersionBrowse, slotShowVersion, (PathInfo))
DV_RECORDS(VersionBrowse, slotHandleAllDownloadTaskBusy, ())
DV_RECORDS(ControlCenterDialog, close, ())
DV_RECORDS(ControlCenterDialog, slotBlockControlCenterUI, ())
DV_RECORDS(ControlCenterDialog, unblockControlCenterUI, ())
DV_RECORDS(ControlCenterDialog, slotUpdateConnectionInfo_StartFromClientManager, (ConnectionEntry))
DV_RECORDS(ControlCenterDialog, slotUpdateSessionStatus_StartFromDaemonManager, (quint64))
DV_RECORDS(TrayUpdator, start, ())
DV_RECORDS(TrayUpdator, Stop, ())
DV_RECORDS(TrayUpdator, resetLastStat, ())
DV_RECORDS(TrayUpdator, Cleanup, ())
DV_RECORDS(TrayUpdator, updateAllStatus, ())

DV_RECORDS(DaemonManager, slotGetServerFolderList_StartFromControlCenter, (quint64, ustring))

#undef DV_RECORDS

void Wizard_show(int mode, unsigned long long conn_id)
{
    Record(QString("Wizard::show %1 %2").arg(mode).arg(conn_id));
}

void ShowWarningBox(const QString& title, const QString& text)
{
    // Both texts go into a single arg() call: with two chained calls, a "%2" inside the title
    // would be replaced by the text.
    Record(QString("ShowWarningBox %1: %2").arg(title, text));
}

UpgradeFailureChoice ShowUpgradeFailureDialog()
{
    // An unset variable reads as an empty array, which matches neither word and ends as Closed.
    // The comparison is exact, so "Exit" with a capital does too.
    const QByteArray choice = qgetenv("DV_UPGRADE_FAILURE_CHOICE");
    Record("ShowUpgradeFailureDialog " + QString::fromUtf8(choice));
    if (choice == "continue")
        return UpgradeFailureChoice::Continue;
    if (choice == "exit")
        return UpgradeFailureChoice::Exit;
    return UpgradeFailureChoice::Closed;
}

void DaemonManager::relinkConnection(const ConnectionEntry& entry)
{
    Record(QString("DaemonManager::relinkConnection %1").arg(entry.connection_info.conn_id));
}

void DaemonManager::reloadConnection(quint64 connection_id)
{
    Record(QString("DaemonManager::reloadConnection %1").arg(connection_id));
}

void DaemonManager::unlinkConnection(quint64 connection_id)
{
    Record(QString("DaemonManager::unlinkConnection %1").arg(connection_id));
}

void DaemonManager::removeConnectionEnv(quint64 connection_id, const QVector<quint64>& sessions)
{
    // Records how many sessions there are, not which: connection 3 with two sessions ends in "3
    // 2".
    Record(QString("DaemonManager::removeConnectionEnv %1 %2").arg(connection_id).arg(sessions.size()));
}

void DaemonManager::slotRelinkBH_StartFromClientManager(ConnectionEntry entry)
{
    // The recorded name leaves out the slot's "_StartFrom..." ending, as in the slots below, while
    // the macro above records the full method name; a comparison with the list must use the
    // matching form.
    Record(QString("DaemonManager::slotRelinkBH %1").arg(entry.connection_info.conn_id));
}

void DaemonManager::slotUnlinkConnection_StartFromClientManager(quint64 connection_id)
{
    Record(QString("DaemonManager::slotUnlinkConnection %1").arg(connection_id));
}

void DaemonManager::slotSetSessions_StartFromControlCenter(QVector<SessionInfo> enable_session_list,
                                                           QVector<SessionInfo> disable_session_list)
{
    Record(QString("DaemonManager::slotSetSessions %1 %2")
               .arg(enable_session_list.size())
               .arg(disable_session_list.size()));
}

void DaemonManager::slotRemoveSessionEnv_StartFromControlCenter(quint64 session_id)
{
    Record(QString("DaemonManager::slotRemoveSessionEnv %1").arg(session_id));
}

void DaemonManager::slotWakeupAllAutoConnMonitor_StartFromGeneralSetting()
{
    Record("DaemonManager::slotWakeupAllAutoConnMonitor");
}

void DaemonManager::slotSessionPermChanged_StartFromBHManager(QVector<SessionInfo> perm_change_list)
{
    Record(QString("DaemonManager::slotSessionPermChanged %1").arg(perm_change_list.size()));
}

void DaemonManager::slotResumeSessionForMounted_StartFromBHManager(quint64 session_id)
{
    Record(QString("DaemonManager::slotResumeSessionForMounted %1").arg(session_id));
}

void DaemonManager::slotPauseResume()
{
    // The pass runs again 500 ms after each one, as the real one will.
    Record("DaemonManager::slotPauseResume");
    // Passing this as the receiver drops the pending shot when the manager is destroyed. Each call
    // from elsewhere starts a further chain, so two such calls give two entries every 500 ms.
    QTimer::singleShot(500, this, &DaemonManager::slotPauseResume);
}
