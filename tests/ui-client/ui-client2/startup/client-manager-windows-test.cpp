// The client manager's help, about and settings windows and its set-up
// wizard, in a widget application offscreen, over a system database and a
// help page of the test's own.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include "lib/system-db/system-db.h"
#include "libcommon/language-settings.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"
#include "ui-client/ui-client2/help/about-window.h"
#include "ui-client/ui-client2/help/help-window.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/settings/general-setting.h"
#include "ui-client/ui-client2/startup/client-manager.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/tray/sys-tray.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace {

// Every test gets an install root of its own, holding one English help page, and a fresh system
// database to which it adds the servers it needs.
class ClientManagerWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetInstallRoot(m_dir / "root");
        // QFile::copy makes no folders, so the help folder has to be there before the page is
        // copied.
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_dir / "root/Driftvale.app/help")));
        ASSERT_TRUE(QFile::copy(QString(DV_HELP_PAGES) + "/help_enu.html", HelpWindow::pagePath("enu")));
        ASSERT_EQ(SystemDB::initialize((m_dir / "sys.sqlite").c_str()), 0);
        CLanguageSettings::setLanguage("enu");
    }
    // Language, database and install root belong to the whole process, so they are put back for
    // the next test. The database is closed while m_dir, which holds its file, still exists.
    void TearDown() override
    {
        CLanguageSettings::setLanguage("def");
        SystemDB::destroy();
        SetInstallRoot("");
    }

    // Runs act in a loop inside the application's loop: 0 when act quit
    // the application, 1 when it did not. The application's loop resets
    // the quit for the loops of later tests.
    static int ExitCodeOf(const std::function<void()>& act)
    {
        // The outer loop runs the first timer, which starts the inner loop, whose own timer runs
        // act. A quit inside act ends both loops with 0, so isRunning is false and exit(1) is
        // skipped. Otherwise exit(1) ends the inner loop alone and code becomes 1. The quit must
        // happen before act returns, as one that is only queued comes too late. A result of -1
        // means the inner loop never finished.
        int code = -1;
        QTimer::singleShot(0, [&] {
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [&] {
                act();
                if (loop.isRunning())
                    loop.exit(1);
            });
            code = loop.exec();
            // Ends the outer loop in both cases; without it exec below would not return when act
            // did not quit.
            QCoreApplication::exit(0);
        });
        QApplication::exec();
        return code;
    }

    // The visible texts of the wizard's labels and buttons.
    static QStringList ShownTexts(const QWidget* wizard)
    {
        // isVisibleTo leaves out whatever is hidden inside the wizard, such as the labels of pages
        // not on show, even though findChildren returns them too.
        QStringList texts;
        for (const QLabel* label : wizard->findChildren<QLabel*>())
            if (label->isVisibleTo(wizard) && !label->text().isEmpty())
                texts << label->text();
        for (const QAbstractButton* button : wizard->findChildren<QAbstractButton*>())
            if (button->isVisibleTo(wizard))
                texts << button->text();
        return texts;
    }

    dvtest::TempDir m_dir;
};

// Getting the same pointer after a close shows that closing only hides the help window. The OK
// button of the about window must leave the help window open, and shutDownWindows then hides it.
TEST_F(ClientManagerWindowsTest, HelpAndAboutAreBuiltOnceAndShownOnEveryRequest)
{
    ClientManager manager;
    EXPECT_EQ(manager.helpWindow(), nullptr) << "built on first use";
    manager.slotShowHelpPage_StartFromTray();
    HelpWindow* help = manager.helpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->size(), QSize(700, 500));
    EXPECT_TRUE(help->findChild<QTextBrowser*>()->toPlainText().contains("Driftvale keeps folders"));
    help->close();
    manager.slotShowHelpPage_StartFromTray();
    EXPECT_EQ(manager.helpWindow(), help) << "the same window";
    EXPECT_TRUE(help->isVisible());

    manager.slotShowAbout_StartFromTray();
    AboutWindow* about = manager.aboutWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(about->text().contains("Version 3.2-3501"));
    ASSERT_EQ(about->buttons().size(), 1);
    about->buttons().front()->click();
    EXPECT_FALSE(about->isVisible());
    EXPECT_TRUE(help->isVisible()) << "modeless";
    manager.shutDownWindows();
    EXPECT_FALSE(help->isVisible());
}

// The pointer to the first window is not used after the second request, since that window may be
// gone by then. The checks go through wizardSettings() instead.
TEST_F(ClientManagerWindowsTest, TheWizardsSettingsWindowIsNewAtEachRequestAndFixedInSize)
{
    ClientManager manager;
    manager.slotShowGeneralPreference_StartFromWizard(false);
    GeneralSetting* first = manager.wizardSettings();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    // The cast drops the fraction, and the expected size follows the DPI factor: at 1.5 it would
    // be 930 by 630. Equal minimum and maximum sizes are what keep the user from resizing the
    // window.
    const QSize size(static_cast<int>(620 * DPIinfo::getInstance().getDPI()),
                     static_cast<int>(420 * DPIinfo::getInstance().getDPI()));
    EXPECT_EQ(first->size(), size);
    EXPECT_EQ(first->minimumSize(), size);
    EXPECT_EQ(first->maximumSize(), size);
    EXPECT_FALSE(first->hasPage(0));
    manager.slotShowGeneralPreference_StartFromWizard(false);
    ASSERT_NE(manager.wizardSettings(), nullptr);
    EXPECT_TRUE(manager.wizardSettings()->isVisible());
    manager.shutDownWindows();
    EXPECT_FALSE(manager.wizardSettings()->isVisible());
}

