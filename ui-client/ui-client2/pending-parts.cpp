#include "ui-client/ui-client2/pending-parts.h"

#include <QMutex>
#include <QMutexLocker>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/daemon-manager.h"

namespace {

QMutex g_lock;
QStringList g_calls;

void Record(const QString& call)
{
    LOG_INFO("ui_mgr_debug", "placeholder: %s", call.toUtf8().constData());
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

VersionDownloadManager* VersionDownloadManager::getInstance()
{
    static VersionDownloadManager instance;
    return &instance;
}

#define DV_RECORDS(cls, method, params)                                                                      \
    void cls::method params                                                                                  \
    {                                                                                                        \
        Record(#cls "::" #method);                                                                           \
    }

DV_RECORDS(VersionDownloadManager, startThread, ())
DV_RECORDS(VersionDownloadManager, joinThread, ())
DV_RECORDS(VersionDownloadManager, slotHandleCommand, (PObject))
DV_RECORDS(VersionDownloadManager, slotAbortAll, ())
DV_RECORDS(VersionDownloadManager, slotHandlVersionDownload, (VersionData, PathInfo, QString))
DV_RECORDS(VersionDownloadManager, slotAbortDownload_StartFromControlCenter, (int))
DV_RECORDS(VersionDownloadManager, slotDeleteDownloadHistory_StartFromControlCenter, (int))
DV_RECORDS(VersionDownloadManager, slotUpdateDownloadProgress_StartFromControlCenter, ())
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
DV_RECORDS(SysTray, hide, ())
DV_RECORDS(SysTray, redrawIcon, (bool))
DV_RECORDS(SysTray, blockSystemTrayMenu, ())
DV_RECORDS(SysTray, unblockSystemTrayMenu, ())
DV_RECORDS(SysTray, refreshSyncFolderMenu, ())
DV_RECORDS(CIconUpdater, startThread, ())
DV_RECORDS(CIconUpdater, stopThread, ())
DV_RECORDS(CIconUpdater, slotUpdateAllPath_StartFromTimer, ())
DV_RECORDS(AutoUpdateChecker, start, ())
DV_RECORDS(AutoUpdateChecker, stop, ())
DV_RECORDS(AutoUpdateChecker, slotPackageUpdate_StartFromClientManager, ())

DV_RECORDS(DaemonManager, slotGetServerFolderList_StartFromControlCenter, (quint64, ustring))

#undef DV_RECORDS

void Wizard_show(int mode, unsigned long long conn_id)
{
    Record(QString("Wizard::show %1 %2").arg(mode).arg(conn_id));
}

void ShowWarningBox(const QString& title, const QString& text)
{
    Record(QString("ShowWarningBox %1: %2").arg(title, text));
}

int InitIconOverlay()
{
    Record("InitIconOverlay");
    return 0;
}

UpgradeFailureChoice ShowUpgradeFailureDialog()
{
    const QByteArray choice = qgetenv("DV_UPGRADE_FAILURE_CHOICE");
    Record("ShowUpgradeFailureDialog " + QString::fromUtf8(choice));
    if (choice == "continue")
        return UpgradeFailureChoice::Continue;
    if (choice == "exit")
        return UpgradeFailureChoice::Exit;
    return UpgradeFailureChoice::Closed;
}
