// The date selector: a click on a day of its calendar, the Today button,
// the hint, the month names of the text table and the month arrows' names.
#include <map>

#include <QAbstractItemView>
#include <QAction>
#include <QCalendarWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTextCharFormat>
#include <QToolButton>
#include <QtTest>
#include <gtest/gtest.h>

#include "tests/support/accessible-names.h"
#include "ui-client/ui-client2/component/quil-date-selector.h"

namespace {

// Puts a selector in a shown window and reaches into its popup through view(). The calendar and
// the Today button are found there by type, so the tests drive them as a user would.
class DateSelectorTest : public testing::Test {
protected:
    DateSelectorTest() : selector("Start date", &window)
    {
        selector.resize(160, 32);
        window.resize(400, 400);
        window.show();
    }

    QCalendarWidget* Calendar() const { return selector.view()->findChild<QCalendarWidget*>(); }
    bool PopupShown() const { return selector.view()->isVisible(); }

    // Clicks day `day` of the month the calendar shows.
    void ClickDay(int day)
    {
        // The name Qt gives to the table of days inside a QCalendarWidget.
        auto* days = Calendar()->findChild<QTableView*>("qt_calendar_calendarview");
        // A failed ASSERT returns from this helper only; the calling test goes on and fails at its
        // own checks.
        ASSERT_NE(days, nullptr);
        QAbstractItemModel* model = days->model();
        // The grid can start with the last days of the month before. Cells count only from the
        // first 1 on, so a 28 ahead of it is passed over. The search ends at the first match,
        // before the days of the next month. A cell whose text is no number reads as 0 and matches
        // no day.
        bool in_month = false;
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int column = 0; column < model->columnCount(); ++column) {
                const QModelIndex index = model->index(row, column);
                const int shown = model->data(index).toInt();
                in_month = in_month || shown == 1;
                if (in_month && shown == day) {
                    const QPoint at = days->visualRect(index).center();
                    // visualRect() is in the viewport's coordinates, and the viewport is what
                    // takes the mouse events of an item view.
                    QTest::mouseClick(days->viewport(), Qt::LeftButton, Qt::NoModifier, at);
                    return;
                }
            }
        }
        FAIL() << "no day " << day;
    }

    // Declared before the selector, which takes its address as parent; it is also destroyed after
    // it.
    QWidget window;
    QuilDateSelector selector;
};

TEST_F(DateSelectorTest, ANewSelectorShowsItsHint)
{
    // The hint is an item of the list itself, the only one. Its data holds no valid date, which is
    // how "nothing chosen" can be told from a chosen day.
    EXPECT_EQ(selector.count(), 1);
    EXPECT_EQ(selector.currentText(), "Start date");
    EXPECT_FALSE(selector.currentData().toDate().isValid());
}

TEST_F(DateSelectorTest, AClickedDayIsShownAndClosesThePopup)
{
    // Sets the page the popup opens on. ClickDay(5) below depends on it, as it picks from whatever
    // month is shown.
    selector.dateSelect(QDate(2016, 3, 20));
    selector.showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return PopupShown(); }, 10000));
    EXPECT_EQ(Calendar()->yearShown(), 2016);
    EXPECT_EQ(Calendar()->monthShown(), 3);
    ClickDay(5);
    EXPECT_EQ(selector.currentText(), "2016-03-05");
    EXPECT_EQ(selector.currentData().toDate(), QDate(2016, 3, 5));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !PopupShown(); }, 10000));
    // The chosen day takes the place of the one item; the list does not grow with each choice.
    EXPECT_EQ(selector.count(), 1);
}

TEST_F(DateSelectorTest, TodayAndClearAndAnInvalidDate)
{
    selector.showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return PopupShown(); }, 10000));
    // The calendar's own navigation buttons are tool buttons, so a search for a push button finds
    // Today.
    auto* today = selector.view()->findChild<QPushButton*>();
    ASSERT_NE(today, nullptr);
    EXPECT_EQ(today->text(), "Today");
    QTest::mouseClick(today, Qt::LeftButton);
    EXPECT_EQ(selector.currentText(), QDate::currentDate().toString("yyyy-MM-dd"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !PopupShown(); }, 10000));

    selector.showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return PopupShown(); }, 10000));
    // An invalid date puts the hint back but does not count as a choice, so the popup has to be
    // hidden by hand afterwards.
    selector.dateSelect(QDate());
    EXPECT_EQ(selector.currentText(), "Start date");
    EXPECT_TRUE(PopupShown()) << "an invalid date leaves the popup open";
    selector.hidePopup();

    selector.dateSelect(QDate(2016, 3, 5));
    // Clearing also turns the calendar back from March 2016 to the current month.
    selector.clearDate();
    EXPECT_EQ(selector.currentText(), "Start date");
    EXPECT_EQ(Calendar()->monthShown(), QDate::currentDate().month());
}

TEST_F(DateSelectorTest, TheMonthButtonReadsTheWholeNameAndItsMenuThreeLetters)
{
    auto* month = Calendar()->findChild<QToolButton*>("qt_calendar_monthbutton");
    ASSERT_NE(month, nullptr);
    Calendar()->setCurrentPage(2016, 9);
    // The text may change only after the page has turned, so it is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return month->text() == "September"; }, 10000))
        << month->text().toStdString();
    QStringList menu;
    for (QAction* action : month->menu()->actions())
        menu << action->text();
    EXPECT_EQ(menu.mid(0, 3), (QStringList{"Jan", "Feb", "Mar"}));
    // Qt paints weekend days red by default; here Sunday must be black like the rest.
    EXPECT_EQ(Calendar()->weekdayTextFormat(Qt::Sunday).foreground().color(), QColor(Qt::black));
}

// The calendar's own month buttons show only our images; a screen reader
// finds them by what they do.
TEST_F(DateSelectorTest, TheMonthArrowsAreFoundByTheirNamesAndTurnThePage)
{
    // Keyed by the name the bus reports, so the clicks below go through the names and not through
    // Qt's object names.
    std::map<QString, QToolButton*> arrows;
    for (const char* name : {"qt_calendar_prevmonth", "qt_calendar_nextmonth"}) {
        auto* button = Calendar()->findChild<QToolButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        arrows[dvtest::AccessibleName(button)] = button;
        EXPECT_EQ(button->toolTip(), button->accessibleName()) << name;
    }
    Calendar()->setCurrentPage(2016, 9);
    // at() throws on a missing key; these checks end the test with a readable failure first.
    ASSERT_EQ(arrows.count("Previous month"), 1u);
    ASSERT_EQ(arrows.count("Next month"), 1u);
    // From September one page back is 8, and two forward from there is 10.
    QTest::mouseClick(arrows.at("Previous month"), Qt::LeftButton);
    EXPECT_EQ(Calendar()->monthShown(), 8);
    QTest::mouseClick(arrows.at("Next month"), Qt::LeftButton);
    QTest::mouseClick(arrows.at("Next month"), Qt::LeftButton);
    EXPECT_EQ(Calendar()->monthShown(), 10);
}

} // namespace
