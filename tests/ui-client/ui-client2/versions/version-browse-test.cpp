// The version browser over listings of the test's own: its rows, the
// download request of a row, the warnings of each failure, and a second
// request while a listing still runs.
#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <gtest/gtest.h>

#include <iostream>
#include <vector>

#include "tests/support/temp-dir.h"
#include "tests/support/unwritable-folders.h"
#include "tests/ui-client/ui-client2/component/widgets-fixture.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/versions/version-browse.h"

namespace {

// The lists the tests show are built here, index 1 first and each further entry older and larger.
// Entry 3 has ctime 1766232000 - 180, mtime 1766232000 - 10800, size 300 and the computer name
// "desk3". As the number is appended to the given name, each row can be told apart by its text.
QList<VersionData> Versions(int count, const QString& computer = "desk")
{
    QList<VersionData> list;
    for (int i = 1; i <= count; ++i) {
        VersionData version;
        version.version_idx = i;
        version.ctime = 1766232000u - i * 60;
        version.mtime = 1766232000u - i * 3600;
        version.size = 100u * i;
        version.path = "/docs/plans/report.txt";
        version.computer_name = computer + QString::number(i);
        list << version;
    }
    return list;
}

// The view_id of 7 is what the download request is later checked for and what the second-request
// test's lister tells its two callers apart by.
PathInfo FileInfo(const char* relative_path)
{
    PathInfo info;
    info.relative_path = relative_path;
    info.view_id = 7;
    return info;
}

class VersionBrowseTest : public testing::Test {
protected:
    // Members are initialised in the order of their declaration, so browser has to stay declared
    // before table: findChild searches a finished window.
    VersionBrowseTest() : browser(nullptr), table(browser.findChild<QTableWidget*>())
    {
        // Answers each warning sheet that opens, keeping its text.
        answer_timer.setInterval(20);
        // The timer fires inside the event loop that runs while a sheet is open, when the test
        // body itself is still held in its call. Without it, a test that provokes a warning would
        // have nobody to press OK.
        QObject::connect(&answer_timer, &QTimer::timeout, [this] {
            for (QuilMessageSheet* sheet : browser.findChildren<QuilMessageSheet*>()) {
                QAbstractButton* ok = sheet->button(QMessageBox::Ok);
                // A sheet that was answered may still be a child of the browser; skipping hidden
                // ones keeps its warning from being recorded twice.
                if (!sheet->isVisible() || !ok)
                    continue;
                // Labels of ten characters or fewer are passed over, and tags are stripped, so the
                // tests compare the bare sentence. The text is taken before the click, which may
                // close the sheet.
                for (const QLabel* label : sheet->findChildren<QLabel*>())
                    if (label->text().size() > 10)
                        warnings << QString(label->text()).remove(QRegularExpression("<[^>]*>"));
                ok->click();
            }
        });
        answer_timer.start();
    }
    // Installs a lister with a fixed answer and asks for a file's versions. The list and the
    // result are captured by value because the lister stays in the browser after this call
    // returns.
    void Show(const QList<VersionData>& versions, int result = 0, const char* path = "docs/plans/report.txt")
    {
        browser.setLister([versions, result](QList<VersionData>* list, const PathInfo&) {
            *list = versions;
            return result;
        });
        browser.slotShowVersion(FileInfo(path));
    }
    QString Cell(int row, int column) const { return table->item(row, column)->text(); }
    QAbstractButton* Button(int row) const
    {
        // Column 4 follows the four columns with checked headers and holds a widget, not an item,
        // so Cell can't read it. The result is null where the cell has no button.
        return qobject_cast<QAbstractButton*>(table->cellWidget(row, 4));
    }

    VersionBrowse browser;
    QTableWidget* table;
    QTimer answer_timer;
    QStringList warnings;
};

TEST_F(VersionBrowseTest, ListsTheVersionsOfTheLastFileAndDownloadsARow)
{
    // Five rows are listed before three, so that a row count of 3 proves the earlier file's rows
    // were replaced and not added to.
    Show(Versions(5));
    Show(Versions(3, "<b>pc</b>"));
    EXPECT_TRUE(browser.isVisible());
    EXPECT_EQ(browser.windowTitle(), "report.txt");
    EXPECT_EQ(browser.size(), QSize(600, 400));
    QStringList headers;
    for (int column = 0; column < 4; ++column)
        headers << table->horizontalHeaderItem(column)->text();
    EXPECT_EQ(headers, QStringList({"#", "Created date", "Modified Date", "Computer Name"}));
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(Cell(2, 0), "3");
    EXPECT_EQ(Cell(2, 3), "<b>pc</b>3") << "a computer's name is plain text";
    // Row 0 is version 1, whose mtime lies one hour before the base. The expected text is
    // formatted in local time, so the test names no time zone.
    EXPECT_EQ(Cell(0, 2), QDateTime::fromSecsSinceEpoch(1766232000 - 3600).toString("yyyy-MM-dd hh:mm:ss"));
    for (int row = 0; row < 3; ++row)
        ASSERT_NE(Button(row), nullptr);
    EXPECT_TRUE(warnings.isEmpty());

    const dvtest::TempDir dir;
    const QString target = QString::fromStdString(dir.path()) + "/copy.txt";
    QStringList proposed;
    QString answer;
    // The lambda captures answer by reference: it is empty at the first click, which counts as a
    // cancelled dialog, and holds the target at the second.
    browser.setDestinationAsker([&](const QString& start) {
        proposed << start;
        return answer;
    });
    QSignalSpy requested(&browser, SIGNAL(sigDownloadVersion(VersionData, PathInfo, QString)));
    QTest::mouseClick(Button(2), Qt::LeftButton); // cancelled
    EXPECT_EQ(requested.count(), 0);
    answer = target;
    QTest::mouseClick(Button(2), Qt::LeftButton);
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).value<VersionData>().version_idx, 3);
    EXPECT_EQ(requested.at(0).at(1).value<PathInfo>().view_id, 7u);
    EXPECT_EQ(requested.at(0).at(2).toString(), target);
    EXPECT_FALSE(QFileInfo::exists(target)) << "nothing takes the chosen name before the version's bytes";
    EXPECT_EQ(dvtest::FolderNames(dir.path()), std::vector<std::string>{});
    // The proposed path is the home folder plus the last part of "docs/plans/report.txt"; the
    // folders inside the share are dropped.
    EXPECT_EQ(proposed.at(0), QDir::homePath() + "/report.txt");
    EXPECT_TRUE(warnings.isEmpty());
}

