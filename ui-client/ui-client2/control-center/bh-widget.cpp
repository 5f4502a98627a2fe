/*
 * Builds and runs the block of one connection: a title bar with a menu, over a one-column table
 * whose cells hold SessionWidgets. User actions leave as signals to the control centre, and its
 * relays come back to the slots here. Those relays reach every block, so each relayed slot first
 * matches the connection or task id and returns when it is not its own. After rows are added or
 * removed, describe() renews the spoken text and resizeWidget() the fixed heights. Tasks are
 * looked up in the table itself; no second list is kept.
 */
#include "ui-client/ui-client2/control-center/internal/bh-widget.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui-client/ui-client2/component/quil-mask.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/control-center/control-center-dialog.h"
#include "ui-client/ui-client2/control-center/internal/session-widget.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

const int kTitleHeight = 28;

} // namespace

// The connection's record is read first: initialize() takes the title from it, and connectionId(),
// by which relays are matched, reads it too. The layout must also exist before initialize() adds
// the title bar and the table to it.
BHWidget::BHWidget(ControlCenterDialog* parent, quint64 conn_id) : QWidget(parent), m_control_center(parent)
{
    BHManager::getInstance()->getConnectionInfoByConnId(conn_id, m_conn_entry);
    m_bh_v_layout = new QVBoxLayout(this);
    m_bh_v_layout->addStretch(0);
    m_bh_v_layout->setAlignment(Qt::AlignTop);
    initialize();
    m_bh_v_layout->setContentsMargins(0, 0, 0, style::Scaled(8));
}

BHWidget::~BHWidget() = default;

void BHWidget::initialize()
{
    auto* title_bar = new QWidget(this);
    auto* title_layout = new QHBoxLayout(title_bar);
    title_layout->setContentsMargins(0, 0, 0, 0);
    m_title_label =
        new QLabel(QString::fromUtf8(m_conn_entry.connection_info.server_name.c_str()), title_bar);
    // A server name holding markup is shown letter by letter instead of being drawn as rich text.
    m_title_label->setTextFormat(Qt::PlainText);
    m_title_label->setObjectName("BHNAME");
    title_layout->addWidget(m_title_label, 0, Qt::AlignLeft);

    // Read and scaled once for every block.
    static const QPixmap manage = DPIinfo::getInstance().getScaledPixmap(DPIinfo::BH_MANAGE_BTN);
    m_manage_btn = new QPushButton(title_bar);
    m_manage_btn->setIcon(manage);
    // Icon sizes count in logical pixels, the pixmap's size in device pixels: a pixmap 48 wide at
    // a ratio of 2 gives an icon 24 wide.
    m_manage_btn->setIconSize((QSizeF(manage.size()) / DPIinfo::getInstance().getDPR()).toSize());
    m_manage_btn->setFocusPolicy(Qt::NoFocus);
    m_manage_btn->setFixedSize(style::Scaled(32), style::Scaled(28));
    m_manage_btn->setObjectName("BHMANAGE");
    m_manage_btn->setAccessibleName(QString::fromUtf8(m_conn_entry.connection_info.server_name.c_str()));
    title_layout->addWidget(m_manage_btn, 0, Qt::AlignRight);

    m_manage_menu = new QMenu(this);
    m_resume_btn = m_manage_menu->addAction(StrTable::LoadStr(StrTable::resume_connection));
    m_pause_btn = m_manage_menu->addAction(StrTable::LoadStr(StrTable::pause_connection));
    m_edit_btn = m_manage_menu->addAction(StrTable::LoadStr(StrTable::btn_edit_connection));
    m_unlink_btn = m_manage_menu->addAction(StrTable::LoadStr(StrTable::unlink_connection));
    m_manage_menu->setStyleSheet(style::ScaledSheet(DPIinfo::DROP_DOWN_MENU));
    m_manage_btn->setMenu(m_manage_menu);

    title_bar->setObjectName("BHTITLE");
    title_bar->setFixedHeight(style::Scaled(kTitleHeight));

    m_sess_table = new QTableWidget(0, 1, this);
    m_sess_table->setFocusPolicy(Qt::NoFocus);
    m_sess_table->setShowGrid(false);
    m_sess_table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_sess_table->horizontalHeader()->hide();
    m_sess_table->verticalHeader()->hide();
    m_sess_table->horizontalHeader()->setStretchLastSection(true);
    m_sess_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows are in full view only while the table is as tall as they are, which resizeWidget() sees
    // to; a change of rows without that call would cut some off or leave a gap.
    m_sess_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_bh_v_layout->setSpacing(0);
    m_bh_v_layout->addWidget(title_bar);
    m_bh_v_layout->addWidget(m_sess_table);

    // A press on a new row raises both signals, a press on the row already current just the first,
    // and a move of the current row without a press just the second. The centre ignores the id it
    // already has selected, so a repeated report changes nothing.
    connect(m_sess_table, &QTableWidget::itemPressed, this, &BHWidget::slotSessionWidgetClicked);
    connect(m_sess_table, &QTableWidget::currentItemChanged, this, &BHWidget::slotSessionWidgetClicked);
    ControlCenterDialog* const centre = m_control_center;
    connect(this, &BHWidget::sigSessionWidgetClicked_StartToControlCenter, centre,
            &ControlCenterDialog::slotSessionWidgetClicked_StartFromBHWidget);
    connect(centre, &ControlCenterDialog::sigUnselectSession_StartToBHWidget, this,
            &BHWidget::slotUnselectSession_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigAddSession_StartToBHWidget, this,
            &BHWidget::slotAddSession_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigDeleteSession_StartToBHWidget, this,
            &BHWidget::slotDeleteSession_StartFromControlCenter);
    connect(centre, &ControlCenterDialog::sigUpdateConnectionInfo_StartToBHWidget, this,
            &BHWidget::slotUpdateConnectionInfo_StartToFromControlCenter);
    connect(m_resume_btn, &QAction::triggered, this, &BHWidget::slotResumeConnection);
    connect(m_pause_btn, &QAction::triggered, this, &BHWidget::slotPauseConnection);
    connect(m_edit_btn, &QAction::triggered, this, &BHWidget::slotEditConnection);
    connect(m_unlink_btn, &QAction::triggered, this, &BHWidget::slotUnlinkBH);
    connect(this, &BHWidget::sigPauseByConnection_StartToControlCenter, centre,
            &ControlCenterDialog::sigPauseConnection_StartToClientManager);
    connect(this, &BHWidget::sigResumeByConnection_StartToControlCenter, centre,
            &ControlCenterDialog::sigResumeConnection_StartToClientManager);
    connect(this, &BHWidget::sigUnlinkBH_StartToControlCenter, centre,
            &ControlCenterDialog::sigUnlinkConnection_StartToClientManager);
    connect(this, &BHWidget::sigLaunchRelinkConnection_StartToControlCenter, centre,
            &ControlCenterDialog::sigLaunchRelinkConnection_StartToClientManager);
    connect(this, &BHWidget::sigUpdateAddButtonStatus_StartToControlCenter, centre,
            &ControlCenterDialog::sigUpdateAddButtonStatus_StartToSyncTaskPage);
}

