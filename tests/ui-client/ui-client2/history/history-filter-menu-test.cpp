// The filter menu's texts, its date presets against a pinned today, and the
// rule that only applying changes what the log reads.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <gtest/gtest.h>

#include "ui-client/ui-client2/component/quil-date-selector.h"
#include "ui-client/ui-client2/history/history-filter-menu.h"

namespace {

// The tests work the filter menu through its child widgets and compare two states: what the
// widgets show, and the applied status that the getters return. Edits stay in the widgets until
// Search copies them into the status and emits the signal counted by the spy. Opening the menu
// again fills the widgets from the status. Today's date is handed in by the test, so the presets
// give fixed results.
class FilterMenuTest : public testing::Test {
protected:
    FilterMenuTest() : menu(nullptr), changed(&menu, SIGNAL(sigFilterChange_StartToSyncLog())) {}

    // A date selector is itself a QComboBox, so findChildren returns it too and it has to be left
    // out. What remains keeps the order of the menu's children: 0 is the date range, 1 the event
    // type. Another plain combo box placed before them would shift both indexes.
    QComboBox* Combo(int index) const
    {
        QList<QComboBox*> combos;
        for (QComboBox* combo : menu.findChildren<QComboBox*>())
            if (!qobject_cast<QuilDateSelector*>(combo))
                combos << combo;
        return combos.at(index);
    }
    QComboBox* RangeCombo() const { return Combo(0); }
    QComboBox* EventCombo() const { return Combo(1); }
    QList<QuilDateSelector*> Dates() const { return menu.findChildren<QuilDateSelector*>(); }
    QLineEdit* Keyword() const { return menu.findChild<QLineEdit*>(); }
    QPushButton* Button(const QString& text) const
    {
        for (QPushButton* button : menu.findChildren<QPushButton*>())
            if (button->text() == text)
                return button;
        // Null when no button has this text, which the first test checks before others click.
        return nullptr;
    }
    // The two selectors' dates as "from..to", "-" for a cleared one.
    QString Shown() const
    {
        // A cleared selector holds no valid date in its current item's data.
        QStringList shown;
        for (const QuilDateSelector* date : Dates())
            shown << (date->currentData().toDate().isValid()
                          ? date->currentData().toDate().toString(Qt::ISODate)
                          : "-");
        return shown.join("..");
    }
    void ChooseRange(HistoryFilterMenu::DateRange range, const QDate& today)
    {
        // Today must be set first, because the dates are worked out while the index changes. The
        // entry is found by its enum value, so the order of the list doesn't matter.
        menu.setToday([today] { return today; });
        RangeCombo()->setCurrentIndex(RangeCombo()->findData(range));
    }

