// What the finished set-up stores: every row and filter file together, or,
// when any of it fails, nothing of the attempt.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/command-output.h"
#include "tests/support/recording-wizard-host.h"
#include "tests/ui-client/ui-client2/settings/settings-fixture.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace {

// Runs the last step of the wizard against a real database and data folder and checks that it
// stores everything or nothing. Gathered builds a wizard that already holds what its pages would
// have collected: a linked connection, two views and two shares with a filter each. The tests then
// call finalized and look at the result from outside, through sqlite3, the file system and the
// recording host, and not just through the wizard's own state. The failure test puts one obstacle
// at a time in the way, removes it and finishes with the same wizard.
class FinalizeTest : public settingstest::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        ASSERT_EQ(::mkdir((root / "data").c_str(), 0700), 0);
        // Cleared so that a true seen later can only have been set by the run under test.
        host.done = false;
    }

    std::string Sql(const std::string& query) const
    {
        // The query stands in double quotes for the shell, so it may contain single quotes but no
        // double ones. Error output is mixed in, so a failing query shows up as a mismatch instead
        // of passing unnoticed.
        return dvtest::CommandOutput("sqlite3 '" + (root / "sys.sqlite") + "' \"" + query + "\" 2>&1");
    }
    bool Exists(const std::string& rel) const
    {
        struct stat st {};
        // lstat does not follow links, so even a dangling link left behind would count as
        // existing.
        return ::lstat((root / rel).c_str(), &st) == 0;
    }

    static ConnectionEntry Linked()
    {
        ConnectionEntry entry;
        ConnectionInfo& info = entry.connection_info;
        info.server_name = "nas.example";
        info.server_ip = "127.0.0.1";
        info.server_port = 5000;
        info.username = "alice";
        info.bh_id = "bh-1";
        info.session = "token-1";
        info.computer_name = "desk";
        info.protocol_version = 70;
        info.linked = 1;
        info.version_info = {3, 2, 3501};
        return entry;
    }
    // Each share carries a rule for one extension of its own, which later tells whose filter file
    // is whose.
    Wizard::ShareInfo Share(const std::string& name, uint64_t view_id, const std::string& ext) const
    {
        Wizard::ShareInfo share;
        share.sess_info.share_name = name;
        share.sess_info.view_id = view_id;
        share.sess_info.sync_folder = root / ("Sync " + name);
        share.black_list.Clear();
        BlackList2::Hold hold(share.black_list);
        EXPECT_EQ(BlackList2::InsertFilter(&hold->file, BlackList2::FILTER_KEY_EXT, ustring(ext)), 0);
        return share;
    }
    // A first-run wizard with a logged-in connection, two views and two
    // shares ("docs" first, "home" second).
    std::unique_ptr<Wizard> Gathered(Wizard::wizard_mode mode = Wizard::MODE_WIZARD)
    {
        auto wizard = std::make_unique<Wizard>(mode, &host);
        wizard->setConnectionEntry(Linked());
        for (const auto& [id, name] : {std::pair<uint64_t, const char*>{9, "docs"}, {10, "home"}}) {
            View view;
            view.view_id = id;
            view.node_id = id * 10;
            view.name = name;
            wizard->m_v_list.push_back(view);
        }
        // The order of these two calls decides the ids in an empty database: docs becomes task 1
        // and home task 2.
        wizard->insertEnableSession(Share("docs", 9, "tmp"));
        wizard->insertEnableSession(Share("home", 10, "bak"));
        return wizard;
    }

    dvtest::RecordingWizardHost host;
};

TEST_F(FinalizeTest, TheFirstRunStoresItsConnectionTasksOptionsViewsAndFiltersAndStartsTheService)
{
    const auto wizard = Gathered();
    ASSERT_EQ(wizard->finalized(), 0);

    EXPECT_EQ(Sql("select bh_id, session, linked, computer_name from connection_table"),
              "bh-1|token-1|1|desk\n");
    EXPECT_EQ(Sql("select id, share_name, view_id, conn_id from session_table order by id"),
              "1|docs|9|1\n2|home|10|1\n");
    EXPECT_EQ(Sql("select view_id, name from server_view_table order by view_id"), "9|docs\n10|home\n");
    EXPECT_EQ(Sql("select value from system_table where key = 'computer_name'"), "desk\n");
    // The task of the share "home" is the folder the tray opens.
    EXPECT_EQ(SystemSettings::getGeneralOption().open_folder.str(), root / "Sync home");
    // Looks in the table itself, so the setting is known to have been written and not merely to be
    // held by the running process.
    EXPECT_EQ(Sql("select count(*) from system_table where value = '" + (root / "Sync home") + "'"), "1\n");
    for (const auto& [id, ext] : {std::pair<int, const char*>{1, ".tmp"}, {2, ".bak"}}) {
        Wizard::ShareInfo read;
        ASSERT_EQ(read.initiate_black_list(root /
                                           ("data/session/" + std::to_string(id) + "/conf/blacklist.filter")),
                  0);
        // Task 1 must catch /a.tmp and task 2 /a.bak; filters swapped between the two folders
        // would fail here.
        EXPECT_LT(read.black_list.TestFilePath(ustring(std::string("/a") + ext)), 0) << ext;
    }
    EXPECT_TRUE(host.done);
    EXPECT_EQ(host.service_starts, 1);
    EXPECT_TRUE(host.started_by_wizard);
}

