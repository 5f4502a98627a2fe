/*
 * Shows the sync state in a status block with a warning strip, and keeps two lists of rows: recent
 * files and files in transfer. Each row is one table cell holding an entry widget, and the widget
 * is also the record: its path is read back to find, update or replace a row.
 * updateTrayProcessFile sums the transfer rate that setSyncing with a count passes on, so it has
 * to run first for the figure to match the list. While the pointer is inside, recent files wait in
 * a queue that leaveEvent empties. adjustSizeLater puts off resizing the parent frame to the event
 * loop.
 */
#include "ui-client/ui-client2/popup/tray-menu.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <list>

#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/component/quil-icon-button.h"
#include "ui-client/ui-client2/popup/main-status-widget.h"
#include "ui-client/ui-client2/popup/progressing-file-entry.h"
#include "ui-client/ui-client2/popup/recently-file-entry.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

const char kLog[] = "default_component";
// Sizes before scaling: both go through style::Scaled wherever they are used.
const int kWidth = 350;
const int kRowHeight = 48;

// The tables' common look: one fixed column of the popup's width, whole
// rows of one height, nothing to select, edit or focus.
void ShapeTable(QTableWidget& table)
{
    table.setSelectionMode(QAbstractItemView::NoSelection);
    table.setSelectionBehavior(QAbstractItemView::SelectItems);
    table.setEditTriggers(QAbstractItemView::NoEditTriggers);
    table.verticalHeader()->hide();
    // Fixed mode holds the rows at the default size set next, whatever height an entry widget
    // would ask for.
    table.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table.verticalHeader()->setDefaultSectionSize(style::Scaled(kRowHeight));
    // Section 0 must exist by now, so a table has to be created with its one column before it is
    // passed in.
    table.horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    table.horizontalHeader()->resizeSection(0, style::Scaled(kWidth));
    table.setShowGrid(false);
    table.setFocusPolicy(Qt::NoFocus);
}

// The cast is unchecked: the caller names the entry type its table holds, and the row must already
// have its cell widget.
template <typename Entry>
Entry* EntryAt(const QTableWidget& table, int row)
{
    return static_cast<Entry*>(table.cellWidget(row, 0));
}

template <typename Entry>
QStringList PathsOf(const QTableWidget& table)
{
    QStringList paths;
    for (int row = 0; row < table.rowCount(); ++row)
        paths.append(EntryAt<Entry>(table, row)->fullPath());
    return paths;
}

// A screen reader sees the cell, not the widget in it: the cell takes the
// entry's name and description.
void Describe(QTableWidget& table, int row)
{
    // Both the widget and the item must be in place before this runs. The cell keeps copies of the
    // texts, so it has to be called again after the entry changes.
    const QWidget* entry = table.cellWidget(row, 0);
    QTableWidgetItem* item = table.item(row, 0);
    item->setData(Qt::AccessibleTextRole, entry->accessibleName());
    item->setData(Qt::AccessibleDescriptionRole, entry->accessibleDescription());
}

void InsertOnTop(QTableWidget& table, QWidget* entry)
{
    // The row comes first, since an item or a cell widget needs an existing cell, and Describe
    // comes last because it reads both. The table takes ownership of the item and the entry, so
    // removing the row also disposes of them.
    table.insertRow(0);
    table.setItem(0, 0, new QTableWidgetItem);
    table.setCellWidget(0, 0, entry);
    Describe(table, 0);
}

} // namespace

TrayMenu::TrayMenu(QWidget* parent)
    : QWidget(parent), m_main_status(new MainStatusWidget(this)),
      m_recently_header_view(new QHeaderView(Qt::Horizontal)),
      m_recently_change(new QTableWidget(0, 1, this)), m_progress_list(new QTableWidget(0, 1, this))
{
    // The status block gets the actions, while this popup decides what they do. Pause and resume
    // are passed on as signals; editing goes through a slot of its own because a connection has to
    // be looked up first.
    auto* pause = new QAction(this);
    auto* resume = new QAction(this);
    auto* edit_connection = new QAction(this);
    m_main_status->setPauseAction(pause);
    m_main_status->setResumeAction(resume);
    m_main_status->setEditConnectionAction(edit_connection);
    connect(pause, &QAction::triggered, this, &TrayMenu::sigPause);
    connect(resume, &QAction::triggered, this, &TrayMenu::sigResume);
    connect(edit_connection, &QAction::triggered, this, &TrayMenu::slotEditSingleConnection);

    setContextMenuPolicy(Qt::NoContextMenu);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    // These create the foot bar and the warning strip, whose pointers are null until then, so they
    // must run before the layout below adds them.
    buildRecentTable();
    buildProgressTable();
    buildFootBar();
    buildWarningStrip();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_main_status);
    layout->addWidget(m_warning_msg);
    layout->addWidget(m_progress_list);
    // The header view was created without a parent; adding it to the layout makes it a child of
    // this popup, which then deletes it.
    layout->addWidget(m_recently_header_view);
    layout->addWidget(m_recently_change);
    layout->addWidget(m_bar_container);
    // A hidden widget takes no room in the layout, so the popup starts without a gap under the
    // status block.
    m_warning_msg->hide();
    setContentsMargins(0, 0, 0, 0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QFont arial = font();
    arial.setFamily("Arial");
    setFont(arial);
    setFixedWidth(style::Scaled(kWidth));
    setObjectName("TRAYMENU");
    setStyleSheet(style::ScaledSheet(28));
}

