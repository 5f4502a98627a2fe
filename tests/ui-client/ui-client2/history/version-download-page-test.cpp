// The download history's rows from the manager's copies: state texts and
// colours, sizes, names, the button of each state and the folder a double
// click opens.
#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>
#include <gtest/gtest.h>

#include "tests/support/accessible-names.h"
#include "tests/support/download-task.h"
#include "tests/support/temp-dir.h"
#include "tests/support/url-recorder.h"
#include "ui-client/ui-client2/history/version-download-page.h"

namespace {

using dvtest::DownloadTask;

// The page is fed lists of download tasks directly through its refresh slot, with no manager
// behind it, and the tests read the table that results. Each refresh replaces the previous rows.
// In the other direction, a button press leaves the page as a signal carrying the task's id, and a
// double click opens a folder, which the test records instead of a file manager showing it.
class DownloadPageTest : public testing::Test {
protected:
    DownloadPageTest() : table(page.findChild<QTableWidget*>()) {}

    QString Text(int row, int column) const { return table->item(row, column)->text(); }
    // The last column holds a widget, not an item, so Text can't read it.
    QPushButton* Button(int row) const { return qobject_cast<QPushButton*>(table->cellWidget(row, 4)); }

    // Declared before the table pointer, whose initialiser searches this page.
    VersionDownloadPage page;
    QTableWidget* table;
};

TEST_F(DownloadPageTest, EachStateHasItsTextAndColour)
{
    // A running task shows a percentage once something has arrived, and it is cut off, not
    // rounded: 1999 of 2000 is 99.95 and shows as 99%. For an idle task the error value decides
    // between Completed, Canceled and Failed.
    const struct {
        DownloadTaskData task;
        const char* text;
        const char* colour;
    } cases[] = {
        {DownloadTask(1, DownloadTaskData::DTD_DOING, DownloadTaskData::DTD_NO_ERROR, 0, 2000), "Downloading",
         "#0086e5"},
        {DownloadTask(2, DownloadTaskData::DTD_DOING, DownloadTaskData::DTD_NO_ERROR, 1000, 2000),
         "Downloading(50%)", "#0086e5"},
        {DownloadTask(3, DownloadTaskData::DTD_DOING, DownloadTaskData::DTD_NO_ERROR, 1999, 2000),
         "Downloading(99%)", "#0086e5"},
        {DownloadTask(4, DownloadTaskData::DTD_IDLE, DownloadTaskData::DTD_NO_ERROR), "Completed", "#1ca600"},
        {DownloadTask(5, DownloadTaskData::DTD_IDLE, DownloadTaskData::DTD_ABORTED), "Canceled", "#fa4b4b"},
        {DownloadTask(6, DownloadTaskData::DTD_IDLE, DownloadTaskData::DTD_FAILED), "Failed", "#fa4b4b"},
    };
    QList<DownloadTaskData> list;
    for (const auto& c : cases)
        list << c.task;
    page.slotRefreshTable(list);
    ASSERT_EQ(table->rowCount(), 6);
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(Text(row, 0), cases[row].text);
        EXPECT_EQ(table->item(row, 0)->foreground().color().name(), cases[row].colour) << cases[row].text;
    }
    QStringList headers;
    for (int column = 0; column < 5; ++column)
        headers << table->horizontalHeaderItem(column)->text();
    EXPECT_EQ(headers, QStringList({"Status", "File Name", "Destination", "Size", "Action"}));
}

