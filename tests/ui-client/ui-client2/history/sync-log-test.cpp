// The sync log over a history file of its own: paging, the cells of every
// kind of entry, and the keyword and dates of the filter reaching the query.
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableWidget>
#include <QtTest>
#include <gtest/gtest.h>

#include "lib/history-db/history-db.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/history/history-filter-bar.h"
#include "ui-client/ui-client2/history/history-filter-menu.h"
#include "ui-client/ui-client2/history/sync-log.h"

namespace {

using DriftvaleClient::FileAction;

// The tests write entries into a real history database, open the log on it and read the table's
// cells back. The database is a singleton shared by the whole suite, opened once in a temporary
// folder and emptied before each test. A test adds its entries, calls Open, and only then uses the
// helpers that read the table, turn pages or search. Filters reach the log in two ways, through
// the bar's Enter key and through the menu, and both narrow the same query.
const FileAction kKinds[] = {DriftvaleClient::FA_DOWNLOAD, DriftvaleClient::FA_UPLOAD,
                             DriftvaleClient::FA_REMOVE_LOCAL, DriftvaleClient::FA_RENAME_REMOTE};
// 2025-12-20 12:00 UTC: every seeded entry lies on the days before it.
const uint32_t kNewest = 1766232000;

class SyncLogTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder already exists here, since the static member below is initialised before main
        // runs any suite.
        ASSERT_EQ(HistoryDB::getInstance().initialize(dir->path() + "/history.sqlite"), 0);
    }
    static void TearDownTestSuite() { HistoryDB::getInstance().destroy(); }

    SyncLogTest() { HistoryDB::getInstance().clearEntries(); }

    static void Add(const std::string& name, FileAction action, uint32_t time, bool is_dir = false)
    {
        HistoryDB::Entry entry;
        entry.name = name;
        entry.path = "/home/user/Driftvale/" + name;
        entry.sync_folder = "Driftvale";
        entry.action = action;
        entry.update_time = time;
        entry.is_dir = is_dir;
        // A fatal assertion leaves only this function, so the calling test carries on after a
        // failed insert.
        ASSERT_EQ(HistoryDB::getInstance().updateEntry(entry), 0);
    }
    // Row r (from 1) of the log is "row-r", an hour older than row r - 1.
    static void Seed(int rows)
    {
        // Counting down inserts the oldest entry first. The kind follows r % 4 and each third row
        // is a folder: row-3 is a renamed folder three hours before kNewest, row-4 a downloaded
        // file.
        for (int r = rows; r >= 1; --r)
            Add("row-" + std::to_string(r), kKinds[r % 4], kNewest - 3600u * r, r % 3 == 0);
    }
    void Open()
    {
        log = std::make_unique<SyncLog>(nullptr);
        log->show();
        // Both pointers belong to the log and are valid only as long as it lives.
        table = log->findChild<QTableWidget*>();
        bar = log->findChild<HistoryFilterBar*>();
    }
    // The name is a label set into the cell, not a table item, and its text is what is displayed,
    // so a long name comes back elided.
    QString Name(int row) const { return qobject_cast<QLabel*>(table->cellWidget(row, 0))->text(); }
    QStringList Names() const
    {
        QStringList names;
        for (int row = 0; row < table->rowCount(); ++row)
            names << Name(row);
        return names;
    }
    // The label is recognised by its wording; an empty string means neither form was found.
    QString Count() const
    {
        for (const QLabel* label : log->findChildren<QLabel*>())
            if (label->text().endsWith("item(s)") || label->text().startsWith("No data"))
                return label->text();
        return {};
    }
    void GoToPage(const QString& number)
    {
        // Hidden buttons are passed over, so a page number that isn't on offer ends in the failure
        // below.
        for (QuilButton* button : log->findChildren<QuilButton*>())
            if (button->text() == number && button->isVisible())
                return QTest::mouseClick(button, Qt::LeftButton);
        FAIL() << "no page " << number.toStdString();
    }
    void Search(const QString& keyword)
    {
        // Setting the text alone applies nothing; the Return key sends the keyword to the log.
        bar->setText(keyword);
        QTest::keyClick(bar, Qt::Key_Return);
    }

    static std::unique_ptr<dvtest::TempDir> dir;
    std::unique_ptr<SyncLog> log;
    QTableWidget* table = nullptr;
    HistoryFilterBar* bar = nullptr;
};

std::unique_ptr<dvtest::TempDir> SyncLogTest::dir = std::make_unique<dvtest::TempDir>();

