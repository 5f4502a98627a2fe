// The tray popup and its rows offscreen, over a real "sys.sqlite" and the
// package's images: the in-transfer rows reconciled in place, the recent
// list capped and held back under the pointer, the states' strip and link,
// the foot bar's names, and what a recent row shows and does for files,
// folders and removals.
#include "ui-client/ui-client2/popup/tray-menu.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTableWidget>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "lib/system-db/system-db.h"
#include "tests/support/accessible-names.h"
#include "tests/support/stored-server.h"
#include "tests/support/temp-dir.h"
#include "tests/support/url-recorder.h"
#include "tests/support/wait-for.h"
#include "ui-client/ui-client2/popup/main-status-widget.h"
#include "ui-client/ui-client2/popup/progressing-file-entry.h"
#include "ui-client/ui-client2/popup/recently-file-entry.h"
#include "ui-client/ui-client2/style/dpi-info.h"

namespace {

using namespace std::chrono_literals;
using DriftvaleClient::FA_DOWNLOAD;
using DriftvaleClient::FA_REMOVE_LOCAL;
using DriftvaleClient::FA_UPLOAD;

// The default progress is 50 because 0 has a meaning of its own: such a row says "Preparing"
// instead of showing its rate.
TrayMenu::process_file_t Record(const QString& path, double rate, qint64 progress = 50)
{
    TrayMenu::process_file_t record;
    record.path = path;
    record.syncfolder = "sync";
    record.action = FA_DOWNLOAD;
    record.rate = rate;
    record.progress = progress;
    return record;
}

void Pointer(QWidget* on, QEvent::Type type)
{
    QEvent event(type);
    QApplication::sendEvent(on, &event);
}

// The label's pixmap pointer is null when none was set; a null image stands for that, so callers
// can compare without a check.
QImage ImageOf(const QLabel* label)
{
    return label->pixmap() ? label->pixmap()->toImage() : QImage();
}

// The menu is built before SetUp() opens the database, so a test that stores a server has to call
// refreshServerName() before the menu knows its name.
class TrayMenuTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SystemDB::initialize(dir / "sys.sqlite"), 0); }
    void TearDown() override { SystemDB::destroy(); }

    void AddRecent(const QString& path)
    {
        // The name is whatever follows the last slash, so "/s/a" is listed as "a".
        menu.addRecentlyChangeFile(path.section('/', -1), path, FA_DOWNLOAD, QDateTime::currentDateTime());
    }
    QString SecondLine() const { return menu.findChild<QLabel*>("SLAVE")->text(); }
    QLabel* Warning() const { return menu.findChild<QLabel*>("WARNING"); }
    // The tables are told apart only by their order among the menu's children: 0 is the recent
    // list, 1 the transfers. Adding a table before them would shift both indexes.
    QTableWidget* Transfers() const { return menu.findChildren<QTableWidget*>().at(1); }

    dvtest::TempDir dir;
    TrayMenu menu;
};

TEST_F(TrayMenuTest, TransferRowsAreUpdatedInPlaceDroppedWithoutARecordAndNewOnesGoOnTop)
{
    menu.updateTrayProcessFile({Record("/s/a", 1000), Record("/s/b", 2000)});
    // The last new record ends on top.
    EXPECT_EQ(menu.progressPaths(), (QStringList{"/s/b", "/s/a"}));
    // The total is the sum over the records, 1000 + 2000.
    EXPECT_EQ(menu.totalRate(), 3000);
    EXPECT_FALSE(Transfers()->isHidden());
    // The address of the row's widget is kept to prove later that the update changed this widget
    // and did not build a new one.
    const QWidget* b_row = Transfers()->cellWidget(0, 0);

    menu.updateTrayProcessFile({Record("/s/c", 5), Record("/s/b", 20000, 70)});
    // Path a has no record in this call and is dropped, b keeps its row, and c is new and goes
    // above it. The total below is 5 + 20000.
    EXPECT_EQ(menu.progressPaths(), (QStringList{"/s/c", "/s/b"}));
    EXPECT_EQ(Transfers()->cellWidget(1, 0), b_row) << "the row of b is kept, not made again";
    EXPECT_EQ(b_row->findChild<QLabel*>("SPEED")->text(), "0.02 MB/s");
    EXPECT_EQ(b_row->findChild<QProgressBar*>()->value(), 70);
    EXPECT_EQ(menu.totalRate(), 20005);

    // Two equal records while a row of the path exists: the row takes the
    // first, the second makes a new row on top.
    menu.updateTrayProcessFile({Record("/s/c", 1), Record("/s/c", 2)});
    // Path b had no record this time, so both rows left belong to c.
    EXPECT_EQ(menu.progressPaths(), (QStringList{"/s/c", "/s/c"}));

    menu.updateTrayProcessFile({});
    EXPECT_TRUE(menu.progressPaths().isEmpty());
    EXPECT_TRUE(Transfers()->isHidden());
    EXPECT_EQ(menu.totalRate(), 0);
    menu.setSyncing(4);
    const QLabel* line = menu.findChild<QLabel*>("SLAVE");
    // The popup may be too narrow for the line, which is then cut and has its full text in the
    // tooltip; the check takes whichever holds the whole line.
    EXPECT_EQ(line->toolTip().isEmpty() ? line->text() : line->toolTip(), "Processing 4 file(s)...");

    menu.updateTrayProcessFile({Record("/s/d", 1)});
    menu.setPause();
    EXPECT_TRUE(menu.progressPaths().isEmpty()) << "a pause empties the transfers";
}