// Each way the set-up can fail on its way to the commit leaves no row, no
// folder and no filter file of the attempt, and the wizard can try again.
TEST_F(FinalizeTest, AFailureAnywhereLeavesNothingOfTheAttempt)
{
    // Two of the obstacles strike at the second task, when the first has already left something to
    // undo. The trigger lets the docs row in and aborts on home. A plain file named data/session/2
    // keeps that task's folder from being made after folder 1 could be.
    const struct {
        const char* name;
        const char* sql;        // run on the database first
        const char* in_the_way; // a file made under data first
        bool refuse_commit;
    } cases[] = {
        {"the commit refused", "", "", true},
        {"the second task row refused",
         "CREATE TRIGGER refuse BEFORE INSERT ON session_table WHEN NEW.share_name = 'home' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
         "", false},
        {"the second filter file unwritable", "", "data/session/2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.sql)
            ASSERT_EQ(Sql(c.sql), "");
        if (*c.in_the_way) {
            ASSERT_EQ(::mkdir((root / "data/session").c_str(), 0700), 0);
            dvtest::WriteFile(root / c.in_the_way, "in the way");
        }
        const auto wizard = Gathered();
        // This step returns failure without calling the commit it is given, so everything before
        // it has run and must be taken back.
        if (c.refuse_commit)
            wizard->setCommitStep([](const std::function<int()>&) { return -1; });
        EXPECT_EQ(wizard->finalized(), -1);

        EXPECT_EQ(Sql("select count(*) from connection_table"), "0\n");
        EXPECT_EQ(Sql("select count(*) from session_table"), "0\n");
        EXPECT_EQ(Sql("select count(*) from server_view_table"), "0\n");
        EXPECT_FALSE(Exists("data/session/1"));
        // A data/session made by the attempt has to go again, while one that the test made
        // beforehand has to stay.
        EXPECT_EQ(Exists("data/session"), *c.in_the_way != '\0') << "only what was there before stays";
        // The wizard's own copy must not keep the id of a connection row that no longer exists,
        // since the same wizard is used again below.
        EXPECT_EQ(wizard->getConnection().connection_info.conn_id, 0u);
        EXPECT_EQ(SystemSettings::getGeneralOption().open_folder.str(), "");
        EXPECT_FALSE(host.done);
        EXPECT_EQ(host.service_starts, 0);

        // Once what stood in the way is gone, the same wizard finishes.
        if (*c.sql)
            ASSERT_EQ(Sql("DROP TRIGGER refuse;"), "");
        if (*c.in_the_way)
            ASSERT_EQ(::unlink((root / c.in_the_way).c_str()), 0);
        // Puts back a step that really runs the commit; in the first case the refusing one is
        // still in place.
        wizard->setCommitStep([](const std::function<int()>& commit) { return commit(); });
        ASSERT_EQ(wizard->finalized(), 0);
        EXPECT_EQ(Sql("select count(*) from session_table"), "2\n");
        // The second task has id 2 in every case because sqlite_sequence is emptied below along
        // with the tables; otherwise the ids would go on counting and miss the folder names used
        // here.
        EXPECT_TRUE(Exists("data/session/2/conf/blacklist.filter"));

        // The next case starts from an empty database and data folder.
        ASSERT_EQ(
            Sql("DELETE FROM connection_table; DELETE FROM session_table; DELETE FROM server_view_table; "
                "DELETE FROM sqlite_sequence;"),
            "");
        dvtest::CommandOutput("rm -rf '" + (root / "data/session") + "'");
        // The deletes above leave system_table alone, so the open folder is reset here; otherwise
        // the next case would find the one stored by this retry.
        SystemSettings::setGeneralOption(GeneralOptions());
        host = dvtest::RecordingWizardHost();
        host.done = false;
    }
}

TEST_F(FinalizeTest, ANewTaskOnALinkedServerAddsOnlyItsTasks)
{
    ConnectionEntry linked = Linked();
    // The connection is stored before the wizard gets it, as it would be on a server linked
    // earlier; the entry then replaces the one Gathered had set.
    ASSERT_EQ(SystemDB::setConnectionEntry(linked.connection_info, linked.proxy_info, linked.tunnel_info), 0);
    const auto wizard = Gathered(Wizard::MODE_CREATE);
    wizard->setConnectionEntry(linked);
    wizard->setCreateNewSession(true);
    std::vector<int> added;
    int linked_anew = 0;
    // Connected before finalized runs, and keeps the number of tasks per signal: a single 2 means
    // that both came in one announcement.
    QObject::connect(wizard.get(), &Wizard::sigAddNewSessionDone_StartToClientManager,
                     [&](const QVector<SessionInfo>& sessions) { added.push_back(sessions.size()); });
    QObject::connect(wizard.get(), &Wizard::sigLinkBH_StartToClientManager, [&] { ++linked_anew; });
    ASSERT_EQ(wizard->finalized(), 0);

    EXPECT_EQ(Sql("select count(*) from connection_table"), "1\n");
    // Both tasks hang on the connection row that was there already.
    EXPECT_EQ(Sql("select conn_id from session_table"), "1\n1\n");
    EXPECT_EQ(added, std::vector<int>{2});
    EXPECT_EQ(linked_anew, 0);
    EXPECT_EQ(host.service_starts, 0) << "the service runs already";
}

} // namespace
