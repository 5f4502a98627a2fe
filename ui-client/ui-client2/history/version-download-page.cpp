/*
 * Shows version downloads in a table of five columns, under a separate header widget that is fed
 * by the table's own model. slotRefreshTable takes a whole list, draws one row per entry through
 * showState and showButton, drops surplus rows and keeps the list in m_show_list. Button clicks
 * come back by task id through the signal mapper and double clicks by row number. Both are looked
 * up in that kept list, so the rows and m_show_list have to change together. The page alters no
 * download itself; it emits signals that ask for it.
 */
#include "ui-client/ui-client2/history/version-download-page.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalMapper>
#include <QTableWidget>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include "ui-client/ui-client2/component/custom-delegate.h"
#include "ui-client/ui-client2/component/quil-file-action.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/versions/table-rows.h"

namespace {

const int kColumns = 5;
// One width per column, in the order the cell writes below use: 0 state, 1 name, 2 folder, 3 size,
// 4 button. They add up to 631, one less than the table's 632, both before scaling.
const int kWidths[kColumns] = {VersionDownloadPage::LENGTH_COL_STATUS,
                               VersionDownloadPage::LENGTH_COL_FILENAME,
                               VersionDownloadPage::LENGTH_COL_DESTINATION,
                               VersionDownloadPage::LENGTH_COL_SIZE, VersionDownloadPage::LENGTH_COL_ACTION};

struct StateLook {
    QString text;
    const char* colour;
    int image;
};

// A running download is told by its status alone. Otherwise the error decides, and a value other
// than aborted or failed reads as done.
StateLook LookOf(const DownloadTaskData& entry)
{
    if (entry.status == DownloadTaskData::DTD_DOING) {
        QString text = StrTable::LoadStr(StrTable::msg_download_downloading);
        // A zero total would divide by zero, and at zero progress no percentage is shown. 50 of
        // 200 gives (25%).
        if (entry.progess != 0 && entry.total != 0)
            text += QString("(%1%)").arg(entry.progess * 100 / entry.total);
        return {text, "#0086E5", DPIinfo::STATUS_S_DOWNLOAD};
    }
    switch (entry.error) {
    case DownloadTaskData::DTD_ABORTED:
        return {StrTable::LoadStr(StrTable::msg_download_aborted), "#FA4B4B", DPIinfo::STATUS_S_ERROR};
    case DownloadTaskData::DTD_FAILED:
        return {StrTable::LoadStr(StrTable::msg_download_fail), "#FA4B4B", DPIinfo::STATUS_S_ERROR};
    default:
        return {StrTable::LoadStr(StrTable::msg_download_done), "#1CA600", DPIinfo::STATUS_S_DONE};
    }
}

// The folder part of the target path: /home/u/a.zip gives /home/u.
QString DestinationFolder(const DownloadTaskData& entry)
{
    return QDir::toNativeSeparators(QFileInfo(entry.location).path());
}

} // namespace

VersionDownloadPage::VersionDownloadPage()
    : m_table_header(new QHeaderView(Qt::Horizontal, this)), m_table(new QTableWidget(0, kColumns, this)),
      m_download_mapper(std::make_unique<QSignalMapper>())
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table_header);
    layout->addWidget(m_table);
    // The header shows the labels that initializeTable puts into the table's model. It needs that
    // model first, because resizeSection works on sections that exist only once the model has
    // supplied the columns.
    m_table_header->setModel(m_table->model());
    connect(m_download_mapper.get(), SIGNAL(mapped(int)), this, SLOT(slotHandleButtonPush(int)));
    initializeTable();
    layout->setContentsMargins(style::Scaled(16), style::Scaled(8), style::Scaled(16), style::Scaled(8));
    layout->setSpacing(0);
    setStyleSheet(style::ScaledSheet(QString("QWidget { border: none; }")));
}

// The rows go while m_table still exists; Qt deletes the child widgets later, in the base class
// destructor.
VersionDownloadPage::~VersionDownloadPage()
{
    deinitializeTable();
}

