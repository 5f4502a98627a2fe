/*
 * Runs ClientUpdaterCore().Update() on temporary homes that hold data of different releases and
 * inspects what is left on disk. Accepted data ends at release 17, with session folders that
 * belong to no used session removed; refused data gives -1 and its databases keep their bytes. A
 * home without data gives 0 and stays without a data folder. Each test lays out its files first,
 * calls Update, and then reads the result through SystemDB, RawDb or plain file access.
 */
#include "lib/client-updater/client-updater-core.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "lib/system-db/system-db.h"
#include "lib/util/password-obfuscation.h"
#include "tests/lib/client-updater/updater-home.h"
#include "tests/lib/system-db/client-db-layout.h"

namespace updatertest {
namespace {

using clientdbtest::RawDb;
using clientdbtest::Rows;

// Holds no quoted dot, so finding one after the update shows that the file was rewritten and not
// merely kept.
const char kBlackList[] = "[Version]\nmajor = 1\nminor = 1\n\n[Common]\nblack_prefix = \"~\"\n";

// TearDown closes SystemDB while home still exists, since members are destroyed only after it, and
// does so even if a test stopped at a failed ASSERT.
class ClientUpdaterCoreTest : public ::testing::Test {
protected:
    void TearDown() override { SystemDB::destroy(); }

    // Lays out the data folder with an example of each thing Update treats differently: session 1
    // has an event database, signatures and a black list, session 5 has only a white list, and the
    // rest is there to be removed.
    void BuildRelease14()
    {
        BuildDatabase(home.Data("/db/sys.sqlite"), "release-14-sys.sql");
        std::string encoded;
        // The column holds the encoded form, while the test later expects SystemDB to hand back
        // the plain text. Binding it as a parameter spares the SQL from any quoting.
        SyncPassEnc("proxy-secret", encoded);
        RawDb(home.Data("/db/sys.sqlite"))
            .Query("UPDATE connection_table SET proxy_password = ? WHERE id = 1;", {encoded});
        BuildDatabase(home.Data("/db/filter.sqlite"), "event-db.sql");
        BuildDatabase(home.Data("/db/history.sqlite"), "event-db.sql");
        BuildDatabase(home.Data("/session/1/db/event-db.sqlite"), "event-db.sql");
        MakeDirs(home.Data("/session/1/sign"));
        dvtest::WriteFile(home.Data("/session/1/sign/1"), "signature");
        MakeDirs(home.Data("/session/1/conf"));
        dvtest::WriteFile(home.Data("/session/1/conf/blacklist.filter"), kBlackList);
        // No black list, no event database.
        MakeDirs(home.Data("/session/5/conf"));
        dvtest::WriteFile(home.Data("/session/5/conf/whitelist.filter"), "[Version]\nmajor = 1\nminor = 1\n");
        // The unused session's folder, and folders of no session at all.
        MakeDirs(home.Data("/session/9/db"));
        MakeDirs(home.Data("/session/7"));
        MakeDirs(home.Data("/session/abc"));
        // A plain file whose name reads as the number 5. Neither its kind nor its leading zeros
        // may let it pass for the folder of session 5.
        dvtest::WriteFile(home.Data("/session/0005"), "not a session");
    }

