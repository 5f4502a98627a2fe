/*
 * Runs message sheets through their blocking exec() and checks what answer comes back and what
 * becomes of the window, the mask and the sheet. As exec() does not return until the sheet ends, a
 * test first queues a step on a zero timer, and that step presses keys, clicks or hides the sheet
 * from inside its loop. The answers are the values of Qt's standard buttons, 1024 for Ok and
 * 8388608 for Discard, with 0 for a cancel and -1 for a refused second exec(). The last tests look
 * at the mask without a sheet, the scaling and the second text.
 */
#include "ui-client/ui-client2/component/quil-message-sheet.h"

#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "tests/ui-client/ui-client2/component/kit-factor.h"
#include "ui-client/ui-client2/component/quil-mask.h"

namespace {

// A shown window with a sheet of the given type under a mask over it.
class SheetTest : public testing::Test {
protected:
    // The window gets its size and is shown before the mask is made over it. createMask() puts the
    // mask between the two, so from here on the sheet's parentWidget() is the mask. The sheet
    // itself stays hidden until exec() or show(), and the caller deletes it.
    QuilMessageSheet* Sheet(QuilMessageSheet::MessageType type, const QString& text)
    {
        m_window.resize(620, 420);
        m_window.show();
        auto* sheet = new QuilMessageSheet(type, text, &m_window);
        QuilMask::createMask(sheet, &m_window);
        return sheet;
    }

    // Runs step inside the sheet's own loop, once exec() is waiting.
    static void WhileUp(const std::function<void()>& step) { QTimer::singleShot(0, step); }

    QWidget m_window;
};

TEST_F(SheetTest, AWarningShowsItsTextAndOkAndEnterAnswersOk)
{
    QuilMessageSheet* sheet = Sheet(QuilMessageSheet::Warning, "The folder is gone.");
    // Shows that the step ran at all; checks inside a step that never ran could not fail.
    bool seen = false;
    WhileUp([&] {
        seen = true;
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_TRUE(sheet->parentWidget()->isVisible()) << "the mask shows with its sheet";
        const QList<QLabel*> labels = sheet->findChildren<QLabel*>();
        const bool text_shown = std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
            return label->isVisible() && label->text().contains("The folder is gone.");
        });
        EXPECT_TRUE(text_shown);
        ASSERT_NE(sheet->button(QMessageBox::Ok), nullptr);
        EXPECT_EQ(sheet->button(QMessageBox::Ok)->text(), "OK");
        EXPECT_TRUE(sheet->button(QMessageBox::Ok)->isVisible());
        EXPECT_EQ(sheet->button(QMessageBox::Discard), nullptr);
        // Sent to the window and not to the sheet: the sheet must answer keys that arrive there.
        QTest::keyClick(&m_window, Qt::Key_Enter);
    });
    EXPECT_EQ(sheet->exec(), 1024);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(sheet->isVisible());
    delete sheet;
}

// Which key ends which sheet with what; a key that does nothing leaves the
// sheet up, and hide() then ends it with 0.
TEST_F(SheetTest, KeysPressTheButtonsTheSheetHas)
{
    // One key on one type of sheet; the result 0 stands for a key that does nothing.
    struct Case {
        QuilMessageSheet::MessageType type;
        Qt::Key key;
        int result;
    };
    // Escape answers Discard, so it works on a confirming sheet and does nothing on an informing
    // one, which has no such button. A processing sheet answers neither Enter nor Escape.
    const Case cases[] = {
        {QuilMessageSheet::Confirming, Qt::Key_Escape, 8388608},
        {QuilMessageSheet::Confirming, Qt::Key_Return, 1024},
        {QuilMessageSheet::Confirming, Qt::Key_Space, 1024},
        {QuilMessageSheet::Informing, Qt::Key_Space, 1024},
        {QuilMessageSheet::Informing, Qt::Key_Escape, 0},
        {QuilMessageSheet::Warning, Qt::Key_A, 0},
        {QuilMessageSheet::Processing, Qt::Key_Enter, 0},
        {QuilMessageSheet::Processing, Qt::Key_Escape, 0},
    };
    for (const Case& c : cases) {
        QuilMessageSheet* sheet = Sheet(c.type, "Sure?");
        bool still_up = false;
        WhileUp([&] {
            QTest::keyClick(&m_window, c.key);
            still_up = sheet->isVisible();
            // Without this exec() would wait for ever after a key that does nothing.
            if (still_up)
                sheet->hide();
        });
        EXPECT_EQ(sheet->exec(), c.result) << c.type << " " << c.key;
        EXPECT_EQ(still_up, c.result == 0) << c.type << " " << c.key;
        delete sheet;
    }
}

