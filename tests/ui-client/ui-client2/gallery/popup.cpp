/*
 * Registers the tray popup's gallery entries, whose names start with "popup-". AddPopup stores
 * functions rather than widgets, so a widget is built only when its entry is called, and each call
 * builds a fresh one. All entries but the status blocks and the hovered rows go through Popup,
 * which takes a state function, optionally fills the recent files, applies the state and shows the
 * menu in its frame. The recent files and the hovered rows share the temporary folder from
 * RecentFolder, which is filled on first use.
 */
#include "tests/ui-client/ui-client2/gallery/popup.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "tests/support/settled-widget.h"
#include "ui-client/ui-client2/popup/main-status-widget.h"
#include "ui-client/ui-client2/popup/recently-file-entry.h"
#include "ui-client/ui-client2/popup/tray-menu-container.h"
#include "ui-client/ui-client2/popup/tray-menu.h"
#include "ui-client/ui-client2/style/scaled.h"

namespace {

std::unique_ptr<QWidget> StatusBlocks()
{
    auto column = std::make_unique<QWidget>();
    column->setStyleSheet("background-color: white;");
    auto* layout = new QVBoxLayout(column.get());
    // The states passed in are lambdas without captures, since only those convert to the plain
    // function pointer taken here. Name and width are set before the state runs, so a state may
    // count on a block that already has both. The column is the parent of each block and deletes
    // it.
    const auto add = [&](void (*state)(MainStatusWidget&)) {
        auto* block = new MainStatusWidget(column.get());
        block->setServerName("nas.example");
        block->setFixedWidth(style::Scaled(350));
        state(*block);
        layout->addWidget(block);
    };
    add([](MainStatusWidget& b) { b.setUpToDate(); });
    add([](MainStatusWidget& b) { b.setSyncing(3, 2500000.0); });
    add([](MainStatusWidget& b) { b.setPause(); });
    add([](MainStatusWidget& b) { b.setConnecting(); });
    add([](MainStatusWidget& b) {
        b.setError("The server refused the login");
        b.showEditConnection();
    });
    return column;
}

// The recent files the popups show: a picture for a thumbnail, a document,
// a removal and a long name, in a folder that lives as long as the gallery.
const QString& RecentFolder()
{
    // Being static, the directory is made once on the first call and removed with its contents
    // when the program ends normally. It is declared before the two statics below because both use
    // it.
    static QTemporaryDir folder;
    // The initializer does the file writing, so it runs on the first call only and later calls
    // just return the path.
    static const bool filled = [] {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor("#3c8dbc"));
        picture.save(folder.filePath("holiday.png"), "PNG");
        QFile report(folder.filePath("report.docx"));
        // The write has to report 4, the number of bytes in "text"; a failed open or a short write
        // makes the flag false, and the returned path is then empty.
        return report.open(QIODevice::WriteOnly) && report.write("text") == 4;
    }();
    static const QString path = filled ? folder.path() : QString();
    return path;
}

// Adds the rows from oldest to newest: two days, three hours (3 * 3600 seconds) and two minutes
// ago, then now. All ages count back from one reading of the clock, so their distances stay the
// same on every run. Only report.docx and holiday.png exist in the folder; the other two paths
// name files that RecentFolder does not write.
void AddRecentFiles(TrayMenu& menu)
{
    const QString folder = RecentFolder();
    const QDateTime now = QDateTime::currentDateTime();
    menu.addRecentlyChangeFile("old-notes.txt", folder + "/old-notes.txt", DriftvaleClient::FA_REMOVE_LOCAL,
                               now.addDays(-2));
    menu.addRecentlyChangeFile("a quarterly summary with a rather long name for the row.xlsx",
                               folder + "/summary.xlsx", DriftvaleClient::FA_UPLOAD, now.addSecs(-3 * 3600));
    menu.addRecentlyChangeFile("report.docx", folder + "/report.docx", DriftvaleClient::FA_UPLOAD,
                               now.addSecs(-120));
    menu.addRecentlyChangeFile("holiday.png", folder + "/holiday.png", DriftvaleClient::FA_DOWNLOAD, now);
}

