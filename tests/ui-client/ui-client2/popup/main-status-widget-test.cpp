// The popup's status block offscreen over a real "sys.sqlite": what the
// state icon says and does with the pointer on and off it, the second
// line's count and rate, and the server name and sync folders it reads.
#include "ui-client/ui-client2/popup/main-status-widget.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include <string>

#include <gtest/gtest.h>

#include "lib/system-db/system-db.h"
#include "tests/support/stored-server.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/component/quil-icon-button.h"
#include "ui-client/ui-client2/component/quil-scrolling-text.h"

namespace {

// Each test gets its own database directory and a shown block 350 wide that triggers three bare
// actions, so spies on those actions can tell what a click did. The block is a member, so it is
// built before SetUp() opens the database; tests that need stored data call a refresh method
// themselves. Being declared last, it is also destroyed first, while the actions it was handed
// still exist.
class MainStatusWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SystemDB::initialize(dir / "sys.sqlite"), 0);
        block.setPauseAction(&pause);
        block.setResumeAction(&resume);
        block.setEditConnectionAction(&edit);
        block.setFixedWidth(350);
        block.show();
    }
    // TearDown() runs before the members are destroyed, so the database is closed while its
    // directory is still there. One test has closed it already, so destroy() must stand a second
    // call.
    void TearDown() override { SystemDB::destroy(); }

    // Every call takes the next view id, starting from 1, so each folder is a session of its own
    // under the same connection 1. A failed ASSERT here leaves only this helper, not the calling
    // test.
    void AddFolder(const std::string& folder)
    {
        SessionInfo info;
        info.share_name = "share";
        info.view_id = ++views;
        info.sync_folder = folder;
        info.conn_id = 1;
        ASSERT_EQ(SystemDB::addNewSessionInfo(info), 0);
    }
    QuilIconButton* StateButton() const
    {
        // Buttons nested deeper in the block are left out, and the state button has to stay the
        // first direct child of its type.
        return block.findChildren<QuilIconButton*>(QString(), Qt::FindDirectChildrenOnly).first();
    }
    QString LargeText() const { return block.findChild<QuilScrollingText*>()->text(); }
    QLabel* SecondLine() const { return block.findChild<QLabel*>("SLAVE"); }
    QLabel* Link() const { return block.findChild<QLabel*>("LINK"); }
    // sendEvent() delivers before it returns, so the hover look can be checked on the next line
    // without running the event loop.
    void Pointer(QObject* on, QEvent::Type type)
    {
        QEvent event(type);
        QApplication::sendEvent(on, &event);
    }

    dvtest::TempDir dir;
    int views = 0;
    QAction pause;
    QAction resume;
    QAction edit;
    MainStatusWidget block;
};

TEST_F(MainStatusWidgetTest, TheIconActsOnlyUnderThePointerAndThenSaysWhatAClickDoes)
{
    QSignalSpy paused(&pause, &QAction::triggered);
    QSignalSpy resumed(&resume, &QAction::triggered);
    block.setPause();
    EXPECT_EQ(LargeText(), "Paused");
    QTest::mouseClick(StateButton(), Qt::LeftButton);
    EXPECT_EQ(resumed.count(), 0) << "a click without the hover look does nothing";

    Pointer(StateButton(), QEvent::Enter);
    EXPECT_EQ(LargeText(), "Resume");
    QTest::mouseClick(StateButton(), Qt::LeftButton);
    EXPECT_EQ(resumed.count(), 1);
    EXPECT_EQ(paused.count(), 0);

    // A state change under the pointer moves the click to the other action.
    block.setSyncing();
    // No new Enter event was sent: the hover text follows the state change by itself, from
    // "Resume" to "Pause".
    EXPECT_EQ(LargeText(), "Pause");
    QTest::mouseClick(StateButton(), Qt::LeftButton);
    EXPECT_EQ(paused.count(), 1);
    EXPECT_EQ(resumed.count(), 1);

    Pointer(StateButton(), QEvent::Leave);
    EXPECT_EQ(LargeText(), "Syncing");
    QTest::mouseClick(StateButton(), Qt::LeftButton);
    EXPECT_EQ(paused.count(), 1);

    // The second line counts as the pointer being on the block too.
    Pointer(SecondLine(), QEvent::Enter);
    EXPECT_EQ(block.mouseState(), MainStatusWidget::MS_MOUSE_IN);
    EXPECT_EQ(LargeText(), "Pause");

    // A new show puts the normal look back; the same state again is no
    // change, and the click still acts as before.
    block.hide();
    block.show();
    // The test sent no Leave event, so look and click part here: the text names the state, yet the
    // click below still triggers pause and takes its count from 1 to 2.
    EXPECT_EQ(LargeText(), "Syncing");
    block.setSyncing();
    EXPECT_EQ(LargeText(), "Syncing");
    QTest::mouseClick(StateButton(), Qt::LeftButton);
    EXPECT_EQ(paused.count(), 2);
}