void TrayMenu::buildRecentTable()
{
    // The picture lies directly in the viewport and belongs to no row, so inserting or removing
    // rows leaves it alone. The first recent file hides it.
    m_no_data_image = new QLabel(m_recently_change->viewport());
    m_no_data_image->setPixmap(DPIinfo::getInstance().getScaledPixmap(84));

    m_recently_change->setHorizontalHeaderLabels({StrTable::LoadStr(StrTable::recently_changed_title)});
    // The title is drawn by a separate header view that shares the table's model, while the
    // table's own header is hidden below. The model has to be set before section 0 is sized,
    // because a header without a model has no sections.
    m_recently_header_view->setModel(m_recently_change->model());
    m_recently_header_view->setFixedHeight(style::Scaled(28));
    m_recently_header_view->setSectionResizeMode(0, QHeaderView::Fixed);
    m_recently_header_view->resizeSection(0, style::Scaled(kWidth));
    m_recently_header_view->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    ShapeTable(*m_recently_change);
    m_recently_change->horizontalHeader()->hide();
    m_recently_change->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    // The height stays the same for any number of rows: at 48 a row, 239 shows just under five of
    // them (5 x 48 = 240), and the rest are reached by scrolling.
    m_recently_change->setFixedHeight(style::Scaled(239));
    m_recently_change->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    m_recently_change->setAccessibleName(StrTable::LoadStr(StrTable::recently_changed_title));
    // The rows' sheet, on the widget they are made in: a pass brings twenty
    // rows to the main thread at once, and a sheet of each row's own was
    // parsed twenty times.
    m_recently_change->viewport()->setStyleSheet(style::ScaledSheet(29));
}

void TrayMenu::buildProgressTable()
{
    m_progress_list->setHorizontalHeaderLabels({StrTable::LoadStr(StrTable::tray_current_syncing)});
    ShapeTable(*m_progress_list);
    m_progress_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Unlike the recent list, this one grows and shrinks with its rows and has no scroll bars. A
    // change in its row count therefore has to be followed by a resize of the frame.
    m_progress_list->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_progress_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_progress_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_progress_list->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    m_progress_list->setAccessibleName(StrTable::LoadStr(StrTable::tray_current_syncing));
    m_progress_list->hide();
}

void TrayMenu::buildFootBar()
{
    // The popup owns the menu through this parent; setMenu on the button below does not take
    // ownership.
    auto* menu = new QMenu(this);
    connect(menu->addAction(StrTable::LoadStr(StrTable::btn_help)), &QAction::triggered, this,
            &TrayMenu::sigShowHelp_startToClientManager);
    connect(menu->addAction(StrTable::LoadStr(StrTable::tray_about)), &QAction::triggered, this,
            &TrayMenu::sigShowAbout_startToClientManager);
    // Exit ends the application's event loop directly, whereas help and about are only signalled
    // to whoever is connected.
    connect(menu->addAction(StrTable::LoadStr(StrTable::tray_exit)), &QAction::triggered, qApp,
            &QCoreApplication::quit);
    menu->setStyleSheet(style::ScaledSheet(20));

    m_bar_container = new QWidget(this);
    m_app_label = new QuilIconButton(91);
    m_app_label->setParent(m_bar_container);
    m_app_label->setHoverIcon(92);
    m_app_label->setText(StrTable::LoadStr(StrTable::open_main_app));
    m_app_label->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_app_label->setCursor(Qt::PointingHandCursor);
    m_app_label->setFixedHeight(style::Scaled(18));
    connect(m_app_label, &QuilIconButton::clicked, this, &TrayMenu::sigShowPreference_startToClientManager);

    m_more_label = new QuilIconButton(95);
    m_more_label->setParent(m_bar_container);
    m_more_label->setHoverIcon(96);
    m_more_label->setCursor(Qt::PointingHandCursor);
    m_more_label->setStyleSheet(style::ScaledSheet(14));
    m_more_label->setFixedHeight(style::Scaled(18));
    m_more_label->setMenu(menu);
    m_more_label->setToolTip(StrTable::LoadStr(StrTable::tray_more));

    auto* bar = new QHBoxLayout(m_bar_container);
    bar->addWidget(m_app_label, 0, Qt::AlignLeft | Qt::AlignVCenter);
    bar->addWidget(m_more_label, 0, Qt::AlignRight | Qt::AlignVCenter);
    bar->setContentsMargins(style::Scaled(12), style::Scaled(4), style::Scaled(12), 0);
    m_bar_container->setFixedHeight(style::Scaled(36));
    m_bar_container->setObjectName("MENUFOOTBAR");
    m_bar_container->setStyleSheet(style::ScaledSheet(31));
}

