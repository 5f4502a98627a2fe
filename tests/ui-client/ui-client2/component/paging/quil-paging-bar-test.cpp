// The paging bar over its model: which numbers it shows and which buttons
// it enables, page by page, and where each navigation button goes.
#include <QAccessible>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>
#include <gtest/gtest.h>

#include "ui-client/ui-client2/component/paging/quil-paging-bar.h"
#include "ui-client/ui-client2/component/paging/quil-paging-model.h"
#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/component/quil-icon-button.h"

namespace {

class PagingBarTest : public testing::Test {
protected:
    PagingBarTest()
        : model(200, nullptr), bar(&model, nullptr), changed(&bar, SIGNAL(sigPageChanged_StartToSyncLog()))
    {
        // findChildren follows the order in which the buttons were created, and the tests rely on
        // it as left to right: pages[2] is the middle one.
        for (QuilButton* button : bar.findChildren<QuilButton*>())
            pages.push_back(button);
        // By the names a screen reader finds them by.
        for (QuilIconButton* button : bar.findChildren<QuilIconButton*>())
            navigation[QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name)] = button;
    }

    // The page buttons as "number" or "(number)" when disabled.
    QString Pages() const
    {
        // Numbers outside the range of pages are shown too, but disabled, so page 1 of 3 reads
        // "(-1) (0) 1 2 3".
        QStringList shown;
        for (const QuilButton* page : pages)
            shown << (page->isEnabled() ? page->text() : "(" + page->text() + ")");
        return shown.join(" ");
    }
    // The navigation buttons enabled, by their first letter: F P N L.
    QString Enabled() const
    {
        QString on;
        // The four first letters differ, so "NL" is unambiguous. at() throws for a name that no
        // button has, which turns a renamed button into a failed test.
        for (const char* tip : {"First Page", "Previous 5 pages", "Next 5 pages", "Last Page"})
            if (navigation.at(tip)->isEnabled())
                on += tip[0];
        return on;
    }
    void Click(const char* tip) { QTest::mouseClick(navigation.at(tip), Qt::LeftButton); }
    QString Count() const { return bar.findChild<QLabel*>()->text(); }

    // The order of these three matters: the bar works on the model and the spy listens to the bar,
    // so each has to be built after the one it uses and destroyed before it.
    QuilPagingModel model;
    QuilPagingBar bar;
    QSignalSpy changed;
    std::vector<QuilButton*> pages;
    std::map<QString, QuilIconButton*> navigation;
};

TEST_F(PagingBarTest, ANewBarShowsPageOneAndNoData)
{
    ASSERT_EQ(pages.size(), 5u);
    ASSERT_EQ(navigation.size(), 4u + 1u) << "four ways and the refresh button, each known by its tooltip";
    for (const auto& [name, button] : navigation)
        EXPECT_EQ(name, button->toolTip());
    EXPECT_EQ(pages[2]->text(), "1");
    EXPECT_EQ(Count(), "No data ");
    bar.setItemCount(0);
    EXPECT_EQ(Pages(), "(-1) (0) (1) (2) (3)");
    EXPECT_EQ(Enabled(), "");
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(PagingBarTest, FourHundredFiftyItemsMakeThreePagesAndNextFiveStopsAtTheLast)
{
    bar.setItemCount(450);
    EXPECT_EQ(Count(), "450 item(s)");
    // 450 items at 200 a page fill two pages and leave 50 for a third.
    EXPECT_EQ(model.pageCount(), 3);
    EXPECT_EQ(Pages(), "(-1) (0) 1 2 3");
    EXPECT_EQ(Enabled(), "NL");
    EXPECT_EQ(changed.count(), 0) << "setItemCount does not ask for a reload";

    // From page 1 five further would be 6, which is cut to the last page, 3. Its first item is (3
    // - 1) * 200 = 400, and the five numbers move so that 3 stands in the middle.
    Click("Next 5 pages");
    EXPECT_EQ(model.nowPage(), 3);
    EXPECT_EQ(model.startItem(), 400);
    EXPECT_EQ(Pages(), "1 2 3 (4) (5)");
    EXPECT_EQ(Enabled(), "FP");
    EXPECT_EQ(changed.count(), 1);

    // With page 3 in the middle, pages[1] reads 2. After that click the numbers shift to put 2 in
    // the middle, so pages[2] is the current page: clicking it reloads without moving, and still
    // counts as a change.
    QTest::mouseClick(pages[1], Qt::LeftButton);
    EXPECT_EQ(model.nowPage(), 2);
    QTest::mouseClick(pages[2], Qt::LeftButton);
    EXPECT_EQ(model.nowPage(), 2) << "refreshing the current page";
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(PagingBarTest, EachWayGoesWhereItShould)
{
    // 4000 items make 20 pages. Steps of five stop at either end: 5 - 5 = 0 becomes 1, and 17 + 5
    // = 22 becomes 20.
    const struct {
        int items;
        int from;
        const char* button;
        int to;
    } cases[] = {
        {20 * 200, 7, "Previous 5 pages", 2}, {20 * 200, 5, "Previous 5 pages", 1},
        {20 * 200, 7, "First Page", 1},       {20 * 200, 7, "Last Page", 20},
        {20 * 200, 17, "Next 5 pages", 20},   {20 * 200, 3, "Next 5 pages", 8},
    };
    for (const auto& c : cases) {
        // In the first round the model has no items yet and still takes page 7: setNowPage does
        // not limit the page to those that exist.
        model.setNowPage(c.from);
        bar.setItemCount(c.items);
        Click(c.button);
        EXPECT_EQ(model.nowPage(), c.to) << c.button << " from " << c.from;
    }
    bar.reset();
    EXPECT_EQ(model.nowPage(), 1);
    // Six clicks and the reset; the calls of setItemCount add nothing.
    EXPECT_EQ(changed.count(), 7);
}

TEST_F(PagingBarTest, PagesFollowTheItemCountAndAShrunkCountKeepsThePage)
{
    for (const auto& [items, pages_wanted] :
         std::vector<std::pair<int, int>>{{200, 1}, {201, 2}, {1, 1}, {0, 0}}) {
        model.setItemCount(items);
        EXPECT_EQ(model.pageCount(), pages_wanted) << items;
    }
    model.setNowPage(3);
    bar.setItemCount(450);
    bar.setItemCount(150);
    // 150 items make one page, yet the current page stays 3, beyond the end. Only number 1 is
    // enabled then, and First and Previous stay on as ways back.
    EXPECT_EQ(model.nowPage(), 3);
    EXPECT_EQ(Pages(), "1 (2) (3) (4) (5)");
    EXPECT_EQ(Enabled(), "FP");
}

} // namespace
