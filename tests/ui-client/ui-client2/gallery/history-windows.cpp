/*
 * Builds the gallery's history pieces from invented data: the sync log, its filter menu, the
 * download list and the version browser. The log depends on the shared history database, which
 * OpenHistory fills the first time the log is made. The others are handed their data directly, as
 * a fixed date, a list of tasks or a function that lists versions. Dates and times are constants,
 * so the pictures don't change from day to day.
 */
#include "tests/ui-client/ui-client2/gallery/history-windows.h"

#include <QDir>
#include <QTemporaryDir>

#include "lib/history-db/history-db.h"
#include "tests/support/download-task.h"
#include "ui-client/ui-client2/component/quil-mask.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/history/history-filter-menu.h"
#include "ui-client/ui-client2/history/sync-log.h"
#include "ui-client/ui-client2/history/version-download-page.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/versions/version-browse.h"

namespace {

// A history of every kind of entry, in a folder of the gallery's run.
void OpenHistory()
{
    static const QTemporaryDir dir;
    static bool seeded = false;
    // The database is a shared object, so a second call must not open it again or add the entries
    // twice.
    if (seeded)
        return;
    seeded = true;
    HistoryDB& history = HistoryDB::getInstance();
    history.initialize((dir.path() + "/history.sqlite").toStdString());
    const DriftvaleClient::FileAction kinds[] = {DriftvaleClient::FA_DOWNLOAD, DriftvaleClient::FA_UPLOAD,
                                                 DriftvaleClient::FA_REMOVE_LOCAL,
                                                 DriftvaleClient::FA_RENAME_REMOTE};
    // The remainders mix the features independently. Entry 35 has the long name, is a folder and
    // is a FA_RENAME_REMOTE; entry 1 is "photo 1.jpg", a plain upload. Each update time is 600
    // above the one before, so the last entry is the newest, 449 * 600 = 269400 after the first.
    for (int i = 0; i < 450; ++i) {
        HistoryDB::Entry entry;
        entry.name = i % 7 == 0 ? "a rather long name of a quarterly report, second draft " +
                                      std::to_string(i) + ".odt"
                                : "photo " + std::to_string(i) + ".jpg";
        entry.path = "/home/user/Driftvale/" + entry.name;
        entry.action = kinds[i % 4];
        entry.is_dir = i % 5 == 0;
        entry.update_time = 1766232000u + 600u * i;
        history.updateEntry(entry);
    }
}

std::unique_ptr<QWidget> Log()
{
    OpenHistory();
    auto log = std::make_unique<SyncLog>(nullptr);
    // Widens the log to at least 660 pixels at 96 DPI, which is 825 at 120. The 0 leaves the
    // height to the size hint.
    log->resize(log->sizeHint().expandedTo(QSize(660 * log->logicalDpiX() / 96, 0)));
    return log;
}

std::unique_ptr<QWidget> FilterMenu()
{
    auto menu = std::make_unique<HistoryFilterMenu>(nullptr);
    menu->setToday([] { return QDate(2025, 12, 28); });
    return menu;
}

std::unique_ptr<QWidget> Downloads()
{
    auto page = std::make_unique<VersionDownloadPage>();
    const QString home = QDir::homePath();
    // Four states in one table: a task halfway, 786432 of 1572864, one that is complete, one
    // aborted and one failed without any sizes. The second and third have long paths to try the
    // columns.
    page->slotRefreshTable(
        {dvtest::DownloadTask(1, DownloadTaskData::DTD_DOING, DownloadTaskData::DTD_NO_ERROR, 786432, 1572864,
                              1572864, home + "/Documents/report.txt"),
         dvtest::DownloadTask(
             2, DownloadTaskData::DTD_IDLE, DownloadTaskData::DTD_NO_ERROR, 1572864, 1572864, 1572864,
             home + "/Documents/plans/a very long folder name for the copies of the plans/plan.odt"),
         dvtest::DownloadTask(3, DownloadTaskData::DTD_IDLE, DownloadTaskData::DTD_ABORTED, 0, 20971520,
                              20971520, home + "/holiday photographs of the whole summer.jpg"),
         dvtest::DownloadTask(4, DownloadTaskData::DTD_IDLE, DownloadTaskData::DTD_FAILED, 0, 0, 0,
                              "/tmp/notes.md")});
    return page;
}

std::unique_ptr<QWidget> Browser()
{
    auto browser = std::make_unique<VersionBrowse>(nullptr);
    // Stands in for the server and must be set before slotShowVersion asks for the versions. It
    // returns 0 for success. The second version's computer name holds tags, to show whether the
    // browser displays them as text.
    browser->setLister([](QList<VersionData>* list, const PathInfo&) {
        for (int i = 1; i <= 3; ++i) {
            VersionData version;
            version.version_idx = i;
            version.ctime = 1766232000u - 86400u * i;
            version.mtime = 1766232000u - 90000u * i;
            version.computer_name = i == 2 ? "<b>laptop</b>" : "office-desktop";
            list->append(version);
        }
        return 0;
    });
    PathInfo info;
    info.relative_path = "docs/plans/report.txt";
    browser->slotShowVersion(info);
    return browser;
}

// The browser telling of a chosen folder it cannot write into, one with a
// long path, under its mask.
std::unique_ptr<QWidget> BrowserWithAReadOnlyFolder()
{
    // The sheet is a child of the browser and goes with it. As in the control centre, the mask is
    // made before the sheet is shown.
    std::unique_ptr<QWidget> browser = Browser();
    const QString folder = "/media/backup-disk/Projects/quarterly-reports/2025/fourth-quarter/drafts";
    auto* sheet =
        new QuilMessageSheet(QuilMessageSheet::Warning,
                             StrTable::LoadStr(StrTable::msg_folder_readonly).arg(folder), browser.get());
    QuilMask::createMask(sheet, browser.get());
    sheet->show();
    return browser;
}

} // namespace

// emplace leaves an entry of the same name untouched, so a clash would lose the piece added here.
void AddHistoryWindows(GalleryPieces& pieces)
{
    pieces.emplace("sync-log", Log);
    pieces.emplace("filter-menu", FilterMenu);
    pieces.emplace("download-history", Downloads);
    pieces.emplace("version-browser", Browser);
    pieces.emplace("version-browser-read-only", BrowserWithAReadOnlyFolder);
}
