/*
 * Shows the history database as a paged table, narrowed by a sync task and by the filter menu. A
 * change of task or filter resets the paging bar, and the bar's page signal leads to
 * loadTableData, the one place that queries the database. buildFilter gathers the conditions from
 * the task combo, the paging model and the menu's applied status. Showing the widget refills the
 * task list and drops the old filter before it resets the paging, so the query sees fresh
 * settings.
 */
#include "ui-client/ui-client2/history/sync-log.h"

#include <list>

#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/component/custom-delegate.h"
#include "ui-client/ui-client2/component/paging/quil-paging-bar.h"
#include "ui-client/ui-client2/component/paging/quil-paging-model.h"
#include "ui-client/ui-client2/component/quil-combo-box.h"
#include "ui-client/ui-client2/component/quil-file-action.h"
#include "ui-client/ui-client2/history/history-filter-bar.h"
#include "ui-client/ui-client2/history/history-filter-menu.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

const char* const kComp = "debuging";

// Unscaled widths. The first one, 210, is also the width createCellWidget shortens names to, so
// the two must change together.
const int kColumnWidths[] = {210, 120, 120, 180};

QString FromUtf8(const ustring& text)
{
    return QString::fromUtf8(text.c_str(), static_cast<int>(text.length()));
}

QString getFileActionString(DriftvaleClient::FileAction action)
{
    // Removal and rename are tested before the direction, so such an action is named for what it
    // did even if it also counts as a server action. Whatever passes all three tests is shown as
    // an upload.
    if (DriftvaleClient::isRemoveAction(action))
        return StrTable::LoadStr(StrTable::history_delete);
    if (DriftvaleClient::isRenameAction(action))
        return StrTable::LoadStr(StrTable::history_rename);
    if (DriftvaleClient::isServerAction(action))
        return StrTable::LoadStr(StrTable::history_download);
    return StrTable::LoadStr(StrTable::history_upload);
}

QTableWidgetItem* CentredItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

DriftvaleClient::FileAction ToClientAction(HistoryFilterMenu::FilterAction action)
{
    switch (action) {
    case HistoryFilterMenu::FA_DOWNLOAD:
        return DriftvaleClient::FA_DOWNLOAD;
    case HistoryFilterMenu::FA_UPLOAD:
        return DriftvaleClient::FA_UPLOAD;
    case HistoryFilterMenu::FA_REMOVE:
        return DriftvaleClient::FA_REMOVE;
    case HistoryFilterMenu::FA_RENAME:
        return DriftvaleClient::FA_RENAME;
    // FA_ALL ends up here; buildFilter takes FA_NONE to mean that no action condition is set.
    default:
        return DriftvaleClient::FA_NONE;
    }
}

} // namespace

SyncLog::SyncLog(QWidget* parent) : QWidget(parent)
{
    initialize();
}

SyncLog::~SyncLog() = default;

void SyncLog::initialize()
{
    // Only builds widgets; rows and task entries are loaded in showEvent. The three calls come
    // first because the layouts below use the widgets they create.
    initializePagingTable();
    initializeFilterBar();
    initializeComboBox();

    m_top_layout = new QHBoxLayout();
    m_top_layout->addWidget(m_sync_task_select, 1);
    m_top_layout->addStretch();
    m_top_layout->addWidget(m_filter_bar, 2);

    auto* paging_frame = new QFrame(this);
    // The style sheet selects by this name, so the borders stay on the frame and don't spread to
    // the widgets inside it. Both spellings must match.
    paging_frame->setObjectName("SYNCLOGPAGINGBAR");
    paging_frame->setStyleSheet(style::ScaledSheet(QString(
        "QWidget#SYNCLOGPAGINGBAR { border-top: 1px solid #D7E1EB; border-bottom: 1px solid #D7E1EB; }")));
    paging_frame->setFixedHeight(style::Scaled(29));
    auto* paging_layout = new QHBoxLayout(paging_frame);
    paging_layout->setContentsMargins(0, 0, 0, style::Scaled(1));
    paging_layout->addWidget(m_paging_bar);

    m_whole_layout = new QVBoxLayout(this);
    m_whole_layout->setSpacing(0);
    m_whole_layout->setContentsMargins(style::Scaled(16), style::Scaled(8), style::Scaled(12), 0);
    m_whole_layout->setAlignment(Qt::AlignTop);
    m_whole_layout->addLayout(m_top_layout);
    m_whole_layout->addSpacing(style::Scaled(8));
    m_whole_layout->addWidget(m_table_header);
    m_whole_layout->addWidget(m_table);
    m_whole_layout->addWidget(paging_frame);
}

