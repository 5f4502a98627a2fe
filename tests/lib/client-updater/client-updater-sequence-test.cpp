/*
 * Tests the runner that executes upgrade steps in order, the step from release 14 to 15, and the
 * helpers that clean up session folders, find the root folder and copy databases. Tests that touch
 * files build an UpdaterHome first, which points HOME at a temporary folder; they lay out files
 * below it and pass its paths to the code under test. The outcome is read from return codes and
 * from what is left on disk. The runner's test needs no files, since its fake steps record their
 * ids in a vector of the test.
 */
#include "lib/client-updater/client-updater-sequence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/client-updater/client-updater-util.h"
#include "lib/client-updater/client-updater-v14.h"
#include "lib/client-updater/client-updater.h"
#include "lib/client-updater/updater-db.h"
#include "lib/util/home-dir.h"
#include "tests/lib/client-updater/updater-home.h"
#include "tests/lib/system-db/client-db-layout.h"

namespace updatertest {
namespace {

using clientdbtest::RawDb;

// A step with a fixed status and a fixed result that appends its id to the test's vector when it
// runs. It keeps only a pointer, so the vector must outlive the step.
class FakeStep : public ClientSingleUpdater {
public:
    FakeStep(Status status, bool result, std::vector<int>* runs, int id)
        : m_status(status), m_result(result), m_runs(runs), m_id(id)
    {
    }
    bool update() override
    {
        m_runs->push_back(m_id);
        return m_result;
    }
    Status getClientStatus() const override { return m_status; }

private:
    Status m_status;
    bool m_result;
    std::vector<int>* m_runs;
    int m_id;
};

TEST(ClientUpdaterSequenceTest, RunsNeededStepsAndStopsAtTheFirstProblem)
{
    using S = ClientSingleUpdater;
    struct Case {
        std::vector<std::pair<S::Status, bool>> steps;
        bool result;
        std::vector<int> runs;
    };
    // A step that needs no update is skipped without ending the run, so the second case records
    // only id 1. A step that fails is recorded and ends the run, while one with STATUS_ERROR is
    // never started, which leaves its list empty. A sequence without steps succeeds.
    const Case cases[] = {
        {{{S::STATUS_NEED_UPDATE, true}, {S::STATUS_NEED_UPDATE, true}, {S::STATUS_NEED_UPDATE, true}},
         true,
         {0, 1, 2}},
        {{{S::STATUS_NO_NEED_UPDATE, true}, {S::STATUS_NEED_UPDATE, true}}, true, {1}},
        {{{S::STATUS_NEED_UPDATE, false}, {S::STATUS_NEED_UPDATE, true}}, false, {0}},
        {{{S::STATUS_ERROR, true}, {S::STATUS_NEED_UPDATE, true}}, false, {}},
        {{}, true, {}},
    };
    for (const Case& c : cases) {
        // Declared before the sequence, so it is destroyed after the steps that point to it.
        std::vector<int> runs;
        ClientUpdaterSequence sequence;
        for (size_t i = 0; i < c.steps.size(); ++i)
            sequence.appendUpdater(
                std::make_unique<FakeStep>(c.steps[i].first, c.steps[i].second, &runs, static_cast<int>(i)));
        EXPECT_EQ(sequence.update(), c.result);
        EXPECT_EQ(runs, c.runs);
    }
}

TEST(ClientUpdaterStepTest, StatusFollowsTheStoredRelease)
{
    UpdaterHome home;
    const std::string db = home.Data("/db/sys.sqlite");
    // One step object serves the whole test, so the changing results below hold only if the status
    // is read from the database anew on each call.
    ClientUpdaterV14 step(home.Data().c_str());
    // A missing file is an error, and reading the release creates nothing.
    EXPECT_EQ(step.getClientStatus(), ClientSingleUpdater::STATUS_ERROR);
    EXPECT_EQ(GetSystemDBVersion(db.c_str()), -1);
    EXPECT_FALSE(Exists(db));

    MakeDirs(home.Data("/db"));
    const RawDb raw(db);
    raw.Exec(
        "CREATE TABLE system_table (key VARCHAR PRIMARY KEY ON CONFLICT IGNORE, value VARCHAR NOT NULL);");
    // A database without a release_version row is an error too, just like a missing file.
    EXPECT_EQ(step.getClientStatus(), ClientSingleUpdater::STATUS_ERROR);
    // Only the release the step starts from asks for an update. An older one is an error rather
    // than a reason to run, and a newer one means the step's work is done.
    const std::pair<const char*, ClientSingleUpdater::Status> cases[] = {
        {"13", ClientSingleUpdater::STATUS_ERROR},
        {"14", ClientSingleUpdater::STATUS_NEED_UPDATE},
        {"15", ClientSingleUpdater::STATUS_NO_NEED_UPDATE},
        {"17", ClientSingleUpdater::STATUS_NO_NEED_UPDATE},
    };
    for (const auto& [version, status] : cases) {
        // The OR REPLACE of a statement overrides the ON CONFLICT IGNORE of the table, so each
        // round overwrites the release of the one before. A plain INSERT would leave 13 in place
        // throughout.
        raw.Query("INSERT OR REPLACE INTO system_table VALUES ('release_version', ?);", {version});
        EXPECT_EQ(step.getClientStatus(), status) << version;
    }
}

TEST(ClientUpdaterStepTest, WorkingCopyLeftByAKilledRunIsDiscarded)
{
    UpdaterHome home;
    BuildDatabase(home.Data("/db/sys.sqlite"), "release-14-sys.sql");
    // Neither leftover is a SQLite file, so the step cannot carry on from them and has to start
    // again from sys.sqlite.
    dvtest::WriteFile(home.Data("/db/sys.sqlite.bak"), "half a copy");
    dvtest::WriteFile(home.Data("/db/sys.sqlite.bak-journal"), "a stale journal");
    ClientUpdaterV14 step(home.Data().c_str());
    ASSERT_TRUE(step.update());
    EXPECT_EQ(GetSystemDBVersion(home.Data("/db/sys.sqlite").c_str()), 15);
    EXPECT_FALSE(Exists(home.Data("/db/sys.sqlite.bak")));
    EXPECT_FALSE(Exists(home.Data("/db/sys.sqlite.bak-journal")));
}

TEST(ClientUpdaterStepTest, ALinkAmongTheSessionFoldersIsNotFollowed)
{
    UpdaterHome home;
    BuildDatabase(home.Data("/db/sys.sqlite"), "release-14-sys.sql");
    MakeDirs(home.Data("/session/1/db"));
    MakeDirs(home.Home("/elsewhere/db"));
    MakeDirs(home.Home("/elsewhere/sign"));
    // Session 2 is a link to a folder outside data/ that has a db folder like session 1. Cleaning
    // up removes session/1/db, and following the link would delete the same name in the foreign
    // folder.
    ASSERT_EQ(symlink(home.Home("/elsewhere").c_str(), home.Data("/session/2").c_str()), 0);
    ClientUpdaterV14 step(home.Data().c_str());
    ASSERT_TRUE(step.update());
    EXPECT_FALSE(Exists(home.Data("/session/1/db")));
    EXPECT_TRUE(Exists(home.Home("/elsewhere/db")));
    EXPECT_TRUE(Exists(home.Home("/elsewhere/sign")));
}

TEST(ClientUpdaterStepTest, BlackListGetsTheDotPrefixOnce)
{
    UpdaterHome home;
    MakeDirs(home.Data("/conf"));
    dvtest::WriteFile(home.Data("/conf/blacklist.filter"), "[Common]\nblack_prefix = \"~\"\n");
    ASSERT_EQ(ClientUpdaterV14::updateFilter(home.Data("/conf").c_str()), 0);
    // The second call meets the file as the first one left it and has to recognise the prefix
    // instead of adding it again.
    ASSERT_EQ(ClientUpdaterV14::updateFilter(home.Data("/conf").c_str()), 0);
    const std::string text = dvtest::ReadFile(home.Data("/conf/blacklist.filter"));
    EXPECT_NE(text.find("\".\""), std::string::npos) << text;
    // The first and the last match are at the same place only if there is exactly one.
    EXPECT_EQ(text.find("\".\""), text.rfind("\".\"")) << text;
    EXPECT_EQ(ClientUpdaterV14::updateFilter(home.Data("/none").c_str()), 0);
}

TEST(RemoveTrashedSessionEnvTest, KeepsOnlyTheNamedEntries)
{
    UpdaterHome home;
    const std::string sessions = home.Data("/session");
    // The session folder does not exist yet; having nothing to remove counts as success.
    EXPECT_TRUE(RemoveTrashedSessionEnv(sessions.c_str(), {}));
    MakeDirs(sessions + "/12/db");
    MakeDirs(sessions + "/0012");
    dvtest::WriteFile(sessions + "/notes", "x");
    // Entries are matched by name and not by number: "0012" goes although it has the same value as
    // "12". Plain files go as well as folders.
    EXPECT_TRUE(RemoveTrashedSessionEnv(sessions.c_str(), {ustring("12")}));
    EXPECT_TRUE(Exists(sessions + "/12/db"));
    EXPECT_FALSE(Exists(sessions + "/0012"));
    EXPECT_FALSE(Exists(sessions + "/notes"));
    EXPECT_TRUE(RemoveTrashedSessionEnv(sessions.c_str(), {}));
    EXPECT_FALSE(Exists(sessions + "/12"));
    EXPECT_TRUE(Exists(sessions));
}

TEST(UpdaterRootFolderTest, HomeMustBeAnAbsolutePath)
{
    UpdaterHome home;
    // Supplies the home path used when HOME is no help. As long as HOME is absolute, it wins over
    // this one.
    const HomePathOverride user_home("/users/alice");
    EXPECT_EQ(UpdaterRootFolder(), home.Root());
    for (const char* bad : {"", "relative/home"}) {
        // The test may change and unset HOME freely, because the destructor of UpdaterHome
        // restores the outer value.
        setenv("HOME", bad, 1);
        EXPECT_EQ(UpdaterRootFolder(), "/users/alice/.Driftvale") << bad;
    }
    unsetenv("HOME");
    EXPECT_EQ(UpdaterRootFolder(), "/users/alice/.Driftvale");
    // A path of 3001 characters must come back whole, not cut to the size of a buffer.
    const std::string long_home = "/" + std::string(3000, 'h');
    setenv("HOME", long_home.c_str(), 1);
    EXPECT_EQ(UpdaterRootFolder(), long_home + "/.Driftvale");
}

TEST(ClientUpdaterTest, SharedFunctions)
{
    UpdaterHome home;
    MakeDirs(home.Data("/list/a"));
    MakeDirs(home.Data("/list/b"));
    dvtest::WriteFile(home.Data("/list/file"), "x");
    // The link leads to a folder, yet the listing must leave it out, as it does the plain file.
    ASSERT_EQ(symlink(home.Data("/list/a").c_str(), home.Data("/list/link").c_str()), 0);
    std::list<ustring> names;
    ASSERT_EQ(ClientUpdater::GetSubDirList(home.Data("/list").c_str(), names), 0);
    // Folder entries come in no fixed order, so they are sorted before the comparison.
    names.sort();
    EXPECT_EQ(names, (std::list<ustring>{"a", "b"}));
    EXPECT_EQ(ClientUpdater::GetSubDirList(home.Data("/none").c_str(), names), 0);
    EXPECT_EQ(ClientUpdater::GetSubDirList("", names), -1);

    BuildDatabase(home.Data("/db/sys.sqlite"), "release-14-sys.sql");
    EXPECT_EQ(ClientUpdater::DBIntegrityCheck(home.Data("/db/sys.sqlite").c_str()), 0);
    EXPECT_EQ(ClientUpdater::UpdateSysDBReleaseVer(home.Data("/db/sys.sqlite").c_str(), 13), 0);
    EXPECT_EQ(GetSystemDBVersion(home.Data("/db/sys.sqlite").c_str()), 13);
    // By default SQLite creates a missing file on opening, so the update must open the database in
    // a way that does not.
    EXPECT_EQ(ClientUpdater::UpdateSysDBReleaseVer(home.Data("/db/none.sqlite").c_str(), 13), -1);
    EXPECT_FALSE(Exists(home.Data("/db/none.sqlite")));

    const RawDb raw(home.Data("/db/sys.sqlite"));
    // The starting text tells a folder that was left alone from one that was set to empty. The
    // return value is 0 for an unknown session and 1 for one that was found.
    ustring folder("unchanged");
    EXPECT_EQ(ClientUpdater::GetSessionSyncFolder(raw.get(), 404, folder), 0);
    EXPECT_EQ(folder, "unchanged");
    EXPECT_EQ(ClientUpdater::GetSessionSyncFolder(raw.get(), 5, folder), 1);
    EXPECT_EQ(folder, "/home/alice/Driftvale/photos");
}

} // namespace
} // namespace updatertest

