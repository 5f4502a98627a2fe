/*
 * Takes client data laid out as release 12 in the old folder and checks what the updaters make of
 * it in the data folder. ClientUpdater().UpdateClient() is the first stage, which ends at release
 * 14 and leaves the old folder in place; ClientUpdaterCore().Update() goes on to release 17 and
 * removes it. The tests build the old data first, run one or both stages, and then read rows,
 * files and modes back from disk.
 */
#include "lib/client-updater/client-updater.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "lib/client-updater/client-updater-core.h"
#include "lib/client-updater/client-updater-util.h"
#include "lib/system-db/system-db.h"
#include "tests/lib/client-updater/updater-home.h"
#include "tests/lib/system-db/client-db-layout.h"

namespace updatertest {
namespace {

using clientdbtest::RawDb;
using clientdbtest::Rows;

// SystemDB is used through static calls, so TearDown destroys it even when a failed ASSERT leaves
// a test before its own destroy call.
class ClientUpdaterChainTest : public ::testing::Test {
protected:
    void TearDown() override { SystemDB::destroy(); }

    // The namespace qualifier is required: inside the class the plain name finds this member,
    // which takes no argument.
    void BuildRelease12() { updatertest::BuildRelease12(home); }

    UpdaterHome home;
};

TEST_F(ClientUpdaterChainTest, Release12MovesIntoDataAtRelease14)
{
    BuildRelease12();
    ASSERT_EQ(ClientUpdater().UpdateClient(), 0);

    const RawDb sys(home.Data("/db/sys.sqlite"));
    EXPECT_EQ(sys.One("SELECT value FROM system_table WHERE key = 'release_version';"), "14");
    EXPECT_EQ(sys.One("SELECT value FROM system_table WHERE key = 'open_folder';"), "/home/alice/H");
    // RawDb prints a missing value as <null>, so the empty text and zeros of connection 2 are
    // stored values.
    EXPECT_EQ(sys.Query("SELECT id, tunnel_ip, major, ssl_allow_untrust, user_uid, user_is_admin"
                        " FROM connection_table ORDER BY id;"),
              (Rows{{"1", "198.51.100.1", "6", "1", "0", "0"}, {"2", "", "0", "0", "0", "0"}}));
    // Checks the declared default rather than a row, because connections inserted later without
    // this column depend on it.
    EXPECT_EQ(
        sys.One("SELECT dflt_value FROM pragma_table_info('connection_table') WHERE name = 'user_is_admin';"),
        "0");
    const RawDb history(home.Data("/db/history.sqlite"));
    EXPECT_EQ(history.Query("SELECT key, value FROM config_table ORDER BY key;"),
              (Rows{{"release_version", "14"}, {"rotate_cnt", "100000"}, {"update_cnt", "0"}}));

    EXPECT_TRUE(Exists(home.Data("/session/1/conf/force-hash-check-list.filter")));
    EXPECT_EQ(dvtest::ReadFile(home.Data("/session/7/conf/blacklist.filter")), kOldBlackList);
    EXPECT_FALSE(Exists(home.Data("/session/2")));
    EXPECT_FALSE(Exists(home.Data("/session/1/db")));
    EXPECT_FALSE(Exists(home.Data("/db/filter.sqlite")));
    // The empty entry stands for the data folder itself. Folders need the owner's execute bit to
    // be entered, hence 0700 here and 0600 for the files.
    for (const char* dir : {"", "/db", "/session", "/session/1", "/session/1/conf"})
        EXPECT_EQ(ModeOf(home.Data(dir)), 0700u) << dir;
    for (const char* file : {"/db/sys.sqlite", "/db/history.sqlite", "/session/1/conf/blacklist.filter"})
        EXPECT_EQ(ModeOf(home.Data(file)), 0600u) << file;
    for (const char* left :
         {"/db/sys.sqlite-journal", "/db/history.sqlite-journal", "/.db.staging", "/.session.staging"})
        EXPECT_FALSE(Exists(home.Data(left))) << left;
    // The old folder is the driver's to remove.
    EXPECT_EQ(RawDb(home.OldData("/db/sys.sqlite"))
                  .One("SELECT value FROM system_table"
                       " WHERE key = 'release_version';"),
              "13");
}

// Reads the result through SystemDB, which shows that the client's own reader accepts the upgraded
// layout and not just raw SQL.
TEST_F(ClientUpdaterChainTest, Release12EndsAtRelease17)
{
    BuildRelease12();
    ASSERT_EQ(ClientUpdaterCore().Update(), 0);

    EXPECT_FALSE(Exists(home.OldData()));
    ASSERT_EQ(SystemDB::initialize(home.Data("/db/sys.sqlite")), 0);
    std::list<SessionInfo> sessions;
    ASSERT_EQ(SystemDB::getUsedSession(sessions), 0);
    // Must be an ASSERT: the iterator steps below would run past the end of a shorter list.
    ASSERT_EQ(sessions.size(), 3u);
    auto it = sessions.begin();
    EXPECT_EQ(it->session_id, 1u);
    EXPECT_EQ(it->sync_folder, "/home/alice/H");
    // Session 2 keeps its row although the move creates no folder for it.
    EXPECT_EQ((++it)->session_id, 2u);
    EXPECT_FALSE(it->is_read_only);
    EXPECT_EQ((++it)->session_id, 7u);
    EXPECT_TRUE(it->is_read_only);
    EXPECT_EQ(it->node_id, 43u);
    std::list<ConnectionEntry> connections;
    ASSERT_EQ(SystemDB::getConnectionEntryList(connections), 0);
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections.front().tunnel_info.tunnel_ip, "198.51.100.1");
    EXPECT_EQ(connections.front().tunnel_info.tunnel_port, 443);
    EXPECT_EQ(connections.front().connection_info.linked, 1);
    SystemDB::destroy();