TEST_F(DownloadPageTest, SizesNamesAndAShrinkingHistory)
{
    // Sizes stay in megabytes of 1024 * 1024 bytes with two decimals: 1572864 bytes are 1.50MB, 5
    // GB are 5120.00MB, and a single byte rounds down to 0.00MB.
    QList<DownloadTaskData> list;
    for (const uint64_t size : {1572864ull, 0ull, 5ull * 1024 * 1024 * 1024, 1ull})
        list << DownloadTask(list.size() + 1, DownloadTaskData::DTD_IDLE, DownloadTaskData::DTD_NO_ERROR, 0,
                             0, size, "/tmp/" + QString(300, 'd') + "/<b>" + QString(100, 'n') + ".txt");
    page.slotRefreshTable(list);
    EXPECT_EQ(Text(0, 3), "1.50MB");
    EXPECT_EQ(Text(1, 3), "0.00MB");
    EXPECT_EQ(Text(2, 3), "5120.00MB");
    EXPECT_EQ(Text(3, 3), "0.00MB");
    EXPECT_TRUE(Text(0, 1).startsWith("<b>nnn")) << "shown as it is, elided";
    // The full name has 107 characters and the folder 305, counting "/tmp/", so shorter texts
    // prove that both were elided.
    EXPECT_LT(Text(0, 1).size(), 104);
    EXPECT_LT(Text(0, 2).size(), 305);
    EXPECT_TRUE(table->item(0, 2)->toolTip().contains(QString(300, 'd')));
    // Qt renders a tooltip that looks like HTML as rich text, so an unescaped <b> would vanish
    // from the name and turn the rest bold.
    EXPECT_TRUE(table->item(0, 1)->toolTip().contains("&lt;b&gt;")) << "the whole name, escaped";

    // Rows from a longer list must not linger when a shorter or an empty one follows.
    list.removeLast();
    page.slotRefreshTable(list);
    EXPECT_EQ(table->rowCount(), 3);
    page.slotRefreshTable({});
    EXPECT_EQ(table->rowCount(), 0);
}

TEST_F(DownloadPageTest, TheButtonAbortsARunningTaskAndDeletesAnEndedOne)
{
    QSignalSpy aborted(&page, SIGNAL(sigAbortDownload(int)));
    QSignalSpy deleted(&page, SIGNAL(sigDeleteDownloadHistory(int)));
    // The ids 7 and 8 differ from the rows 0 and 1, so the signals below can only pass by carrying
    // the task's id.
    page.slotRefreshTable({DownloadTask(7, DownloadTaskData::DTD_DOING, DownloadTaskData::DTD_NO_ERROR, 1, 2),
                           DownloadTask(8, DownloadTaskData::DTD_IDLE, DownloadTaskData::DTD_ABORTED)});
    // By the names a screen reader finds them by.
    EXPECT_EQ(dvtest::AccessibleName(Button(0)), "Cancel");
    EXPECT_EQ(dvtest::AccessibleName(Button(1)), "Delete");
    QTest::mouseClick(Button(0), Qt::LeftButton);
    QTest::mouseClick(Button(1), Qt::LeftButton);
    ASSERT_EQ(aborted.count(), 1);
    // The first index picks the emission, the second its argument.
    EXPECT_EQ(aborted.at(0).at(0).toInt(), 7);
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.at(0).at(0).toInt(), 8);

    // A button whose entry is gone does nothing.
    page.slotHandleButtonPush(99);
    // The slot takes a task id, not a row, and no task 99 is in the list; the sum stays at the two
    // earlier signals.
    EXPECT_EQ(aborted.count() + deleted.count(), 2);
}

TEST_F(DownloadPageTest, ADoubleClickOpensTheDestinationFolder)
{
    const dvtest::TempDir dir;
    // The long name checks that the opened address holds the whole folder and not a shortened cell
    // text.
    const QString folder = QString::fromStdString(dir.path()) + "/" + QString(250, 'f');
    // Only the folder is created, never report.txt: the folder's existence is what decides whether
    // anything opens.
    ASSERT_TRUE(QDir().mkpath(folder));
    dvtest::UrlRecorder opened;
    page.slotRefreshTable({DownloadTask(1, DownloadTaskData::DTD_IDLE, DownloadTaskData::DTD_NO_ERROR, 0, 0,
                                        0, folder + "/report.txt"),
                           DownloadTask(2, DownloadTaskData::DTD_IDLE, DownloadTaskData::DTD_NO_ERROR, 0, 0,
                                        0, folder + "/gone/report.txt")});
    // The two clicks land in different columns, since the row alone chooses the folder.
    page.slotRowDoubleClicked(0, 3);
    page.slotRowDoubleClicked(1, 0);
    EXPECT_EQ(opened.urls, QStringList({"file://" + folder + "/"})) << "a vanished folder opens nothing";
}

} // namespace
