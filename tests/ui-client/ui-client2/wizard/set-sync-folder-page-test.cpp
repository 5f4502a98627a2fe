// The folder pairing page: the candidate tasks it keeps for the server's
// shares, the rules of the chosen one, and what it says of an incomplete
// pairing.
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "tests/ui-client/ui-client2/wizard/task-pages-fixture.h"
#include "ui-client/ui-client2/component/msg-mask.h"
#include "ui-client/ui-client2/component/quil-tree-widget.h"
#include "ui-client/ui-client2/sync-folder/set-sync-folder.h"
#include "ui-client/ui-client2/wizard/set-sync-folder-page.h"
#include "ui-client/ui-client2/wizard/task-candidates.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace {

// Checks the folder pairing page inside a real wizard, from the candidate tasks it makes of the
// server's shares to its refusal of a half-made pairing. The wizard is opened directly on the page
// and the page's folder set-up is called by hand; the candidates then live in the wizard, where
// the tests read them back. Names flattens that list to one string per candidate, so that order,
// session id and the read-only mark are compared together.
class SetSyncFolderPageTest : public wizardtest::TaskPagesFixture {
protected:
    std::unique_ptr<Wizard> OnPairing(Wizard::wizard_mode mode, std::list<View> shares)
    {
        auto wizard = OnPage(mode, Wizard::Page_SetSyncFolder, std::move(shares));
        // Called here rather than waited for, so the candidates exist as soon as the test has its
        // wizard.
        Page(*wizard)->slotInitializeFolders();
        return wizard;
    }
    static SetSyncFolderPage* Page(Wizard& wizard)
    {
        return static_cast<SetSyncFolderPage*>(wizard.page(Wizard::Page_SetSyncFolder));
    }
    static std::vector<std::string> Names(Wizard& wizard)
    {
        std::vector<std::string> names;
        for (const Wizard::ShareInfo& share : wizard.getSessionList())
            names.push_back(share.sess_info.share_name.str() + " " +
                            std::to_string(share.sess_info.session_id) +
                            (share.sess_info.is_read_only ? " ro" : ""));
        return names;
    }
};

TEST_F(SetSyncFolderPageTest, CandidatesFollowTheLargestStoredIdInViewOrderWithoutWhatCannotBeSynced)
{
    // The stored task takes id 1, so the candidates count from 2. The shares arrive as 7, 3, 5, 9,
    // 11 and must come out by view id: three, five, seven. An encrypted share stays if it is
    // mounted, as five is; locked is not mounted and drops out, as does denied.
    StoreTask("old", Home() + "/old");
    View seven = Share(7, "seven");
    seven.is_ro = true;
    View five = Share(5, "five");
    five.is_encryption = five.is_mounted = true;
    View denied = Share(9, "denied");
    denied.is_denied = true;
    View locked = Share(11, "locked");
    locked.is_encryption = true;
    const auto wizard = OnPairing(Wizard::MODE_CREATE, {seven, Share(3, "three"), five, denied, locked});
    EXPECT_EQ(Names(*wizard), (std::vector<std::string>{"three 2", "five 3", "seven 4 ro"}));
    EXPECT_EQ(Page(*wizard)->getSyncFolderInstance()->serverTree()->topLevelItemCount(), 3);
    EXPECT_TRUE(wizard->getSessionList()[0].is_default_black_list);

    // Back and forward again: new ids, never one handed out before.
    Page(*wizard)->cleanupPage();
    EXPECT_TRUE(wizard->getSessionList().isEmpty());
    Page(*wizard)->slotInitializeFolders();
    // Ids 2 to 4 went to the list just thrown away, so the second list starts at 5 although
    // nothing was stored in between.
    EXPECT_EQ(Names(*wizard), (std::vector<std::string>{"three 5", "five 6", "seven 7 ro"}));
}

TEST_F(SetSyncFolderPageTest, ChoosingAnotherLocalFolderThrowsTheEditedRulesAway)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Home() + "/Other")));
    const auto wizard = OnPairing(Wizard::MODE_WIZARD, {Share(1, "home"), Share(2, "docs")});
    SetSyncFolderPage* page = Page(*wizard);
    ASSERT_TRUE(page->getSyncFolderInstance()->isPairingReady()) << "the first run offers home with home";
    EXPECT_EQ(page->getSessionRowId(),
              wizard->candidates().byShareName(ustring("home"))->sess_info.session_id);
    BlackList2 edited;
    edited.Clear();
    {
        // The hold ends with this block, before the edited rules are handed to the page.
        BlackList2::Hold hold(edited);
        ASSERT_EQ(BlackList2::InsertFilter(&hold->file, BlackList2::FILTER_KEY_EXT, ustring("tmp")), 0);
    }
    page->updateFilter(edited);
    page->slotFilterChanged_StartFromSetSyncFolder();
    Wizard::ShareInfo* home = wizard->candidates().byShareName(ustring("home"));
    EXPECT_FALSE(home->is_default_black_list);
    EXPECT_NE(home->black_list.TestFilePath(ustring("/a.tmp")), 0);

    // Moving the local tree to Other makes it the pairing's folder, which is what resets the
    // rules.
    page->getSyncFolderInstance()->focusLocalPath(QString::fromStdString(Home() + "/Other"),
                                                  QAbstractItemView::EnsureVisible);
    EXPECT_EQ(page->getSyncfolder().str(), Home() + "/Other");
    // The reset reaches docs as well as home, whose rules alone were edited; 0 means that no rule
    // catches the path any more.
    for (Wizard::ShareInfo& share : wizard->getSessionList()) {
        EXPECT_TRUE(share.is_default_black_list) << share.sess_info.share_name.str();
        EXPECT_EQ(share.black_list.TestFilePath(ustring("/a.tmp")), 0) << share.sess_info.share_name.str();
    }
}

TEST_F(SetSyncFolderPageTest, AnIncompletePairingIsRefusedWithTheInvalidFolderHint)
{
    const auto wizard = OnPairing(Wizard::MODE_CREATE, {Share(1, "home")});
    SetSyncFolderPage* page = Page(*wizard);
    ASSERT_FALSE(page->getSyncFolderInstance()->isPairingReady());
    EXPECT_FALSE(page->validatePage());
    MsgMask* hint = wizard->findChild<MsgMask*>();
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(
        wizardtest::Shows(*hint, "This folder is invalid. Please choose another folder to sync.", true));
    QPushButton* rules = ByText<QPushButton>(*wizard, "Sync rules");
    ASSERT_NE(rules, nullptr);
    // Hidden first, so that the hint seen after the click can only come from the click.
    hint->hide();
    rules->click();
    EXPECT_TRUE(hint->isVisible()) << "no rules without a pairing";
}

} // namespace