// Three transfers for the syncing state: a download under way, an upload whose long path tests how
// the row shortens or wraps it, and an upload with rate and progress both zero, as before its
// first byte.
QList<TrayMenu::process_file_t> Transfers()
{
    QList<TrayMenu::process_file_t> list;
    const auto add = [&](const char* path, DriftvaleClient::FileAction action, double rate, qint64 progress) {
        TrayMenu::process_file_t record;
        record.path = path;
        record.syncfolder = "sync";
        record.action = action;
        record.rate = rate;
        record.progress = progress;
        list.append(record);
    };
    add("/home/u/sync/video/film.mkv", DriftvaleClient::FA_DOWNLOAD, 2500000.0, 40);
    add("/home/u/sync/photos/2024/a-very-long-folder-name/and-an-even-longer-file-name-here.jpg",
        DriftvaleClient::FA_UPLOAD, 5000.0, 75);
    add("/home/u/sync/new.bin", DriftvaleClient::FA_UPLOAD, 0, 0);
    return list;
}

// The popup in its frame, in one state, with its thumbnails decoded.
std::unique_ptr<QWidget> Popup(void (*state)(TrayMenu&), bool recent_files = true)
{
    auto* menu = new TrayMenu;
    // findChild searches the whole subtree and its result is used at once, so TrayMenu has to
    // create its status widget in its own constructor.
    menu->findChild<MainStatusWidget*>()->setServerName("nas.example");
    if (recent_files)
        AddRecentFiles(*menu);
    // The state comes after the recent files and before the frame is shown, so what settles on
    // screen already holds both.
    state(*menu);
    auto frame = std::make_unique<TrayMenuContainer>(menu);
    dvtest::ShowSettled(*frame);
    return frame;
}

// A recent row of an existing file under the pointer, with its tool bar,
// beside one of a long name.
std::unique_ptr<QWidget> HoveredRows()
{
    auto column = std::make_unique<QWidget>();
    // White, and the rows' sheet, as the popup's table gives them.
    column->setObjectName("ROWS");
    // The selector by object name keeps the white background on the column itself; a bare property
    // would cascade to the rows and their buttons.
    column->setStyleSheet("#ROWS { background-color: white; }\n" + style::ScaledSheet(29));
    column->setFixedWidth(style::Scaled(350));
    auto* layout = new QVBoxLayout(column.get());
    layout->setContentsMargins(0, 0, 0, 0);
    const QString folder = RecentFolder();
    for (const char* name : {"report.docx", "a quarterly summary with a rather long name for the row.docx"}) {
        // Both rows point at the report.docx that RecentFolder wrote, and only the displayed name
        // differs. A row is made without a parent; adding it to the layout hands it to the column,
        // which is how findChildren reaches it below.
        auto* row = new RecentlyFileEntry(name, folder + "/report.docx", DriftvaleClient::FA_UPLOAD,
                                          QDateTime::currentDateTime());
        row->setFixedHeight(style::Scaled(48));
        layout->addWidget(row);
    }
    // The pointer comes to a row that shows.
    dvtest::ShowSettled(*column);
    for (RecentlyFileEntry* row : column->findChildren<RecentlyFileEntry*>()) {
        // The event is sent by hand, so the real pointer need not move and both rows can be
        // hovered at once. sendEvent delivers before it returns, which is why an event on the
        // stack is enough.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(row, &enter);
    }
    return column;
}

} // namespace

void AddPopup(GalleryPieces& pieces)
{
    // emplace keeps an entry that is already there, so a name used twice would silently drop the
    // later one; names must be unique across every function that fills the same map.
    pieces.emplace("popup-status", StatusBlocks);
    pieces.emplace("popup-hovered-rows", HoveredRows);
    pieces.emplace("popup-up-to-date", [] { return Popup([](TrayMenu& m) { m.setUpToDate(); }); });
    pieces.emplace("popup-syncing", [] {
        return Popup([](TrayMenu& m) {
            m.updateTrayProcessFile(Transfers());
            m.setSyncing(3);
        });
    });
    // The explicit QString picks the overload that takes a text, where the syncing entry above
    // passes a number.
    pieces.emplace("popup-locked-file",
                   [] { return Popup([](TrayMenu& m) { m.setSyncing(QString("report.docx is in use")); }); });
    pieces.emplace("popup-paused", [] { return Popup([](TrayMenu& m) { m.setPause(); }); });
    pieces.emplace("popup-connecting", [] { return Popup([](TrayMenu& m) { m.setConnecting(); }); });
    pieces.emplace("popup-error",
                   [] { return Popup([](TrayMenu& m) { m.setError("Authentication error", true); }); });
    pieces.emplace("popup-warning", [] {
        return Popup([](TrayMenu& m) {
            m.setWarning("The server's disk is nearly full: 210 MB left on the volume of the share.");
        });
    });
    // Passing false skips AddRecentFiles, so the list stays as a new TrayMenu makes it.
    pieces.emplace("popup-no-files", [] { return Popup([](TrayMenu& m) { m.setUpToDate(); }, false); });
}
