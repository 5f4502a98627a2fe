// The control centre over a stored server and its tasks, as the daemon
// manager reports them through the relays.
#include <functional>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QTableWidget>
#include <QTextDocument>
#include <QUrl>

#include "tests/support/log-capture.h"
#include "tests/support/url-recorder.h"
#include "tests/ui-client/ui-client2/settings/settings-fixture.h"
#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/control-center/control-center-dialog.h"
#include "ui-client/ui-client2/control-center/internal/bh-widget.h"
#include "ui-client/ui-client2/control-center/internal/control-list-widget.h"
#include "ui-client/ui-client2/control-center/internal/session-status.h"
#include "ui-client/ui-client2/control-center/internal/session-widget.h"
#include "ui-client/ui-client2/control-center/internal/sync-task-page.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/tutorial/driftvale-tutorial.h"

// Readable texts in the failures.
void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using namespace std::chrono_literals;

// Answers every question that opens over the window with OK or Cancel.
class Answerer {
public:
    // Polls every 20 ms because the click that opens a question does not return before it is
    // answered, so the answer has to come from the event loop running inside that click. Make it
    // before the click, and let it go out of scope before another with a different answer is made.
    // The window is held by reference and must outlive it.
    Answerer(QWidget& window, bool ok)
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this, &window, ok] {
            for (QuilMessageSheet* sheet : window.findChildren<QuilMessageSheet*>()) {
                // Sheets already answered may still be children of the window, hence the look at
                // visibility. A sheet without a Discard button is not one of these questions and
                // stays open.
                if (!sheet->isVisible() || !sheet->button(QMessageBox::Discard))
                    continue;
                for (const QLabel* label : sheet->findChildren<QLabel*>()) {
                    // Label texts may be HTML, so they are compared as the plain text a user
                    // reads; labels with no text, such as a picture's, are left out.
                    QTextDocument text;
                    text.setHtml(label->text());
                    if (!text.isEmpty())
                        asked << text.toPlainText();
                }
                // Discard is the button that stands for Cancel in these questions. Ending the
                // sheet with a code lets the waiting click go on with that answer.
                sheet->done(ok ? QMessageBox::Ok : QMessageBox::Discard);
            }
        });
        m_timer.start();
    }
    // Plain texts in the order they were answered. Tests compare the whole list, so a question
    // asked twice fails them as well as a missing one.
    QStringList asked;

private:
    QTimer m_timer;
};