TEST_F(MainStatusWidgetTest, EachStateShowsItsTextAndTheSecondLineItsLine)
{
    block.setServerName("nas.example");
    // The cases run in this order on one block, so each state must also clear what the one before
    // it left. Syncing comes right after the error to show that the error text does not stay on
    // the second line.
    const struct {
        void (*call)(MainStatusWidget&);
        const char* large;
        const char* second;
    } cases[] = {
        {[](MainStatusWidget& b) { b.setUpToDate(); }, "Up to date", "nas.example"},
        {[](MainStatusWidget& b) { b.setConnecting(); }, "Connecting", "nas.example"},
        {[](MainStatusWidget& b) { b.setPause(); }, "Paused", "nas.example"},
        {[](MainStatusWidget& b) { b.setWarning(); }, "Status abnormal", "nas.example"},
        {[](MainStatusWidget& b) { b.setError("Disk <b>full</b>"); }, "Status abnormal", "Disk <b>full</b>"},
        {[](MainStatusWidget& b) { b.setSyncing(); }, "Syncing", ""},
    };
    for (const auto& c : cases) {
        c.call(block);
        EXPECT_EQ(LargeText(), c.large) << c.second;
        EXPECT_EQ(SecondLine()->text(), c.second) << c.large;
        // Plain text makes the tags in the error message show as typed instead of turning the word
        // bold.
        EXPECT_EQ(SecondLine()->textFormat(), Qt::PlainText);
    }
}

TEST_F(MainStatusWidgetTest, TheSyncingLineCountsFilesAndShowsTheRateAboveOneBytePerSecond)
{
    // The unit changes just above 10000 bytes per second: 10000.0 is still 10.00 KB/s, while
    // 10000.5 divided by 1000000 rounds to 0.01 MB/s. A rate of exactly 1.0 is still left out,
    // like 0.0.
    const struct {
        int count;
        double rate;
        const char* text;
    } cases[] = {
        {3, 2500000.0, "Processing 3 file(s)... (2.50 MB/s)"},
        {1, 5000.0, "Processing 1 file(s)... (5.00 KB/s)"},
        {2, 20000.0, "Processing 2 file(s)... (0.02 MB/s)"},
        {1, 10000.0, "Processing 1 file(s)... (10.00 KB/s)"},
        {1, 10000.5, "Processing 1 file(s)... (0.01 MB/s)"},
        {4, 0.0, "Processing 4 file(s)..."},
        {4, 1.0, "Processing 4 file(s)..."},
    };
    for (const auto& c : cases) {
        block.setSyncing(c.count, c.rate);
        EXPECT_EQ(SecondLine()->text(), c.text);
        EXPECT_TRUE(SecondLine()->toolTip().isEmpty()) << c.text;
        EXPECT_EQ(block.status(), MainStatusWidget::ST_SYNCING);
    }

    block.setFixedWidth(150);
    // Runs the layout now instead of leaving it to the event loop, so the second line has its
    // narrow width when the text is set.
    block.layout()->activate();
    block.setSyncing(3, 2500000.0);
    // The tooltip carries the whole line when the label can show only the start of it, ending in
    // an ellipsis (U+2026).
    EXPECT_EQ(SecondLine()->toolTip(), "Processing 3 file(s)... (2.50 MB/s)");
    EXPECT_TRUE(SecondLine()->text().endsWith(QChar(0x2026))) << SecondLine()->text().toStdString();

    // Set while narrow, the line shows whole once the block is wide again.
    block.setFixedWidth(350);
    block.layout()->activate();
    EXPECT_EQ(SecondLine()->text(), "Processing 3 file(s)... (2.50 MB/s)");
    EXPECT_TRUE(SecondLine()->toolTip().isEmpty()) << "a line that fits again drops its tooltip";
}