TEST_F(TrayMenuTest, TheRecentListKeepsOneRowAPathTwentyRowsAndHoldsFilesBackUnderThePointer)
{
    QLabel* no_data = menu.findChildren<QTableWidget*>().at(0)->viewport()->findChild<QLabel*>();
    // The menu is never shown in this test, so isVisible() would be false for every child.
    // isHidden() reports only whether the label itself was hidden.
    EXPECT_FALSE(no_data->isHidden());
    AddRecent("/s/a");
    AddRecent("/s/b");
    AddRecent("/s/a");
    // Adding a path that is already listed moves it to the top: a, then b above a, then a above b.
    EXPECT_EQ(menu.recentPaths(), (QStringList{"/s/a", "/s/b"}));
    EXPECT_TRUE(no_data->isHidden());
    // A screen reader sees the cells, not the widgets in them.
    const QTableWidgetItem* top = menu.findChildren<QTableWidget*>().at(0)->item(0, 0);
    EXPECT_EQ(top->data(Qt::AccessibleTextRole).toString(), "a");
    EXPECT_EQ(top->data(Qt::AccessibleDescriptionRole).toString(), "Just now");

    for (int i = 0; i < 19; ++i)
        AddRecent(QString("/s/f%1").arg(i));
    // Two rows plus 19 new ones make 21, one over the cap of 20.
    EXPECT_EQ(menu.recentPaths().size(), 20);
    EXPECT_EQ(menu.recentPaths().back(), "/s/a") << "the 21st file drops the bottom row, b";

    Pointer(&menu, QEvent::Enter);
    const QStringList before = menu.recentPaths();
    for (int i = 0; i < 25; ++i)
        AddRecent(QString("/s/g%1").arg(i));
    // While the pointer is on the popup the visible list stays as it was, so rows do not move
    // under a click.
    EXPECT_EQ(menu.recentPaths(), before);
    Pointer(&menu, QEvent::Leave);
    const QStringList after = menu.recentPaths();
    // The 25 files held back arrive together on Leave. The cap leaves g24 down to g5, so g0 to g4
    // go, along with every row shown before.
    ASSERT_EQ(after.size(), 20);
    EXPECT_EQ(after.front(), "/s/g24");
    EXPECT_EQ(after.back(), "/s/g5") << "the five oldest held back are dropped";

    menu.clearRecentlyChange();
    EXPECT_TRUE(menu.recentPaths().isEmpty());
    EXPECT_TRUE(no_data->isHidden());
}

TEST_F(TrayMenuTest, TheStatesSetTheStripAndTheEditLinkThatEditsTheOneServer)
{
    QLabel* link = menu.findChild<QLabel*>("LINK");
    QStringList edits;
    // The lambda refers to the local list and stays connected until the menu is destroyed, after
    // this body ends, so the menu's teardown must not emit this signal.
    QObject::connect(&menu, &TrayMenu::sigEditConnection_startToClientManager, [&](ConnectionEntry entry) {
        edits.append(QString::fromUtf8(entry.connection_info.server_name.c_str()));
    });
    menu.setError("Authentication error", true);
    EXPECT_EQ(SecondLine(), "Authentication error");
    EXPECT_TRUE(link->isHidden()) << "no server name, no link";

    ASSERT_EQ(dvtest::StoreServer("nas.example"), 0);
    menu.refreshServerName();
    // The link appears only if the error asks for it with true and a server name is known; the
    // same call above, with no server stored, left it hidden.
    menu.setError("Authentication error", true);
    EXPECT_FALSE(link->isHidden());
    emit link->linkActivated("dummy");
    EXPECT_EQ(edits, QStringList{"nas.example"});

    menu.setWarning("<b>locked</b> & more");
    EXPECT_TRUE(link->isHidden());
    EXPECT_FALSE(Warning()->isHidden());
    EXPECT_EQ(Warning()->textFormat(), Qt::PlainText);
    // A warning goes to the strip and leaves the server name on the second line, unlike an error,
    // whose text takes the place of the name.
    EXPECT_EQ(SecondLine(), "nas.example");
    menu.setSyncing(QString("report.docx is in use"));
    EXPECT_EQ(Warning()->text(), "report.docx is in use");
    // Syncing with a message fills the strip but empties the second line, as no count was given.
    EXPECT_EQ(SecondLine(), "");
    menu.setUpToDate();
    EXPECT_TRUE(Warning()->isHidden());
    EXPECT_EQ(SecondLine(), "nas.example");
}

