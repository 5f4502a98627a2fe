// The setup type page's choice and the pair-in-use page it leads to, in
// both task wizards, against a real system database.
#include <QAbstractButton>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"
#include "tests/ui-client/ui-client2/wizard/task-pages-fixture.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/wizard/set-more-sync-task-page.h"
#include "ui-client/ui-client2/wizard/setup-type-page.h"
#include "ui-client/ui-client2/wizard/task-candidates.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace {

using wizardtest::TaskPagesFixture;

// Checks where the setup type page sends the user once a choice is made: to the finish page, to
// folder pairing, to the pair-in-use page, or nowhere. The tests store tasks or prepare folders
// first, open a wizard on the page, call validatePage and then ask nextId for the way on. Quick
// setup pairs the share "home" with the folder Driftvale below the home folder, so the outcome
// turns on whether that share can be used and whether a stored task or existing files occupy
// either side. The wizard's mode decides how a taken pair is handled: a page of its own for a new
// task, a warning on the first run.
class SetupTypePageTest : public TaskPagesFixture {
protected:
    // A wizard on the setup type page of a server with these shares.
    std::unique_ptr<Wizard> OnSetupType(Wizard::wizard_mode mode, std::list<View> shares)
    {
        return OnPage(mode, Wizard::Page_Type, std::move(shares));
    }
    static SetupTypePage* Page(Wizard& wizard)
    {
        return static_cast<SetupTypePage*>(wizard.page(Wizard::Page_Type));
    }
    static void Choose(Wizard& wizard, const QString& option)
    {
        // The radio button is found by its visible text, so the option must be spelled as the page
        // shows it.
        QRadioButton* radio = ByText<QRadioButton>(wizard, option);
        ASSERT_NE(radio, nullptr);
        radio->setChecked(true);
    }
};

// "home" comes first but has the larger view id, so a list sorted by id differs from the order
// given here. OnSetupType takes its shares by value, so each test works on a copy and this list
// stays whole.
const std::list<View> kHomeAndDocs = {[] {
                                          View v;
                                          v.view_id = 7;
                                          v.name = "home";
                                          return v;
                                      }(),
                                      [] {
                                          View v;
                                          v.view_id = 3;
                                          v.name = "docs";
                                          return v;
                                      }()};

TEST_F(SetupTypePageTest, QuickSetupOfAFreePairGoesToTheFinishPageWithTheHomeCandidate)
{
    const auto wizard = OnSetupType(Wizard::MODE_WIZARD, kHomeAndDocs);
    for (const char* text :
         {"Welcome", "Select how you want to set up your task", "Quick setup", "Advanced setup"})
        EXPECT_TRUE(wizardtest::Shows(*wizard->currentPage(), text)) << text;
    // The spy has to exist before validatePage, which sends the signal while it runs. Its argument
    // is true for quick setup and false for advanced.
    QSignalSpy modes(wizard.get(), &Wizard::sigSetMode);
    ASSERT_TRUE(Page(*wizard)->validatePage());
    EXPECT_EQ(Page(*wizard)->nextId(), Wizard::Page_Finish);
    ASSERT_EQ(modes.size(), 1);
    EXPECT_TRUE(modes.front().front().toBool());
    // Candidates in view id order, with fresh ids and the default filter.
    const QVector<Wizard::ShareInfo>& list = wizard->getSessionList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].sess_info.share_name.str(), "docs");
    EXPECT_EQ(list[1].sess_info.share_name.str(), "home");
    // Ids follow the sorted order, so docs (view 3) gets one id and home (view 7) the next.
    EXPECT_EQ(list[1].sess_info.session_id, list[0].sess_info.session_id + 1);
    EXPECT_TRUE(list[1].is_default_black_list);
    EXPECT_NE(wizard->candidates().byShareName(ustring("home")), nullptr);
}

