/*
 * Checks the mask that a page lays over its window with a message card in the middle: where the
 * card sits, how Enter dismisses it and what a new text does to it. The fixture keeps the mask
 * hidden over a visible dialog, so each test begins with its own show(). Centring happens at that
 * moment, which is why the tests set the card's height or text first and look at its place after
 * showing.
 */
#include "ui-client/ui-client2/component/msg-mask.h"

#include <QDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "tests/ui-client/ui-client2/component/kit-factor.h"
#include "ui-client/ui-client2/component/msg-mask-panel.h"
#include "ui-client/ui-client2/component/quil-button.h"

namespace {

// As a wizard page lays its mask over the wizard's window.
class MsgMaskTest : public testing::Test {
protected:
    MsgMaskTest() : m_mask("Choose a folder on the server first.", &m_dialog)
    {
        m_dialog.resize(AtThisDpi(620, 775), AtThisDpi(420, 525));
        m_mask.setBackground(QColor(0, 0, 0, 20));
        m_mask.move(0, 0);
        m_mask.setFixedSize(m_dialog.size());
        m_mask.hide();
        m_dialog.show();
    }

    // Declared before the mask, which is its child: the mask is then destroyed first and leaves
    // its parent. The other way round the dialog would delete a member.
    QDialog m_dialog;
    MsgMask m_mask;
};

TEST_F(MsgMaskTest, TheCardSitsCentredAtItsHeightOfTheMoment)
{
    MsgMaskPanel* card = m_mask.panel();
    EXPECT_EQ(card->width(), AtThisDpi(480, 600));
    EXPECT_EQ(card->message()->width(), AtThisDpi(416, 520));
    card->setFixedHeight(AtThisDpi(200, 250));
    m_mask.show();
    // Half the space left over, rounded down: (620 - 480) / 2 = 70 and (420 - 200) / 2 = 110; at
    // 1.25, 87.5 becomes 87 and 137.5 becomes 137.
    EXPECT_EQ(card->pos(), QPoint(AtThisDpi(70, 87), AtThisDpi(110, 137)));
    EXPECT_TRUE(card->isVisible());
}

TEST_F(MsgMaskTest, GotItIsTheDefaultButtonAndEnterDismissesTheMaskOnce)
{
    QuilButton* button = m_mask.panel()->confirmButton();
    EXPECT_EQ(button->text(), "Got it");
    QSignalSpy done(&m_mask, &MsgMask::done);
    // The second round shows that the default button comes back with each show().
    for (int round = 0; round < 2; ++round) {
        m_mask.show();
        EXPECT_TRUE(button->isDefault());
        QTest::keyClick(&m_dialog, Qt::Key_Enter);
        EXPECT_FALSE(m_mask.isVisible());
        EXPECT_FALSE(button->isDefault());
        EXPECT_EQ(done.count(), round + 1);
        QTest::keyClick(&m_dialog, Qt::Key_Enter);
        EXPECT_EQ(done.count(), round + 1) << "Enter on the bare window is not the card's";
    }
    EXPECT_TRUE(m_dialog.isVisible());
}

TEST_F(MsgMaskTest, ANewTextChangesTheCardsHeightAtOnceAndItsPlaceAtTheNextShow)
{
    m_mask.show();
    MsgMaskPanel* card = m_mask.panel();
    const QRect before = card->geometry();
    m_mask.setText(QString("A longer hint that takes more lines. ").repeated(12));
    EXPECT_GT(card->height(), before.height());
    // Growing keeps the top left corner, so the card is off centre until it is shown again.
    EXPECT_EQ(card->pos(), before.topLeft());
    m_mask.hide();
    m_mask.show();
    EXPECT_EQ(card->y(), (m_mask.height() - card->height()) / 2);
}

} // namespace
