// The tab label, the history tables' row delegate and the click filters.
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "tests/ui-client/ui-client2/component/kit-factor.h"
#include "ui-client/ui-client2/component/custom-delegate.h"
#include "ui-client/ui-client2/component/mouse-filters.h"
#include "ui-client/ui-client2/component/tab-widget.h"

namespace {

// Checks the small pieces without showing a window: the tab's label is measured as built, the
// delegate paints into an image whose pixels are then read, and the filters are called directly
// with hand-made events. Expected sizes come in pairs, the second 1.25 times the first, and
// AtThisDpi picks one of them, so the same tests serve both scales.
TEST(TabWidgetTest, TheLabelIsItsLaidOutWidthPlusTwentyFourUnscaled)
{
    const TabWidget empty("", nullptr, true);
    // The 24 is added after scaling and stays the same: 76 + 24 = 100 or 95 + 24 = 119.
    EXPECT_EQ(empty.textLabel()->width(), AtThisDpi(76, 95) + 24);
    EXPECT_EQ(empty.height(), AtThisDpi(40, 50));
    // A plain label with the same text and minimum width serves as the measure, so the expected
    // width follows the machine's font and is not a fixed number.
    QLabel plain("Sync tasks");
    plain.setMinimumWidth(AtThisDpi(76, 95));
    plain.adjustSize();
    const TabWidget named("Sync tasks", nullptr, true);
    EXPECT_EQ(named.textLabel()->width(), std::max(plain.width(), AtThisDpi(76, 95)) + 24);
}

TEST(TabWidgetTest, SelectingChangesWeightAndColourButNotSizeAndKeepsTheBorderChoice)
{
    for (const bool border : {true, false}) {
        TabWidget tab("Proxy", nullptr, border);
        // Bold text is wider than normal text, so the size from before the selection is kept to
        // show that the label does not grow with it.
        const QSize size = tab.textLabel()->size();
        // Reads the style sheet anew on each call, because selecting and unselecting change it and
        // could lose the border rule.
        const auto no_left = [&] { return tab.textLabel()->styleSheet().contains("border-left: none"); };
        EXPECT_EQ(no_left(), !border);
        tab.handleSelected();
        EXPECT_EQ(tab.textLabel()->font().weight(), QFont::Bold);
        EXPECT_TRUE(tab.textLabel()->styleSheet().contains("color: #0086E5"));
        EXPECT_EQ(no_left(), !border);
        EXPECT_EQ(tab.textLabel()->size(), size);
        tab.handleUnSelected();
        EXPECT_EQ(tab.textLabel()->font().weight(), QFont::Normal);
        EXPECT_TRUE(tab.textLabel()->styleSheet().contains("color: #505A64"));
        EXPECT_TRUE(tab.textLabel()->styleSheet().contains(AtThisDpi(12, 15) == 12 ? "font-size: 12px"
                                                                                   : "font-size: 15px"));
        EXPECT_EQ(no_left(), !border);
        EXPECT_EQ(tab.textLabel()->size(), size);
    }
}

TEST(CustomDelegateTest, AnEmptyCellGetsItsSeparatorLine)
{
    // The model has a cell but no item in it, so the index is valid and its text is empty.
    QStandardItemModel model(1, 1);
    QImage image(60, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 60, 20);
    CustomDelegate delegate;
    delegate.paint(&painter, option, model.index(0, 0));
    // Ends the painting before the pixels are read.
    painter.end();
    // The cell covers rows 0 to 19, so the line lies in its last one; the pixel at row 10 shows
    // that the rest is left unpainted.
    EXPECT_EQ(image.pixelColor(30, 19), QColor(211, 211, 211));
    EXPECT_EQ(image.pixelColor(30, 10), QColor(Qt::white));
}

TEST(MouseFiltersTest, EachSwallowsOnlyItsClicks)
{
    const QPointF at(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QWheelEvent wheel(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    // The two flags are the expected results of eventFilter(), where true means that the event
    // goes no further.
    struct Case {
        QEvent* event;
        bool button_filter;
        bool release_filter;
    };
    const Case cases[] = {
        {&press, true, false}, {&release, true, true}, {&twice, true, false},
        {&move, false, false}, {&wheel, false, false}, {&key, false, false},
    };
    QObject target;
    MouseButtonFilter buttons;
    MouseReleaseFilter releases;
    // The filters are called and not installed, so the target never receives the events and both
    // filters judge the same one.
    for (const Case& c : cases) {
        EXPECT_EQ(buttons.eventFilter(&target, c.event), c.button_filter) << c.event->type();
        EXPECT_EQ(releases.eventFilter(&target, c.event), c.release_filter) << c.event->type();
    }
}

} // namespace
