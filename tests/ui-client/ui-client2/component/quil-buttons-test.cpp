// The kit's buttons and combo boxes: the look by type, the icon by state,
// the names the accessibility bus knows them by, the server box's tooltip
// only over its arrow.
#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolTip>
#include <QtTest>
#include <gtest/gtest.h>

#include "tests/support/accessible-names.h"
#include "tests/ui-client/ui-client2/component/widgets-fixture.h"
#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/component/quil-combo-box.h"
#include "ui-client/ui-client2/component/quil-icon-button.h"
#include "ui-client/ui-client2/style/dpi-info.h"

namespace {

// Runs the stored sheet through the same scaling as the kit does, so the comparison holds at
// whatever scale the display has.
QString Sheet(int number)
{
    DPIinfo& dpi = DPIinfo::getInstance();
    return dpi.getScaledStyleSheet(dpi.getOrigStyleSheet(number, 0));
}

TEST(QuilButtonTest, EachTypeHasItsSheetAndOthersNone)
{
    const struct {
        int type;
        int sheet; // -1: none
    } cases[] = {
        {QuilButton::BLUE_BUTTON, DPIinfo::APPLY_BUTTON},
        {QuilButton::GRAY_BUTTON, DPIinfo::CANCEL_BUTTON},
        {QuilButton::SELECT_PAGING_BUTTON, DPIinfo::SELECT_PAGING_BUTTON},
        {QuilButton::DEFAULT_BUTTON, DPIinfo::DEFAULT_BUTTON},
        {7, -1},
        {-1, -1},
    };
    // The types 7 and -1 have no sheet of their own and must end with an empty style sheet. The
    // flat look and the refusal of focus are checked for them too, since neither depends on the
    // type being known.
    for (const auto& c : cases) {
        const QuilButton button("b", c.type);
        EXPECT_EQ(button.styleSheet(), c.sheet < 0 ? QString() : Sheet(c.sheet)) << c.type;
        EXPECT_TRUE(button.isFlat());
        EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
    }
}

// Holds one shown button with a separate image for normal, hover, press and disabled. The tests
// read the colour of the icon now set on the button and compare it with the colour of the image
// expected for that state.
class IconButtonTest : public testing::Test {
protected:
    IconButtonTest() : button(DPIinfo::BT_PAGING_FIRST_NORMAL)
    {
        button.setHoverIcon(DPIinfo::BT_PAGING_FIRST_HOVER);
        button.setPressIcon(DPIinfo::BT_PAGING_FIRST_PRESS);
        button.setDisableIcon(DPIinfo::BT_PAGING_FIRST_DISABLE);
        button.show();
    }
    QColor Shown() const { return kittest::IconColour(button.icon(), button.iconSize()); }
    // Delivers the event straight to the button, without a real pointer. sendEvent returns only
    // after the handler has run, so the icon can be read on the next line and the event may live
    // on the stack. Enter and Leave carry no position or button here; the others need a
    // QMouseEvent.
    void Send(QEvent::Type type)
    {
        if (type == QEvent::Enter || type == QEvent::Leave) {
            QEvent event(type);
            QApplication::sendEvent(&button, &event);
            return;
        }
        QMouseEvent event(type, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&button, &event);
    }

