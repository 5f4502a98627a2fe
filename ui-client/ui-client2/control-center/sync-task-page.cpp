/*
 * Shows one block per connection in a list under a row of task buttons, and passes clicks on to
 * the control centre without deciding anything about tasks itself. The centre's signals drive the
 * other direction: they add and delete blocks and switch the buttons on and off. The list is the
 * only record of which connections are shown, so each lookup walks its rows and asks the blocks
 * for their connection id. A block that changes its size or its description reports it, and the
 * page copies that into the block's list row.
 */
#include "ui-client/ui-client2/control-center/internal/sync-task-page.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/control-center/control-center-dialog.h"
#include "ui-client/ui-client2/control-center/internal/bh-widget.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

SyncTaskPage::SyncTaskPage(ControlCenterDialog* parent) : QWidget(parent), m_control_center(parent)
{
    initializePage();
}

SyncTaskPage::~SyncTaskPage() = default;

void SyncTaskPage::initializePage()
{
    m_page_v_layout = new QVBoxLayout(this);
    // Made without a parent: adding it to the page's layout below hands it over, and its buttons
    // become children of the page.
    m_btn_h_layout = new QHBoxLayout;
    m_create_btn = new QuilButton(StrTable::LoadStr(StrTable::session_add_btn), QuilButton::GRAY_BUTTON);
    m_pause_btn = new QuilButton(StrTable::LoadStr(StrTable::session_pause_btn), QuilButton::GRAY_BUTTON);
    m_resume_btn = new QuilButton(StrTable::LoadStr(StrTable::session_resume_btn), QuilButton::GRAY_BUTTON);
    m_setting_btn =
        new QuilButton(StrTable::LoadStr(StrTable::session_selective_sync_btn), QuilButton::GRAY_BUTTON);
    m_unlink_btn = new QuilButton(StrTable::LoadStr(StrTable::session_unlink_btn), QuilButton::GRAY_BUTTON);
    // These four act on a task, so they stay off until the centre first reports a button status;
    // the create button starts enabled.
    for (QuilButton* task_button : {m_pause_btn, m_resume_btn, m_setting_btn, m_unlink_btn})
        task_button->setEnabled(false);
    for (QuilButton* button : {m_create_btn, m_pause_btn, m_resume_btn, m_setting_btn, m_unlink_btn})
        m_btn_h_layout->addWidget(button);
    m_btn_h_layout->setAlignment(Qt::AlignLeft);
    m_btn_h_layout->setSpacing(style::Scaled(8));

    m_bh_list_widget = new QListWidget(this);
    m_bh_list_widget->setFocusPolicy(Qt::NoFocus);
    m_bh_list_widget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_bh_list_widget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    DPIinfo& dpi = DPIinfo::getInstance();
    // One sheet on the list covers the blocks and their rows as well, since Qt style sheets pass
    // down to child widgets. The parts are joined unscaled and scaled together once.
    m_bh_list_widget->setStyleSheet(dpi.getScaledStyleSheet(
        "QWidget { \tborder: none; \n} \nQListWidget::item { \n\tborder: none; \n } \n" +
        dpi.getOrigStyleSheet(DPIinfo::SCROLLBAR) + BHWidget::styleSheet()));

    m_page_v_layout->setContentsMargins(style::Scaled(16), style::Scaled(8), style::Scaled(12), 0);
    m_page_v_layout->setSpacing(style::Scaled(8));
    m_page_v_layout->addLayout(m_btn_h_layout);
    m_page_v_layout->addWidget(m_bh_list_widget);

    ControlCenterDialog* const centre = m_control_center;
    // The buttons send no task with the click: finding the task it is meant for is left to the
    // centre.
    connect(m_create_btn, &QPushButton::clicked, centre,
            &ControlCenterDialog::sigLaunchLinkNewSyncFolderWizard);
    connect(m_pause_btn, &QPushButton::clicked, centre,
            &ControlCenterDialog::slotPauseBtnClicked_StartFromSyncTaskPage);
    connect(m_resume_btn, &QPushButton::clicked, centre,
            &ControlCenterDialog::slotResumeBtnClicked_StartFromSyncTaskPage);
    connect(m_setting_btn, &QPushButton::clicked, centre,
            &ControlCenterDialog::slotSettingBtnClicked_StartFromSyncTaskPage);
    connect(m_unlink_btn, &QPushButton::clicked, centre,
            &ControlCenterDialog::slotUnlinkBtnClicked_StartFromSyncTaskPage);
    connect(centre, &ControlCenterDialog::sigAddBH_StartToSyncTaskPage, this,
            &SyncTaskPage::slotAddBH_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigDeleteBH_StartToSyncTaskPage, this,
            &SyncTaskPage::slotDeleteBH_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigUpdateButtonStatus_StartToSyncTaskPage, this,
            &SyncTaskPage::slotUpdateButtonStatus_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigUpdateAddButtonStatus_StartToSyncTaskPage, this,
            &SyncTaskPage::slotUpdateAddButtonStatus_StartFromControlCenter);
}