TEST_F(SheetTest, ASecondExecWhileTheFirstRunsAnswersMinusOneAndLeavesTheFirstRunning)
{
    QuilMessageSheet* sheet = Sheet(QuilMessageSheet::Confirming, "Remove the task?");
    int second = 0;
    WhileUp([&] {
        // Called from inside the first loop. It must return at once, or the click below, which
        // ends the first loop, would never come.
        second = sheet->exec();
        EXPECT_TRUE(sheet->isVisible());
        QTest::mouseClick(sheet->button(QMessageBox::Discard), Qt::LeftButton);
    });
    EXPECT_EQ(sheet->exec(), 8388608);
    EXPECT_EQ(second, -1);
    delete sheet;
}

TEST_F(SheetTest, TheWindowCannotBeClosedWhileASheetIsUpAndCanAfterwards)
{
    QuilMessageSheet* sheet = Sheet(QuilMessageSheet::Processing, "Searching...");
    // Starts as true, so the test fails if the step does not run.
    bool closed = true;
    WhileUp([&] {
        closed = m_window.close();
        sheet->hide();
    });
    EXPECT_EQ(sheet->exec(), 0);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(m_window.isVisible());
    delete sheet;
    // With the sheet gone the same window accepts the close it refused before.
    EXPECT_TRUE(m_window.close());
}

TEST_F(SheetTest, DoneEndsTheLoopWithItsValueAndAnnouncesIt)
{
    QuilMessageSheet* sheet = Sheet(QuilMessageSheet::Informing, "Saved.");
    QList<int> finished;
    QObject::connect(sheet, &QuilMessageSheet::finished, [&](int ret) { finished << ret; });
    WhileUp([&] { sheet->done(7); });
    EXPECT_EQ(sheet->exec(), 7);
    // quit() ends the second run with 0, and finished() is emitted for it as it was for done(7).
    WhileUp([&] { sheet->quit(); });
    EXPECT_EQ(sheet->exec(), 0) << "a sheet runs again after it ended";
    EXPECT_EQ(finished, (QList<int>{7, 0}));
    delete sheet;
}

// As on SIGTERM while a warning is up, inside the application's loop: its
// quit ends the sheet as a cancel, and the code after it, which opens the
// next sheet before the application's loop has returned, gets a cancel at
// once. Neither sheet is left holding the window: it closes.
TEST_F(SheetTest, TheApplicationsQuitEndsItsSheetsAsCancelled)
{
    QuilMessageSheet* sheet = Sheet(QuilMessageSheet::Warning, "The password is wrong.");
    // No sheet here answers -2, so a value left unset shows up as a failure.
    int first = -2;
    int next = -2;
    bool shown = true;
    // Two loops are nested: this step runs in the application's loop, and the quit it queues runs
    // in the sheet's loop inside it. QApplication::exec() returns only after the step is through,
    // so both answers are set when they are checked.
    QTimer::singleShot(0, [&] {
        WhileUp([] { QCoreApplication::quit(); });
        first = sheet->exec();
        shown = sheet->isVisible();
        QuilMessageSheet* after = Sheet(QuilMessageSheet::Confirming, "Try again?");
        next = after->exec();
        shown = shown || after->isVisible();
        delete after;
        delete sheet;
    });
    QApplication::exec();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(next, 0);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(m_window.close());
}