TEST_F(SyncLogTest, PagesThroughFourHundredFiftyEntries)
{
    // At 200 rows a page, 450 entries make pages of 200, 200 and 50, so the third starts at
    // row-401.
    Seed(450);
    Open();
    EXPECT_EQ(Count(), "450 item(s)");
    QStringList headers;
    for (int column = 0; column < 4; ++column)
        headers << table->horizontalHeaderItem(column)->text();
    EXPECT_EQ(headers, QStringList({"Name", "Event", "File/Folder", "Date & Time"}));
    ASSERT_EQ(table->rowCount(), 200);
    EXPECT_EQ(Name(0), "row-1");

    GoToPage("3");
    ASSERT_EQ(table->rowCount(), 50);
    EXPECT_EQ(Name(0), "row-401");
    EXPECT_EQ(Name(49), "row-450");

    QSet<QString> events, kinds;
    // Fifty consecutive rows go through the cycles of four kinds and of file or folder many times,
    // so one page shows each text.
    for (int row = 0; row < table->rowCount(); ++row) {
        events << table->item(row, 1)->text();
        kinds << table->item(row, 2)->text();
    }
    EXPECT_EQ(events, QSet<QString>({"Download", "Upload", "Delete", "Rename"}));
    EXPECT_EQ(kinds, QSet<QString>({"File", "Folder"}));
    const QString time = table->item(0, 3)->text();
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(time).hasMatch())
        << time.toStdString();
    // Both sides use local time, so the check holds in whatever time zone it runs.
    EXPECT_EQ(time, QDateTime::fromSecsSinceEpoch(kNewest - 3600u * 401).toString("yyyy-MM-dd hh:mm:ss"));
}

TEST_F(SyncLogTest, AnEmptyHistoryShowsNoData)
{
    Open();
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_EQ(Count(), "No data ");
}

TEST_F(SyncLogTest, AKeywordMatchesNamesAsTextAndKeepsTheDates)
{
    const uint32_t day = 86400;
    // In an SQL LIKE pattern % and _ are wildcards. Each name with such a character has a
    // neighbour that only a wildcard would match: a_b.txt and axb.txt, for instance.
    Add("100%_done.txt", DriftvaleClient::FA_UPLOAD, kNewest);
    Add("100 done.txt", DriftvaleClient::FA_UPLOAD, kNewest);
    Add("a_b.txt", DriftvaleClient::FA_UPLOAD, kNewest);
    Add("axb.txt", DriftvaleClient::FA_UPLOAD, kNewest);
    Add("old a_b.txt", DriftvaleClient::FA_UPLOAD, kNewest - 30 * day);
    Open();
    EXPECT_EQ(table->rowCount(), 5);

    // A date range applied in the menu stays when Enter applies a keyword.
    HistoryFilterMenu* menu = log->filterMenu();
    // Taken in local time from the entries' own moment, so the four new entries fall on this day
    // in any zone, while the one thirty days older falls outside it.
    const QDate today = QDateTime::fromSecsSinceEpoch(kNewest).date();
    menu->setToday([today] { return today; });
    QComboBox* range = menu->findChildren<QComboBox*>().at(0);
    range->setCurrentIndex(range->findData(HistoryFilterMenu::DR_TODAY));
    menu->applyStatus();
    EXPECT_EQ(table->rowCount(), 4);

    // As a wildcard "_" would find all four names; as text it finds two. "A_B" shows that case is
    // ignored, and the empty keyword lifts the keyword but not the date range, so the old entry
    // stays out.
    const struct {
        const char* keyword;
        QStringList names;
    } cases[] = {
        {"%", {"100%_done.txt"}},
        {"_", {"100%_done.txt", "a_b.txt"}},
        {"A_B", {"a_b.txt"}},
        {"done", {"100%_done.txt", "100 done.txt"}},
        {"", {"100%_done.txt", "100 done.txt", "a_b.txt", "axb.txt"}},
    };
    for (const auto& c : cases) {
        Search(c.keyword);
        QStringList names = Names();
        // The four entries share one time, so their order in the table is not part of the check.
        names.sort();
        QStringList expected = c.names;
        expected.sort();
        EXPECT_EQ(names, expected) << c.keyword;
        EXPECT_EQ(menu->getBeginDate(), today);
    }
}

TEST_F(SyncLogTest, ShowsAwkwardEntriesAsPlainText)
{
    // The times 0, 4102444800 and 100 decide the rows, newest first: the broken name is row 0, the
    // bold one row 1 and the long one row 2. The largest doesn't fit a signed 32-bit number.
    Add(std::string(5000, 'n'), DriftvaleClient::FA_DOWNLOAD, 0);
    Add("bad-\xff\xfe-utf8", DriftvaleClient::FA_DOWNLOAD, 4102444800u); // 2100-01-01
    Add("<b>bold</b>", DriftvaleClient::FA_DOWNLOAD, 100);
    Open();
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_TRUE(Name(0).startsWith("bad-"));
    // West of Greenwich, midnight UTC still falls on the last day of 2099.
    EXPECT_TRUE(table->item(0, 3)->text().startsWith("2100-01-01") ||
                table->item(0, 3)->text().startsWith("2099-12-31"));
    auto* label = qobject_cast<QLabel*>(table->cellWidget(1, 0));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), "<b>bold</b>");
    EXPECT_LT(label->fontMetrics().horizontalAdvance(Name(2)), 220) << "a long name is elided";
}

} // namespace