void TrayMenu::buildWarningStrip()
{
    m_warning_msg = new QLabel(this);
    m_warning_msg->setObjectName("WARNING");
    // Warnings carry file and server names: plain text only.
    m_warning_msg->setTextFormat(Qt::PlainText);
    m_warning_msg->setAlignment(Qt::AlignVCenter);
    m_warning_msg->setContentsMargins(style::Scaled(12), style::Scaled(8), style::Scaled(12),
                                      style::Scaled(8));
    m_warning_msg->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    m_warning_msg->setWordWrap(true);
    m_warning_msg->setMinimumHeight(style::Scaled(28));
    m_warning_msg->setStyleSheet(style::ScaledSheet(
        QString("QLabel { font-size: 12px; background-color: #fff2e6; color: #ff7f00; border:none;  padding: "
                "0px; padding-left: 18px; }")));
    // The icon is a child placed by hand, outside any layout, so it appears and disappears with
    // the strip. The 18px left padding in the sheet keeps the text clear of it.
    auto* icon = new QLabel(m_warning_msg);
    icon->setPixmap(DPIinfo::getInstance().getScaledPixmap(83));
    icon->move(0, style::Scaled(10));
}

void TrayMenu::adjustSizeLater()
{
    // A zero timer fires once control is back in the event loop, so the frame is measured after
    // the caller has made all its changes. With this as the context object, the call is dropped if
    // the popup is destroyed first.
    QTimer::singleShot(0, this, &TrayMenu::slotAjustSizeLater);
}

void TrayMenu::slotAjustSizeLater()
{
    // The frame is what gets resized, not this widget; without a parent there is nothing to do.
    if (QWidget* frame = parentWidget())
        frame->adjustSize();
}

void TrayMenu::updateTrayProcessFile(QList<process_file_t> list)
{
    // The rate is summed afresh from the records in this call. With rows A, B and a list of B, C,
    // row A is removed, B is updated in place and C is inserted on top, giving C, B and a rate of
    // B plus C.
    m_total_rate = 0;
    for (int row = 0; row < m_progress_list->rowCount();) {
        ProgressingFileEntry* entry = EntryAt<ProgressingFileEntry>(*m_progress_list, row);
        const QString path = entry->fullPath();
        const auto match = std::find_if(list.begin(), list.end(),
                                        [&](const process_file_t& record) { return record.path == path; });
        if (match == list.end()) {
            // The next row moves up into this index, so row must not advance here.
            m_progress_list->removeRow(row);
            continue;
        }
        // A copy is needed because removeOne below takes the record out of the list that match
        // points into.
        const process_file_t record = *match;
        entry->setProgress(record.progress, record.rate);
        Describe(*m_progress_list, row);
        m_total_rate += record.rate;
        // What has been matched leaves the list, so that only records without a row remain for the
        // second loop.
        list.removeOne(record);
        ++row;
    }
    // Each one is inserted at row 0, so the last record of the list ends up at the very top.
    for (const process_file_t& record : list) {
        auto* entry = new ProgressingFileEntry(record.action, record.path, record.path);
        entry->setProgress(record.progress, record.rate);
        InsertOnTop(*m_progress_list, entry);
        m_total_rate += record.rate;
    }
    m_progress_list->setVisible(m_progress_list->rowCount() > 0);
    adjustSizeLater();
}

void TrayMenu::addRecentlyChangeFile(QString name, QString full_path, DriftvaleClient::FileAction action,
                                     QDateTime time)
{
    const FileEvent event{name, full_path, action, time};
    if (m_should_block_file_event) {
        // The queue is bounded like the table: with a limit of 20, the 21st held file pushes out
        // the oldest, which could not have stayed in the table anyway once the newer ones had
        // followed.
        m_event_queue.append(event);
        if (m_event_queue.size() > m_row_limit)
            m_event_queue.removeFirst();
        return;
    }
    // Files held back earlier go in first, so that the newest event still ends up on top.
    while (!m_event_queue.isEmpty())
        addRecentlyChangeFile_internal(m_event_queue.takeFirst());
    addRecentlyChangeFile_internal(event);
    m_recently_change->scrollToTop();
}

