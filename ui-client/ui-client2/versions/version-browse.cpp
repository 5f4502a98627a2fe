/*
 * Shows the versions of one file in a table and turns a click on a row's button into a download
 * request. slotShowVersion empties the table, lists on a worker thread behind a waiting sheet,
 * then fills the rows from m_version_list. Each button is mapped to its row, which is also the
 * index into that list, so list and rows must change together. slotDownloadVersion asks for a
 * destination, checks it and emits the request; the transfer is left to the signal's receiver.
 */
#include "ui-client/ui-client2/versions/version-browse.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QSignalMapper>
#include <QTableWidget>
#include <QtConcurrent>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/component/custom-delegate.h"
#include "ui-client/ui-client2/component/quil-mask.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/component/quil-msg-box.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/versions/download-destination.h"
#include "ui-client/ui-client2/versions/table-rows.h"
#include "ui-client/ui-client2/versions/versions-internal.h"

namespace {

const int kColumns = 5;
// The columns before it hold text items; this one holds a button as a cell widget and gets no
// item.
const int kButtonColumn = 4;

// Takes seconds since the epoch and shows them in the local time zone.
QString timeToQString(unsigned int seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).toString("yyyy-MM-dd hh:mm:ss");
}

int ListFromServer(QList<VersionData>* list, const PathInfo& info)
{
    return ProBHGetListVersionBySession(list, info.connection_entry, info.relative_path, info.view_id);
}

QString AskForFile(const QString& proposed)
{
    return QFileDialog::getSaveFileName(nullptr, StrTable::LoadStr(StrTable::title_folderpath), proposed,
                                        "All Files (*)");
}

} // namespace

VersionBrowse::VersionBrowse(QWidget* parent)
    : QDialog(parent), m_table(new QTableWidget(0, kColumns, this)),
      m_download_mapper(std::make_unique<QSignalMapper>()), m_lister(&ListFromServer),
      m_ask_destination(&AskForFile)
{
    setWindowTitle(StrTable::LoadStr(StrTable::app_name));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(style::Scaled(600), style::Scaled(400));
    connect(m_download_mapper.get(), SIGNAL(mapped(int)), this, SLOT(slotDownloadVersion(int)));
    initializeTable();
}

VersionBrowse::~VersionBrowse()
{
    deinitializeTable();
}

void VersionBrowse::initializeTable()
{
    // Creates the header items; without them horizontalHeaderItem below would return null.
    m_table->setHorizontalHeaderLabels({"#", StrTable::LoadStr(StrTable::col_create_time),
                                        StrTable::LoadStr(StrTable::col_time),
                                        StrTable::LoadStr(StrTable::col_computer_name), QString()});
    m_table->verticalHeader()->hide();
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);

    QHeaderView* header = m_table->horizontalHeader();
    header->setStyleSheet(style::ScaledSheet(DPIinfo::TABLE_HEADER));
    header->setFixedHeight(style::Scaled(30));
    for (int column = 0; column < kColumns; ++column)
        m_table->horizontalHeaderItem(column)->setTextAlignment(Qt::AlignCenter);
    m_table->verticalHeader()->setDefaultSectionSize(style::Scaled(30));
    // The 0 is a placeholder for column 3, which is stretched over what the others leave: at most
    // 600 - 50 - 150 - 150 - 70 = 180 unscaled pixels.
    const int widths[kColumns] = {50, 150, 150, 0, 70};
    for (int column = 0; column < kColumns; ++column) {
        if (column == 3) {
            header->setSectionResizeMode(column, QHeaderView::Stretch);
            continue;
        }
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, style::Scaled(widths[column]));
    }
    m_table->setFixedSize(style::Scaled(600), style::Scaled(400));
    m_table->move(0, 0);
    m_table->setStyleSheet(style::ScaledSheet(DPIinfo::TABLE) + style::TableTextSheet());
    // Elided texts are measured with the sheet's font.
    m_table->ensurePolished();
    m_table->setShowGrid(false);
    // The table does not take ownership of a delegate; the dialog, as its parent, deletes it.
    m_table->setItemDelegate(new CustomDelegate(this));
}

void VersionBrowse::initializeRow(int row)
{
    table_rows::Fill(m_table, row, kButtonColumn);
}

int VersionBrowse::rowCount() const
{
    return m_table->rowCount();
}

void VersionBrowse::insertRow(int row)
{
    m_table->insertRow(row);
}

void VersionBrowse::clearRow(int row)
{
    table_rows::Clear(m_table, row);
}

void VersionBrowse::deinitializeTable()
{
    table_rows::RemoveAll(m_table);
}

void VersionBrowse::warn(const QString& text)
{
    showWarningMsg(StrTable::LoadStr(StrTable::app_name), text, this);
}

