// The finish page: what it says of the pair, Done making exactly one task
// through the wizard's commit, the closing overlay with the new folder's
// link, and a failed commit.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/ui-client/ui-client2/wizard/task-pages-fixture.h"
#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/wizard/finish-page.h"
#include "ui-client/ui-client2/wizard/page-mask.h"
#include "ui-client/ui-client2/wizard/task-candidates.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace {

class FinishPageTest : public wizardtest::TaskPagesFixture {
protected:
    // A first-run wizard on the finish page after quick setup, for a
    // connection the connection page has logged in.
    std::unique_ptr<Wizard> OnFinish()
    {
        auto wizard = std::make_unique<Wizard>(Wizard::MODE_WIZARD, &host);
        ConnectionInfo info;
        info.server_name = "nas.example";
        info.username = "alice";
        info.computer_name = "desk";
        info.linked = 1;
        wizard->setConnectionEntry(info, ProxyInfo(), TunnelInfo());
        wizard->m_v_list = {Share(2, "docs"), Share(1, "home")};
        wizard->setStartId(Wizard::Page_Finish);
        emit wizard->sigSetMode(true);
        wizard->show();
        wizard->restart();
        // As the setup type page does once quick setup is chosen.
        emit wizard->sigInitializeFolder();
        return wizard;
    }
    static PageMask* Overlay(Wizard& wizard) { return wizard.findChild<PageMask*>(); }
    // Presses Done on the finish page, then, once the overlay shows, the
    // wizard's Done again and the overlay's own. The presses come from a
    // timer, as the page waits in loops of its own.
    static void FinishThroughTheOverlay(Wizard& wizard)
    {
        QTimer watch;
        bool pressed = false;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (pressed || !Overlay(wizard)->isVisible())
                return;
            pressed = true;
            EXPECT_FALSE(wizard.button(QWizard::FinishButton)->isEnabled());
            wizard.button(QWizard::FinishButton)->click();
            Overlay(wizard)->findChild<QuilButton*>()->click();
        });
        watch.start(20);
        wizard.button(QWizard::FinishButton)->click();
        EXPECT_TRUE(pressed);
    }
};

TEST_F(FinishPageTest, QuickSetupMakesOneTaskOfHomeAndTheOverlayOpensItsFolder)
{
    const wizardtest::FolderOpener opener;
    const auto wizard = OnFinish();
    EXPECT_TRUE(wizardtest::Shows(*wizard->currentPage(), "Almost done"));
    EXPECT_TRUE(wizardtest::Shows(*wizard->currentPage(), "We're ready to sync your data."));
    EXPECT_TRUE(
        wizardtest::Shows(*wizard->currentPage(), "constantly up to date in home on your Boxhaven.", true));
    QSignalSpy centre(wizard.get(), &Wizard::sigOpenControlCenter_StartToClientManager);
    QSignalSpy gone(wizard.get(), &Wizard::sigDeleteWizard_StartToClientManager);
    FinishThroughTheOverlay(*wizard);

    std::list<SessionInfo> sessions;
    ASSERT_EQ(SystemDB::getEnabledSession(sessions, 0), 0);
    ASSERT_EQ(sessions.size(), 1u) << "one task, however often Done is pressed";
    EXPECT_EQ(sessions.front().share_name.str(), "home");
    EXPECT_EQ(sessions.front().sync_folder.str(), Home() + "/Driftvale");
    EXPECT_EQ(host.service_starts, 1);
    // The default rules were completed against the folder: dot names out.
    BlackList2 stored;
    ASSERT_EQ(stored.Load(ustring(root / ("data/session/" + std::to_string(sessions.front().session_id) +
                                          "/conf/blacklist.filter"))),
              0);
    EXPECT_NE(stored.TestFilePath(ustring("/.hidden")), 0);
    EXPECT_EQ(opener.opened, QStringList{QString::fromStdString(Home() + "/Driftvale")});
    EXPECT_EQ(centre.size(), 1) << "after the first run the control centre opens too";
    ASSERT_TRUE(QTest::qWaitFor([&] { return gone.size() == 1; }, 10000));
}

// A folder's name is text, in the overlay's link as everywhere.
TEST_F(FinishPageTest, TheOverlaysLinkShowsAndOpensTheFolderWhateverItsName)
{
    const std::string odd_home = root / "a&b <i>x</i> \"q\"";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(odd_home)));
    setenv("HOME", odd_home.c_str(), 1);
    const auto wizard = OnFinish();
    QLabel* link = nullptr;
    for (QLabel* label : Overlay(*wizard)->findChildren<QLabel*>())
        if (label->text().contains("Congratulations"))
            link = label;
    ASSERT_NE(link, nullptr);
    const QString folder = QString::fromStdString(odd_home + "/Driftvale");
    EXPECT_TRUE(link->text().contains(folder.toHtmlEscaped())) << link->text().toStdString();
    EXPECT_FALSE(link->text().contains("<i>")) << link->text().toStdString();
    const wizardtest::FolderOpener opener;
    emit link->linkActivated(folder + "/");
    EXPECT_EQ(opener.opened, QStringList{folder + "/"});
}

TEST_F(FinishPageTest, AFailedCommitSaysSoAndStartsOverWithNothingMade)
{
    const auto wizard = OnFinish();
    wizard->setCommitStep([](const std::function<int()>&) { return -1; });
    QString said;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&said] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            said = box->text();
            box->accept();
        }
    });
    watch.start(20);
    EXPECT_FALSE(wizard->currentPage()->validatePage());
    EXPECT_EQ(said, "Database error occurs, please try again.");
    EXPECT_FALSE(Overlay(*wizard)->isVisible());
    std::list<SessionInfo> sessions;
    ASSERT_EQ(SystemDB::getEnabledSession(sessions, 0), 0);
    EXPECT_TRUE(sessions.empty());
    EXPECT_EQ(host.service_starts, 0);
}

} // namespace
