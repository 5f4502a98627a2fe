// The new-task wizard's server choice page against the real test server:
// a linked server's shares (or, unreachable, its stored views), another
// server linked through the page, and one already linked refused.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidgetItem>

#include <algorithm>
#include <list>
#include <string>

#include <gtest/gtest.h>

#include "lib/autoconn/auto-connect-result.h"
#include "lib/channel/channel.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/ui-client/ui-client2/wizard/task-pages-fixture.h"
#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/component/quil-tree-widget.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/sync-folder/set-sync-folder.h"
#include "ui-client/ui-client2/wizard/page-mask.h"
#include "ui-client/ui-client2/wizard/set-sync-folder-page.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace {

// Runs the create-mode wizard against a live test server and a real client database. The fixture
// points certificate checks at the test CA, opens the wizard on its server choice, and can store a
// connection that is already linked, so a test decides what the wizard finds before the wizard
// exists. The tests then press through the pages as a user would and read the outcome from the
// wizard's connection, its view list, the emitted sessions and the files on disk. Order matters:
// the database rows must be stored before the wizard is made.
class CreateSyncTaskPageTest : public wizardtest::TaskPagesFixture {
protected:
    void SetUp() override
    {
        TaskPagesFixture::SetUp();
        Channel::SetVerifyCAPath(dvtest::TestCertificates::Get().ca());
    }
    std::unique_ptr<Wizard> OnServerChoice()
    {
        auto wizard = std::make_unique<Wizard>(Wizard::MODE_CREATE, &host);
        wizard->show();
        return wizard;
    }
    // A linked connection of the server at port, logged in as the
    // connection page leaves it, with one stored view.
    ConnectionEntry StoreLinked(int port)
    {
        ConnectionEntry entry;
        ConnectionInfo& info = entry.connection_info;
        info.c_mode = AutoConnectResult::METHOD_DIRECT_DN;
        info.server_name = "localhost:" + std::to_string(port);
        info.server_ip = "127.0.0.1";
        info.server_port = port;
        info.username = dvtest::kAlice;
        info.password = dvtest::kAlicePassword;
        info.computer_name = "desk";
        info.protocol_version = 70;
        {
            // The login needs a wizard of its own, and the block ends it before the row is stored.
            // The password must still be in info here, as this is the call that logs in with it.
            Wizard login(Wizard::MODE_WIZARD, &host);
            EXPECT_EQ(login.authSession(info, entry.tunnel_info, entry.proxy_info), 0);
        }
        // Cleared only after the login has used it, so the stored row holds no password; the page
        // leaves a connection it links itself in the same state.
        info.password.clear();
        info.linked = 1;
        // The connection goes in before its views, which are stored under conn_id. Nothing here
        // sets that id by hand, so it has to be filled in by the time the views are written.
        EXPECT_EQ(SystemDB::setConnectionEntry(info, entry.proxy_info, entry.tunnel_info), 0);
        ServerView stored;
        stored.view_id = 42;
        // A name the real server does not share, so a test can tell from the list alone whether
        // the views came from the server or from the database.
        stored.name = "stored";
        stored.privilege = ServerView::PRIV_RO;
        EXPECT_EQ(SystemDB::setServerViewList(info.conn_id, {stored}), 0);
        return entry;
    }
    // Flattens the wizard's views to comparable text: a read-only view named photos becomes
    // "photos ro", a writable docs stays "docs". Sorting keeps the checks independent of the order
    // the views arrived in.
    static std::vector<std::string> Shares(const Wizard& wizard)
    {
        std::vector<std::string> names;
        for (const View& view : wizard.m_v_list)
            names.push_back(view.name.str() + (view.is_ro ? " ro" : ""));
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(CreateSyncTaskPageTest, ALinkedServerGivesItsSharesOrItsStoredViewsWhenItCannotBeReached)
{
    // Held by pointer so that the loop can stop the server halfway through the test.
    std::unique_ptr<dvtest::UiServer> server = std::make_unique<dvtest::UiServer>(
        dvtest::TestCertificates::Get().serverCert(), dvtest::TestCertificates::Get().serverKey());
    ASSERT_NE(server->port(), 0) << server->Stderr();
    const ConnectionEntry linked = StoreLinked(server->port());
    // The reachable pass has to come first, as the server is not started again once it is reset.
    // Both passes use the same stored connection.
    for (const bool reachable : {true, false}) {
        SCOPED_TRACE(reachable ? "reachable" : "stopped");
        if (!reachable)
            server.reset();
        const auto wizard = OnServerChoice();
        ASSERT_EQ(wizard->currentId(), Wizard::Page_CreateSyncFolder);
        for (const char* text :
             {"Choose a Quillmar NAS for your task", "Where do you want the new sync task to be?",
              "Connected Quillmar NAS", "Another Quillmar NAS"})
            EXPECT_TRUE(wizardtest::Shows(*wizard->currentPage(), text)) << text;
        QComboBox* list = wizard->currentPage()->findChild<QComboBox*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->currentText().toStdString(), linked.connection_info.server_name.str());
        EXPECT_TRUE(ByText<QRadioButton>(*wizard, "Connected Quillmar NAS")->isChecked());
        // Made before the validation so that it is in place for anything the page puts up during
        // that call; its texts explain a failure.
        const settingstest::SheetAnswerer answerer(*wizard);
        ASSERT_TRUE(wizard->validateCurrentPage()) << answerer.texts().toStdString();
        EXPECT_TRUE(wizard->isCreateNewSession());
        EXPECT_EQ(wizard->getConnection().connection_info.conn_id, linked.connection_info.conn_id);
        // Validation passes in both cases; only the source of the list differs. With the server
        // gone, the single stored view appears, read-only.
        if (reachable)
            EXPECT_EQ(Shares(*wizard), (std::vector<std::string>{"docs", "photos ro"}));
        else
            EXPECT_EQ(Shares(*wizard), (std::vector<std::string>{"stored ro"}));
    }
}

TEST_F(CreateSyncTaskPageTest, AnotherServerIsLinkedHereUnlessItIsLinkedAlready)
{
    const dvtest::UiServer server(dvtest::TestCertificates::Get().serverCert(),
                                  dvtest::TestCertificates::Get().serverKey());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    const auto wizard = OnServerChoice();
    // Nothing was stored in this test, so the linked choice is disabled and the other one comes
    // preselected.
    ASSERT_FALSE(ByText<QRadioButton>(*wizard, "Connected Quillmar NAS")->isEnabled()) << "none is linked";
    EXPECT_TRUE(ByText<QRadioButton>(*wizard, "Another Quillmar NAS")->isChecked());
    // The port is typed as part of the address, as the test server's port is known only once it
    // runs.
    Type(*wizard, "Domain name or Hopwire ID", QString("localhost:%1").arg(server.port()));
    Type(*wizard, "Username", QString::fromStdString(dvtest::kAlice));
    Type(*wizard, "Password", QString::fromStdString(dvtest::kAlicePassword));
    {
        // Scoped so that the second attempt gets a fresh answerer, whose texts cannot include
        // anything from this one.
        const settingstest::SheetAnswerer answerer(*wizard);
        ASSERT_TRUE(wizard->validateCurrentPage()) << answerer.texts().toStdString();
    }
    EXPECT_FALSE(wizard->isCreateNewSession());
    // A copy, so it stays usable for registering and removing the connection after the wizard
    // restarts.
    const ConnectionEntry linked = wizard->getConnection();
    EXPECT_EQ(linked.connection_info.linked, 1);
    EXPECT_TRUE(linked.connection_info.password.empty());
    EXPECT_EQ(Shares(*wizard), (std::vector<std::string>{"docs", "photos ro"}));

    // Once the client holds that server, "another" is refused.
    BHManager::getInstance()->addConnectionMember(linked);
    wizard->restart();
    ByText<QRadioButton>(*wizard, "Another Quillmar NAS")->setChecked(true);
    Type(*wizard, "Domain name or Hopwire ID", QString("localhost:%1").arg(server.port()));
    Type(*wizard, "Username", QString::fromStdString(dvtest::kAlice));
    Type(*wizard, "Password", QString::fromStdString(dvtest::kAlicePassword));
    const settingstest::SheetAnswerer answerer(*wizard);
    EXPECT_FALSE(wizard->validateCurrentPage());
    EXPECT_TRUE(
        answerer.texts().contains("You have already connected to this Boxhaven. Please select it from the "
                                  "previous connection list."))
        << answerer.texts().toStdString();
    EXPECT_EQ(wizard->currentId(), Wizard::Page_CreateSyncFolder);
    // The manager is shared by the whole process, so the connection is taken out again for later
    // tests. The checks since it was added are EXPECTs, which let a failing test still reach this.
    QVector<quint64> removed;
    BHManager::getInstance()->deleteConnectionMember(linked.connection_info.conn_id, removed);
}

// A second task on a server already linked goes through every task page and
// gets an id and a session folder of its own.
TEST_F(CreateSyncTaskPageTest, ASecondTaskOnTheLinkedServerGetsItsOwnIdAndSessionFolder)
{
    const dvtest::UiServer server(dvtest::TestCertificates::Get().serverCert(),
                                  dvtest::TestCertificates::Get().serverKey());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    const ConnectionEntry linked = StoreLinked(server.port());
    StoreTask("home", Home() + "/Driftvale");
    std::list<SessionInfo> before;
    ASSERT_EQ(SystemDB::getEnabledSession(before, 0), 0);
    ASSERT_EQ(before.size(), 1u);
    const uint64_t first = before.front().session_id;
    ASSERT_TRUE(
        QDir().mkpath(QString::fromStdString(root / ("data/session/" + std::to_string(first) + "/conf"))));
    // A marker in the first task's folder: if the second task wrote to the same folder, the
    // comparison at the end would fail.
    dvtest::WriteFile(root / ("data/session/" + std::to_string(first) + "/conf/blacklist.filter"),
                      "first's own");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Home() + "/Second")));

    const auto wizard = OnServerChoice();
    // Gets one element for each time the signal fires, so its size shows whether the task was
    // announced exactly once.
    std::vector<QVector<SessionInfo>> added;
    QObject::connect(wizard.get(), &Wizard::sigAddNewSessionDone_StartToClientManager,
                     [&](QVector<SessionInfo> sessions) { added.push_back(sessions); });
    const settingstest::SheetAnswerer answerer(*wizard);
    wizard->next();
    ASSERT_EQ(wizard->currentId(), Wizard::Page_Type) << answerer.texts().toStdString();
    ByText<QRadioButton>(*wizard, "Advanced setup")->setChecked(true);
    wizard->next();
    ASSERT_EQ(wizard->currentId(), Wizard::Page_SetSyncFolder);
    EXPECT_TRUE(wizardtest::Shows(*wizard->currentPage(), "Pair the folders you want to sync"));
    // The folders are not ready as soon as the page shows, so wait up to 10 seconds before
    // touching the trees.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Visible(*wizard, "Sync rules") != nullptr; }, 10000));
    auto* page = static_cast<SetSyncFolderPage*>(wizard->currentPage());
    page->slotInitializeFolders();
    SetSyncFolder* pairing = page->getSyncFolderInstance();
    QTreeWidgetItem* docs = nullptr;
    for (int i = 0; i < pairing->serverTree()->topLevelItemCount(); ++i)
        if (pairing->serverTree()->topLevelItem(i)->text(0) == "docs")
            docs = pairing->serverTree()->topLevelItem(i);
    ASSERT_NE(docs, nullptr);
    // A pair needs both sides: the share is picked here and the local folder next, and only then
    // is the pairing expected to be ready.
    pairing->serverTree()->setCurrentItem(docs);
    pairing->focusLocalPath(QString::fromStdString(Home() + "/Second"), QAbstractItemView::EnsureVisible);
    ASSERT_TRUE(pairing->isPairingReady());
    wizard->next();
    ASSERT_EQ(wizard->currentId(), Wizard::Page_Finish);
    // The click on Finish does not return until the overlay is dismissed, so the overlay's button
    // has to be pressed from a timer running inside that wait. The timer must start before the
    // click.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (PageMask* overlay = wizard->findChild<PageMask*>(); overlay && overlay->isVisible())
            overlay->findChild<QuilButton*>()->click();
    });
    watch.start(20);
    wizard->button(QWizard::FinishButton)->click();

    ASSERT_EQ(added.size(), 1u) << answerer.texts().toStdString();
    const QVector<SessionInfo>& sessions = added.front();
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions.front().share_name.str(), "docs");
    EXPECT_EQ(sessions.front().sync_folder.str(), Home() + "/Second");
    EXPECT_EQ(sessions.front().conn_id, linked.connection_info.conn_id);
    // A higher id than the first task's means a new session folder, since the folder is named
    // after the id.
    EXPECT_GT(sessions.front().session_id, first);
    EXPECT_EQ(dvtest::ReadFile(root / ("data/session/" + std::to_string(first) + "/conf/blacklist.filter")),
              "first's own");
    EXPECT_NE(dvtest::ReadFile(root / ("data/session/" + std::to_string(sessions.front().session_id) +
                                       "/conf/blacklist.filter")),
              "");
}

} // namespace
