/*
 * Checks a text widget that stands still while its text fits and scrolls without end when it is
 * too wide. The tests measure with the widget's own font, build a text just under or over the
 * width and then look at the animation's state, range and duration. Those follow from the width of
 * the repeated text and the speed, and are worked out again when the speed or the font changes.
 */
#include "ui-client/ui-client2/component/quil-scrolling-text.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QtTest/QTest>
#include <gtest/gtest.h>

namespace {

class ScrollingTextTest : public testing::Test {
protected:
    // Fixes the width at 200, which the texts below are measured against.
    ScrollingTextTest()
    {
        m_text.resize(200, 30);
        m_text.show();
    }

    // A text of about the given width in the widget's font.
    QString TextOf(int width) const
    {
        // Stops before the letter that would go over, so the text is at most `width` wide and
        // short of it by less than one more "x".
        QString text;
        while (m_text.fontMetrics().horizontalAdvance(text + "x") <= width)
            text += "x";
        return text;
    }

    int Width(const QString& text) const { return m_text.fontMetrics().horizontalAdvance(text); }

    QuilScrollingText m_text;
};

TEST_F(ScrollingTextTest, ATextThatFitsStandsStill)
{
    const QString fits = TextOf(m_text.width() - 10);
    m_text.setText(fits);
    EXPECT_EQ(m_text.text(), fits);
    EXPECT_EQ(m_text.animation()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(m_text.horizontalScrollBar()->value(), 0);
}

TEST_F(ScrollingTextTest, ATextTenPixelsTooWideRunsThroughElevenCopiesWithoutEnd)
{
    const QString wide = TextOf(m_text.width() + 10);
    // The text may end up to one letter short of 210 pixels; this makes sure it is still wider
    // than the widget.
    ASSERT_GT(Width(wide), m_text.width());
    m_text.setText(wide);
    const QString running = m_text.text();
    EXPECT_EQ(running.count(wide), 11);
    // One copy and ten more, each after four spaces.
    EXPECT_EQ(running, wide + QString("    " + wide).repeated(10));
    QPropertyAnimation* animation = m_text.animation();
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    EXPECT_EQ(animation->loopCount(), -1);
    EXPECT_EQ(animation->startValue().toInt(), 0);
    EXPECT_EQ(animation->endValue().toInt(), m_text.horizontalScrollBar()->maximum());
    EXPECT_GT(animation->endValue().toInt(), 0);
    // The distance at 15 pixels a second, in milliseconds. A running text 2200 wide in a widget of
    // 200 has 2000 to go and takes 133333 ms; at the speed of 40 set below it takes 50000.
    EXPECT_EQ(animation->duration(), (Width(running) - m_text.width()) * 1000 / 15);

    m_text.setSpeed(40);
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    EXPECT_EQ(animation->duration(), (Width(running) - m_text.width()) * 1000 / 40);
    m_text.setSpeed(0);
    EXPECT_EQ(m_text.speed(), 40) << "a speed of zero would make the loop endless in no time";

    m_text.clear();
    EXPECT_EQ(animation->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(m_text.horizontalScrollBar()->value(), 0);
    EXPECT_TRUE(m_text.text().isEmpty());
}

TEST_F(ScrollingTextTest, TheSpeedOfAStillTextTakesEffectAtTheNextScroll)
{
    m_text.setText("short");
    // Nothing moves yet, so the speed is only kept, and the wide text set below starts with it.
    m_text.setSpeed(30);
    EXPECT_EQ(m_text.animation()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(m_text.text(), "short");
    const QString wide = TextOf(m_text.width() + 40);
    m_text.setText(wide);
    EXPECT_EQ(m_text.animation()->duration(), (Width(m_text.text()) - m_text.width()) * 1000 / 30);
}

// As in the status block, whose style sheet, set after its texts, gives
// them their size.
TEST(ScrollingTextFontTest, AFontThatComesWithTheWindowsStyleSheetIsMeasuredAgain)
{
    QWidget block;
    auto* still = new QuilScrollingText("Up to date", &block);
    auto* now_too_wide = new QuilScrollingText(&block);
    still->setGeometry(0, 0, 400, 40);
    now_too_wide->setGeometry(0, 50, 400, 40);
    QString text;
    // Just under 300 pixels in the default font, so it stands still in a widget 400 wide and
    // becomes too wide only with the larger font.
    while (now_too_wide->fontMetrics().horizontalAdvance(text + "x") < 300)
        text += "x";
    now_too_wide->setText(text);
    // The case needs a text that is still before the sheet arrives; otherwise the later check
    // would prove nothing.
    ASSERT_EQ(now_too_wide->animation()->state(), QAbstractAnimation::Stopped);
    block.setStyleSheet("QLabel { font-size: 30px; }");
    block.show();
    const QLabel* label = still->findChild<QLabel*>();
    // The label must have grown with the font, or the end of the text would be cut off.
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance("Up to date"));
    EXPECT_EQ(label->font().pixelSize(), 30);
    EXPECT_EQ(now_too_wide->animation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(now_too_wide->text().count(text), 11);
}

// File names come from outside.
TEST_F(ScrollingTextTest, MarkupIsShownAsText)
{
    m_text.setText("<b>report</b>.txt");
    const QLabel* label = m_text.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // With Qt's default of guessing the format, the tags would be taken as markup and vanish from
    // the name.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

} // namespace
