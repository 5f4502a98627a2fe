// The old chain from releases 5 to 11, on folders built from the old
// releases' layouts (fixtures/*.sql), through the whole chain to release 17.
#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <set>
#include <string>

#include "lib/client-updater/client-updater-core.h"
#include "lib/client-updater/client-updater-util.h"
#include "lib/client-updater/client-updater.h"
#include "lib/system-db/system-db.h"
#include "tests/lib/client-updater/updater-home.h"
#include "tests/lib/system-db/client-db-layout.h"

namespace updatertest {
namespace {

namespace fs = std::filesystem;
using clientdbtest::RawDb;
using clientdbtest::Rows;

// This is 2^32 + 3, so code that cuts session ids to 32 bits would turn it into 3 and miss the
// folder and rows of this session.
const char kUnusedSession[] = "4294967299";

class ClientUpdaterOldReleaseTest : public ::testing::Test {
protected:
    // Also runs after a failed ASSERT has left a test early, so the next test does not start with
    // this one's database still open in the static SystemDB.
    void TearDown() override { SystemDB::destroy(); }
};

// Every working copy the old chain makes ends in "backup"; none may stay.
void ExpectNoBackups(const std::string& folder)
{
    // The whole path is searched, not just the file name, so the folder passed in must not have
    // "backup" in its own path.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        EXPECT_EQ(entry.path().string().find("backup"), std::string::npos) << entry.path();
}

TEST_F(ClientUpdaterOldReleaseTest, EveryOldReleaseEndsAtRelease17WithWhatItCarriesForward)
{
    // A failed ASSERT leaves the whole test, not just this round, so the trace names the release
    // that stopped it and the later ones do not run.
    for (int release = 5; release <= 11; ++release) {
        SCOPED_TRACE("release " + std::to_string(release));
        UpdaterHome home;
        BuildOldRelease(home, release);
        const std::string real = RealHome(home);
        ASSERT_EQ(ClientUpdaterCore().Update(), 0);

        const std::string sys_db = home.Data("/db/sys.sqlite");
        // An empty list means no differences. The open_folder value has no slash at its end, while
        // the old chain leaves its session folders as "/RealSync/" in the old database; the later
        // steps must drop that slash.
        EXPECT_EQ(
            clientdbtest::LayoutDifferences(sys_db, UpgradedLayout({{"computer_name", "desk"},
                                                                    {"enable_desktop_notification", "1"},
                                                                    {"enable_filtered_iconoverlay", "1"},
                                                                    {"enable_iconoverlay", "0"},
                                                                    {"enable_ssl", "1"},
                                                                    {"enable_startup", "1"},
                                                                    {"language", "enu"},
                                                                    {"last_query_package_version", "0"},
                                                                    {"open_folder", real + "/RealSync"},
                                                                    {"proxy", "kept"},
                                                                    {"release_version", "17"},
                                                                    {"sync_mode", "0"},
                                                                    {"target_client_version", "0"},
                                                                    {"use_black_white_icon", "0"}})),
            std::vector<std::string>());
        EXPECT_EQ(RawDb(sys_db).Query("SELECT package_version, major, ssl_allow_untrust, user_is_admin"
                                      " FROM connection_table;"),
                  (Rows{{"0", "0", "0", "0"}}));

        // Up to here the file was read with plain SQL. From here on it goes through the interface
        // the client uses, which shows that the upgraded layout can be read by the current code
        // and that values land in the right fields.
        ASSERT_EQ(SystemDB::initialize(sys_db), 0);
        std::list<ConnectionEntry> connections;
        ASSERT_EQ(SystemDB::getConnectionEntryList(connections), 0);
        // Release 5 starts with connections 1 and 2, as the next test shows, and just the first is
        // carried to release 17.
        ASSERT_EQ(connections.size(), 1u);
        const ConnectionEntry& entry = connections.front();
        EXPECT_EQ(entry.connection_info.conn_id, 1u);
        EXPECT_EQ(entry.connection_info.server_ip, "192.0.2.7");
        EXPECT_EQ(entry.connection_info.bh_id, "BH-1");
        EXPECT_EQ(entry.connection_info.protocol_version, 60);
        EXPECT_EQ(entry.connection_info.computer_name, "desk");
        EXPECT_TRUE(entry.connection_info.use_ssl);
        EXPECT_EQ(entry.connection_info.linked, 1);
        EXPECT_TRUE(entry.proxy_info.use_proxy);
        EXPECT_EQ(entry.proxy_info.proxy_ip, "192.0.2.99");
        EXPECT_EQ(entry.proxy_info.proxy_port, 3128);
        EXPECT_EQ(entry.proxy_info.user_name, "proxyuser");
        EXPECT_EQ(entry.proxy_info.password, kProxyPassword);
        EXPECT_EQ(entry.proxy_info.domain, "corp");
        EXPECT_EQ(entry.proxy_info.host, "proxy.example");
        EXPECT_EQ(entry.tunnel_info.tunnel_ip, "");
        EXPECT_EQ(entry.tunnel_info.tunnel_port, 0);

        std::list<SessionInfo> sessions;
        ASSERT_EQ(SystemDB::getUsedSession(sessions), 0);
        // Sessions 1 and 7 are in use. The third one, with the id in kUnusedSession, must not be
        // carried forward, and its folder is checked to be gone further down.
        ASSERT_EQ(sessions.size(), 2u);
        EXPECT_EQ(sessions.front().session_id, 1u);
        EXPECT_EQ(sessions.front().share_name, "home");
        EXPECT_EQ(sessions.front().sync_folder, real + "/RealSync");
        EXPECT_EQ(sessions.front().node_id, 41u);
        EXPECT_FALSE(sessions.front().is_read_only);
        EXPECT_EQ(sessions.back().session_id, 7u);
        EXPECT_EQ(sessions.back().sync_folder, real + "/Photos");
        EXPECT_TRUE(sessions.back().is_read_only);
        GeneralOptions options;
        ASSERT_EQ(SystemDB::getGeneralOptions(options), 0);
        // These two repeat settings compared above, now as typed options: the stored "0" for
        // enable_iconoverlay has to come back as false.
        EXPECT_FALSE(options.enable_iconoverlay);
        EXPECT_EQ(options.open_folder, real + "/RealSync");
        // The next round opens the database of another home, so this one has to be closed here;
        // TearDown runs just once, after the last round.
        SystemDB::destroy();

        for (const char* id : {"1", "7"}) {
            const std::string conf = home.Data("/session/") + id + "/conf";
            EXPECT_NE(dvtest::ReadFile(conf + "/blacklist.filter").find("\".\""), std::string::npos) << id;
            // The template must arrive unchanged in both used sessions, and with mode 0600 so that
            // other users of the machine cannot read it.
            EXPECT_EQ(dvtest::ReadFile(conf + "/force-hash-check-list.filter"), kForceHashTemplate) << id;
            EXPECT_EQ(ModeOf(conf + "/force-hash-check-list.filter"), 0600u) << id;
        }
        EXPECT_TRUE(Exists(home.Data("/session/1/conf/whitelist.filter")));
        // What must not survive: the old data folder, a session folder whose name is not a number,
        // the unused session's folder, the session's own database folder, and the filter and
        // history databases. They are checked under the new folder, apart from the first.
        for (const std::string& gone :
             {home.OldData(), home.Data("/session/abc"), home.Data("/session/") + kUnusedSession,
              home.Data("/session/1/db"), home.Data("/db/filter.sqlite"), home.Data("/db/history.sqlite")})
            EXPECT_FALSE(Exists(gone)) << gone;
        // The empty string stands for the data folder itself.
        for (const char* dir : {"", "/db", "/session"})
            EXPECT_EQ(ModeOf(home.Data(dir)), 0700u) << dir;
        EXPECT_EQ(ModeOf(sys_db), 0600u);
        ExpectNoWorkingCopies(home);
    }
}

// The old folder after the old chain from release 5, before the driver
// removes it: what steps 5 to 11 did to the event and filter databases.
TEST_F(ClientUpdaterOldReleaseTest, StepsFiveToElevenConvertTheSessionsDatabases)
{
    UpdaterHome home;
    BuildOldRelease(home, 5);
    const std::string real = RealHome(home);
    // ClientUpdater runs the old chain alone and leaves the old folder in place. ClientUpdaterCore
    // would go on to release 17 and delete the databases this test reads.
    ASSERT_EQ(ClientUpdater().UpdateClient(), 0);

    const RawDb sys(home.OldData("/db/sys.sqlite"));
    EXPECT_EQ(sys.Query("SELECT id, protocol_version, tunnel_ip, tunnel_port, use_proxy FROM connection_table"
                        " ORDER BY id;"),
              (Rows{{"1", "60", "", "0", "1"}, {"2", "60", "", "0", "1"}}));
    // Used sessions are marked, status and error cleared, folders canonical
    // (the unused session's id needs 64 bits).
    EXPECT_EQ(sys.Query("SELECT id, attribute, status, error, sync_folder FROM session_table ORDER BY id;"),
              (Rows{{"1", "7", "0", "0", real + "/RealSync/"},
                    {"7", "22", "0", "0", real + "/Photos/"},
                    {kUnusedSession, "4", "0", "0", real + "/Unused/"}}));

    const RawDb event(home.OldData("/session/1/db/event-db.sqlite"));
    // The times 1001 and 1003 stay odd because this folder is not taken for a FAT one; the test
    // with its own folder check below shows them becoming even.
    EXPECT_EQ(event.Query("SELECT id, path, syncID, maxSyncID, execBit, macHash, fileModTime, inode"
                          " FROM event_table ORDER BY id;"),
              (Rows{{"1", "/a/b.txt", "10", "10", "1", "", "1001", "77"},
                    {"2", "/a", "12", "12", "0", "mh", "1003", "78"}}));
    // The rows come in key order, and "sync_id" sorts before "version", so 4711 is the sync id and
    // 8 the version.
    EXPECT_EQ(event.Query("SELECT value FROM config_table WHERE key IN ('version', 'sync_id') ORDER BY key;"),
              (Rows{{"4711"}, {"8"}}));
    // SQLite stores the WAL mode in the database file, so this new connection sees what the
    // upgrade set.
    EXPECT_EQ(event.One("PRAGMA journal_mode;"), "wal");
    EXPECT_EQ(event.One("SELECT count(*) FROM sqlite_master WHERE name = 'eventinfo';"), "0");
    // The inner query sorts the names, which gives group_concat a fixed order to compare. Names
    // that start with "sqlite" are left out because SQLite makes those indexes by itself.
    EXPECT_EQ(
        event.One("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type IN"
                  " ('index', 'trigger') AND tbl_name = 'event_table' AND name NOT LIKE 'sqlite%'"
                  " ORDER BY name);"),
        "event_table_delete_trigger,event_table_fileCheckSum_idx,event_table_isExist_idx,"
        "event_table_macHash_idx,event_table_maxSyncID_idx,event_table_path_idx,event_table_syncID_idx");
    // Event 3 is checked here in session 7, whose database must be converted as well and not just
    // that of the first session.
    EXPECT_EQ(RawDb(home.OldData("/session/7/db/event-db.sqlite"))
                  .Query("SELECT id, path, maxSyncID, execBit FROM event_table WHERE id = 3;"),
              (Rows{{"3", "/w.txt", "14", "1"}}));
    EXPECT_FALSE(Exists(home.OldData("/session/1/db/file-status.sqlite")));
    // No step created a database for the folders that had none.
    EXPECT_FALSE(Exists(home.OldData("/session/") + kUnusedSession + "/db"));
    // The folder "abc" is no session id, yet it is there to be walked over; opening a database in
    // it without a check would have created one.
    EXPECT_FALSE(Exists(home.OldData("/session/abc/db")));

    const RawDb filter(home.OldData("/db/filter.sqlite"));
    EXPECT_EQ(filter.One("SELECT value FROM config_table WHERE key = 'version';"), "2");
    // One row for session 0 and one for each session in the table, the unused one included, but
    // none for "abc". The order also shows that the ids are compared as numbers: as text, the long
    // id would come before 7.
    EXPECT_EQ(filter.Query("SELECT sess_id, sync_id, filter_type, filter_desc FROM white_list_table"
                           " ORDER BY sess_id;"),
              (Rows{{"0", "0", "-12", "*"},
                    {"1", "0", "-12", "*"},
                    {"7", "0", "-12", "*"},
                    {kUnusedSession, "0", "-12", "*"}}));
    // SQLite keeps object names unique within a database, so a count of 3 means that all three
    // names exist.
    EXPECT_EQ(filter.One("SELECT count(*) FROM sqlite_master WHERE name IN ('filter_resume_table',"
                         " 'filtered_local_event_table', 'filtered_local_event_table_base_name_idx');"),
              "3");
    // Unlike the filter rows, the template goes by folder: "abc" and the unused session get their
    // copy too.
    for (const char* name : {"1", "7", "abc", kUnusedSession})
        EXPECT_EQ(dvtest::ReadFile(home.OldData("/session/") + name + "/conf/force-hash-check-list.filter"),
                  kForceHashTemplate)
            << name;
    ExpectNoBackups(home.OldData());
}

TEST_F(ClientUpdaterOldReleaseTest, EmptySessionFolderChangesOnlyTheSystemDatabase)
{
    UpdaterHome home;
    BuildOldRelease(home, 5);
    fs::remove_all(home.OldData("/session"));
    // The folder is made again because the case is an empty session folder, not a missing one.
    MakeDirs(home.OldData("/session"));
    ASSERT_EQ(ClientUpdater().UpdateClient(), 0);
    EXPECT_TRUE(fs::is_empty(home.OldData("/session")));
    // The old database stops at 13 while the new one is at 14, so the step from 13 to 14 writes to
    // the new folder and leaves the old number alone. The driver is what takes the new one on to
    // 17.
    EXPECT_EQ(GetSystemDBVersion(home.OldData("/db/sys.sqlite")), 13);
    EXPECT_EQ(GetSystemDBVersion(home.Data("/db/sys.sqlite")), 14);
    EXPECT_EQ(
        RawDb(home.OldData("/db/filter.sqlite")).One("SELECT value FROM config_table WHERE key = 'version';"),
        "2");
}

TEST_F(ClientUpdaterOldReleaseTest, OnlyEventDatabasesOfFatFoldersGetEvenTimes)
{
    UpdaterHome home;
    BuildOldRelease(home, 10);
    // The slash at the end matters: the check below compares whole strings, and the updater passes
    // the folder in its canonical form with that slash.
    const std::string fat_folder = RealHome(home) + "/RealSync/";
    std::set<std::string> asked;
    // This function replaces the updater's own test for FAT folders. It answers yes for one folder
    // and records each path it is asked about, so no real FAT volume is needed.
    ClientUpdater updater([&](const ustring& path) {
        asked.insert(path.c_str());
        return path == fat_folder;
    });
    ASSERT_EQ(updater.UpdateClient(), 0);
    // The unused session's folder is missing from the set: the updater must not ask about it, as
    // it has no event database to convert.
    EXPECT_EQ(asked, (std::set<std::string>{fat_folder, RealHome(home) + "/Photos/"}));
    // In the folder reported as FAT, 1001 becomes 1000 and 1003 becomes 1002. Session 7 below
    // keeps its odd times, so the answer for one folder must not affect the other.
    EXPECT_EQ(RawDb(home.OldData("/session/1/db/event-db.sqlite"))
                  .Query("SELECT id, fileModTime FROM event_table ORDER BY id;"),
              (Rows{{"1", "1000"}, {"2", "1002"}}));
    EXPECT_EQ(RawDb(home.OldData("/session/7/db/event-db.sqlite"))
                  .Query("SELECT id, fileModTime FROM event_table ORDER BY id;"),
              (Rows{{"1", "1001"}, {"2", "1003"}, {"3", "1005"}}));
}

// A failed rebuild must stop the chain at release 5: a later release
// number on the release 5 layout would fail step 8 at every start.
TEST_F(ClientUpdaterOldReleaseTest, FailedRebuildOfRelease5LeavesItAsItWas)
{
    UpdaterHome home;
    BuildOldRelease(home, 5);
    const std::string sys_db = home.OldData("/db/sys.sqlite");
    // Renaming a column that the rebuild needs makes it fail, while the stored release number
    // stays 5, so the chain still begins with the step under test.
    ASSERT_EQ(RawDb(sys_db).Exec("ALTER TABLE connection_table RENAME COLUMN bh_id TO server_id;"), 0);
    // Read after the rename, so that the comparison below covers just what the updater did to the
    // file.
    const std::string before = dvtest::ReadFile(sys_db);

    EXPECT_EQ(ClientUpdaterCore().Update(), -1);
    // Comparing bytes is stricter than comparing rows: even a write that was undone later could
    // show here.
    EXPECT_EQ(dvtest::ReadFile(sys_db), before);
    EXPECT_EQ(GetSystemDBVersion(sys_db), 5);
    // The chain must stop before it creates the new data folder, or a half-made one would be there
    // at the next start.
    EXPECT_FALSE(Exists(home.Data()));
    ExpectNoBackups(home.OldData());
}

// Step 11 fails after it put the event and filter databases in place; the
// next start passes over what is converted and finishes, with the template
// of the current install.
TEST_F(ClientUpdaterOldReleaseTest, Release11RunsAgainAfterALateFailure)
{
    UpdaterHome home;
    BuildOldRelease(home, 11);
    const std::string old_template = home.Root("/app/conf/force-hash-check-list.filter");
    // The check on the result matters: if the template were not at this path, removing it would
    // change nothing and the failure below would have another cause.
    ASSERT_EQ(std::remove(old_template.c_str()), 0);

    EXPECT_EQ(ClientUpdaterCore().Update(), -1);
    // The number stays at 11 although the databases are already converted, and this is what makes
    // the next start run step 11 again.
    EXPECT_EQ(GetSystemDBVersion(home.OldData("/db/sys.sqlite")), 11);
    EXPECT_EQ(RawDb(home.OldData("/session/1/db/event-db.sqlite"))
                  .One("SELECT count(*) FROM sqlite_master WHERE name = 'event_table';"),
              "1");
    EXPECT_EQ(
        RawDb(home.OldData("/db/filter.sqlite")).One("SELECT value FROM config_table WHERE key = 'version';"),
        "2");
    // No new folder yet, so the second run still has to work from the old one.
    EXPECT_FALSE(Exists(home.Data()));
    ExpectNoBackups(home.OldData());

    MakeDirs(home.Root("/Driftvale.app/conf"));
    // This text is read back from session 1 after the second run, which shows that the copy came
    // from this file.
    const std::string current = "[Version]\nmajor = 1\nminor = 2\n";
    dvtest::WriteFile(home.Root("/Driftvale.app/conf/force-hash-check-list.filter"), current);
    ASSERT_EQ(ClientUpdater().UpdateClient(), 0);
    // A second pass that inserted its rows again would give 2 here.
    EXPECT_EQ(RawDb(home.OldData("/db/filter.sqlite"))
                  .One("SELECT count(*) FROM white_list_table WHERE sess_id = 7;"),
              "1");
    // Session 7 had events 1 to 3, so 3 means that converting again neither lost nor doubled them.
    EXPECT_EQ(RawDb(home.OldData("/session/7/db/event-db.sqlite")).One("SELECT count(*) FROM event_table;"),
              "3");
    EXPECT_EQ(dvtest::ReadFile(home.Data("/session/1/conf/force-hash-check-list.filter")), current);
    // UpdateClient has left the new database short of release 17. The driver must be able to pick
    // up from there and finish.
    ASSERT_EQ(ClientUpdaterCore().Update(), 0);
    EXPECT_EQ(GetSystemDBVersion(home.Data("/db/sys.sqlite")), 17);
}

} // namespace
} // namespace updatertest