TEST(ProgressingFileEntryTest, ProgressZeroPreparesAndKeepsTheBarAndTheIconSaysTheDirection)
{
    ProgressingFileEntry down(FA_DOWNLOAD, "/s/deep/<img src=x>.bin", "/s/deep/<img src=x>.bin");
    ProgressingFileEntry up(FA_UPLOAD, "/s/b.bin", "/s/b.bin");
    // The icon is compared by its pixels with the image of the expected number, 81 for a download
    // and 82 for an upload. The search is limited to direct children to get the icon and not a
    // label nested deeper.
    EXPECT_EQ(ImageOf(down.findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)),
              DPIinfo::getInstance().getScaledPixmap(81).toImage());
    EXPECT_EQ(ImageOf(up.findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)),
              DPIinfo::getInstance().getScaledPixmap(82).toImage());
    const QLabel* name = down.findChild<QLabel*>("NAME");
    // Only the part after the last slash is shown, and its tag must appear as text, not be loaded
    // as an image.
    EXPECT_EQ(name->text(), "<img src=x>.bin");
    EXPECT_EQ(name->textFormat(), Qt::PlainText);

    down.setProgress(50, 20000.0);
    EXPECT_EQ(down.findChild<QProgressBar*>()->value(), 50);
    EXPECT_EQ(down.findChild<QLabel*>("SPEED")->text(), "0.02 MB/s");
    down.setProgress(0, 123456.0);
    // Progress 0 leaves the bar at the earlier 50 and hides the rate, even though a rate of 123456
    // was passed.
    EXPECT_EQ(down.findChild<QProgressBar*>()->value(), 50);
    EXPECT_EQ(down.findChild<QLabel*>("SPEED")->text(), "Preparing");
}

// These rows are tested on their own, without the menu or a database, on real files in a temporary
// directory. The recorder collects the URLs a row opens, so a test can compare the exact list.
class RecentlyFileEntryTest : public ::testing::Test {
protected:
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The file is
    // closed when this returns, so its content is on disk before a row looks at it.
    QString Write(const std::string& name, const QByteArray& content)
    {
        const QString path = QString::fromStdString(dir / name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    static QLabel* Icon(const RecentlyFileEntry& row)
    {
        // The icon has to stay the first label directly under the row.
        return row.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).at(0);
    }
    // Painted once shown, then given time for a thumbnail to arrive.
    static void Paint(RecentlyFileEntry& row)
    {
        row.resize(350, 48);
        row.show();
        // repaint() paints at once, where update() would only queue it, so whatever the first
        // paint starts has begun when this returns.
        row.repaint();
    }

    dvtest::TempDir dir;
    dvtest::UrlRecorder opened;
};

TEST_F(RecentlyFileEntryTest, AFileGetsItsToolBarUnderThePointerAndOpensOnADoubleClick)
{
    const QString path = Write("<u>notes.txt", "text");
    // 61 seconds is one whole minute, which gives "1 minute(s) ago" and leaves room for a slow
    // test run before the text would change.
    RecentlyFileEntry row("<u>notes.txt", path, FA_DOWNLOAD, QDateTime::currentDateTime().addSecs(-61));
    Paint(row);
    const QLabel* name = row.findChild<QLabel*>("NAME");
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->toolTip(), path);
    EXPECT_EQ(row.findChild<QLabel*>("TIME")->text(), "1 minute(s) ago");
    EXPECT_EQ(Icon(row)->toolTip(), "Download: <u>notes.txt");

    EXPECT_FALSE(row.toolBarShown());
    Pointer(&row, QEvent::Enter);
    EXPECT_TRUE(row.toolBarShown());
    // A screen reader finds the buttons by these names under the pointer.
    QStringList buttons;
    for (const QAbstractButton* button : row.findChildren<QAbstractButton*>())
        buttons.append(button->accessibleName());
    // The list is compared in child order, so swapping the two buttons breaks this check as much
    // as renaming one.
    EXPECT_EQ(buttons, (QStringList{"Open containing folder", "Create a sharing link"}));
    Pointer(&row, QEvent::Leave);
    EXPECT_FALSE(row.toolBarShown());
    Pointer(&row, QEvent::Enter);
    EXPECT_TRUE(row.toolBarShown()) << "the tool bar comes back after it was detached";