    EXPECT_NE(dvtest::ReadFile(home.Data("/session/1/conf/blacklist.filter")).find("\".\""),
              std::string::npos);
    EXPECT_FALSE(Exists(home.Data("/session/abc")));
    EXPECT_FALSE(Exists(home.Data("/db/history.sqlite")));
    EXPECT_EQ(ModeOf(home.Data("/db/sys.sqlite")), 0600u);
}

// A move killed after the sessions were in place but before data/db: the
// next start finds no data/db/sys.sqlite and does the whole move again.
TEST_F(ClientUpdaterChainTest, InterruptedMoveStartsAgain)
{
    BuildRelease12();
    ASSERT_EQ(ClientUpdater().UpdateClient(), 0);
    // Undoes only the last step of a finished move, leaving data/session in place without data/db.
    ASSERT_EQ(rename(home.Data("/db").c_str(), home.Data("/.db.staging").c_str()), 0);
    // Marks the session folder as stale. If the second run kept what it found, black_prefix would
    // be missing from the final file.
    dvtest::WriteFile(home.Data("/session/1/conf/blacklist.filter"), "half");
    // Holds the old database at release 13, the point from which the move starts.
    RawDb(home.OldData("/db/sys.sqlite"))
        .Exec("UPDATE system_table SET value = '13' WHERE key = 'release_version';");

    ASSERT_EQ(ClientUpdaterCore().Update(), 0);
    EXPECT_EQ(GetSystemDBVersion(home.Data("/db/sys.sqlite").c_str()), 17);
    EXPECT_NE(dvtest::ReadFile(home.Data("/session/1/conf/blacklist.filter")).find("black_prefix"),
              std::string::npos);
    EXPECT_FALSE(Exists(home.Data("/.db.staging")));
}

// With every session at attribute 2 no sync folder qualifies, so the value is empty instead of the
// /home/alice/H that the unchanged data gives.
TEST_F(ClientUpdaterChainTest, WithoutEnabledSessionsTheOpenFolderIsEmpty)
{
    BuildRelease12();
    RawDb(home.OldData("/db/sys.sqlite")).Exec("UPDATE session_table SET attribute = 2;");
    ASSERT_EQ(ClientUpdater().UpdateClient(), 0);
    EXPECT_EQ(
        RawDb(home.Data("/db/sys.sqlite")).One("SELECT value FROM system_table WHERE key = 'open_folder';"),
        "");
}

} // namespace
} // namespace updatertest