    QuilIconButton button;
};

TEST_F(IconButtonTest, EachStateShowsItsImageAndADisabledButtonKeepsItsOwn)
{
    const QColor normal = kittest::ImageColour(DPIinfo::BT_PAGING_FIRST_NORMAL);
    // Two invalid colours compare equal, so without this check an image that failed to load could
    // pass unnoticed.
    ASSERT_TRUE(normal.isValid());
    EXPECT_EQ(Shown(), normal);
    const struct {
        QEvent::Type event;
        int image;
    } steps[] = {
        {QEvent::Enter, DPIinfo::BT_PAGING_FIRST_HOVER},
        {QEvent::MouseButtonPress, DPIinfo::BT_PAGING_FIRST_PRESS},
        {QEvent::MouseButtonRelease, DPIinfo::BT_PAGING_FIRST_NORMAL},
        {QEvent::Leave, DPIinfo::BT_PAGING_FIRST_NORMAL},
    };
    // The steps build on each other: the release comes while the pointer is still inside, yet it
    // brings back the normal image and not the hover one.
    for (const auto& step : steps) {
        Send(step.event);
        EXPECT_EQ(Shown(), kittest::ImageColour(step.image)) << step.event;
    }
    button.setEnabled(false);
    const QColor disabled = kittest::ImageColour(DPIinfo::BT_PAGING_FIRST_DISABLE);
    EXPECT_EQ(Shown(), disabled);
    // The same events again, now on a disabled button: none of them may replace the disabled
    // image.
    for (const auto& step : steps) {
        Send(step.event);
        EXPECT_EQ(Shown(), disabled) << step.event;
    }
    // The replay ended with Leave, so the button comes back with its normal image.
    button.setEnabled(true);
    EXPECT_EQ(Shown(), normal);
}

TEST_F(IconButtonTest, APressedImageOfAnotherSizeShowsAtTheSizeOfTheFirst)
{
    // Taken before the other image is set, so that it is the size given by the first image.
    const QSize size = button.iconSize();
    button.setPressIcon(DPIinfo::APP_IMG);
    Send(QEvent::MouseButtonPress);
    EXPECT_EQ(button.iconSize(), size);
}

// A screen reader reads no image: the button is known by its tooltip, or
// by a name its caller gave, which a later tooltip leaves alone.
TEST_F(IconButtonTest, ItIsKnownByItsTooltipUnlessGivenANameOfItsOwn)
{
    // Asks afresh at every call, so each check sees the name as it stands after the last setter.
    const auto name = [this] { return dvtest::AccessibleName(&button); };
    EXPECT_EQ(name(), "");
    button.setToolTip("First Page");
    EXPECT_EQ(name(), "First Page");
    button.setToolTip("Previous 5 pages");
    EXPECT_EQ(name(), "Previous 5 pages");
    button.setAccessibleName("Go back");
    // The tooltip changes after the explicit name was given, and the name must not follow it.
    button.setToolTip("Next 5 pages");
    EXPECT_EQ(name(), "Go back");

    QuilIconButton with_action(DPIinfo::BT_PAGING_FIRST_NORMAL);
    QAction share("Share");
    share.setToolTip("Create a sharing link");
    // The button takes its tooltip from the action, and its name from that tooltip: the result is
    // "Create a sharing link" and not the action's text "Share".
    with_action.setDefaultAction(&share);
    EXPECT_EQ(dvtest::AccessibleName(&with_action), "Create a sharing link");
}

// The editable server box's field is what the bus lands on: it takes the
// box's name, unless it has one of its own.
TEST(BHListComboBoxTest, ItsFieldIsKnownByTheBoxsName)
{
    // Declared before the boxes, so it is destroyed after them. A box that goes first takes itself
    // off its parent, and the window never tries to delete an object on the stack.
    QWidget window;
    BHListComboBox box(&window);
    box.setEditable(true);
    box.setAccessibleName("Domain name or Hopwire ID");
    BHListComboBox named(&window);
    // lineEdit() is null until the box is editable, so this has to come before the field is named.
    named.setEditable(true);
    named.setAccessibleName("Server");
    named.lineEdit()->setAccessibleName("Address");
    window.show();
    EXPECT_EQ(dvtest::AccessibleName(box.lineEdit()), "Domain name or Hopwire ID");
    EXPECT_EQ(named.lineEdit()->accessibleName(), "Address");
}

TEST(BHListComboBoxTest, ItsTooltipShowsOnlyOverTheArrow)
{
    QWidget window;
    BHListComboBox box(&window);
    box.resize(300, 32);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QStyleOptionComboBox option;
    // Gives the option the box's own rectangle and state, so that the style places the arrow for a
    // box of this size.
    option.initFrom(&box);
    const QRect arrow =
        box.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, &box);
    ASSERT_TRUE(arrow.isValid());
    // The tooltip belongs to the whole application; one left from elsewhere would spoil the check
    // that none is visible.
    QToolTip::hideText();
    // Ten pixels from the left edge of a box 300 wide, which is over the text.
    QHelpEvent over_text(QEvent::ToolTip, QPoint(10, box.height() / 2), box.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&box, &over_text);
    EXPECT_FALSE(QToolTip::isVisible());
    QHelpEvent over_arrow(QEvent::ToolTip, arrow.center(), box.mapToGlobal(arrow.center()));
    QApplication::sendEvent(&box, &over_arrow);
    // The tip may not be up as soon as the event returns, so wait for it, at most ten seconds.
    EXPECT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 10000));
    EXPECT_EQ(QToolTip::text(), "Search for Quillmar NAS in LAN.");
    QToolTip::hideText();
}

} // namespace