// Hides QWidget::styleSheet() for calls made on a BHWidget. The selectors match the object names
// given in initialize(), so renaming one there loses its style. The zero-sized menu-indicator
// removes the arrow Qt draws on a button with a menu.
QString BHWidget::styleSheet()
{
    return "QLabel#BHNAME { color: #0086E5; font-size: 15px; }\n"
           "QPushButton#BHMANAGE::menu-indicator { \n\twidth: 0px; \n\theight: 0px; \n} \n"
           "QWidget#BHTITLE { \n\tbackground: url(" +
           DPIinfo::copiesFolder() + "tmp_bg_dashed.png" + ") bottom repeat-x; \n}\n" +
           DPIinfo::getInstance().getOrigStyleSheet(DPIinfo::TABLE) + SessionWidget::styleSheet();
}

QString BHWidget::title() const
{
    return m_title_label->text();
}

SessionWidget* BHWidget::rowWidget(int row) const
{
    return qobject_cast<SessionWidget*>(m_sess_table->cellWidget(row, 0));
}

// Scans the rows in order. The number holds only until the next insert or removal, so look it up
// again rather than keep it.
int BHWidget::getSessionIndexFromTable(quint64 sess_id) const
{
    for (int row = 0; row < m_sess_table->rowCount(); ++row) {
        const SessionWidget* widget = rowWidget(row);
        if (widget && widget->getSessInfo().session_id == sess_id)
            return row;
    }
    return -1;
}

SessionWidget* BHWidget::sessionWidget(quint64 sess_id) const
{
    const int row = getSessionIndexFromTable(sess_id);
    return row < 0 ? nullptr : rowWidget(row);
}

// A repeated report of a task already shown is dropped, so a task has one row. The row comes
// before resizeWidget(), which measures the rows.
void BHWidget::slotAddSession_StartFromControlCenter(SessionInfo sess_info)
{
    if (sess_info.conn_id != connectionId() || getSessionIndexFromTable(sess_info.session_id) >= 0)
        return;
    createSessionWidgetBySessId(sess_info.session_id);
    resizeWidget();
}

// The table takes over both the item and the cell widget. Through sigShown a row can have the
// block's spoken text rebuilt later, without the block watching its labels.
void BHWidget::createSessionWidgetBySessId(quint64 sess_id)
{
    auto* item = new QTableWidgetItem;
    auto* widget = new SessionWidget(m_control_center, connectionId(), sess_id);
    item->setSizeHint(widget->size());
    connect(widget, &SessionWidget::sigShown, this, &BHWidget::describe);
    const int row = m_sess_table->rowCount();
    m_sess_table->insertRow(row);
    m_sess_table->setItem(row, 0, item);
    m_sess_table->setCellWidget(row, 0, widget);
    // The row's widget has a fixed height: the row is fitted to it without
    // the table asking every row's labels for their size at each addition.
    m_sess_table->setRowHeight(row, widget->height());
    describe();
    emit sigUpdateAddButtonStatus_StartToControlCenter();
}