namespace updatertest {
namespace {

TEST(CopyDatabaseTest, CopyHoldsTheRowsOfTheWalAndIsPrivate)
{
    UpdaterHome home;
    const std::string db = home.Data("/event-db.sqlite");
    BuildDatabase(db, "event-db.sql");
    // This row is not yet in the main file, so copying that file's bytes alone would lose it.
    AppendToWal(db, "INSERT INTO config_table VALUES ('only_in_wal', 'yes');");
    const std::string copy = db + ".bak";
    dvtest::WriteFile(copy, "stale bytes of a killed run");
    // SQLite looks for a -wal beside the database it opens, so a stale one must not stay next to
    // the new copy.
    dvtest::WriteFile(copy + "-wal", "stale wal");
    ASSERT_EQ(CopyDatabase(db.c_str(), copy.c_str(), "test"), 0);
    EXPECT_EQ(ModeOf(copy), 0600u);
    // Checked before the copy is opened below, since opening a database in WAL mode can create
    // this file again.
    EXPECT_FALSE(Exists(copy + "-wal"));
    EXPECT_EQ(RawDb(copy).One("SELECT value FROM config_table WHERE key = 'only_in_wal';"), "yes");
    EXPECT_EQ(CopyDatabase(home.Data("/missing.sqlite").c_str(), copy.c_str(), "test"), -1);
    EXPECT_FALSE(Exists(home.Data("/missing.sqlite")));
}

} // namespace
} // namespace updatertest