// Runs the real dialog over the fixture's database and the process-wide BHManager and PauseCache.
// Servers and tasks are stored, put in the model and then announced by the dialog's own signals,
// with the tests acting as the daemon manager. The dialog is a member, so it exists before SetUp
// and is still alive during TearDown.
class ControlCenterTest : public settingstest::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        GeneralOptions options;
        // With the default options the tutorial opens over the centre at its show; tests that want
        // it store the defaults again.
        options.show_tutorial = false;
        SystemSettings::setGeneralOption(options);
    }
    void TearDown() override
    {
        // The model and the pause cache are singletons that outlive the test, so what was added
        // must be taken out by id or a later test would find it. The list of removed tasks is not
        // needed, since m_tasks has them.
        for (const quint64 conn_id : m_servers) {
            QVector<quint64> removed;
            BHManager::getInstance()->deleteConnectionMember(conn_id, removed);
        }
        for (const quint64 sess_id : m_tasks)
            PauseCache::getInstance()->removeSession(sess_id);
        SettingsFixture::TearDown();
    }

    // A stored server in the model, reported to the centre.
    quint64 AddServer(const std::string& name)
    {
        ConnectionEntry entry;
        entry.connection_info.server_name = name;
        entry.connection_info.server_ip = "127.0.0.1";
        entry.connection_info.server_port = 1;
        // Storing comes first because it fills in conn_id, which the model, the signal and the
        // clean-up all go by.
        EXPECT_EQ(SystemDB::setConnectionEntry(entry.connection_info, entry.proxy_info, entry.tunnel_info),
                  0);
        // The model has to know the server before the signal makes the centre build its block.
        BHManager::getInstance()->addConnectionMember(entry);
        m_servers.push_back(entry.connection_info.conn_id);
        emit centre.sigAddBH_StartToSyncTaskPage(entry);
        return entry.connection_info.conn_id;
    }
    // A stored task up to date, in the model and the pause cache, reported
    // to the centre.
    quint64 AddTask(quint64 conn_id, const std::string& share, const std::string& folder)
    {
        // The folder is stored with a slash at its end: the row's link shows the path without it,
        // while the URL opened has it.
        SessionInfo info;
        info.share_name = share;
        info.sync_folder = folder + "/";
        info.conn_id = conn_id;
        // Gives the task its session_id, so the steps below cannot come earlier. The row is
        // announced last, when the model, the pause cache and the status are ready for it to read.
        EXPECT_EQ(SystemDB::addNewSessionInfo(info), 0);
        BHManager::getInstance()->addSessionMember(info);
        PauseCache::getInstance()->addSession(conn_id, info.session_id);
        BHManager::getInstance()->setSessionStatus(info.session_id, SessionObj::SESSION_STAT_UPTODATE);
        m_tasks.push_back(info.session_id);
        emit centre.sigAddSession_StartToBHWidget(info);
        return info.session_id;
    }
    SyncTaskPage* Page() const { return centre.syncTaskPage(); }
    // Gives null when the server has no block, so a test can look for a row that may be gone.
    SessionWidget* Row(quint64 conn_id, quint64 sess_id) const
    {
        BHWidget* block = Page()->block(conn_id);
        return block ? block->sessionWidget(sess_id) : nullptr;
    }
    // Presses the task's row as the user does.
    void Choose(quint64 conn_id, quint64 sess_id) const
    {
        // Unlike Row, this takes the block for granted: the server must have been added and its
        // block not deleted.
        BHWidget* block = Page()->block(conn_id);
        block->sessionTable()->setCurrentCell(block->getSessionIndexFromTable(sess_id), 0);
    }
    // Texts come in the order the buttons were created, which the expected lists follow. Enabled
    // is not the same as visible, so this works without showing the window.
    QStringList Enabled() const
    {
        QStringList on;
        for (QuilButton* button : Page()->findChildren<QuilButton*>())
            if (button->isEnabled())
                on << button->text();
        return on;
    }
    // Qt's click() does nothing on a disabled button, so an effect seen after this also shows that
    // the button was enabled. A text that matches no button presses nothing and reports nothing.
    void ClickButton(const QString& text) const
    {
        for (QuilButton* button : Page()->findChildren<QuilButton*>())
            if (button->text() == text)
                button->click();
    }
    // Every signal of the centre towards the core, by name and argument.
    QStringList& Record()
    {
        // Call it once per test, before the actions to be seen: a second call would connect again
        // and write every line twice.
        QObject::connect(&centre, &ControlCenterDialog::sigPauseSession_StartToClientManager, &centre,
                         [this](quint64 id) { sent << QString("pause %1").arg(id); });
        QObject::connect(&centre, &ControlCenterDialog::sigResumeSession_StartToClientManager, &centre,
                         [this](quint64 id) { sent << QString("resume %1").arg(id); });
        QObject::connect(&centre, &ControlCenterDialog::sigSetSession_StartToDaemonManager, &centre,
                         [this](QVector<SessionInfo> on, QVector<SessionInfo> off) {
                             // Writes the number of tasks to switch on, then the id of each to
                             // switch off after a minus: no tasks on and task 7 off gives "set 0
                             // -7".
                             QString line = QString("set %1").arg(on.size());
                             for (const SessionInfo& task : off)
                                 line += QString(" -%1").arg(task.session_id);
                             sent << line;
                         });
        QObject::connect(&centre, &ControlCenterDialog::sigRemoveSessionEnv_StartToDaemonManager, &centre,
                         [this](quint64 id) { sent << QString("remove env %1").arg(id); });
        QObject::connect(&centre, &ControlCenterDialog::sigUnlinkConnection_StartToClientManager, &centre,
                         [this](quint64 id) { sent << QString("unlink %1").arg(id); });
        QObject::connect(&centre, &ControlCenterDialog::sigPauseConnection_StartToClientManager, &centre,
                         [this](quint64 id) { sent << QString("pause server %1").arg(id); });
        QObject::connect(&centre, &ControlCenterDialog::sigResumeConnection_StartToClientManager, &centre,
                         [this](quint64 id) { sent << QString("resume server %1").arg(id); });
        // The signal carries the whole connection entry; its id is enough to tell which server was
        // meant.
        QObject::connect(
            &centre, &ControlCenterDialog::sigLaunchRelinkConnection_StartToClientManager, &centre,
            [this](ConnectionEntry e) { sent << QString("relink %1").arg(e.connection_info.conn_id); });
        QObject::connect(&centre, &ControlCenterDialog::sigLaunchLinkNewSyncFolderWizard, &centre,
                         [this] { sent << "create"; });
        return sent;
    }

    ControlCenterDialog centre;
    // What the centre asked of the core, oldest first. It stays empty unless the test called
    // Record, so a check that nothing was sent needs that call too.
    QStringList sent;
    // Ids handed out by the database, kept for TearDown alone.
    std::vector<quint64> m_servers;
    std::vector<quint64> m_tasks;
};