TEST_F(SetupTypePageTest, AFolderThatHoldsSomethingIsMergedOnlyWhenTheUserAgrees)
{
    // The folder holds nothing but a hidden file, which must still count as content worth asking
    // about.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Home() + "/Driftvale")));
    dvtest::WriteFile(Home() + "/Driftvale/.hidden", "x");
    for (const bool merge : {false, true}) {
        const auto wizard = OnSetupType(Wizard::MODE_WIZARD, kHomeAndDocs);
        // Made before validatePage, because the question is put and answered within that call, and
        // the answer decides its result: OK gives true, Cancel false.
        const settingstest::SheetAnswerer answerer(*wizard, {merge ? "OK" : "Cancel"});
        EXPECT_EQ(Page(*wizard)->validatePage(), merge);
        EXPECT_TRUE(answerer.texts().contains("Merge with the existing folder?"))
            << answerer.texts().toStdString();
    }
}

// Which stored task takes the pair decides the pair-in-use page's text.
TEST_F(SetupTypePageTest, ATakenPairLeadsTheNewTaskWizardToThePairInUsePage)
{
    // The pair counts as taken through its share, its folder, or both. The second case has a task
    // on Driftvale/sub, so a folder inside the wanted one is enough, even with the task disabled.
    // The third leaves the folder free and takes just the share, which gets a different
    // explanation.
    const struct {
        const char* name;
        std::vector<std::pair<const char*, std::string>> tasks; // share, folder below home
        bool enabled;
        const char* explanation;
    } cases[] = {
        {"both taken, by two tasks",
         {{"home", "/elsewhere"}, {"docs", "/Driftvale"}},
         true,
         "A task has been set up previously."},
        {"a folder inside, not enabled",
         {{"docs", "/Driftvale/sub"}},
         false,
         "A task has been set up previously."},
        {"the share taken",
         {{"home", "/elsewhere"}},
         true,
         "The folder home\\Driftvale on your NAS has already been linked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one database, so the tasks of the earlier ones are disabled before this
        // one stores its own.
        ASSERT_EQ(SystemDB::disableAllSession(), 0);
        for (const auto& task : c.tasks)
            StoreTask(task.first, Home() + task.second, c.enabled);
        const auto wizard = OnSetupType(Wizard::MODE_CREATE, kHomeAndDocs);
        QSignalSpy modes(wizard.get(), &Wizard::sigSetMode);
        // The page lets the user go on although no task can be made of this pair; nextId picks the
        // detour, and no mode is announced because neither setup has been settled on.
        ASSERT_TRUE(Page(*wizard)->validatePage());
        EXPECT_EQ(Page(*wizard)->nextId(), Wizard::Page_SetMoreSyncFolder);
        EXPECT_EQ(modes.size(), 0);
        // Takes the step for real, since nextId only names the page and the text has to be read
        // from the page itself.
        wizard->next();
        ASSERT_EQ(wizard->currentId(), Wizard::Page_SetMoreSyncFolder);
        EXPECT_TRUE(wizardtest::Shows(*wizard->currentPage(), "Oops!"));
        EXPECT_TRUE(wizardtest::Shows(*wizard->currentPage(), c.explanation, true));
        EXPECT_TRUE(wizard->button(QWizard::FinishButton)->isVisible()) << "Done ends the wizard";
    }
}

TEST_F(SetupTypePageTest, TheFirstRunWizardWarnsOfATakenPairAndStays)
{
    // Here the share "home" is free and the folder alone is taken, by a task for docs.
    StoreTask("docs", Home() + "/Driftvale");
    const auto wizard = OnSetupType(Wizard::MODE_WIZARD, kHomeAndDocs);
    const settingstest::SheetAnswerer answerer(*wizard);
    EXPECT_FALSE(Page(*wizard)->validatePage());
    EXPECT_TRUE(answerer.texts().contains("is already synced by another task"))
        << answerer.texts().toStdString();
    EXPECT_EQ(wizard->currentId(), Wizard::Page_Type);
}

// Quick setup needs a share "home" the user may sync: a server without one
// offers advanced setup instead of a task of no share.
TEST_F(SetupTypePageTest, AServerWithoutAUsableHomeOffersAdvancedSetup)
{
    View denied_home = Share(7, "home");
    denied_home.is_denied = true;
    View locked_home = Share(7, "home");
    locked_home.is_encryption = true;
    // Either defect is enough to rule the share out: denied to the user, or encrypted and not
    // mounted. docs stays usable, so advanced setup has something to offer.
    for (const View& home : {denied_home, locked_home}) {
        for (const bool advanced : {false, true}) {
            const auto wizard = OnSetupType(Wizard::MODE_WIZARD, {home, Share(3, "docs")});
            const settingstest::SheetAnswerer answerer(*wizard, {advanced ? "Advanced setup" : "Cancel"});
            QSignalSpy modes(wizard.get(), &Wizard::sigSetMode);
            // Quick setup is still the checked option; it is the answer to the question that turns
            // the page to advanced setup or keeps the user where they are.
            EXPECT_EQ(Page(*wizard)->validatePage(), advanced);
            EXPECT_TRUE(answerer.texts().contains("has no shared folder home"))
                << answerer.texts().toStdString();
            if (advanced) {
                EXPECT_EQ(Page(*wizard)->nextId(), Wizard::Page_SetSyncFolder);
                ASSERT_EQ(modes.size(), 1);
                EXPECT_FALSE(modes.front().front().toBool());
            } else {
                // Cancel must not announce a mode, or the wizard would be told of a choice the
                // user took back.
                EXPECT_EQ(modes.size(), 0);
            }
        }
    }
}

TEST_F(SetupTypePageTest, AdvancedSetupGoesToTheFolderPairingAndComingBackChecksQuickAgain)
{
    const auto wizard = OnSetupType(Wizard::MODE_CREATE, kHomeAndDocs);
    Choose(*wizard, "Advanced setup");
    QSignalSpy modes(wizard.get(), &Wizard::sigSetMode);
    ASSERT_TRUE(Page(*wizard)->validatePage());
    EXPECT_EQ(Page(*wizard)->nextId(), Wizard::Page_SetSyncFolder);
    ASSERT_EQ(modes.size(), 1);
    EXPECT_FALSE(modes.front().front().toBool());
    // Called directly to stand for entering the page again; the earlier choice of advanced setup
    // must not survive it.
    Page(*wizard)->initializePage();
    EXPECT_TRUE(ByText<QRadioButton>(*wizard, "Quick setup")->isChecked());
}

TEST_F(SetupTypePageTest, DoneOnThePairInUsePageOpensTheHomeTaskAndCreatesNothing)
{
    StoreTask("home", Home() + "/elsewhere");
    // Takes over the "file" URLs before Done is clicked, so the folder is recorded here instead of
    // being opened on the desktop, and gives them back when the test ends.
    const wizardtest::FolderOpener opener;
    const auto wizard = OnSetupType(Wizard::MODE_CREATE, kHomeAndDocs);
    QSignalSpy unblocked(wizard.get(), &Wizard::sigUnblockSystemTray_StartToClientManager);
    ASSERT_TRUE(Page(*wizard)->validatePage());
    wizard->next();
    ASSERT_EQ(wizard->currentId(), Wizard::Page_SetMoreSyncFolder);
    wizard->button(QWizard::FinishButton)->click();
    EXPECT_EQ(unblocked.size(), 1);
    // The folder opened is the one stored with the task, elsewhere, and not the Driftvale folder
    // that quick setup would have used.
    EXPECT_EQ(opener.opened, QStringList{QString::fromStdString(Home() + "/elsewhere")});
    std::list<SessionInfo> sessions;
    ASSERT_EQ(SystemDB::getEnabledSession(sessions, 0), 0);
    // The one session is the task stored at the start.
    EXPECT_EQ(sessions.size(), 1u);
}

} // namespace
