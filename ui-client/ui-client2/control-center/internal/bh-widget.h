#pragma once

#include <QWidget>

#include "include/system-db-data.h"

class ControlCenterDialog;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;
class QVBoxLayout;
class SessionWidget;

// The block of one server connection on the sync task page: a title bar
// with the server's name and the connection's manage menu (resume, pause,
// edit, unlink), over a table with one row per sync task. Rows come and go
// only when the control centre relays the daemon manager's reports.
class BHWidget : public QWidget {
    Q_OBJECT

public:
    BHWidget(ControlCenterDialog* parent, quint64 conn_id);
    ~BHWidget() override;

    // The look of the blocks and their rows, unscaled: the page sets it once
    // over all blocks, as a sheet per block costs each block its own parse
    // and a polish of all it holds when it moves into the page's list.
    static QString styleSheet();

    const ConnectionEntry& getConnectionEntry() const { return m_conn_entry; }
    quint64 connectionId() const { return m_conn_entry.connection_info.conn_id; }
    // The table row showing the task, or -1.
    int getSessionIndexFromTable(quint64 sess_id) const;
    // The row widget of the task, or null.
    SessionWidget* sessionWidget(quint64 sess_id) const;
    QString title() const;
    QMenu* manageMenu() const { return m_manage_menu; }
    QTableWidget* sessionTable() const { return m_sess_table; }

signals:
    void sigResize();
    void sigSessionWidgetClicked_StartToControlCenter(quint64 sess_id);
    void sigUnlinkBH_StartToControlCenter(quint64 conn_id);
    void sigPauseByConnection_StartToControlCenter(quint64 conn_id);
    void sigResumeByConnection_StartToControlCenter(quint64 conn_id);
    void sigLaunchRelinkConnection_StartToControlCenter(ConnectionEntry conn_entry);
    void sigUpdateAddButtonStatus_StartToControlCenter();
    // The block's title and a line per task ("name: status") changed: what a
    // screen reader reads of the block, which does not see its widgets.
    void sigDescribed(QString name, QString tasks);

public slots:
    void slotSessionWidgetClicked();
    void slotUnselectSession_StartFromControlCenter(quint64 sess_id);
    void slotAddSession_StartFromControlCenter(SessionInfo sess_info);
    void slotDeleteSession_StartFromControlCenter(quint64 sess_id);
    void slotUpdateConnectionInfo_StartToFromControlCenter(ConnectionEntry entry);
    void slotResumeConnection();
    void slotPauseConnection();
    void slotEditConnection();
    void slotUnlinkBH();

private:
    void initialize();
    void createSessionWidgetBySessId(quint64 sess_id);
    void resizeWidget();
    void describe();
    SessionWidget* rowWidget(int row) const;

    ControlCenterDialog* const m_control_center;
    ConnectionEntry m_conn_entry;
    QVBoxLayout* m_bh_v_layout;
    QLabel* m_title_label;
    QPushButton* m_manage_btn;
    QMenu* m_manage_menu;
    QAction* m_resume_btn;
    QAction* m_pause_btn;
    QAction* m_edit_btn;
    QAction* m_unlink_btn;
    QTableWidget* m_sess_table;
    // What sigDescribed last said.
    QString m_described;
};