// Sections are numbered from 0 in the list's order, and the page follows the list's current row:
// row 3, the global settings, must give page 3.
TEST_F(ControlCenterTest, ItShowsItsFourSectionsAndComesBackToTheSyncTasksAtEachShow)
{
    EXPECT_EQ(centre.size(), QSize(style::Scaled(900), style::Scaled(510)));
    EXPECT_EQ(centre.windowTitle(), "Driftvale Backup");
    QStringList sections;
    // The texts are read from the widgets set on the list's items, as the items are drawn by
    // ControlListItem.
    ControlListWidget* list = centre.sectionList();
    for (int row = 0; row < list->count(); ++row)
        sections << qobject_cast<ControlListItem*>(list->itemWidget(list->item(row)))->text();
    EXPECT_EQ(sections, (QStringList{"Sync tasks", "Sync log", "Download history", "Global settings"}));

    centre.show();
    EXPECT_EQ(centre.currentPage(), 0);
    list->setCurrentRow(3);
    EXPECT_EQ(centre.currentPage(), 3);
    // Page 3 is left current on purpose, so that page 0 after the next show proves the reset.
    centre.hide();
    centre.show();
    EXPECT_EQ(centre.currentPage(), 0);
    EXPECT_FALSE(centre.tutorial()->isVisible()) << "the option is off";
    centre.hide();
    GeneralOptions options;
    // Default options have the tutorial on. The centre already exists and is not told, so it must
    // read the option when it is shown.
    SystemSettings::setGeneralOption(options);
    centre.show();
    EXPECT_TRUE(centre.tutorial()->isVisible());
    // The tutorial must not stay behind on the screen when its window closes.
    centre.close();
    EXPECT_FALSE(centre.tutorial()->isVisible());
}

// Follows one task from its report to the core: a repeated report changes nothing, choosing the
// row enables the buttons, and the buttons and the server's menu send their requests with the
// right ids.
TEST_F(ControlCenterTest, ABlockIsTitledWithItsServerAndARowChosenEnablesTheTaskButtons)
{
    Record();
    const quint64 server = AddServer("nas.example:5001");
    const quint64 home = AddTask(server, "home", (root / "home").c_str());
    // Reported twice: still one block and one row.
    emit centre.sigAddBH_StartToSyncTaskPage(Page()->block(server)->getConnectionEntry());
    // Filled from the model by id, so the second report is of the same task and not of a new one.
    SessionInfo again;
    BHManager::getInstance()->getSessionInfoBySessId(home, again);
    emit centre.sigAddSession_StartToBHWidget(again);
    ASSERT_EQ(Page()->blockCount(), 1);
    BHWidget* block = Page()->block(server);
    EXPECT_EQ(block->title(), "nas.example:5001");
    EXPECT_EQ(block->sessionTable()->rowCount(), 1);
    // The row's first label is its title and the second its folder; findChildren keeps the order
    // of creation, so a label added before them would upset these checks.
    EXPECT_EQ(Row(server, home)->findChildren<QLabel*>().first()->text(), "Driftvale (home)");
    // Block rows are not selectable; task rows are.
    EXPECT_FALSE(Page()->blockList()->item(0)->flags() & Qt::ItemIsSelectable);
    // The block fits its rows exactly.
    EXPECT_EQ(block->sessionTable()->height(),
              static_cast<int>(block->sessionTable()->verticalHeader()->length() + 2 * style::Factor()));

    QStringList menu;
    for (QAction* action : block->manageMenu()->actions())
        menu << action->text();
    // The order matters beyond looks: the unlink test takes the last action as Unlink, and the
    // requests below are expected in this order.
    EXPECT_EQ(menu, (QStringList{"Resume syncing", "Pause syncing", "Edit connection", "Unlink"}));

    // Create needs no task, so it is the one button on while no row is chosen.
    EXPECT_EQ(Enabled(), (QStringList{"Create"}));
    Choose(server, home);
    EXPECT_EQ(centre.selectedSession(), home);
    EXPECT_EQ(Enabled(), (QStringList{"Create", "Pause", "Sync rules", "Delete"}));
    // A paused task offers Resume instead.
    PauseCache::getInstance()->setSession(home, PauseCache::PC_PAUSE);
    // The slot brings the pause wish just cached to both the row and the buttons; the stored
    // status is still up to date, so "Paused" can come from the cache alone.
    centre.slotUpdateSessionStatus_StartFromDaemonManager(home);
    EXPECT_EQ(Enabled(), (QStringList{"Create", "Resume", "Sync rules", "Delete"}));
    EXPECT_EQ(Row(server, home)->statusToolTip(), "Paused");

    ClickButton("Resume");
    ClickButton("Create");
    // Unlink is left out because it opens a question and no Answerer is here to end it.
    for (QAction* action : block->manageMenu()->actions())
        if (action->text() != "Unlink")
            action->trigger();
    EXPECT_EQ(
        sent,
        (QStringList{"resume " + QString::number(home), "create", "resume server " + QString::number(server),
                     "pause server " + QString::number(server), "relink " + QString::number(server)}));
}