    QTest::mouseDClick(&row, Qt::LeftButton);
    EXPECT_EQ(opened.urls, QStringList{QUrl::fromLocalFile(path).toString()});
}

// The foot bar's menu button shows only an image: a screen reader finds it
// by its name, and its menu by the entries' texts.
TEST_F(TrayMenuTest, TheFootBarsButtonsAreFoundByTheirNames)
{
    // Buttons are keyed by accessible name, so two that share a name, or both lack one, would fall
    // into a single entry and fail the size check below.
    std::map<QString, QToolButton*> buttons;
    for (QToolButton* button : menu.findChild<QWidget*>("MENUFOOTBAR")->findChildren<QToolButton*>())
        buttons[dvtest::AccessibleName(button)] = button;
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons.count("Main app"), 1u);
    ASSERT_EQ(buttons.count("More"), 1u);
    EXPECT_EQ(buttons.at("More")->toolTip(), "More");
    QStringList entries;
    for (const QAction* action : buttons.at("More")->menu()->actions())
        entries << action->text();
    // Every action is listed, so a separator would turn up here as an empty text.
    EXPECT_EQ(entries, (QStringList{"Help", "About", "Exit"}));
}

TEST_F(TrayMenuTest, NamesOfAnyShapeMakeRowsThatFitAndShowAsTheyAre)
{
    const QString huge = QString(5000, 'n') + ".txt";
    // The bytes ff and fe are not valid UTF-8, so fromUtf8() puts replacement characters in their
    // place; the name still has to make a normal row.
    const QString broken = QString::fromUtf8("bad-\xff\xfe<b>.txt");
    for (const QString& name : {huge, broken, QString("../../etc/passwd"), QString("")}) {
        menu.addRecentlyChangeFile(name, "/s/" + name, FA_DOWNLOAD, QDateTime::currentDateTime());
        // Each call passes a single record, so the transfer row of the previous name is dropped
        // and only the last one is left when the labels are measured. The recent list keeps all
        // four.
        menu.updateTrayProcessFile({Record("/s/" + name, 100)});
    }
    menu.show();
    // Lets the layouts settle, so that the label widths measured below are the final ones.
    QApplication::processEvents();
    for (const QLabel* name : menu.findChildren<QLabel*>("NAME")) {
        EXPECT_EQ(name->textFormat(), Qt::PlainText);
        // The text is measured in the label's own font: a name that was not cut to its room would
        // be wider than the label.
        EXPECT_LE(QFontMetrics(name->font()).horizontalAdvance(name->text()), name->width())
            << name->text().left(40).toStdString();
    }
    EXPECT_EQ(menu.recentPaths().size(), 4);
}

TEST_F(TrayMenuTest, EveryRecentRowTakesTheRowsLook)
{
    for (const char* name : {"a.txt", "b.txt"})
        menu.addRecentlyChangeFile(name, QString("/s/") + name, FA_DOWNLOAD, QDateTime::currentDateTime());
    menu.show();
    // Showing the menu and running its events has the style applied before fonts and colours are
    // read.
    QApplication::processEvents();
    const QList<QLabel*> names = menu.findChildren<QLabel*>("NAME");
    const QList<QLabel*> times = menu.findChildren<QLabel*>("TIME");
    // No transfer was added, so the NAME labels found belong to the two recent rows alone.
    ASSERT_EQ(names.size(), 2);
    ASSERT_EQ(times.size(), 2);
    for (const QLabel* label : names)
        EXPECT_GE(label->font().weight(), QFont::Bold);
    for (const QLabel* label : times)
        EXPECT_EQ(label->font().weight(), QFont::Normal);
    EXPECT_NE(names.at(0)->palette().color(QPalette::WindowText),
              times.at(0)->palette().color(QPalette::WindowText));
}