void VersionDownloadPage::initializeTable()
{
    const int headers[kColumns] = {StrTable::col_file_status, StrTable::col_file_name,
                                   StrTable::col_file_destination, StrTable::col_file_size,
                                   StrTable::col_file_action};
    QStringList labels;
    for (const int id : headers)
        labels << StrTable::LoadStr(id);
    // This also creates the header items aligned further down; without it horizontalHeaderItem
    // would return null.
    m_table->setHorizontalHeaderLabels(labels);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_table_header->setFixedHeight(style::Scaled(30));
    m_table_header->setStyleSheet(style::ScaledSheet(DPIinfo::TABLE_HEADER));
    m_table->setStyleSheet(style::ScaledSheet(DPIinfo::TABLE, DPIinfo::SCROLLBAR) + style::TableTextSheet());
    // Elided texts are measured with the sheet's font.
    m_table->ensurePolished();

    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->horizontalHeader()->setFocusPolicy(Qt::NoFocus);
    m_table->horizontalHeader()->setHighlightSections(false);
    for (int column = 0; column < kColumns; ++column)
        m_table->horizontalHeaderItem(column)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_table->verticalHeader()->setDefaultSectionSize(style::Scaled(30));
    // Both headers get the same fixed widths: the visible one for the labels, the hidden one
    // because it sets the width of the cells.
    for (QHeaderView* header : {m_table_header, m_table->horizontalHeader()}) {
        header->setSectionResizeMode(QHeaderView::Fixed);
        for (int column = 0; column < kColumns; ++column)
            header->resizeSection(column, style::Scaled(kWidths[column]));
        header->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

    m_table->setFixedSize(style::Scaled(632), style::Scaled(464));
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    // A view does not own its delegate, so the page is made its parent.
    m_table->setItemDelegate(new CustomDelegate(this));
    connect(m_table, SIGNAL(cellDoubleClicked(int, int)), this, SLOT(slotRowDoubleClicked(int, int)));
}

// Comes right after insertRow: a fresh row has no items, and showState and slotRefreshTable write
// straight into them.
void VersionDownloadPage::initializeRow(int row)
{
    table_rows::Fill(m_table, row, kColumns);
}

int VersionDownloadPage::rowCount() const
{
    return m_table->rowCount();
}

void VersionDownloadPage::insertRow(int row)
{
    m_table->insertRow(row);
}

void VersionDownloadPage::clearRow(int row)
{
    table_rows::Clear(m_table, row);
}

void VersionDownloadPage::deinitializeTable()
{
    table_rows::RemoveAll(m_table);
}

void VersionDownloadPage::refreshTable()
{
    emit sigUpdateProgress();
}

void VersionDownloadPage::showState(int row, const DownloadTaskData& entry)
{
    const StateLook look = LookOf(entry);
    QTableWidgetItem* state = m_table->item(row, 0);
    state->setText(look.text);
    // The column is narrower than the longest state with its percentage.
    state->setToolTip(look.text);
    state->setForeground(QColor(look.colour));
    state->setIcon(QIcon(DPIinfo::getInstance().getScaledPixmap(look.image)));
}

void VersionDownloadPage::showButton(int row, const DownloadTaskData& entry)
{
    // takeItem hands the item over, so it is deleted here. Once a row has its button there is no
    // item left, and deleting null does nothing.
    delete m_table->takeItem(row, 4);
    auto* button = new QPushButton(this);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFlat(true);
    DPIinfo& dpi = DPIinfo::getInstance();
    const bool running = entry.status == DownloadTaskData::DTD_DOING;
    const QPixmap pixmap = dpi.getScaledPixmap(running ? DPIinfo::BT_PAUSE : DPIinfo::BT_DEL);
    button->setIcon(QIcon(pixmap));
    // The pixmap is measured in device pixels, the icon in logical ones: 48 pixels at a ratio of 2
    // give 24.
    button->setIconSize(QSize(qRound(pixmap.width() / dpi.getDPR()), qRound(pixmap.height() / dpi.getDPR())));
    button->setStyleSheet(style::ScaledSheet(DPIinfo::TABLE_BUTTON));
    // The image is all it shows: the tooltip, and the name a screen reader
    // reads, say what a click does.
    const QString does = StrTable::LoadStr(running ? StrTable::btn_cancel : StrTable::history_delete);
    button->setToolTip(does);
    button->setAccessibleName(does);
    m_download_mapper->setMapping(button, static_cast<int>(entry.task_id));
    connect(button, SIGNAL(clicked()), m_download_mapper.get(), SLOT(map()));
    // The table takes over the new button and deletes the one the cell held before.
    m_table->setCellWidget(row, 4, button);
}

void VersionDownloadPage::slotRefreshTable(QList<DownloadTaskData> list)
{
    const QFontMetrics metrics = m_table->fontMetrics();
    for (int i = 0; i < list.size(); ++i) {
        const DownloadTaskData& entry = list.at(i);
        // The rows before i exist by now, so the count is either past i or exactly i. A third
        // entry with two rows shown adds row 2.
        if (rowCount() == i) {
            insertRow(i);
            initializeRow(i);
        }
        showState(i, entry);

        const QString name = QFileInfo(entry.location).fileName();
        QTableWidgetItem* name_item = m_table->item(i, 1);
        name_item->setText(metrics.elidedText(name, Qt::ElideRight, style::Scaled(LENGTH_COL_FILENAME)));
        // Converted to rich text with markup characters escaped, so the full name shows as written
        // and on one line.
        name_item->setToolTip(Qt::convertFromPlainText(name, Qt::WhiteSpaceNoWrap));

        // 1048576 is 1024 times 1024, so a size of 1572864 shows as 1.50MB.
        m_table->item(i, 3)->setText(
            QString::number(static_cast<double>(entry.version_data.size) / 1048576.0, 'f', 2) + "MB");

        const QString folder = DestinationFolder(entry);
        QTableWidgetItem* folder_item = m_table->item(i, 2);
        folder_item->setText(metrics.elidedText(folder, Qt::ElideRight, style::Scaled(LENGTH_COL_DESTINATION),
                                                Qt::TextSingleLine));
        folder_item->setToolTip(Qt::convertFromPlainText(folder, Qt::WhiteSpaceNoWrap));

        showButton(i, entry);
    }
    // With five rows and a list of three, rows 3 and 4 are cleared and then cut off. An empty list
    // leaves no rows.
    for (int row = list.size(); row < rowCount(); ++row)
        clearRow(row);
    m_table->setRowCount(list.size());
    // Moved last, as the steps above still read the list.
    m_show_list = std::move(list);
}

void VersionDownloadPage::slotHandleButtonPush(int task_id)
{
    // Undoes the narrowing to int in showButton. The sign is extended, so -1 becomes the largest
    // 64-bit value again.
    const uint64_t id = static_cast<uint64_t>(static_cast<int64_t>(task_id));
    for (const DownloadTaskData& entry : m_show_list) {
        if (entry.task_id != id)
            continue;
        if (entry.status == DownloadTaskData::DTD_IDLE)
            emit sigDeleteDownloadHistory(task_id);
        else
            emit sigAbortDownload(task_id);
        // Leaving at once matters: a receiver called directly may end in slotRefreshTable, which
        // replaces the list this loop walks.
        return;
    }
}

void VersionDownloadPage::slotRowDoubleClicked(int row, int /*column*/)
{
    if (row < 0 || row >= m_show_list.size())
        return;
    const QString path = DestinationFolder(m_show_list.at(row));
    const QFileInfo info(path);
    // If a plain file now stands at the folder's path, the folder around it opens instead: a file
    // at /home/u/down opens /home/u/.
    if (info.isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path + "/"));
    else if (info.isFile())
        QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath() + "/"));

    RaiseFileManager(info.isFile() ? info.absolutePath() : path);
}