// The four stored codes and the pause wishes, as the row shows them: the
// text in the folder label (red but for reconnecting) and as the image's
// tool tip.
TEST_F(ControlCenterTest, ARowShowsTheStoredStatusWithTheWishesFirstAndItsErrorsInRed)
{
    const quint64 server = AddServer("nas");
    const std::string folder = root / "docs";
    const quint64 task = AddTask(server, "docs", folder);
    // The columns are the stored codes of the task and its server, the two pause wishes, and the
    // expected text. A code without a text of its own is shown by its number, so -9 on the server
    // gives "un mappped error code: -9".
    const struct {
        const char* name;
        int session_status, session_err, connection_status, connection_err;
        PauseCache::State task_wish, server_wish;
        QString tip;
        bool red;
    } cases[] = {
        {"up to date", 1, 0, 0, 0, PauseCache::PC_NORMAL, PauseCache::PC_NORMAL, "Up to date", false},
        {"syncing", 2, 0, 0, 0, PauseCache::PC_NORMAL, PauseCache::PC_NORMAL, "Syncing", false},
        {"stopped", 0, 0, 0, 0, PauseCache::PC_NORMAL, PauseCache::PC_NORMAL, "", false},
        {"refused token", 1, 0, 0, -6, PauseCache::PC_NORMAL, PauseCache::PC_NORMAL, "Authentication error",
         true},
        {"server gone", 1, 0, 1, -1, PauseCache::PC_NORMAL, PauseCache::PC_NORMAL, "Reconnecting...", false},
        {"unknown server error", 1, 0, 0, -9, PauseCache::PC_NORMAL, PauseCache::PC_NORMAL,
         "un mappped error code: -9", true},
        {"read only", 1, -7, 0, 0, PauseCache::PC_NORMAL, PauseCache::PC_NORMAL, "un mappped error code: -7",
         true},
        {"unknown status", 4, 0, 0, 0, PauseCache::PC_NORMAL, PauseCache::PC_NORMAL,
         "un mappped status code: 4", false},
        {"connecting", 1, 0, 1, 0, PauseCache::PC_NORMAL, PauseCache::PC_NORMAL, "Connecting", false},
        {"task paused over errors", 1, -3, 0, -6, PauseCache::PC_PAUSE, PauseCache::PC_NORMAL, "Paused",
         false},
        {"server paused, task in error", 1, -3, 0, 0, PauseCache::PC_NORMAL, PauseCache::PC_PAUSE,
         "Your user quota limit reached.", true},
        {"resumed", 3, 0, 2, 0, PauseCache::PC_RESUME, PauseCache::PC_NORMAL, "Up to date", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All four codes are written in every case, so none is left over from the case before.
        ASSERT_EQ(SystemDB::setSessionStatus(task, c.session_status), 0);
        ASSERT_EQ(SystemDB::setSessionErr(task, c.session_err), 0);
        ASSERT_EQ(SystemDB::setConnectionStatus(server, c.connection_status), 0);
        ASSERT_EQ(SystemDB::setConnectionErr(server, c.connection_err), 0);
        PauseCache::getInstance()->addSession(server, task);
        // Pausing the server marks its tasks paused too. In "server paused, task in error" the
        // task's own PC_NORMAL, set afterwards, undoes that, and the quota error shows instead of
        // "Paused".
        if (c.server_wish != PauseCache::PC_NORMAL)
            PauseCache::getInstance()->setConnection(server, c.server_wish);
        // After the server's, which its tasks take too.
        PauseCache::getInstance()->setSession(task, c.task_wish);
        centre.slotUpdateSessionStatus_StartFromDaemonManager(task);
        SessionWidget* row = Row(server, task);
        EXPECT_EQ(row->statusToolTip(), c.tip);
        // Error texts and "Reconnecting..." take the place of the folder link. Other states leave
        // the link and appear in the tool tip alone, even the unknown status 4.
        const bool error = c.tip == "Reconnecting..." || c.red;
        if (error)
            EXPECT_EQ(row->localText(), c.red ? "<p style=\"color:#FF0000;\">" + c.tip + "</p>" : c.tip);
        else
            EXPECT_TRUE(row->localText().startsWith("<a ")) << row->localText().toStdString();
    }
    // A task's own error outlives the row's next layout.
    PauseCache::getInstance()->addSession(server, task);
    ASSERT_EQ(SystemDB::setConnectionErr(server, 0), 0);
    // The same number means different things in the two error columns: -6 on the server is
    // "Authentication error", on the task "Local folder missing."
    ASSERT_EQ(SystemDB::setSessionErr(task, -6), 0);
    centre.slotUpdateSessionStatus_StartFromDaemonManager(task);
    SessionWidget* row = Row(server, task);
    row->resize(row->width() + 40, row->height());
    EXPECT_EQ(row->localText(), "<p style=\"color:#FF0000;\">Local folder missing.</p>");

    // Another task's change leaves the row alone.
    const QString before = Row(server, task)->statusToolTip();
    // Status 2 would read "Syncing", so an unchanged tool tip shows that the row did not read the
    // database again for another task's id.
    ASSERT_EQ(SystemDB::setSessionStatus(task, 2), 0);
    centre.slotUpdateSessionStatus_StartFromDaemonManager(task + 100);
    EXPECT_EQ(Row(server, task)->statusToolTip(), before);
}

// Once its error is mended a shown row gives its folder's whole link back,
// not one cut to the width the error text had.
TEST_F(ControlCenterTest, AMendedErrorGivesTheWholeFolderLinkBack)
{
    const quint64 server = AddServer("nas");
    const std::string folder = root / "a folder named longer than any error text";
    const quint64 task = AddTask(server, "docs", folder);
    centre.show();
    // Lets the pending layout run, for 10 seconds at the most, so the row has its real width
    // before its text is compared.
    QApplication::processEvents(QEventLoop::AllEvents, 10000);
    SessionWidget* row = Row(server, task);
    // Target and shown text are the same path here, which is the link with nothing cut.
    const QString whole =
        SessionWidget::getOpenFolderLink(QString::fromStdString(folder), QString::fromStdString(folder));
    // The whole path must fit at first, or finding it whole again at the end would mean nothing.
    ASSERT_EQ(row->localText(), whole);

    ASSERT_EQ(SystemDB::setConnectionErr(server, -6), 0);
    centre.slotUpdateSessionStatus_StartFromDaemonManager(task);
    EXPECT_EQ(row->localText(), "<p style=\"color:#FF0000;\">Authentication error</p>");
    // Gives the layout the chance to fit the label to the short error text; without this the label
    // would still have the link's width and the mended link could not come out cut.
    QApplication::processEvents(QEventLoop::AllEvents, 10000);
    ASSERT_EQ(SystemDB::setConnectionErr(server, 0), 0);
    centre.slotUpdateSessionStatus_StartFromDaemonManager(task);
    EXPECT_EQ(row->statusToolTip(), "Up to date");
    // Compared with no events processed in between, so the link must be whole at once and not
    // after a later layout.
    EXPECT_EQ(row->localText(), whole);
    centre.hide();
}

// Rows give the task's status and error, then the server's status and error. Order of the rules
// shows where codes compete: server status 2 alone gives the pause image, but with task error -2
// it gives the error image.
TEST(SessionStatusImage, EachCodeGetsItsImageFirstRuleFirst)
{
    const struct {
        int ss, se, cs, ce, image;
    } cases[] = {
        {1, 0, 0, -1, DPIinfo::STATUS_CONNECTION}, {1, 0, 0, -6, DPIinfo::STATUS_ERROR},
        {1, -2, 2, 0, DPIinfo::STATUS_ERROR},      {1, 0, 2, 0, DPIinfo::STATUS_PAUSE},
        {1, 0, 1, 0, DPIinfo::STATUS_CONNECTION},  {1, 0, 0, 0, DPIinfo::STATUS_UPTODATE},
        {2, 0, 0, 0, DPIinfo::STATUS_SYNCING},     {0, 0, 0, 0, DPIinfo::STATUS_PAUSE},
        {3, 0, 0, 0, DPIinfo::STATUS_PAUSE},       {4, 0, 0, 0, DPIinfo::STATUS_ERROR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statCode2ImageType(c.ss, c.se, c.cs, c.ce), c.image) << c.ss << c.se << c.cs << c.ce;
}

// The selection is the task's id: it goes with the task's row or its block,
// and a button pressed then only logs.
TEST_F(ControlCenterTest, TheSelectionGoesWithItsRowAndTheButtonsThenOnlyLog)
{
    Record();
    // Raises the level of the control centre's log category so that the messages checked below are
    // written; it must be in place before the buttons are pressed.
    dvtest::LogCapture log("controlcenter_debug=7\n");
    const quint64 first = AddServer("first");
    const quint64 second = AddServer("second");
    const quint64 a = AddTask(first, "a", root / "a");
    const quint64 b = AddTask(first, "b", root / "b");
    const quint64 c = AddTask(second, "c", root / "c");
    Choose(first, a);
    Choose(second, c);
    // One row at most is chosen across the blocks.
    EXPECT_TRUE(Page()->block(first)->sessionTable()->selectedItems().isEmpty());
    EXPECT_EQ(centre.selectedSession(), c);

    emit centre.sigDeleteBH_StartToSyncTaskPage(second);
    // Task id 0 means that nothing is chosen.
    EXPECT_EQ(centre.selectedSession(), 0u);
    // The button is still enabled though its task is gone, so the press reaches the handler, which
    // has to cope with no selection.
    ClickButton("Pause");
    EXPECT_TRUE(log.Has("No session select but user click the pause button!")) << log.Text();

    // The table would make the neighbour current: none is chosen instead.
    Choose(first, b);
    emit centre.sigDeleteSession_StartToBHWidget(b);
    EXPECT_EQ(centre.selectedSession(), 0u);
    EXPECT_TRUE(Page()->block(first)->sessionTable()->selectedItems().isEmpty());
    ClickButton("Delete");
    ClickButton("Sync rules");
    EXPECT_TRUE(log.Has("No session select but user click the unlink button!"));
    EXPECT_TRUE(log.Has("No session select but user click the setting button!"));
    // Deleting b sent no unlink either, because a is still in that block.
    EXPECT_EQ(sent, QStringList());
    EXPECT_EQ(Row(first, a)->getSessInfo().session_id, a);
}

// Only an answered OK deletes, and the row goes only when the daemon
// manager reports the task gone; its block then asks for its server to be
// unlinked, the last task being gone.
TEST_F(ControlCenterTest, DeleteAsksFirstAndTheRowGoesOnlyWithTheTask)
{
    Record();
    const quint64 server = AddServer("nas");
    const quint64 task = AddTask(server, "docs", root / "docs");
    // Answerer passes over sheets that are not visible, so the window they belong to has to be
    // shown first.
    centre.show();
    Choose(server, task);
    {
        Answerer no(centre, false);
        ClickButton("Delete");
        EXPECT_EQ(no.asked,
                  (QStringList{"After deleting, a full re-sync might be required if you wish to link "
                               "again. Are you sure you want to delete this task?"}));
    }
    EXPECT_EQ(sent, QStringList());
    // A cancelled question leaves everything as it was, the chosen row included, so the next press
    // asks about the same task.
    EXPECT_EQ(centre.selectedSession(), task);
    EXPECT_NE(Row(server, task), nullptr);
    {
        Answerer yes(centre, true);
        ClickButton("Delete");
    }
    const QString id = QString::number(task);
    // The task is taken from the daemon's set before its environment is removed.
    EXPECT_EQ(sent, (QStringList{"set 0 -" + id, "remove env " + id}));
    EXPECT_EQ(centre.selectedSession(), 0u);
    // Stops the test here rather than at a null pointer in the checks that follow.
    ASSERT_NE(centre.blocker(), nullptr);
    EXPECT_TRUE(centre.blocker()->isVisible());
    EXPECT_TRUE(centre.blocker()->findChildren<QLabel*>().last()->text().contains(">Applying changes...<"));
    EXPECT_NE(Row(server, task), nullptr) << "the row waits for the daemon manager";
    // The id is cleared but the row is still there and the buttons keep their state; a press now
    // would find no task chosen.
    EXPECT_EQ(Enabled(), (QStringList{"Create", "Pause", "Sync rules", "Delete"}));

    // Emptied so that the list below holds just what the removal of the row causes.
    sent.clear();
    emit centre.sigDeleteSession_StartToBHWidget(task);
    // The blocker is lifted by this call from outside, here made by the test in the place of the
    // core.
    centre.unblockControlCenterUI();
    EXPECT_FALSE(centre.blocker()->isVisible());
    // The block remains, with no rows, after asking for the unlink; its own removal comes by
    // another signal.
    EXPECT_EQ(Page()->block(server)->sessionTable()->rowCount(), 0);
    EXPECT_EQ(sent, (QStringList{"unlink " + QString::number(server)}));
    centre.hide();
}

// The server still has a task, yet a confirmed unlink sends one request for the server and none
// for the task.
TEST_F(ControlCenterTest, UnlinkFromTheMenuAsksFirst)
{
    Record();
    const quint64 server = AddServer("nas");
    AddTask(server, "docs", root / "docs");
    centre.show();
    QAction* unlink = Page()->block(server)->manageMenu()->actions().last();
    {
        Answerer no(centre, false);
        unlink->trigger();
        EXPECT_EQ(no.asked,
                  (QStringList{"After unlinking, a full re-sync might be required if you wish to link "
                               "again. Are you sure you want to unlink?"}));
    }
    EXPECT_EQ(sent, QStringList());
    {
        Answerer yes(centre, true);
        unlink->trigger();
    }
    EXPECT_EQ(sent, (QStringList{"unlink " + QString::number(server)}));
    centre.hide();
}

// A folder's name is text, never markup, in the link and in its target; the
// link opens the folder itself.
TEST_F(ControlCenterTest, TheFolderLinkEscapesItsPathAndOpensTheFolder)
{
    // Holds a tag, an ampersand, quotes and an image element, the characters that could end the
    // link's text or its quoted target early.
    const std::string folder = root / "a<b>&\"c\" <img src=x>";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const quint64 server = AddServer("<b>nas</b>");
    const quint64 task = AddTask(server, "<i>docs</i>", folder);
    // The title is the name exactly as stored, neither escaped nor stripped.
    EXPECT_EQ(Page()->block(server)->title(), "<b>nas</b>");
    SessionWidget* row = Row(server, task);
    const QString link = row->localText();
    EXPECT_FALSE(link.contains("<b>")) << link.toStdString();
    EXPECT_FALSE(link.contains("<img")) << link.toStdString();
    QLabel* shown = row->findChildren<QLabel*>()[1];
    QTextDocument document;
    document.setHtml(link);
    // Rendering the link gives the exact path back, which shows that the special characters were
    // escaped and not dropped.
    EXPECT_EQ(document.toPlainText(), QString::fromStdString(folder));

    // Must exist before the link is activated, so that it receives the URL in place of the
    // desktop.
    dvtest::UrlRecorder desktop;
    // Emitted directly on the folder's label, the row's second, instead of aiming a mouse press at
    // the link.
    emit shown->linkActivated(QString());
    EXPECT_EQ(desktop.urls,
              (QStringList{QUrl::fromLocalFile(QString::fromStdString(folder) + "/").toString()}));
}

} // namespace