TEST_F(RecentlyFileEntryTest, ALongNameIsCutToTheRoomTheToolBarLeaves)
{
    const QString path = Write("long.txt", "text");
    RecentlyFileEntry row("a quarterly summary with a rather long name for the row.txt", path, FA_UPLOAD,
                          QDateTime::currentDateTime());
    Paint(row);
    const QLabel* name = row.findChild<QLabel*>("NAME");
    const auto fits = [&] {
        // Pending layout work has to run first, or the text would be measured against an outdated
        // width.
        QApplication::processEvents();
        return QFontMetrics(name->font()).horizontalAdvance(name->text()) <= name->width();
    };
    EXPECT_TRUE(fits());
    // The width without the tool bar is the yardstick: once the pointer is on the row, the label
    // must become narrower than this.
    const int whole = name->width();
    Pointer(&row, QEvent::Enter);
    EXPECT_TRUE(dvtest::WaitFor([&] { return name->width() < whole; }, 10s));
    EXPECT_TRUE(fits()) << name->text().toStdString() << " in " << name->width();
    // The cut must spare the end of the name, so the file's extension can still be read.
    EXPECT_TRUE(name->text().endsWith(".txt"));
}

TEST_F(RecentlyFileEntryTest, ARemovalOrAFolderGetsNoToolBarAndOnlyAFolderOpens)
{
    const QString gone = QString::fromStdString(dir / "gone.txt");
    RecentlyFileEntry removed("gone.txt", gone, FA_REMOVE_LOCAL, QDateTime::currentDateTime());
    // The file is put back after the row was made, so the missing tool bar and the ignored double
    // click below come from the removal itself, not from an absent file.
    Write("gone.txt", "back again");
    Paint(removed);
    Pointer(&removed, QEvent::Enter);
    EXPECT_FALSE(removed.toolBarShown());
    QTest::mouseDClick(&removed, Qt::LeftButton);
    EXPECT_TRUE(opened.urls.isEmpty());
    EXPECT_EQ(Icon(removed)->toolTip(), "Delete: gone.txt");
    // The dot is red in the bottom-right corner.
    const QImage dot = ImageOf(Icon(removed));
    const int side = dot.width();
    // The pixel sits a sixteenth of the side in from the corner: with a side of 32 it is 32 - 1 -
    // 2 = 29 both ways. The width serves for both axes, so the image must be square.
    EXPECT_EQ(dot.pixelColor(side - 1 - side / 16, side - 1 - side / 16).name(), "#e15454");

    const QString folder = QString::fromStdString(dir.path());
    RecentlyFileEntry directory("d", folder, FA_DOWNLOAD, QDateTime::currentDateTime());
    Paint(directory);
    Pointer(&directory, QEvent::Enter);
    EXPECT_FALSE(directory.toolBarShown());
    QTest::mouseDClick(&directory, Qt::LeftButton);
    // One URL in all confirms that the removal's double click added none. The folder is opened
    // with a slash at its end.
    EXPECT_EQ(opened.urls, QStringList{QUrl::fromLocalFile(folder + "/").toString()});
}

TEST_F(RecentlyFileEntryTest, OnlyAWholeImageStillThereBecomesTheThumbnail)
{
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString picture = QString::fromStdString(dir / "red.png");
    ASSERT_TRUE(red.save(picture, "PNG"));
    const QString broken = Write("broken.png", "not an image at all");
    const QString later_gone = QString::fromStdString(dir / "gone.png");
    ASSERT_TRUE(red.save(later_gone, "PNG"));

    RecentlyFileEntry good("red.png", picture, FA_UPLOAD, QDateTime::currentDateTime());
    RecentlyFileEntry bad("broken.png", broken, FA_UPLOAD, QDateTime::currentDateTime());
    RecentlyFileEntry gone("gone.png", later_gone, FA_UPLOAD, QDateTime::currentDateTime());
    // Taken before any row is painted, so it is still the file-type icon. It serves for the
    // vanished file too, as both are PNG uploads.
    const QImage file_type_icon = ImageOf(Icon(bad));
    // The file goes after its row was built but before the first paint, so the row knew a file
    // that is gone when the thumbnail is wanted.
    ASSERT_TRUE(QFile::remove(later_gone));
    for (RecentlyFileEntry* row : {&good, &bad, &gone})
        Paint(*row);
    EXPECT_TRUE(dvtest::WaitFor(
        [&] {
            // The wait has to run the event loop itself, or a thumbnail finished on another thread
            // would never reach the row.
            QApplication::processEvents();
            return ImageOf(Icon(good)).pixelColor(4, 4) == QColor(Qt::red);
        },
        10s));
    // The undecodable and the vanished file keep the file-type icon.
    QThreadPool::globalInstance()->waitForDone();
    // Delivers the results of the pool's finished work. Without the wait above and this call, the
    // two checks below could pass merely because the failed loads had not reported back yet.
    QApplication::processEvents();
    EXPECT_EQ(ImageOf(Icon(bad)), file_type_icon);
    EXPECT_EQ(ImageOf(Icon(gone)), file_type_icon);
}

} // namespace