// Holds up its caller but not the user interface: the job runs on the thread pool while the
// sheet's own event loop goes on handling events. Returns the lister's code, 0 on success.
int VersionBrowse::listVersions(const PathInfo& info, QList<VersionData>& list)
{
    // The window may go while the sheet's loop runs, and the sheet with it.
    QPointer<QuilMessageSheet> sheet = new QuilMessageSheet(
        QuilMessageSheet::Processing, StrTable::LoadStr(StrTable::loading) + ".....", this);
    QuilMask::createMask(sheet, nullptr);
    QFutureWatcher<int> watcher;
    // Connected before setFuture, or the end of a quick job could be missed.
    connect(&watcher, SIGNAL(finished()), sheet, SLOT(quit()));
    const Lister lister = m_lister;
    // The worker gets copies of the lister and the path. Only the list is shared, by reference, so
    // it must outlive the job.
    watcher.setFuture(QtConcurrent::run([lister, info, &list] { return lister(&list, info); }));
    if (!watcher.isFinished())
        sheet->exec();
    // The job writes the list: it must be over before the list is read.
    watcher.waitForFinished();
    delete sheet.data();
    return watcher.result();
}

void VersionBrowse::slotShowVersion(PathInfo info)
{
    LOG_DEBUG(kComp, "slot show version.");
    if (m_listing) {
        LOG_INFO(kComp, "a version listing is running; this request is refused.");
        return;
    }
    m_listing = true;
    m_path_info = info;
    setWindowTitle(QFileInfo(QString::fromUtf8(info.relative_path.c_str())).fileName());
    // Takes the old rows and buttons away first, so that none of the former file's can be clicked
    // while the new listing runs.
    deinitializeTable();
    raise();
    show();
    activateWindow();

    // The worker fills this local list; m_version_list is replaced only once the job is over.
    QList<VersionData> list;
    const int result = listVersions(info, list);
    m_version_list = list;
    // Cleared ahead of the returns below, so that a failed or empty listing does not block the
    // next one.
    m_listing = false;
    if (result != 0) {
        warn(StrTable::LoadStr(StrTable::desc_cannot_list_version));
        close();
        return;
    }
    if (list.isEmpty()) {
        warn(StrTable::LoadStr(StrTable::error_zero_version));
        close();
        return;
    }
    showRows();
}

// Writes the list into the table from row 0, adding a row where one is lacking and dropping the
// surplus: with three versions and five rows, rows 3 and 4 go.
void VersionBrowse::showRows()
{
    DPIinfo& dpi = DPIinfo::getInstance();
    for (int i = 0; i < m_version_list.size(); ++i) {
        const VersionData& version = m_version_list.at(i);
        auto* button = new QPushButton(this);
        if (rowCount() == i) {
            insertRow(i);
            initializeRow(i);
        }
        m_table->item(i, 3)->setText(version.computer_name);
        m_table->item(i, 1)->setText(timeToQString(version.ctime));
        m_table->item(i, 2)->setText(timeToQString(version.mtime));
        m_table->item(i, 0)->setText(QString("%1").arg(version.version_idx, 0, 10));
        for (int column = 0; column < kButtonColumn; ++column)
            m_table->item(i, column)->setTextAlignment(Qt::AlignCenter);
        button->setFocusPolicy(Qt::NoFocus);
        button->setFlat(true);
        button->setIcon(QIcon(dpi.getScaledPixmap(DPIinfo::BT_DOWNLOAD)));
        button->setStyleSheet(style::ScaledSheet(DPIinfo::TABLE_BUTTON));
        button->setAccessibleName(StrTable::LoadStr(StrTable::history_download));
        // The row index, not version_idx, is what slotDownloadVersion receives: a version numbered
        // 7 in the first row maps to 0.
        m_download_mapper->setMapping(button, i);
        connect(button, SIGNAL(clicked()), m_download_mapper.get(), SLOT(map()));
        m_table->setCellWidget(i, kButtonColumn, button);
    }
    for (int row = m_version_list.size(); row < rowCount(); ++row)
        clearRow(row);
    m_table->setRowCount(m_version_list.size());
}

void VersionBrowse::slotDownloadVersion(int row_id)
{
    // The slot is public, so an index can also come from elsewhere than the mapper.
    if (row_id < 0 || row_id >= m_version_list.size())
        return;
    // A copy, which stays the chosen version even if m_version_list changes while the file dialog
    // is open.
    const VersionData version = m_version_list.at(row_id);
    // Only the file name is kept from the version's path: docs/plan.txt is proposed as plan.txt in
    // the home folder.
    const QString proposed = QDir::homePath() + QDir::separator() + QFileInfo(version.path).fileName();
    const QString location = m_ask_destination(proposed);
    if (location.isEmpty())
        return;
    // Nothing is made at the chosen name before the version's bytes are
    // there: an empty file left by a failed download would read as the
    // version itself.
    const QString problem = DownloadDestinationProblem(location, version.size);
    if (!problem.isEmpty()) {
        warn(problem);
        return;
    }
    emit sigDownloadVersion(version, m_path_info, location);
}

// Only tells the user; the rows stay, so the same button can be tried again.
void VersionBrowse::slotHandleAllDownloadTaskBusy()
{
    warn(StrTable::LoadStr(StrTable::desc_cannot_download));
}