TEST_F(MainStatusWidgetTest, TheServerIsNamedAndEditableOnlyWhenExactlyOneIsStored)
{
    ASSERT_EQ(dvtest::StoreServer("nas.example"), 0);
    block.refreshServerName();
    block.setUpToDate();
    EXPECT_EQ(SecondLine()->text(), "nas.example");
    block.showEditConnection();
    EXPECT_TRUE(Link()->isVisible());
    QSignalSpy edited(&edit, &QAction::triggered);
    // Emitting the label's own signal spares the test from having to hit the link text with a
    // mouse click.
    emit Link()->linkActivated("dummy");
    EXPECT_EQ(edited.count(), 1);
    block.hideEditConnection();

    ASSERT_EQ(dvtest::StoreServer("second.example"), 0);
    block.refreshServerName();
    block.setPause();
    // With two servers stored there is no single name to show, so the earlier one must go, and
    // asking for the edit link below leaves it hidden.
    EXPECT_EQ(SecondLine()->text(), "");
    block.showEditConnection();
    EXPECT_FALSE(Link()->isVisible());

    // An unreadable database keeps the name it had.
    block.setServerName("kept");
    SystemDB::destroy();
    block.refreshServerName();
    block.setConnecting();
    EXPECT_EQ(SecondLine()->text(), "kept");
}

TEST_F(MainStatusWidgetTest, OneSyncFolderOpensAtOnceAndOthersMakeAMenuOfTheirNames)
{
    auto* stack = block.findChild<QStackedWidget*>();
    AddFolder((dir / "A").c_str());
    block.refreshSyncFolder();
    // The stack shows page 0 for a single folder and page 1, the one for the menu, as soon as
    // there are more.
    EXPECT_EQ(stack->currentIndex(), 0);

    AddFolder("/srv/B");
    AddFolder("/home/u/R&D");
    block.refreshSyncFolder();
    EXPECT_EQ(stack->currentIndex(), 1);
    QMenu* menu = block.findChild<QMenu*>();
    // Must be an ASSERT, as the loop below indexes three actions.
    ASSERT_EQ(menu->actions().size(), 3);
    const struct {
        QString text;
        QString tooltip;
    } rows[] = {{"A", QString::fromUtf8((dir / "A").c_str())}, {"B", "/srv/B"}, {"R&&D", "/home/u/R&D"}};
    // The text is the last part of the path. A single "&" in an action's text would mark a
    // shortcut letter, so "R&D" is doubled there, while the tooltip keeps the path unchanged.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(menu->actions()[i]->text(), rows[i].text);
        EXPECT_EQ(menu->actions()[i]->toolTip(), rows[i].tooltip);
    }

    // A second refresh rebuilds the menu rather than adding to it.
    block.refreshSyncFolder();
    // The pointer was taken before this refresh, so the rebuild has to refill the same QMenu
    // object rather than replace it.
    EXPECT_EQ(menu->actions().size(), 3);
}

} // namespace
