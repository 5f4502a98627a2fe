#pragma once

#include <list>

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QVector>

#include "include/system-db-data.h"
#include "ui-client/ui-client2/downloads/download-task-data.h"
#include "ustring/ustring.h"

class ControlListWidget;
class DriftvaleTutorial;
class QHBoxLayout;
class QListWidgetItem;
class QuilMessageSheet;
class StackedSettingPage;
class SyncTaskPage;

// The client's main window: the section list on the left, the stack of its
// four pages (sync tasks, sync log, download history, global settings) on
// the right, the tutorial laid over both. It does no work of its own: the
// pages' actions leave as its signals to the client manager and the daemon
// manager, their reports come back through its relays, it keeps which task
// is selected, and it blocks its window with a processing sheet while the
// core applies a change. Made once, hidden and shown; main thread only.
class ControlCenterDialog : public QDialog {
    Q_OBJECT

public:
    ControlCenterDialog();
    ~ControlCenterDialog() override;

    // The selected task's id, 0 when none is.
    quint64 selectedSession() const { return m_selected_session_id; }
    SyncTaskPage* syncTaskPage() const;
    ControlListWidget* sectionList() const { return m_control_list_widget; }
    int currentPage() const;
    DriftvaleTutorial* tutorial() const { return m_tutorial; }
    // The blocking sheet, null until the first block of a visible window.
    QuilMessageSheet* blocker() const { return m_control_center_ui_blocker; }

public slots:
    void slotBlockControlCenterUI();
    void unblockControlCenterUI();
    void slotChangePage(QListWidgetItem* to, QListWidgetItem* from);
    void slotSessionWidgetClicked_StartFromBHWidget(quint64 sess_id);
    void slotPauseBtnClicked_StartFromSyncTaskPage();
    void slotResumeBtnClicked_StartFromSyncTaskPage();
    void slotSettingBtnClicked_StartFromSyncTaskPage();
    void slotUnlinkBtnClicked_StartFromSyncTaskPage();
    void slotUpdateSessionStatus_StartFromDaemonManager(quint64 sess_id);
    void slotUpdateConnectionInfo_StartFromClientManager(ConnectionEntry entry);

signals:
    void sigLaunchLinkNewSyncFolderWizard();
    void sigSetSession_StartToDaemonManager(QVector<SessionInfo> enable, QVector<SessionInfo> disable);
    void sigRemoveSessionEnv_StartToDaemonManager(quint64 sess_id);
    void sigUnlinkConnection_StartToClientManager(quint64 conn_id);
    void sigPauseConnection_StartToClientManager(quint64 conn_id);
    void sigResumeConnection_StartToClientManager(quint64 conn_id);
    void sigLaunchRelinkConnection_StartToClientManager(ConnectionEntry entry);
    void sigPauseSession_StartToClientManager(quint64 sess_id);
    void sigResumeSession_StartToClientManager(quint64 sess_id);
    void sigAbortDownload_StartToClientManager(int task_id);
    void sigDeleteDownloadHistory_StartToClientManager(int task_id);
    void sigUpdateDownloadProgress_StartToClientManager();
    void sigUpdateSystemStatus_StartToClientManager();
    void sigUnselectSession_StartToBHWidget(quint64 sess_id);
    void sigSettingButtonClicked_StartToSessionWidget(quint64 sess_id);
    void sigGetSvrFolderList(quint64 sess_id, ustring path);
    void sigReturnSvrFolderList(quint64 sess_id, ustring path, int result, std::list<ustring> folders);
    void sigAddBH_StartToSyncTaskPage(ConnectionEntry conn_entry);
    void sigDeleteBH_StartToSyncTaskPage(quint64 conn_id);
    void sigAddSession_StartToBHWidget(SessionInfo session_info);
    void sigDeleteSession_StartToBHWidget(quint64 sess_id);
    void sigUpdateSessionStatus_StartToSessionWidget(quint64 sess_id);
    void sigUpdateButtonStatus_StartToSyncTaskPage(bool can_pause);
    void sigUpdateAddButtonStatus_StartToSyncTaskPage();
    void sigUpdateConnectionInfo_StartToBHWidget(ConnectionEntry conn_entry);
    void sigBlockSystemTrayMenu_StartToTray();
    void sigUnblockSystemTrayMenu_StartToTray();
    void sigReloadSession_StartToDaemonManager(quint64 sess_id);
    void sigIssueConnectionSettingChange_StartToDaemonManager();
    void sigRefreshDownloadTable_StartToDownloadPage(QList<DownloadTaskData> tasks);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    // The selection goes with its task's row, however the row goes.
    void slotForgetSession(quint64 sess_id);
    void slotForgetConnection(quint64 conn_id);

private:
    void clearSelection();
    // Whether a task is chosen; the press of the named button is logged
    // when none is.
    bool hasSelection(const char* button) const;
    bool canPause(quint64 sess_id) const;

    QHBoxLayout* m_main_h_layout;
    StackedSettingPage* m_setting_page_group;
    ControlListWidget* m_control_list_widget;
    QuilMessageSheet* m_control_center_ui_blocker = nullptr;
    // By id, not by the row's record: a row may go while it is selected.
    quint64 m_selected_session_id = 0;
    quint64 m_selected_conn_id = 0;
    DriftvaleTutorial* m_tutorial;
};
