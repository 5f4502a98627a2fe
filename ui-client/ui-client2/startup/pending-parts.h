#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <list>

#include "include/system-db-data.h"
#include "protocol/pobject.h"
#include "ui-client/ui-client2/downloads/version-download-manager.h"
#include "ui-client/ui-client2/model/connection-obj.h"
#include "ui-client/ui-client2/periphery/auto-update-checker.h"
#include "ui-client/ui-client2/periphery/icon-overlay-install.h"
#include "ui-client/ui-client2/periphery/icon-updater.h"
#include "ustring/ustring.h"

// Stand-ins for the objects that come later (the wizard and the other
// windows, the tray, emblems). Each records its call
// and logs it at INFO ("placeholder: <call>", component "ui_mgr_debug"),
// and is deleted when the real one lands.

// Every call recorded so far, oldest first ("<name> <arguments>").
QStringList PendingCalls();
void ClearPendingCalls();
// Records one call of a stand-in.
void RecordPendingCall(const QString& call);

// The long-lived objects the client manager owns and wires, as stand-ins
// with their signals and slots: each slot records its call.
class ControlCenterDialog : public QObject {
    Q_OBJECT
public:
    void close();
public slots:
    void slotBlockControlCenterUI();
    void unblockControlCenterUI();
    void slotUpdateConnectionInfo_StartFromClientManager(ConnectionEntry entry);
    void slotUpdateSessionStatus_StartFromDaemonManager(quint64 session_id);
signals:
    void sigRefreshDownloadTable_StartToDownloadPage(QList<DownloadTaskData> tasks);
    void sigAbortDownload_StartToClientManager(int task);
    void sigDeleteDownloadHistory_StartToClientManager(int task);
    void sigUpdateDownloadProgress_StartToClientManager();
    void sigUpdateSystemStatus_StartToClientManager();
    void sigReturnSvrFolderList(quint64 session_id, ustring path, int result, std::list<ustring> folders);
    void sigAddBH_StartToSyncTaskPage(ConnectionEntry entry);
    void sigDeleteBH_StartToSyncTaskPage(quint64 connection_id);
    void sigAddSession_StartToBHWidget(SessionInfo session);
    void sigDeleteSession_StartToBHWidget(quint64 session_id);
    void sigLaunchLinkNewSyncFolderWizard();
    void sigLaunchRelinkConnection_StartToClientManager(ConnectionEntry entry);
    void sigPauseConnection_StartToClientManager(quint64 connection_id);
    void sigPauseSession_StartToClientManager(quint64 session_id);
    void sigResumeConnection_StartToClientManager(quint64 connection_id);
    void sigResumeSession_StartToClientManager(quint64 session_id);
    void sigUnlinkConnection_StartToClientManager(quint64 connection_id);
    void sigSetSession_StartToDaemonManager(QVector<SessionInfo> enable, QVector<SessionInfo> disable);
    void sigRemoveSessionEnv_StartToDaemonManager(quint64 session_id);
    void sigIssueConnectionSettingChange_StartToDaemonManager();
    void sigGetSvrFolderList(quint64 session_id, ustring path);
    void sigReloadSession_StartToDaemonManager(quint64 session_id);
};