void SyncLog::initializePagingTable()
{
    m_table = new QTableWidget(0, 4, this);
    m_paging_model = new QuilPagingModel(LT_ROW_LIMIT, this);
    m_paging_bar = new QuilPagingBar(m_paging_model, this);
    m_table_header = new QHeaderView(Qt::Horizontal, this);
    // This separate header shares the table's model, so the labels set on the table below also
    // appear in it.
    m_table_header->setModel(m_table->model());

    const int headers[] = {StrTable::history_file_name, StrTable::history_action, StrTable::history_file_type,
                           StrTable::history_time};
    QStringList labels;
    for (const int id : headers)
        labels << StrTable::LoadStr(id);
    m_table->setHorizontalHeaderLabels(labels);
    for (int column = 0; column < 4; ++column)
        m_table->horizontalHeaderItem(column)->setTextAlignment(Qt::AlignCenter);
    // The visible header draws the captions while the table's own hidden one sets the real column
    // widths. Both get the same fixed sizes, or captions and cells would drift apart.
    for (QHeaderView* header : {m_table_header, m_table->horizontalHeader()}) {
        header->setSectionResizeMode(QHeaderView::Fixed);
        for (int column = 0; column < 4; ++column)
            header->resizeSection(column, style::Scaled(kColumnWidths[column]));
    }

    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->hide();
    m_table->verticalHeader()->hide();
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setShowGrid(false);
    m_table->setFixedHeight(style::Scaled(390));
    // The table is made the delegate's parent because setItemDelegate doesn't take ownership.
    m_table->setItemDelegate(new CustomDelegate(m_table));

    m_table_header->setFixedHeight(style::Scaled(30));
    m_table_header->setStyleSheet(style::ScaledSheet(DPIinfo::TABLE_HEADER));
    m_table->setStyleSheet(style::ScaledSheet(DPIinfo::TABLE, DPIinfo::SCROLLBAR) + style::TableTextSheet());
    // Elided texts are measured with the sheet's font.
    m_table->ensurePolished();

    connect(m_paging_bar, SIGNAL(sigPageChanged_StartToSyncLog()), this,
            SLOT(slotReload_StartFromPagingBar()));
}

void SyncLog::initializeFilterBar()
{
    m_filter_bar = new HistoryFilterBar(this);
    // Has no parent widget, so the unique_ptr is its sole owner; the bar gets a plain pointer.
    m_filter_menu = std::make_unique<HistoryFilterMenu>(nullptr);
    m_filter_bar->setMenu(m_filter_menu.get());
    connect(m_filter_menu.get(), SIGNAL(sigFilterChange_StartToSyncLog()), this,
            SLOT(slotReload_StartFromFilter()));
}

void SyncLog::initializeComboBox()
{
    m_sync_task_select = new QuilComboBox(this);
    m_sync_task_select->setFont(QFont("Arial"));
    m_sync_task_select->setFixedSize(style::Scaled(215), style::Scaled(32));
    connect(m_sync_task_select, SIGNAL(currentIndexChanged(int)), this,
            SLOT(slotReload_StartFromTaskCombo()));
}

void SyncLog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The order matters: resetting the page leads to a query that reads the task combo and the
    // filter, so both must be in their new state first.
    loadComboBoxData();
    clearFilter();
    resetPage();
}

void SyncLog::slotReload_StartFromFilter()
{
    // The paging is reset rather than the same page reloaded, because an offset into the old
    // result means nothing in the new one.
    resetPage();
}

void SyncLog::slotReload_StartFromTaskCombo()
{
    resetPage();
}

void SyncLog::slotReload_StartFromPagingBar()
{
    loadTableData();
}

void SyncLog::resetPage()
{
    m_paging_bar->reset();
}

void SyncLog::clearFilter()
{
    m_filter_menu->clearStatus();
    // QLineEdit::clear doesn't emit returnPressed and clearStatus sends no signal, so clearing
    // causes no reload of its own.
    m_filter_bar->clear();
}

void SyncLog::loadComboBoxData()
{
    {
        // Clearing and refilling the combo would emit currentIndexChanged and start reloads on a
        // half-filled list. Signals come back at the end of this scope, and showEvent then resets
        // the page once.
        const QSignalBlocker quiet(m_sync_task_select);
        m_sync_task_select->clear();
        // Id 0 stands for all tasks: buildFilter sets no session condition for it.
        m_sync_task_select->addItem(StrTable::LoadStr(StrTable::history_all_event),
                                    QVariant::fromValue<quint64>(0));
        std::list<SessionInfo> sessions;
        // A failed read is only logged; the combo then offers just the entry for all tasks.
        if (SystemDB::getUsedSession(sessions) < 0) {
            LOG_ERROR(kComp, "systemDB::getUsedSession failed on initializing history page.");
        } else {
            for (const SessionInfo& session : sessions) {
                const QString folder = FromUtf8(session.sync_folder);
                // The last part of the path is the label, so /data/Docs shows as Docs. A path
                // ending in a slash, such as the root, has no last part and is shown whole.
                const QString name = QFileInfo(folder).fileName();
                m_sync_task_select->addItem(name.isEmpty() ? folder : name,
                                            QVariant::fromValue<quint64>(session.session_id));
            }
        }
        m_sync_task_select->setCurrentIndex(0);
    }
}