// Null when the row carries no block, as the cast passes a null widget through; the loops over the
// rows test for that.
BHWidget* SyncTaskPage::blockAt(int row) const
{
    return qobject_cast<BHWidget*>(m_bh_list_widget->itemWidget(m_bh_list_widget->item(row)));
}

// A linear search that returns the first match. Row numbers shift when an earlier block is
// deleted, so a result should be used at once and not kept.
int SyncTaskPage::getConnectionIndexInTable(quint64 conn_id) const
{
    for (int row = 0; row < m_bh_list_widget->count(); ++row) {
        const BHWidget* widget = blockAt(row);
        if (widget && widget->connectionId() == conn_id)
            return row;
    }
    return -1;
}

BHWidget* SyncTaskPage::block(quint64 conn_id) const
{
    const int row = getConnectionIndexInTable(conn_id);
    return row < 0 ? nullptr : blockAt(row);
}

int SyncTaskPage::blockCount() const
{
    return m_bh_list_widget->count();
}

// Only the id is taken from the entry. A second report for a connection already listed changes
// nothing, which keeps each connection to one block.
void SyncTaskPage::slotAddBH_StartFromControlCenter(ConnectionEntry conn_entry)
{
    const quint64 conn_id = conn_entry.connection_info.conn_id;
    if (getConnectionIndexInTable(conn_id) < 0)
        createBHWidgetByConnId(conn_id);
}

void SyncTaskPage::createBHWidgetByConnId(quint64 conn_id)
{
    auto* item = new QListWidgetItem;
    // The block reads its entry from the model, not from the report.
    auto* widget = new BHWidget(m_control_center, conn_id);
    // Clicking a row must not select it, as the row is only a frame for the block.
    item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
    // The block is not seen by screen readers: its row says its server.
    item->setData(Qt::AccessibleTextRole, widget->title());
    // The list sizes a row by its item's hint and not by the widget in it, so the hint has to
    // follow the block's height, here and in slotItemResize.
    item->setSizeHint(QSize(widget->width() - 20, widget->height()));
    // The item must be in the list before it can be given a widget; setItemWidget then makes the
    // list the block's owner.
    m_bh_list_widget->addItem(item);
    m_bh_list_widget->setItemWidget(item, widget);
    connect(widget, &BHWidget::sigResize, this, &SyncTaskPage::slotItemResize);
    // The lambda holds the bare item pointer, so the item must last as long as the block can
    // signal. slotDeleteBH_StartFromControlCenter deletes the two together, and the connection
    // ends with the block.
    connect(widget, &BHWidget::sigDescribed, this, [item](const QString& name, const QString& tasks) {
        item->setData(Qt::AccessibleTextRole, name);
        item->setData(Qt::AccessibleDescriptionRole, tasks);
    });
}

void SyncTaskPage::slotDeleteBH_StartFromControlCenter(quint64 conn_id)
{
    const int row = getConnectionIndexInTable(conn_id);
    if (row < 0) {
        LOG_ERROR("default_component", "ERROR! remove bhwidget with conn_id %llu but widget doesn't exist!",
                  static_cast<unsigned long long>(conn_id));
        return;
    }
    // Fetched before the row is taken out, because the block can be found only through its row.
    BHWidget* const widget = blockAt(row);
    // takeItem gives up the list's ownership of the item, so it has to be deleted here.
    delete m_bh_list_widget->takeItem(row);
    // Now, not later: a block left over would still answer the relays.
    delete widget;
    // The tasks of a deleted connection may no longer count towards the limit, so the create
    // button is judged again.
    slotUpdateAddButtonStatus_StartFromControlCenter();
}

// Every row's hint is set anew, whichever block signalled, so the slot need not find the sender.
// Setting a hint makes the list lay out its rows again.
void SyncTaskPage::slotItemResize()
{
    for (int row = 0; row < m_bh_list_widget->count(); ++row)
        if (const BHWidget* widget = blockAt(row))
            m_bh_list_widget->item(row)->setSizeHint(widget->size());
}

// Pause and resume are opposites, so exactly one of them is enabled after a call. The other two
// buttons do not depend on the task's state.
void SyncTaskPage::slotUpdateButtonStatus_StartFromControlCenter(bool can_pause)
{
    m_pause_btn->setEnabled(can_pause);
    m_resume_btn->setEnabled(!can_pause);
    m_setting_btn->setEnabled(true);
    m_unlink_btn->setEnabled(true);
}

// The count must stay below the limit for one more task to fit: with a limit of 10 the button is
// on at 9 tasks and off at 10. Both sides are compared unsigned, so a limit of -1 becomes
// 4294967295 and in effect sets no limit.
void SyncTaskPage::slotUpdateAddButtonStatus_StartFromControlCenter()
{
    const auto tasks = static_cast<quint32>(BHManager::getInstance()->getSessionNumber());
    m_create_btn->setEnabled(tasks < static_cast<quint32>(SystemSettings::getSystemDefMaxSyncFolder()));
}