void BHWidget::slotDeleteSession_StartFromControlCenter(quint64 sess_id)
{
    const int row = getSessionIndexFromTable(sess_id);
    if (row < 0)
        return;
    // Fetched before the removal: afterwards the same row number belongs to the next task, or to
    // none.
    SessionWidget* const widget = rowWidget(row);
    {
        // The table would make a neighbour current, and so chosen, without
        // the user: a chosen row that goes leaves none chosen.
        const QSignalBlocker quiet(m_sess_table);
        // Asked before the removal shifts the rows. With row 2 current and row 0 removed this is
        // false, and the choice stays with its task, now in row 1; with row 2 itself removed it is
        // true, and the choice is dropped.
        const bool was_current = m_sess_table->currentRow() == row;
        m_sess_table->removeRow(row);
        if (was_current) {
            m_sess_table->clearSelection();
            m_sess_table->setCurrentItem(nullptr);
        }
    }
    // Now, not later: a row left over would still answer the relays.
    delete widget;
    describe();
    resizeWidget();
    emit sigUpdateAddButtonStatus_StartToControlCenter();
    // A connection left without tasks is unlinked, without asking.
    if (m_sess_table->rowCount() == 0)
        emit sigUnlinkBH_StartToControlCenter(connectionId());
}

// The table's height is set first because the layout's size hint is built from it. The hidden
// header still keeps the row heights, and its length is their sum. Without scaling (a factor of
// 1), three rows of 50 give 150 and a table of 152; with the title bar's 28 and the bottom margin
// of 8 the block is 188 high.
void BHWidget::resizeWidget()
{
    m_sess_table->setFixedHeight(
        static_cast<int>(m_sess_table->verticalHeader()->length() + 2 * style::Factor()));
    setFixedHeight(m_bh_v_layout->sizeHint().height());
    emit sigResize();
}

// Reads the table's current row rather than an item from the signal, so both connected signals can
// share it. With no current row, as after an unselect, nothing is reported.
void BHWidget::slotSessionWidgetClicked()
{
    const int row = m_sess_table->currentRow();
    if (row < 0)
        return;
    if (const SessionWidget* widget = rowWidget(row))
        emit sigSessionWidgetClicked_StartToControlCenter(widget->getSessInfo().session_id);
}

// The blocked signals keep currentItemChanged from calling slotSessionWidgetClicked() while the
// centre is still in the middle of changing its selection.
void BHWidget::slotUnselectSession_StartFromControlCenter(quint64 sess_id)
{
    const int row = getSessionIndexFromTable(sess_id);
    if (row < 0)
        return;
    // Cleared without a current row, so that pressing the same row again
    // selects it anew.
    const QSignalBlocker quiet(m_sess_table);
    m_sess_table->clearSelection();
    m_sess_table->setCurrentItem(nullptr);
}

void BHWidget::slotUpdateConnectionInfo_StartToFromControlCenter(ConnectionEntry entry)
{
    if (entry.connection_info.conn_id != connectionId())
        return;
    m_conn_entry = entry;
    const QString name = QString::fromUtf8(entry.connection_info.server_name.c_str());
    m_title_label->setText(name);
    m_manage_btn->setAccessibleName(name);
    describe();
}

// Joins the title and a line per task: a title NAS with tasks A and B gives "NAS", "A: status",
// "B: status". The first call is sure to emit, as the text holds at least a line break while
// m_described starts empty.
void BHWidget::describe()
{
    QStringList rows;
    for (int row = 0; row < m_sess_table->rowCount(); ++row)
        if (const SessionWidget* widget = rowWidget(row))
            rows << widget->shownName() + ": " + widget->statusToolTip();
    const QString described = title() + "\n" + rows.join("\n");
    // A status pass changes few tasks: the others' rows say the same.
    if (described == m_described)
        return;
    m_described = described;
    emit sigDescribed(title(), rows.join("\n"));
}

void BHWidget::slotResumeConnection()
{
    emit sigResumeByConnection_StartToControlCenter(connectionId());
}

void BHWidget::slotPauseConnection()
{
    emit sigPauseByConnection_StartToControlCenter(connectionId());
}

void BHWidget::slotEditConnection()
{
    emit sigLaunchRelinkConnection_StartToControlCenter(m_conn_entry);
}

void BHWidget::slotUnlinkBH()
{
    // Over the control centre, which outlives the block: the block may go
    // while the question is open.
    const QPointer<QuilMessageSheet> sheet = new QuilMessageSheet(
        QuilMessageSheet::Confirming, StrTable::LoadStr(StrTable::msg_confirm_unlink), m_control_center);
    QuilMask::createMask(sheet, window());
    const QPointer<BHWidget> self(this);
    // Copied before exec(): afterwards no member may be read until self is known to be alive.
    const quint64 conn_id = connectionId();
    const int answer = sheet->exec();
    delete sheet.data();
    if (self && answer == QMessageBox::Ok)
        emit sigUnlinkBH_StartToControlCenter(conn_id);
}