void TrayMenu::addRecentlyChangeFile_internal(const FileEvent& event)
{
    // Made in the viewport the table puts it in: the row and its children
    // take their style sheets once, not a second time when they move.
    auto* entry = new RecentlyFileEntry(event.name, event.full_path, event.action, event.update_time,
                                        m_recently_change->viewport());
    // A path has at most one row, so a file that changes again moves to the top instead of
    // appearing twice.
    for (int row = 0; row < m_recently_change->rowCount(); ++row) {
        if (EntryAt<RecentlyFileEntry>(*m_recently_change, row)->fullPath() == event.full_path) {
            m_recently_change->removeRow(row);
            break;
        }
    }
    // This makes room before the insertion: at 20 rows the bottom one, index 19, goes and the new
    // one brings the count back to 20. If a row of the same path was just removed, the count is 19
    // and nothing more is dropped.
    if (m_recently_change->rowCount() >= m_row_limit)
        m_recently_change->removeRow(m_recently_change->rowCount() - 1);
    InsertOnTop(*m_recently_change, entry);
    m_no_data_image->hide();
}

void TrayMenu::enterEvent(QEvent*)
{
    m_should_block_file_event = true;
}

void TrayMenu::leaveEvent(QEvent*)
{
    // The flag is cleared before the loop, which tests it again before each file and stops if it
    // has been set meanwhile. Taking from the front replays the files oldest first.
    m_should_block_file_event = false;
    while (!m_event_queue.isEmpty() && !m_should_block_file_event)
        addRecentlyChangeFile_internal(m_event_queue.takeFirst());
}

void TrayMenu::setWarning(const QString& msg)
{
    m_main_status->setWarning();
    // A strip already on show is taken away and the frame fitted without it at once, not through
    // the timer, before the new text goes in.
    if (m_warning_msg->isVisible()) {
        m_warning_msg->hide();
        slotAjustSizeLater();
    }
    m_warning_msg->setText(msg);
    m_warning_msg->show();
    m_main_status->hideEditConnection();
}

void TrayMenu::setSyncing(int count)
{
    // The rate is the sum left by the last updateTrayProcessFile, not one computed here.
    m_main_status->setSyncing(count, m_total_rate);
    m_warning_msg->hide();
    adjustSizeLater();
}

void TrayMenu::setSyncing(const QString& locked_file_msg)
{
    m_main_status->setSyncing();
    // The strip shares its label with setWarning, so the text of one replaces that of the other.
    m_warning_msg->setText(locked_file_msg);
    m_warning_msg->show();
    adjustSizeLater();
}

void TrayMenu::setUpToDate()
{
    m_main_status->setUpToDate();
    m_warning_msg->hide();
    m_main_status->hideEditConnection();
    adjustSizeLater();
}

void TrayMenu::setError(const QString& detail_msg, bool should_show_edit_connection)
{
    m_main_status->setError(detail_msg);
    m_warning_msg->hide();
    if (should_show_edit_connection) {
        m_main_status->showEditConnection();
        return;
    }
    m_main_status->hideEditConnection();
    adjustSizeLater();
}

void TrayMenu::setPause()
{
    m_main_status->setPause();
    m_warning_msg->hide();
    m_main_status->hideEditConnection();
    // This also schedules the resize, so none is requested here.
    clearProgressList();
}

void TrayMenu::setConnecting()
{
    m_main_status->setConnecting();
    m_warning_msg->hide();
    m_main_status->hideEditConnection();
    adjustSizeLater();
}

void TrayMenu::clearRecentlyChange()
{
    m_recently_change->setRowCount(0);
}

void TrayMenu::clearProgressList()
{
    m_progress_list->setRowCount(0);
    m_progress_list->hide();
    adjustSizeLater();
}

void TrayMenu::refreshSyncFolderMenu()
{
    m_main_status->refreshSyncFolder();
}

void TrayMenu::refreshServerName()
{
    m_main_status->refreshServerName();
}

QStringList TrayMenu::recentPaths() const
{
    return PathsOf<RecentlyFileEntry>(*m_recently_change);
}

QStringList TrayMenu::progressPaths() const
{
    return PathsOf<ProgressingFileEntry>(*m_progress_list);
}

void TrayMenu::slotEditSingleConnection()
{
    std::list<ConnectionEntry> connections;
    // Any result other than 0 is a failure: it is logged and no signal is sent.
    if (SystemDB::getConnectionEntryList(connections) != 0) {
        LOG_ERROR(kLog, "update server name failed. cannot get connection");
        return;
    }
    // Only the first connection is offered for editing; with an empty list the click has no
    // effect.
    if (!connections.empty())
        emit sigEditConnection_startToClientManager(connections.front());
}