    UpdaterHome home;
};

TEST_F(ClientUpdaterCoreTest, Release14EndsAtRelease17WithWhatItCarriesForward)
{
    BuildRelease14();
    ASSERT_EQ(ClientUpdaterCore().Update(), 0);

    const std::string sys_db = home.Data("/db/sys.sqlite");
    // Comparing with an empty list rather than a flag makes a failure print the differences. The
    // raw layout is checked before SystemDB opens the file, so nothing done on opening can cover
    // up a gap.
    EXPECT_EQ(
        clientdbtest::LayoutDifferences(sys_db, UpgradedLayout({{"enable_filtered_iconoverlay", "1"},
                                                                {"language", "enu"},
                                                                {"last_query_package_version", "0"},
                                                                {"open_folder", "/home/alice/Driftvale/home"},
                                                                {"release_version", "17"},
                                                                {"target_client_version", "0"}})),
        std::vector<std::string>());
    ASSERT_EQ(SystemDB::initialize(sys_db), 0);
    std::list<ConnectionEntry> connections;
    ASSERT_EQ(SystemDB::getConnectionEntryList(connections), 0);
    // front() on an empty list is undefined behaviour, so the count has to stop the test here.
    ASSERT_EQ(connections.size(), 1u);
    const ConnectionEntry& entry = connections.front();
    EXPECT_EQ(entry.connection_info.conn_id, 1u);
    EXPECT_EQ(entry.connection_info.bh_id, "BH-1");
    EXPECT_EQ(entry.connection_info.server_ip, "192.0.2.7");
    EXPECT_EQ(entry.connection_info.server_port, 6690);
    EXPECT_EQ(entry.connection_info.linked, 1);
    EXPECT_EQ(entry.connection_info.c_mode, 0);
    EXPECT_EQ(entry.connection_info.user_uid, 1026u);
    EXPECT_TRUE(entry.connection_info.user_is_admin);
    EXPECT_EQ(entry.connection_info.ssl_signature, "");
    EXPECT_EQ(entry.proxy_info.proxy_ip, "192.0.2.99");
    EXPECT_EQ(entry.proxy_info.user_name, "proxyuser");
    EXPECT_EQ(entry.proxy_info.password, "proxy-secret");

    std::list<SessionInfo> sessions;
    ASSERT_EQ(SystemDB::getUsedSession(sessions), 0);
    // Only sessions 1 and 5 count as used; the folder of session 9 must be gone further down.
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions.front().session_id, 1u);
    EXPECT_EQ(sessions.front().sync_folder, "/home/alice/Driftvale/home");
    EXPECT_FALSE(sessions.front().is_read_only);
    EXPECT_EQ(sessions.back().session_id, 5u);
    EXPECT_TRUE(sessions.back().is_read_only);
    EXPECT_EQ(sessions.back().node_id, 12u);
    EXPECT_EQ(sessions.back().perm_mode, PERM_EXEC_BIT);
    EXPECT_TRUE(sessions.back().is_daemon_enable);
    // Closed before the file checks, because an open SQLite database can keep side files that
    // would be mistaken for leftovers.
    SystemDB::destroy();

