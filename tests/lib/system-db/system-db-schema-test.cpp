/*
 * Checks the database file itself: its tables, defaults and key rules, its permissions, and how
 * SystemDB opens, closes and refuses files. The fixture tests look at a new file through the raw
 * connection. The SystemDBFileTest cases manage initialize and destroy themselves, because they
 * need to change, replace or damage the file between the two calls. SystemDB holds one
 * process-wide database, so a case has to destroy it before it can open another path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <random>

#include "tests/lib/system-db/client-db-log.h"
#include "tests/lib/system-db/system-db-fixture.h"

namespace systemdbtest {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// LayoutDifferences compares the file with the expected layout and returns what differs, so an
// empty result is a match and a failure prints the differences.
TEST_F(SystemDBTest, NewFileHasTheRelease17Layout)
{
    EXPECT_THAT(clientdbtest::LayoutDifferences(Path(), clientdbtest::SystemDbLayout()), IsEmpty());
}

// Uses the raw connection throughout, so what is tested is the schema's own behaviour and not the
// SQL that SystemDB sends.
TEST_F(SystemDBTest, KeysAndDefaultsBehaveAsDeclared)
{
    RawDb& raw = Raw();
    // A second view of the same share of the same connection replaces the first.
    ASSERT_EQ(raw.Exec("INSERT INTO server_view_table (view_id, conn_id, name) VALUES (1, 2, 'a');"
                       "INSERT INTO server_view_table (view_id, conn_id, name) VALUES (1, 2, 'b');"
                       "INSERT INTO server_view_table (view_id, conn_id, name) VALUES (1, 3, 'c');"),
              SQLITE_OK);
    // The key is the pair of view_id and conn_id: (1, 2) was inserted twice and keeps 'b', while
    // (1, 3) is a separate row. is_mount was not given in the inserts, so its 1 is the column
    // default.
    EXPECT_EQ(raw.Query("SELECT view_id, conn_id, name, is_mount FROM server_view_table ORDER BY conn_id;"),
              (Rows{{"1", "2", "b", "1"}, {"1", "3", "c", "1"}}));
    // A second settings row of a key is ignored.
    ASSERT_EQ(raw.Exec("INSERT INTO system_table VALUES ('release_version', 99);"), SQLITE_OK);
    // The ignored insert still returns SQLITE_OK, so the unchanged value is the proof. The type is
    // checked too, because the release is kept as text and not as a number.
    EXPECT_EQ(raw.Query("SELECT value, typeof(value) FROM system_table WHERE key = 'release_version';"),
              (Rows{{"17", "text"}}));
    // Column defaults of a bare row; ctime is a number of seconds.
    ASSERT_EQ(
        raw.Exec("INSERT INTO connection_table DEFAULT VALUES; INSERT INTO session_table DEFAULT VALUES;"),
        SQLITE_OK);
    // The four defaults are joined into one string: 1, 0, 0 and a session that adds no characters.
    // In SQL a NULL operand makes the whole concatenation NULL, so this also shows that none of
    // the four defaults to NULL.
    EXPECT_EQ(raw.One("SELECT user_is_admin || use_ssl || linked || session FROM connection_table;"), "100");
    const std::string ctime = raw.One("SELECT typeof(ctime) || ' ' || ctime FROM session_table;");
    // Guards the next line: "integer " is 8 characters long, so substr(8) starts at the digits,
    // and stoll would throw if there were none. The 60 second tolerance covers the time between
    // the insert and the check.
    ASSERT_EQ(ctime.rfind("integer ", 0), 0u) << ctime;
    EXPECT_NEAR(std::stoll(ctime.substr(8)), static_cast<long long>(std::time(nullptr)), 60);
    // username and share_name compare without ASCII case, bh_id and sync_folder with it.
    ASSERT_EQ(raw.Exec("UPDATE connection_table SET username = 'Alice', bh_id = 'Bh';"
                       "UPDATE session_table SET share_name = 'Photos', sync_folder = '/A/';"),
              SQLITE_OK);
    EXPECT_EQ(raw.One("SELECT count(*) FROM connection_table WHERE username = 'ALICE';"), "1");
    EXPECT_EQ(raw.One("SELECT count(*) FROM connection_table WHERE bh_id = 'bh';"), "0");
    EXPECT_EQ(raw.One("SELECT count(*) FROM session_table WHERE share_name = 'photos';"), "1");
    EXPECT_EQ(raw.One("SELECT count(*) FROM session_table WHERE sync_folder = '/a/';"), "0");
    // Ids are never reused.
    ASSERT_EQ(raw.Exec("DELETE FROM session_table; INSERT INTO session_table DEFAULT VALUES;"), SQLITE_OK);
    // The deleted row had id 1. Without AUTOINCREMENT SQLite would hand out 1 again in the emptied
    // table, and an old session id could then name a different session.
    EXPECT_EQ(raw.One("SELECT id FROM session_table;"), "2");
}

// Takes one file through three states: newly created, loosened to 0644 and reopened, and reached
// through a symbolic link.
TEST(SystemDBFileTest, FilesAndJournalsArePrivate)
{
    dvtest::TempDir dir;
    const std::string path = dir / "sys.sqlite";
    ASSERT_EQ(SystemDB::initialize(path), 0);
    EXPECT_EQ(ModeOf(path), 0600u);
    {
        // A journal exists while a write is under way.
        RawDb raw(path);
        // BEGIN IMMEDIATE takes the write lock and the insert makes SQLite create the rollback
        // journal. The mode has to be read before the ROLLBACK, which ends the journal's life.
        ASSERT_EQ(raw.Exec("BEGIN IMMEDIATE; INSERT INTO system_table VALUES ('k', 'v');"), SQLITE_OK);
        EXPECT_EQ(ModeOf(path + "-journal"), 0600u);
        ASSERT_EQ(raw.Exec("ROLLBACK;"), SQLITE_OK);
    }
    SystemDB::destroy();

    // An existing file with wider permissions is tightened by initialize as well, not just a file
    // that it creates.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(SystemDB::initialize(path), 0);
    SystemDB::destroy();
    EXPECT_EQ(ModeOf(path), 0600u);

    // A link at the path is followed to open the file but its target's mode is not ours to change.
    const std::string target = dir / "elsewhere.sqlite";
    // Moves the real file aside and puts a link in its old place, so the same path now leads to a
    // file of mode 0644.
    ASSERT_EQ(::rename(path.c_str(), target.c_str()), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    ASSERT_EQ(SystemDB::initialize(path), 0);
    SystemDB::destroy();
    // The target is named directly because ModeOf does not follow links; asking for path would
    // give the mode of the link.
    EXPECT_EQ(ModeOf(target), 0644u);
}

TEST(SystemDBFileTest, LifecycleLines)
{
    dvtest::TempDir dir;
    // Has to exist before the first initialize, whose line is among those checked below.
    clientdbtest::LogCapture log;
    ASSERT_EQ(SystemDB::initialize(dir / "first.sqlite"), 0);
    // A second initialize keeps the first file.
    EXPECT_EQ(SystemDB::initialize(dir / "second.sqlite"), 0);
    // Writes a value that is looked up in first.sqlite further down, which shows which file stayed
    // open after the second initialize.
    EXPECT_EQ(SystemDB::setLanguageOptions("fr"), 0);
    SystemDB::destroy();
    // The repeated destroy is harmless and logs the no-op line.
    SystemDB::destroy();
    // The directory does not exist, so SQLite can neither open nor create the file. The [14]
    // expected in the log is SQLITE_CANTOPEN.
    EXPECT_EQ(SystemDB::initialize(dir / "missing/sys.sqlite"), -1);

    EXPECT_EQ(RawDb(dir / "first.sqlite").One("SELECT value FROM system_table WHERE key = 'language';"),
              "fr");
    // A non-zero result means that the file is absent: the no-op initialize did not even create
    // it.
    EXPECT_NE(::access((dir / "second.sqlite").c_str(), F_OK), 0);
    const std::string text = log.Text();
    EXPECT_THAT(text,
                HasSubstr("SystemDB has been initialized with location '" + dir / "first.sqlite" + "'"));
    EXPECT_THAT(text, HasSubstr("SystemDB has been initialized (no-op)"));
    // The newline matters: it matches the line of the real close, which the line ending in
    // "(no-op)" could not satisfy.
    EXPECT_THAT(text, HasSubstr("SystemDB has been deinitialzed\n"));
    EXPECT_THAT(text, HasSubstr("SystemDB has been deinitialzed (no-op)"));
    EXPECT_THAT(text,
                HasSubstr("SystemDB: Failed to open database at '" + dir / "missing/sys.sqlite" + "'. [14]"));
}

// Runs the operations from a table of names and callables, so that a failure reports which one did
// not return -1. A new SystemDB operation that returns a status belongs in this table too.
TEST(SystemDBFileTest, AClosedDatabaseFailsEveryOperation)
{
    ConnectionInfo info;
    ConnectionEntry entry;
    SessionInfo session;
    PathInfo path_info;
    GeneralOptions options;
    ProxyInfo proxy;
    std::list<ConnectionEntry> entries;
    std::list<SessionInfo> sessions;
    // Holds one view because setServerViewList answers an empty list with -1 even on an open
    // database, which would make its check here meaningless.
    std::list<ServerView> views{ServerView()};
    std::list<long> versions;
    bool conflict = false;
    // Receive the results of calls that return values through int references; their contents are
    // not checked.
    int a = 0, b = 0, c = 0, d = 0;
    const std::vector<std::pair<const char*, std::function<int()>>> operations = {
        {"setConnectionEntry", [&] { return SystemDB::setConnectionEntry(info, proxy, TunnelInfo()); }},
        {"updateConnectionEntry", [&] { return SystemDB::updateConnectionEntry(info, proxy, TunnelInfo()); }},
        {"getConnectionEntryByConnID", [&] { return SystemDB::getConnectionEntryByConnID(1, entry); }},
        {"getConnectionInfoById", [&] { return SystemDB::getConnectionInfoById(1, info); }},
        {"getConnectionEntryList", [&] { return SystemDB::getConnectionEntryList(entries); }},
        {"deleteConnection", [&] { return SystemDB::deleteConnection(1); }},
        {"setConnectionStatus", [&] { return SystemDB::setConnectionStatus(1, 1); }},
        {"setConnectionErr", [&] { return SystemDB::setConnectionErr(1, 1); }},
        {"setLinkByConnection", [&] { return SystemDB::setLinkByConnection(1, 1); }},
        {"setPackageVersion", [&] { return SystemDB::setPackageVersion(1, VersionInfo()); }},
        {"getPackageVersionList", [&] { return SystemDB::getPackageVersionList(versions); }},
        {"addNewSessionInfo", [&] { return SystemDB::addNewSessionInfo(session); }},
        {"updateSessionInfo", [&] { return SystemDB::updateSessionInfo(session); }},
        {"getSessionInfoBySessionID", [&] { return SystemDB::getSessionInfoBySessionID(1, session); }},
        {"getSessionInfoByLocalFolder", [&] { return SystemDB::getSessionInfoByLocalFolder("/a", session); }},
        {"getUsedSession", [&] { return SystemDB::getUsedSession(sessions); }},
        {"getSessionListByConnectionID", [&] { return SystemDB::getSessionListByConnectionID(sessions, 1); }},
        {"getEnabledSession", [&] { return SystemDB::getEnabledSession(sessions, 0); }},
        {"deleteSession", [&] { return SystemDB::deleteSession(1); }},
        {"disableAllSession", [&] { return SystemDB::disableAllSession(); }},
        {"setReadOnlyBySession", [&] { return SystemDB::setReadOnlyBySession(1); }},
        {"setSessionStatus", [&] { return SystemDB::setSessionStatus(1, 1); }},
        {"setSessionErr", [&] { return SystemDB::setSessionErr(1, 1); }},
        {"getSessionStatusAndErr", [&] { return SystemDB::getSessionStatusAndErr(1, a, b, c, d); }},
        {"isSyncFolderConflict", [&] { return SystemDB::isSyncFolderConflict("/a", conflict, {}); }},
        {"getPathInfoByPath", [&] { return SystemDB::getPathInfoByPath("/a/b", path_info); }},
        {"getServerViewList", [&] { return SystemDB::getServerViewList(1, views); }},
        {"setServerViewList", [&] { return SystemDB::setServerViewList(1, views); }},
        {"removeServerViewList", [&] { return SystemDB::removeServerViewList(1); }},
        {"setGeneralOptions", [&] { return SystemDB::setGeneralOptions(options); }},
        {"getGeneralOptions", [&] { return SystemDB::getGeneralOptions(options); }},
        {"setLanguageOptions", [&] { return SystemDB::setLanguageOptions("en"); }},
        {"setComputername", [&] { return SystemDB::setComputername("pc"); }},
        {"setUserProxyInfo", [&] { return SystemDB::setUserProxyInfo(proxy); }},
        {"getUserProxyInfo", [&] { return SystemDB::getUserProxyInfo(proxy); }},
        {"checkLinked", [&] { return SystemDB::checkLinked(a); }},
    };
    dvtest::TempDir dir;
    // Opening first makes this the state after a close, where a stale handle could be left behind,
    // and not the state of a process that never opened a database.
    ASSERT_EQ(SystemDB::initialize(dir / "sys.sqlite"), 0);
    SystemDB::destroy();
    for (const auto& [name, operation] : operations)
        EXPECT_EQ(operation(), -1) << name;
    // Returns an id and not a status, so its answer on a closed database is 0, the same as for a
    // table without sessions.
    EXPECT_EQ(SystemDB::getMaxSessionId(), 0u);
    SystemDB::resetSessionPermission(); // returns nothing; must not touch a closed handle
}

// Covers two older files: one with no release_version row, which gets 17, and one that already
// names a release, which keeps it.
TEST(SystemDBFileTest, AFileOfAnEarlierReleaseKeepsItsTablesAndRelease)
{
    dvtest::TempDir dir;
    const std::string path = dir / "sys.sqlite";
    {
        RawDb raw(path);
        // This session_table has fewer columns than the current one, and an attribute column.
        // Creating the current tables has to skip a table that exists under the same name.
        ASSERT_EQ(
            raw.Exec("CREATE TABLE system_table (key VARCHAR PRIMARY KEY ON CONFLICT IGNORE, value VARCHAR "
                     "NOT NULL);"
                     "CREATE TABLE session_table (id INTEGER PRIMARY KEY, conn_id INTEGER, share_name "
                     "TEXT, view_id INTEGER, sync_folder TEXT, attribute INTEGER);"
                     "INSERT INTO session_table VALUES (4, 1, 'home', 9, '/h/', 21);"),
            SQLITE_OK);
    }
    ASSERT_EQ(SystemDB::initialize(path), 0);
    SystemDB::destroy();
    RawDb raw(path);
    EXPECT_EQ(raw.One("SELECT value FROM system_table WHERE key = 'release_version';"), "17");
    // SELECT * would show an added or dropped column as well as a changed value; six values in the
    // old order mean the table was not altered.
    EXPECT_EQ(raw.Query("SELECT * FROM session_table;"), (Rows{{"4", "1", "home", "9", "/h/", "21"}}));

    // Initialize stores 17 where the row is missing and does not overwrite it, so the 14 survives.
    // Raising it without converting the tables would make the file claim a layout that it does not
    // have.
    ASSERT_EQ(raw.Exec("UPDATE system_table SET value = '14';"), SQLITE_OK);
    ASSERT_EQ(SystemDB::initialize(path), 0);
    SystemDB::destroy();
    EXPECT_EQ(raw.One("SELECT value FROM system_table WHERE key = 'release_version';"), "14");
}

// Bytes of a sound "sys.sqlite" with a few rows, to damage.
std::string SoundFileBytes(const dvtest::TempDir& dir)
{
    const std::string path = dir / "sound.sqlite";
    EXPECT_EQ(SystemDB::initialize(path), 0);
    SystemDB::destroy();
    // 200 rows with long folder names spread the table over several pages, which gives the
    // damaging code something to hit beyond the first page. The temporary RawDb is gone at the end
    // of the statement, before the bytes are read.
    RawDb(path).Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                     "INSERT INTO session_table (share_name, sync_folder) SELECT 'share' || i, "
                     "'/home/u/folder-with-a-long-name-' || i || '/' FROM n;");
    return dvtest::ReadFile(path);
}

// Feeds initialize four unusable files and expects -1, a log line that gives the path and the
// reason, and a file that is unchanged byte for byte.
TEST(SystemDBFileTest, AFileThatIsNotOursIsRefusedAndLeftAsItWas)
{
    dvtest::TempDir dir;
    const std::string sound = SoundFileBytes(dir);
    // Makes sure that the rows were written and that the file runs past four pages of 4096 bytes;
    // a smaller file might leave the damage below without effect.
    ASSERT_GT(sound.size(), 16384u);
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(8192, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    std::string corrupt = sound;
    // The pages of the session rows: their cell pointers now point anywhere.
    for (size_t i = 4096 + 8; i < corrupt.size(); i += 97)
        corrupt[i] = static_cast<char>(0xA5);
    std::string foreign;
    {
        RawDb raw(dir / "foreign.sqlite");
        ASSERT_EQ(raw.Exec("CREATE TABLE photos (id INTEGER PRIMARY KEY, name TEXT);"), SQLITE_OK);
    }
    // Read after the block above has closed the connection, so the table is completely on disk.
    foreign = dvtest::ReadFile(dir / "foreign.sqlite");

    // Each reason is a fragment that the log must contain. The foreign file is a sound database,
    // so it is refused for its contents, and the message has to name the table that does not
    // belong.
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"random bytes", noise, "file is not a database"},
        {"truncated", sound.substr(0, sound.size() / 2), "malformed"},
        {"corrupt", corrupt, "quick_check"},
        {"foreign", foreign, "photos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".bad");
        dvtest::WriteFile(path, c.bytes);
        // A new capture for each case, so a message logged for one file cannot satisfy the checks
        // of the next.
        clientdbtest::LogCapture log;
        EXPECT_EQ(SystemDB::initialize(path), -1);
        // The refusal has to come before any write: a created table or a stored release_version
        // would already change these bytes.
        EXPECT_EQ(dvtest::ReadFile(path), c.bytes);
        const std::string text = log.Text();
        EXPECT_THAT(text, HasSubstr("[ERROR]"));
        EXPECT_THAT(text, HasSubstr("'" + path + "'"));
        EXPECT_THAT(text, HasSubstr(c.reason));
        // Matches the line of a successful open and the no-op line alike, so neither may appear.
        EXPECT_THAT(text, Not(HasSubstr("has been initialized")));
    }

    // An empty file is a new database.
    const std::string empty = dir / "empty.sqlite";
    // SQLite treats a file of zero bytes as an empty database, so this one gets the full layout
    // and is not refused.
    dvtest::WriteFile(empty, "");
    ASSERT_EQ(SystemDB::initialize(empty), 0);
    SystemDB::destroy();
    EXPECT_THAT(clientdbtest::LayoutDifferences(empty, clientdbtest::SystemDbLayout()), IsEmpty());
}

} // namespace
} // namespace systemdbtest