TEST_F(VersionBrowseTest, AFolderGoneReadOnlyOrTooFullIsToldAndNothingIsRequestedOrMade)
{
    const dvtest::TempDir dir;
    const dvtest::UnwritableFolders folders(dir.path(), g_private_mounts);
    const struct {
        std::string folder;
        bool needs_mount;
        QString warning;
    } cases[] = {
        {folders.gone(), false, "Local folder missing."},
        {folders.readOnly(), true,
         "The folder " + QString::fromStdString(folders.readOnly()) + " is read-only."},
        {folders.full(), true, "Your local disk space is full."},
    };
    QList<VersionData> versions = Versions(1);
    // Versions gives the first entry 100 bytes; 1 MiB gives the full folder's case a size that
    // matters.
    versions[0].size = 1024 * 1024;
    Show(versions);
    QSignalSpy requested(&browser, SIGNAL(sigDownloadVersion(VersionData, PathInfo, QString)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // The read-only and the full folder need mounts. Where there are none, these cases are
        // reported and passed over, while the missing folder is still tried.
        if (c.needs_mount && !folders.mounted()) {
            std::cout << "no mounts of its own here: " << c.folder << " not tried\n";
            continue;
        }
        // The fixture gathers warnings over the whole test, so they are emptied here to compare
        // one click's warning alone.
        warnings.clear();
        const QString target = QString::fromStdString(c.folder) + "/report.txt";
        browser.setDestinationAsker([&](const QString&) { return target; });
        QTest::mouseClick(Button(0), Qt::LeftButton);
        // The spy lives outside the loop and is not cleared, so a request made in one case also
        // fails the checks of the later ones.
        EXPECT_EQ(requested.count(), 0);
        EXPECT_EQ(warnings, QStringList{c.warning});
        EXPECT_FALSE(QFileInfo::exists(target));
        if (QFileInfo::exists(QString::fromStdString(c.folder))) {
            EXPECT_EQ(dvtest::FolderNames(c.folder), std::vector<std::string>{}) << "nothing is made there";
        }
    }
}

TEST_F(VersionBrowseTest, EachFailureWarnsWithItsText)
{
    // A result of -3 and a result of 0 with an empty list both leave the window hidden but warn
    // differently. The three steps run in the order of the texts compared at the end.
    Show({}, -3);
    EXPECT_FALSE(browser.isVisible());
    Show({});
    EXPECT_FALSE(browser.isVisible());
    Show(Versions(2));
    browser.slotHandleAllDownloadTaskBusy();
    EXPECT_TRUE(browser.isVisible());
    EXPECT_EQ(table->rowCount(), 2) << "the rows stay when the downloads are busy";
    EXPECT_EQ(warnings,
              QStringList({"Failed to list file versions. Please try again.",
                           "Operation failed; the maximum version has been set to zero.",
                           "Failed to download this version because there are too many download tasks "
                           "in progress, or this version no longer exists."}));
}

TEST_F(VersionBrowseTest, ASecondRequestWhileAListingRunsIsRefused)
{
    // The semaphore starts at zero, so the lister blocks until the timer below releases it. That
    // works only while the lister runs on another thread and this one keeps its event loop going;
    // on this thread the acquire would stop the timer too. The counter is atomic for the same
    // reason.
    QSemaphore release;
    std::atomic<int> listings{0};
    browser.setLister([&](QList<VersionData>* list, const PathInfo& info) {
        ++listings;
        release.acquire();
        *list = Versions(info.view_id == 7 ? 3 : 6);
        return 0;
    });
    // The second request arrives inside the first's sheet loop.
    QTimer::singleShot(50, [&] {
        PathInfo other = FileInfo("other/notes.md");
        // With view_id 8 the lister would give six rows, so a second listing would show in the row
        // count as well as in the title and the counter.
        other.view_id = 8;
        release.release(2); // enough for both, were the second run
        browser.slotShowVersion(other);
    });
    browser.slotShowVersion(FileInfo("docs/plans/report.txt"));
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(browser.windowTitle(), "report.txt");
    EXPECT_EQ(table->rowCount(), 3);
}

} // namespace