TEST_F(SheetTest, TheMaskGoesWithItsSheet)
{
    QuilMessageSheet* sheet = Sheet(QuilMessageSheet::Informing, "Saved.");
    // A QPointer turns null when its object is destroyed, which the last check relies on.
    const QPointer<QWidget> mask = sheet->parentWidget();
    ASSERT_NE(mask.data(), &m_window);
    EXPECT_EQ(mask->size(), m_window.size());
    EXPECT_FALSE(mask->isVisible()) << "not before the sheet shows";
    sheet->show();
    EXPECT_TRUE(mask->isVisible());
    sheet->hide();
    EXPECT_FALSE(mask->isVisible());
    delete sheet;
    QTest::qWait(0);
    // The mask may be deleted by deleteLater(), and no outer loop runs here to carry that out, so
    // the pending deletions are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(mask.isNull());
}

// As when a window goes while a processing sheet over it waits.
TEST(SheetLifetimeTest, AWindowDestroyedWhileItsSheetRunsEndsTheLoopWithZero)
{
    // On the heap, because the step deletes it while exec() runs. The mask and the sheet are its
    // descendants and go with it, so the sheet must not be touched or deleted afterwards.
    auto* window = new QWidget;
    window->show();
    auto* sheet = new QuilMessageSheet(QuilMessageSheet::Processing, "Searching...", window);
    QuilMask::createMask(sheet, window);
    QTimer::singleShot(0, [window] { delete window; });
    EXPECT_EQ(sheet->exec(), 0);
}

TEST(QuilMaskTest, NoChildOrNoParentMakesNoMask)
{
    QWidget window;
    EXPECT_EQ(QuilMask::createMask(nullptr, &window), nullptr);
    // With no parent given the widget has to stay as it was, without a parent of its own.
    QWidget orphan;
    EXPECT_EQ(QuilMask::createMask(&orphan, nullptr), nullptr);
    EXPECT_EQ(orphan.parentWidget(), nullptr);
    EXPECT_TRUE(window.findChildren<QuilMask*>().isEmpty());
}

// The shadow is scaled once, the margins around the content twice.
TEST_F(SheetTest, TheShadowAndTheMarginsFollowTheDpi)
{
    QuilMessageSheet* sheet = Sheet(QuilMessageSheet::Informing, "Saved.");
    // The second number is the one at a scale of 1.25: 22 becomes 27.5, cut to 27. Scaled once
    // more it is 33.75, cut to 33, as in the margins below.
    EXPECT_EQ(sheet->shadowWidth(), AtThisDpi(22, 27));
    sheet->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet->contentsMargins(),
              QMargins(AtThisDpi(22, 33), AtThisDpi(22, 33), AtThisDpi(22, 33), AtThisDpi(22, 33)));
    // The content's least width plus a margin on both sides: 444 unscaled, 566 at the larger
    // scale.
    EXPECT_GE(sheet->width(), AtThisDpi(400 + 2 * 22, 500 + 2 * 33));
    delete sheet;
}

TEST_F(SheetTest, TheSecondTextComesAndGoes)
{
    QuilMessageSheet* sheet = Sheet(QuilMessageSheet::Confirming, "Remove the task?");
    // The number of labels before any second text; an empty text must not add one.
    const int labels = sheet->findChildren<QLabel*>().size();
    sheet->setInformativeText(QString());
    EXPECT_EQ(sheet->findChildren<QLabel*>().size(), labels);
    sheet->setInformativeText("The files stay on this computer.");
    sheet->show();
    const QList<QLabel*> with = sheet->findChildren<QLabel*>();
    ASSERT_EQ(with.size(), labels + 1);
    EXPECT_TRUE(with.last()->isVisible());
    // An empty text hides the label but does not delete it, as the check below still reads it.
    sheet->setInformativeText(QString());
    EXPECT_FALSE(with.last()->isVisible());
    delete sheet;
}

} // namespace