HistoryDB::Filter SyncLog::buildFilter() const
{
    HistoryDB::Filter filter;
    const quint64 session = m_sync_task_select->currentData().value<quint64>();
    if (session != 0)
        filter.setSession(session);
    // The offset of the current page's first row; together with the limit it makes the query
    // return one page at most.
    filter.start = static_cast<uint32_t>(m_paging_model->startItem());
    filter.limit = LT_ROW_LIMIT;
    filter.is_distinct = false;
    const QDate begin = m_filter_menu->getBeginDate();
    if (begin.isValid())
        filter.setBeginDate(static_cast<time_t>(begin.startOfDay().toSecsSinceEpoch()));
    const QDate end = m_filter_menu->getEndDate();
    // The end day is meant to be included, so the bound is the start of the next day: for the 10th
    // it is 00:00 on the 11th, local time. Adding a calendar day instead of 86400 seconds stays
    // right when the clocks change.
    if (end.isValid())
        filter.setEndDate(static_cast<time_t>(end.addDays(1).startOfDay().toSecsSinceEpoch()));
    const DriftvaleClient::FileAction action = ToClientAction(m_filter_menu->getFilterAction());
    if (action != DriftvaleClient::FA_NONE)
        filter.setAction(action);
    const QString keyword = m_filter_menu->getKeyWord();
    if (!keyword.isEmpty())
        filter.key_word = keyword.toUtf8().toStdString();
    return filter;
}

void SyncLog::loadTableData()
{
    const HistoryDB::Filter filter = buildFilter();
    // Shows the keyword in force, so text typed without Enter is replaced. setText doesn't emit
    // returnPressed, hence no second reload.
    m_filter_bar->setText(m_filter_menu->getKeyWord());

    HistoryDB& history = HistoryDB::getInstance();
    // Set before the rows are read and from the same filter, so the bar's count is updated even if
    // the read below fails.
    m_paging_bar->setItemCount(history.entryCount(filter));
    std::list<HistoryDB::Entry> entries;
    if (history.dumpEntries(filter, entries) < 0) {
        LOG_ERROR(kComp, "HistoryDB::dump failed.");
        return;
    }
    // Old rows are dropped only after a successful read; on failure the previous page stays on
    // screen. Removing the rows also deletes their label widgets.
    m_table->setRowCount(0);
    for (const HistoryDB::Entry& entry : entries)
        appendRow(entry);
}

void SyncLog::appendRow(const HistoryDB::Entry& entry)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    // A rename takes its path from opt, the other actions from path. This path feeds the tooltip,
    // the existence test and the menu actions.
    const QString full_path =
        FromUtf8(DriftvaleClient::isRenameAction(entry.action) ? entry.opt : entry.path);
    const QString name = FromUtf8(entry.name);
    auto* name_item = new QTableWidgetItem();
    // The cell shows a label; the bus still reads the row by its name.
    name_item->setData(Qt::AccessibleTextRole, name);
    m_table->setItem(row, 0, name_item);
    // The table takes ownership of the label and deletes it with the row.
    m_table->setCellWidget(row, 0, createCellWidget(full_path, name, entry));
    m_table->setItem(row, 1, CentredItem(getFileActionString(entry.action)));
    m_table->setItem(
        row, 2,
        CentredItem(StrTable::LoadStr(entry.is_dir ? StrTable::history_folder : StrTable::history_file)));
    m_table->setItem(
        row, 3,
        CentredItem(QDateTime::fromSecsSinceEpoch(entry.update_time).toString("yyyy-MM-dd hh:mm:ss")));
}

QLabel* SyncLog::createCellWidget(const QString& full_path, const QString& name,
                                  const HistoryDB::Entry& entry)
{
    auto* label = new QLabel(m_table);
    // Plain text keeps a name that looks like markup, such as <b>x</b>, from being rendered as
    // such.
    label->setTextFormat(Qt::PlainText);
    // Cutting in the middle keeps the start of the name and its extension readable; the full name
    // stays in the accessible name.
    label->setText(m_table->fontMetrics().elidedText(name, Qt::ElideMiddle, style::Scaled(210)));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Tooltips detect rich text on their own, so the path is escaped first; the no-wrap mode keeps
    // it on one line.
    label->setToolTip(Qt::convertFromPlainText(full_path, Qt::WhiteSpaceNoWrap));
    label->setAccessibleName(name);

    // A removal entry gets no menu even if something exists at that path again. Existence is
    // tested while the page loads, so a file deleted later keeps its actions until the next load.
    if (DriftvaleClient::isRemoveAction(entry.action) || !QFileInfo::exists(full_path))
        return label;
    if (entry.is_dir) {
        auto* open = new QuilFileAction(full_path, QuilFileAction::FO_OPEN_FILE, label);
        // A folder is opened with the same operation as a file, so the action's text is replaced
        // to say what it does here.
        open->setText(StrTable::LoadStr(StrTable::open_folder));
        label->addAction(open);
    } else {
        for (const QuilFileAction::FileOperation op :
             {QuilFileAction::FO_OPEN_FILE, QuilFileAction::FO_OPEN_FOLDER,
              QuilFileAction::FO_BROWSE_VERSION})
            label->addAction(new QuilFileAction(full_path, op, label));
    }
    // With this policy Qt builds the context menu from the label's own actions, so no menu handler
    // is needed.
    label->setContextMenuPolicy(Qt::ActionsContextMenu);
    return label;
}
