#pragma once

#include <QWidget>

#include "include/system-db-data.h"

class BHWidget;
class ControlCenterDialog;
class QHBoxLayout;
class QListWidget;
class QVBoxLayout;
class QuilButton;

// The control centre's first page: the five task buttons over a list of
// server blocks, one per connection the daemon manager reports. It keeps no
// model; each user action leaves as a signal of the control centre.
class SyncTaskPage : public QWidget {
    Q_OBJECT

public:
    explicit SyncTaskPage(ControlCenterDialog* parent);
    ~SyncTaskPage() override;

    // The list row holding the connection's block, or -1.
    int getConnectionIndexInTable(quint64 conn_id) const;
    // The connection's block, or null.
    BHWidget* block(quint64 conn_id) const;
    int blockCount() const;
    QListWidget* blockList() const { return m_bh_list_widget; }

public slots:
    void slotAddBH_StartFromControlCenter(ConnectionEntry conn_entry);
    void slotDeleteBH_StartFromControlCenter(quint64 conn_id);
    void slotUpdateButtonStatus_StartFromControlCenter(bool can_pause);
    void slotUpdateAddButtonStatus_StartFromControlCenter();
    void slotItemResize();

private:
    void initializePage();
    void createBHWidgetByConnId(quint64 conn_id);
    BHWidget* blockAt(int row) const;

    ControlCenterDialog* const m_control_center;
    QVBoxLayout* m_page_v_layout;
    QHBoxLayout* m_btn_h_layout;
    QuilButton* m_create_btn;
    QuilButton* m_pause_btn;
    QuilButton* m_resume_btn;
    QuilButton* m_setting_btn;
    QuilButton* m_unlink_btn;
    QListWidget* m_bh_list_widget;
};