// The size is compared with plain pixels, which fits because main sets the font DPI to 96.
TEST_F(ClientManagerWindowsTest, TheFirstRunWizardOpensOnItsWelcomePage)
{
    ClientManager manager;
    manager.showWizard(ClientManager::MODE_WIZARD, 0);
    Wizard* wizard = manager.wizard();
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->windowTitle(), "Driftvale Backup");
    EXPECT_EQ(wizard->size(), QSize(620, 420));
    EXPECT_EQ(wizard->windowModality(), Qt::NonModal);
    EXPECT_EQ(wizard->currentId(), Wizard::Page_Welcome);
    QPushButton* start = nullptr;
    ASSERT_TRUE(dvtest::WaitFor(
        [&] {
            // No event loop runs in the test's body, so the wait has to process the events itself
            // for the window to be laid out and shown.
            QCoreApplication::processEvents();
            for (QPushButton* button : wizard->findChildren<QPushButton*>())
                if (button->text() == "Start Now" && button->isVisible())
                    start = button;
            return start != nullptr;
        },
        std::chrono::seconds(10)));
    const QStringList texts = ShownTexts(wizard);
    for (const char* text : {"Backup and Sync", "Keep your data safe and synced at all times", "Start Now"})
        EXPECT_TRUE(texts.contains(text)) << text << " in " << texts.join("|").toStdString();
    // Buttons of the other steps may exist as children, but none may be visible on the first page.
    for (const char* text : {"Back", "Next", "Cancel", "Done"})
        EXPECT_FALSE(texts.contains(text)) << text << " in " << texts.join("|").toStdString();
    // The button sits centred near the bottom of the window.
    EXPECT_LE(std::abs(start->geometry().center().x() - 310), 1);
    // QRect::center rounds down: a button 120 wide at x 250 spans 250 to 369 and has its centre at
    // 309, hence the tolerance of one pixel around 310, half the window's width.
    EXPECT_EQ(start->y(), 370);
}

// The same close is tried twice, before and after the set-up is marked as done: first it quits the
// application (0), then it leaves it running (1).
TEST_F(ClientManagerWindowsTest, ClosingTheFirstRunWizardEndsTheProgramUntilTheSetUpIsDone)
{
    ClientManager manager;
    manager.showWizard(ClientManager::MODE_WIZARD, 0);
    // Shown first, so that finding it hidden after the close means something.
    manager.systemTray()->show();
    EXPECT_EQ(ExitCodeOf([&] { manager.wizard()->close(); }), 0);
    EXPECT_FALSE(manager.wizard()->isVisible());
    EXPECT_FALSE(manager.systemTray()->isVisible()) << "the tray goes with the program";

    manager.showWizard(ClientManager::MODE_WIZARD, 0);
    manager.setWizardDone(true);
    EXPECT_EQ(ExitCodeOf([&] { manager.wizard()->close(); }), 1);
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    // The flag belongs to the application and not to the manager, so it is set back for the tests
    // that follow.
    QApplication::setQuitOnLastWindowClosed(true);
}

// Only the server's id is handed to showWizard, so the address and user name read back from the
// wizard must come from the stored entry.
TEST_F(ClientManagerWindowsTest, TheOtherWizardsBlockTheApplicationAndTheRelinkKnowsItsServer)
{
    ConnectionInfo stored;
    stored.server_ip = "192.0.2.7";
    stored.username = "alice";
    ASSERT_EQ(SystemDB::setConnectionEntry(stored, ProxyInfo{}, TunnelInfo{}), 0);
    // As in a linked client's program.
    QApplication::setQuitOnLastWindowClosed(false);
    ClientManager manager;
    manager.showWizard(ClientManager::MODE_SIMPLE, stored.conn_id);
    ASSERT_NE(manager.wizard(), nullptr);
    EXPECT_EQ(manager.wizard()->windowModality(), Qt::ApplicationModal);
    ConnectionEntry old_connection;
    manager.wizard()->getOldConnection(old_connection);
    EXPECT_EQ(old_connection.connection_info.server_ip, "192.0.2.7");
    EXPECT_EQ(old_connection.connection_info.username, "alice");

    // A new request replaces the open wizard; the last one goes on its
    // own request, and closing it leaves the program running.
    manager.showWizard(ClientManager::MODE_CREATE, 0);
    Wizard* create = manager.wizard();
    EXPECT_EQ(create->getMode(), Wizard::MODE_CREATE);
    EXPECT_EQ(create->windowModality(), Qt::ApplicationModal);
    // Closing only hides the wizard here, and the manager holds it until the signal below asks for
    // its removal.
    EXPECT_EQ(ExitCodeOf([&] { create->close(); }), 1);
    emit create->sigDeleteWizard_StartToClientManager();
    // The manager drops the wizard while the signal is being emitted, with no event loop in
    // between. From here on create must not be used.
    EXPECT_EQ(manager.wizard(), nullptr);
    QApplication::setQuitOnLastWindowClosed(true);
}

} // namespace

// The environment is set before the QApplication is built, because Qt picks its platform and font
// DPI then. GoogleTest goes first and takes its own flags out of argv, so Qt does not see them.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_FONT_DPI", "96", 1);
    unsetenv("DISPLAY");
    // Declared before app and so destroyed after it: the folder is there for as long as the
    // application lives.
    const dvtest::TempDir root;
    QDir().mkpath(QString::fromStdString(root / "data"));
    DPIinfo::setInstallRoot(QString::fromStdString(root.path()));
    QApplication app(argc, argv);
    // The texts are loaded before any test builds a window, as the tests compare titles and
    // buttons with the English words.
    StrTable::InitStrTable();
    return RUN_ALL_TESTS();
}