    // The daemon's stores go, the filter files stay.
    EXPECT_FALSE(Exists(home.Data("/session/1/db")));
    EXPECT_FALSE(Exists(home.Data("/session/1/sign")));
    EXPECT_NE(dvtest::ReadFile(home.Data("/session/1/conf/blacklist.filter")).find("\".\""),
              std::string::npos);
    EXPECT_TRUE(Exists(home.Data("/session/5/conf/whitelist.filter")));
    // The -wal names are listed as well, since deleting a database file alone would leave its log
    // behind.
    for (const char* gone : {"/session/9", "/session/7", "/session/abc", "/session/0005", "/db/filter.sqlite",
                             "/db/history.sqlite", "/db/filter.sqlite-wal", "/db/history.sqlite-wal"})
        EXPECT_FALSE(Exists(home.Data(gone))) << gone;
    EXPECT_EQ(ModeOf(sys_db), 0600u);
    ExpectNoWorkingCopies(home);
}

// Rows committed only to SQLite's write-ahead log are lost when the main file is copied by itself.
// The two event rows and the sync_id of session 3, read at the end, would reveal that.
TEST_F(ClientUpdaterCoreTest, Release15KeepsEventRowsThatSatOnlyInTheWal)
{
    BuildRelease15(home);
    const std::string with_wal = home.Data("/session/3/db/event-db.sqlite");
    const std::string without_bin = home.Data("/session/8/db/event-db.sqlite");

    ASSERT_EQ(ClientUpdaterCore().Update(), 0);

    const std::string sys_db = home.Data("/db/sys.sqlite");
    EXPECT_EQ(
        clientdbtest::LayoutDifferences(sys_db, UpgradedLayout({{"enable_filtered_iconoverlay", "1"},
                                                                {"open_folder", "/home/alice/Driftvale/home"},
                                                                {"release_version", "17"}})),
        std::vector<std::string>());
    const RawDb sys(sys_db);
    EXPECT_EQ(sys.Query("SELECT id, view_id, node_id, is_read_only FROM session_table ORDER BY id;"),
              (Rows{{"3", "21", "21", "0"}, {"8", "22", "22", "1"}}));
    // These rows pair with the sessions above by view_id: session 3 uses view 21 and session 8
    // uses view 22, both on connection 4.
    EXPECT_EQ(sys.Query("SELECT view_id, node_id, conn_id, privilege, is_mount FROM server_view_table"
                        " ORDER BY view_id;"),
              (Rows{{"21", "21", "4", "3", "1"}, {"22", "22", "4", "1", "0"}}));
    EXPECT_FALSE(Exists(home.Data("/db/history.sqlite")));

    // Both event databases must end with the same recycle_bin_table, whatever they held before.
    for (const std::string& path : {with_wal, without_bin}) {
        const RawDb event(path);
        EXPECT_EQ(event.Query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info("
                              "'recycle_bin_table');"),
                  (Rows{{"id", "INTEGER", "0", "<null>", "1"},
                        {"path", "TEXT", "1", "<null>", "0"},
                        {"relPath", "TEXT", "1", "''", "0"},
                        {"fileSize", "NUMERIC", "1", "<null>", "0"},
                        {"fileCheckSum", "TEXT", "1", "<null>", "0"},
                        {"macHash", "TEXT", "0", "NULL", "0"},
                        {"time", "NUMERIC", "1", "<null>", "0"}}))
            << path;
        EXPECT_EQ(event.One("SELECT count(*) FROM recycle_bin_table;"), "0");
        // The filter drops the indexes SQLite creates by itself, and the inner ORDER BY settles
        // the order in which group_concat meets the names.
        EXPECT_EQ(
            event.One("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = 'index'"
                      " AND tbl_name = 'recycle_bin_table' AND name NOT LIKE 'sqlite%' ORDER BY name);"),
            "recycle_bin_table_fileCheckSum_idx,recycle_bin_table_macHash_idx,recycle_bin_table_time_idx");
        EXPECT_FALSE(Exists(path + ".bak"));
    }
    const RawDb event(with_wal);
    EXPECT_EQ(event.Query("SELECT id, path FROM event_table ORDER BY id;"),
              (Rows{{"1", "/a.txt"}, {"2", "/b.txt"}}));
    EXPECT_EQ(event.One("SELECT value FROM config_table WHERE key = 'sync_id';"), "4712");
    ExpectNoWorkingCopies(home);
}

TEST_F(ClientUpdaterCoreTest, Release16GivesEveryConnectionAnEmptySignature)
{
    BuildDatabase(home.Data("/db/sys.sqlite"), "release-16-sys.sql");
    ASSERT_EQ(ClientUpdaterCore().Update(), 0);
    const std::string sys_db = home.Data("/db/sys.sqlite");
    EXPECT_EQ(clientdbtest::LayoutDifferences(
                  sys_db, UpgradedLayout({{"enable_filtered_iconoverlay", "1"}, {"release_version", "17"}})),
              std::vector<std::string>());
    // typeof shows that the stored value is text, which the printed empty string alone does not
    // tell.
    EXPECT_EQ(RawDb(sys_db).Query("SELECT id, ssl_signature, typeof(ssl_signature) FROM connection_table;"),
              (Rows{{"6", "", "text"}}));
    ExpectNoWorkingCopies(home);
}

// Data already at release 17 gets no upgrade, but the clean-up still runs: folder 4242 has no
// session row and goes, as do the old data folder and the desktop file.
TEST_F(ClientUpdaterCoreTest, Release17KeepsItsDatabasesByteForByte)
{
    MakeDirs(home.Data("/db"));
    ASSERT_EQ(SystemDB::initialize(home.Data("/db/sys.sqlite")), 0);
    SessionInfo session;
    session.share_name = "home";
    session.sync_folder = "/home/alice/sync";
    session.conn_id = 1;
    // The test assigns no id itself; it reads session_id after this call to name the folder that
    // must survive.
    ASSERT_EQ(SystemDB::addNewSessionInfo(session), 0);
    // Closed before the snapshot, so the bytes compared are those of a finished file and Update
    // does not meet an open handle.
    SystemDB::destroy();
    MakeDirs(home.Data("/session/" + std::to_string(session.session_id)));
    MakeDirs(home.Data("/session/4242"));
    const std::string before = dvtest::ReadFile(home.Data("/db/sys.sqlite"));
    // Left by a release that kept its data in the old folder.
    MakeDirs(home.OldData("/db"));
    dvtest::WriteFile(home.Root("/driftvale.desktop"), "[Desktop Entry]\n");

    ASSERT_EQ(ClientUpdaterCore().Update(), 0);
    EXPECT_EQ(dvtest::ReadFile(home.Data("/db/sys.sqlite")), before);
    EXPECT_TRUE(Exists(home.Data("/session/" + std::to_string(session.session_id))));
    EXPECT_FALSE(Exists(home.Data("/session/4242")));
    EXPECT_FALSE(Exists(home.OldData()));
    EXPECT_FALSE(Exists(home.Root("/driftvale.desktop")));
}

// Covers two starts without data, one before the root folder is made by the test and one with it
// present and empty. Both succeed.
TEST_F(ClientUpdaterCoreTest, FirstStartMakesNothing)
{
    ASSERT_EQ(ClientUpdaterCore().Update(), 0);
    EXPECT_FALSE(Exists(home.Data()));
    MakeDirs(home.Root());
    ASSERT_EQ(ClientUpdaterCore().Update(), 0);
    EXPECT_FALSE(Exists(home.Data()));
}

// What the old chain and the sequence refuse: every database byte and the
// old folder stay, and no data folder is made.
TEST_F(ClientUpdaterCoreTest, RefusedDataIsLeftAsItWas)
{
    struct Case {
        const char* name;
        const char* db; // relative to the root folder
        std::string bytes;
    };
    std::string header(100, '\0');
    // The SQLite signature is 16 bytes including its final zero byte, so the length must be given
    // or the string would stop at 15. The other 84 header bytes stay zero, which is not a valid
    // page size, so the file looks like SQLite but cannot be read as a database.
    header.replace(0, 16, std::string("SQLite format 3\0", 16));
    const std::string random(8192, '\x5a');
    std::vector<Case> cases = {
        {"empty old system database", "/Driftvale-data/db/sys.sqlite", ""},
        {"random bytes", "/Driftvale-data/db/sys.sqlite", random},
        {"damaged header", "/Driftvale-data/db/sys.sqlite", header + random},
        {"corrupt current system database", "/data/db/sys.sqlite", header + random},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a home of its own, because refused files stay in place and would otherwise
        // be met by the next row.
        UpdaterHome case_home;
        MakeDirs(case_home.OldData("/session/1"));
        // Cuts the file name off the path: "/data/db/sys.sqlite" has its last slash at index 8,
        // which leaves "/data/db".
        MakeDirs(case_home.Root(std::string(c.db).substr(0, std::string(c.db).rfind('/'))));
        dvtest::WriteFile(case_home.Root(c.db), c.bytes);
        EXPECT_EQ(ClientUpdaterCore().Update(), -1);
        EXPECT_EQ(dvtest::ReadFile(case_home.Root(c.db)), c.bytes);
        // rfind from position 0 can match only at the start, so this tests for a prefix.
        // "/Driftvale-data/db/sys.sqlite" gives npos and enters the branch; the last row is
        // skipped because its data folder exists from the beginning.
        if (std::string(c.db).rfind("/data/", 0) != 0) {
            EXPECT_TRUE(Exists(case_home.OldData("/session/1")));
            EXPECT_FALSE(Exists(case_home.Data()));
        }
    }
}

// These files open as proper SQLite databases, so the refusal has to come from their content: no
// system_table, no release_version row, or a release of 4. A session folder is present in each
// case, which matters for the second one.
TEST_F(ClientUpdaterCoreTest, RefusedSqliteFilesAreLeftAsTheyWere)
{
    struct Case {
        const char* name;
        const char* sql;
    };
    const Case cases[] = {
        {"foreign database",
         "CREATE TABLE photos (id INTEGER, name TEXT); INSERT INTO photos VALUES (1, 'a');"},
        {"no release row", "CREATE TABLE system_table (key VARCHAR PRIMARY KEY, value VARCHAR NOT NULL);"},
        {"release 4", "CREATE TABLE system_table (key VARCHAR PRIMARY KEY, value VARCHAR NOT NULL);"
                      "INSERT INTO system_table VALUES ('release_version', 4);"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterHome case_home;
        MakeDirs(case_home.OldData("/session/1"));
        const std::string db = case_home.OldData("/db/sys.sqlite");
        MakeDirs(case_home.OldData("/db"));
        ASSERT_EQ(RawDb(db).Exec(c.sql), 0);
        const std::string before = dvtest::ReadFile(db);
        EXPECT_EQ(ClientUpdaterCore().Update(), -1);
        EXPECT_EQ(dvtest::ReadFile(db), before);
        EXPECT_TRUE(Exists(case_home.OldData("/session/1")));
        EXPECT_FALSE(Exists(case_home.Data()));
    }
}

// Builds the old layout from three files and no sys.sqlite. Update must answer -1 and keep them
// instead of taking the missing system database for a first start.
TEST_F(ClientUpdaterCoreTest, ReleaseTwoAndThreeLayoutIsRefused)
{
    MakeDirs(home.OldData("/conf"));
    MakeDirs(home.OldData("/db"));
    dvtest::WriteFile(home.OldData("/conf/client.conf.old"), "a=b\n");
    dvtest::WriteFile(home.OldData("/db/event-db.sqlite"), "");
    dvtest::WriteFile(home.OldData("/db/file-status.sqlite"), "");
    EXPECT_EQ(ClientUpdaterCore().Update(), -1);
    EXPECT_TRUE(Exists(home.OldData("/conf/client.conf.old")));
    EXPECT_FALSE(Exists(home.Data()));
}

// This system_table has no release row either, but no session folder stands beside it. Update
// therefore returns 0 and clears the old folder, where the same gap next to session/1 is refused.
TEST_F(ClientUpdaterCoreTest, OldSystemDatabaseWithoutSessionsIsSetAside)
{
    MakeDirs(home.OldData("/db"));
    ASSERT_EQ(RawDb(home.OldData("/db/sys.sqlite")).Exec("CREATE TABLE system_table (key, value);"), 0);
    EXPECT_EQ(ClientUpdaterCore().Update(), 0);
    EXPECT_FALSE(Exists(home.OldData()));
    EXPECT_FALSE(Exists(home.Data()));
}

// The database has the layout of release 16 but claims release 13, and Update fails on it. Folder
// 77 must outlast that failure: removing session folders before the upgrade has succeeded could
// destroy data that is still needed.
TEST_F(ClientUpdaterCoreTest, FailedSequenceKeepsSessionFolders)
{
    BuildDatabase(home.Data("/db/sys.sqlite"), "release-16-sys.sql");
    RawDb(home.Data("/db/sys.sqlite"))
        .Exec("UPDATE system_table SET value = '13' WHERE key = 'release_version';");
    MakeDirs(home.Data("/session/77"));
    EXPECT_EQ(ClientUpdaterCore().Update(), -1);
    EXPECT_TRUE(Exists(home.Data("/session/77")));
}

TEST_F(ClientUpdaterCoreTest, WorldReadableSystemDatabaseBecomesPrivate)
{
    BuildDatabase(home.Data("/db/sys.sqlite"), "release-16-sys.sql");
    // Sets the mode explicitly instead of relying on the umask, so the file is certainly readable
    // by others before Update runs.
    ASSERT_EQ(chmod(home.Data("/db/sys.sqlite").c_str(), 0644), 0);
    ASSERT_EQ(ClientUpdaterCore().Update(), 0);
    EXPECT_EQ(ModeOf(home.Data("/db/sys.sqlite")), 0600u);
}

} // namespace
} // namespace updatertest