    // Declared before the spy: members are built in this order, and the spy connects to the menu
    // in its constructor.
    HistoryFilterMenu menu;
    QSignalSpy changed;
};

TEST_F(FilterMenuTest, ShowsItsGroupsAndButtons)
{
    QStringList labels;
    for (const QLabel* label : menu.findChildren<QLabel*>())
        labels << label->text();
    EXPECT_EQ(labels, QStringList({"Keyword:", "Date Range:", "Date:", "Type:"}));
    EXPECT_NE(Button("Search"), nullptr);
    EXPECT_NE(Button("Reset"), nullptr);
    EXPECT_EQ(menu.size(), QSize(370, 340));
    QStringList events;
    for (int i = 0; i < EventCombo()->count(); ++i)
        events << EventCombo()->itemText(i);
    EXPECT_EQ(events, QStringList({"All Events", "Download", "Upload", "Delete", "Rename"}));
}

TEST_F(FilterMenuTest, DatePresetsFollowToday)
{
    // Weeks run from Sunday to Saturday. On Sunday 2025-12-28 a new week has just begun, so last
    // week is the 21st to the 27th; a day earlier the week of the 21st is still running, which
    // gives the 14th to the 20th. The other rows cross a year's end and meet the 29 days of a leap
    // February.
    const struct {
        HistoryFilterMenu::DateRange range;
        QDate today;
        const char* shown;
    } cases[] = {
        {HistoryFilterMenu::DR_LAST_WEEK, QDate(2025, 12, 28), "2025-12-21..2025-12-27"}, // a Sunday
        {HistoryFilterMenu::DR_LAST_WEEK, QDate(2025, 12, 27), "2025-12-14..2025-12-20"}, // a Saturday
        {HistoryFilterMenu::DR_LAST_MONTH, QDate(2026, 1, 15), "2025-12-01..2025-12-31"},
        {HistoryFilterMenu::DR_LAST_MONTH, QDate(2024, 3, 1), "2024-02-01..2024-02-29"},
        {HistoryFilterMenu::DR_TODAY, QDate(2025, 12, 28), "2025-12-28..2025-12-28"},
        {HistoryFilterMenu::DR_YESTERDAY, QDate(2026, 1, 1), "2025-12-31..2025-12-31"},
        {HistoryFilterMenu::DR_CUSTOMIZED, QDate(2025, 12, 28), "-..-"},
    };
    for (const auto& c : cases) {
        // Only a change of the choice recomputes the dates.
        const auto other = c.range == HistoryFilterMenu::DR_TODAY ? HistoryFilterMenu::DR_YESTERDAY
                                                                  : HistoryFilterMenu::DR_TODAY;
        // The two last-week rows follow each other, so without this detour the second would still
        // show the first one's dates. The year 2000 makes dates left over from the detour easy to
        // tell apart.
        ChooseRange(other, QDate(2000, 1, 1));
        ChooseRange(c.range, c.today);
        EXPECT_EQ(Shown().toStdString(), c.shown) << c.today.toString(Qt::ISODate).toStdString();
    }
    EXPECT_EQ(changed.count(), 0) << "choosing a range applies nothing";
    // The getter reads the applied status, which is still empty although the selectors have shown
    // dates.
    EXPECT_FALSE(menu.getBeginDate().isValid());
}

TEST_F(FilterMenuTest, OnlyApplyingChangesTheStatusAndReopeningShowsIt)
{
    ChooseRange(HistoryFilterMenu::DR_LAST_WEEK, QDate(2025, 12, 28));
    Keyword()->setText("report");
    EventCombo()->setCurrentIndex(EventCombo()->findData(HistoryFilterMenu::FA_UPLOAD));
    QTest::mouseClick(Button("Search"), Qt::LeftButton);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(menu.getBeginDate(), QDate(2025, 12, 21));
    EXPECT_EQ(menu.getEndDate(), QDate(2025, 12, 27));
    EXPECT_EQ(menu.getKeyWord(), "report");
    EXPECT_EQ(menu.getFilterAction(), HistoryFilterMenu::FA_UPLOAD);

    // Unapplied edits are gone once the menu opens again.
    Keyword()->setText("draft");
    // This changes the selectors to 2025-12-28 on both ends, but without Search the status keeps
    // last week.
    ChooseRange(HistoryFilterMenu::DR_TODAY, QDate(2025, 12, 28));
    menu.show();
    EXPECT_EQ(Keyword()->text(), "report");
    EXPECT_EQ(RangeCombo()->currentData().toInt(), HistoryFilterMenu::DR_LAST_WEEK);
    EXPECT_EQ(Shown().toStdString(), "2025-12-21..2025-12-27");
    menu.hide();

    // Reset clears the status but tells nobody.
    QTest::mouseClick(Button("Reset"), Qt::LeftButton);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(menu.getBeginDate().isValid());
    EXPECT_TRUE(menu.getKeyWord().isEmpty());
    EXPECT_EQ(menu.getFilterAction(), HistoryFilterMenu::FA_ALL);

    // Unlike an edit in the field, the setter applies at once: it emits the signal and fills the
    // line edit as well.
    menu.setKeyWord("x");
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(Keyword()->text(), "x");
}

} // namespace
