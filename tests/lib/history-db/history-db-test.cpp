/*
 * Checks HistoryDB against a real SQLite file: its layout and permissions, opening and refusing
 * files, appending with a row limit, and filtered reads. Entries go in through updateEntry or
 * updateEntries, which add the rows, raise update_cnt and trim history_table to the rotate_cnt
 * newest rows as one transaction. The tests then look at the outcome with dumpEntries and
 * entryCount or with plain SQL on a second connection, which also changes the limit or plants a
 * failure. HistoryDB is a single shared instance, so a test that opens it has to close it again
 * before the next one runs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/lib/history-db/history-db-fixture.h"
#include "tests/lib/system-db/client-db-log.h"

namespace historydbtest {
namespace {

using namespace DriftvaleClient;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
// bits, so a private file compares equal to 0600.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(HistoryDBTest, NewFileHasTheRelease16LayoutAndIsPrivate)
{
    EXPECT_THAT(clientdbtest::LayoutDifferences(Path(), clientdbtest::HistoryDbLayout()), IsEmpty());
    EXPECT_EQ(ModeOf(Path()), 0600u);
    // SQLite creates the rollback journal only once a transaction changes a page, so the delete
    // brings the file into being and the open transaction keeps it there for the mode check. The
    // rollback then puts the row back.
    ASSERT_EQ(Raw().Exec("BEGIN IMMEDIATE; DELETE FROM config_table WHERE key = 'update_cnt';"), SQLITE_OK);
    EXPECT_EQ(ModeOf(Path() + "-journal"), 0600u);
    ASSERT_EQ(Raw().Exec("ROLLBACK;"), SQLITE_OK);
    // A second row of a settings key replaces the first.
    ASSERT_EQ(Raw().Exec("INSERT INTO config_table VALUES ('rotate_cnt', '7');"), SQLITE_OK);
    EXPECT_EQ(Raw().One("SELECT value FROM config_table WHERE key = 'rotate_cnt';"), "7");
    // The statement leaves out sync_folder, which the layout requires; inserts elsewhere in these
    // tests that name it succeed without the session, action and time.
    EXPECT_EQ(Raw().Exec("INSERT INTO history_table (name, path, opt) VALUES ('n', 'p', 'o');"),
              SQLITE_CONSTRAINT);

    // Loosens the mode while the database is closed, so the next initialize has to tighten an
    // existing file and not just create a new one with the right mode. The '7' written above must
    // survive that reopening, since seeding the defaults again may not overwrite a stored setting.
    db.destroy();
    ASSERT_EQ(::chmod(Path().c_str(), 0644), 0);
    ASSERT_EQ(db.initialize(Path()), 0);
    EXPECT_EQ(ModeOf(Path()), 0600u);
    // Seeds already present stay.
    EXPECT_EQ(Raw().One("SELECT value FROM config_table WHERE key = 'rotate_cnt';"), "7");
}

// Does without the fixture, because the test itself decides when the shared instance opens and
// closes, and captures the log around those moments.
TEST(HistoryDBFileTest, LifecycleLinesAndRefusedFiles)
{
    dvtest::TempDir dir;
    HistoryDB& db = HistoryDB::getInstance();
    {
        clientdbtest::LogCapture log;
        ASSERT_EQ(db.initialize(dir / "history.sqlite"), 0);
        const std::string opened = log.Text();
        EXPECT_THAT(opened,
                    HasSubstr("HistoryDB has been initialized with location '" + dir / "history.sqlite"));
        EXPECT_THAT(opened, HasSubstr("Initialize history db done"));
    }
    {
        clientdbtest::LogCapture log;
        // While a database is open, a second initialize succeeds without doing anything, even for
        // a different path. The log tells the two cases apart: the no-op line appears and the
        // "done" line does not.
        EXPECT_EQ(db.initialize(dir / "other.sqlite"), 0);
        // The first call closes the database and the second finds nothing to close. This also
        // leaves the instance closed for the refusals below, which an open one would answer with
        // the no-op's 0.
        db.destroy();
        db.destroy();
        EXPECT_THAT(log.Text(), HasSubstr("HistoryDB has been initialized (no-op)"));
        EXPECT_THAT(log.Text(), Not(HasSubstr("Initialize history db done")));
        EXPECT_THAT(log.Text(), HasSubstr("HistoryDB has been deinitialzed\n"));
        EXPECT_THAT(log.Text(), HasSubstr("HistoryDB has been deinitialzed (no-op)"));
    }
    // Another program's database, or ours of the wrong kind, is left alone.
    for (const char* table : {"photos", "system_table"}) {
        const std::string path = dir / (std::string(table) + ".sqlite");
        RawDb(path).Exec("CREATE TABLE " + std::string(table) + " (key, value);");
        // The whole file is compared byte for byte, so even a changed header or an added table
        // would show.
        const std::string bytes = dvtest::ReadFile(path);
        clientdbtest::LogCapture log;
        EXPECT_EQ(db.initialize(path), -1);
        EXPECT_EQ(dvtest::ReadFile(path), bytes);
        EXPECT_THAT(log.Text(), HasSubstr("HistoryDB: Refused database at '" + path + "'"));
        EXPECT_THAT(log.Text(), HasSubstr("Initialize history db done"));
    }
    // One page of a repeated byte has no SQLite header. The refusal must come before any write, or
    // the file would be turned into a new database.
    dvtest::WriteFile(dir / "noise.sqlite", std::string(4096, '\x5a'));
    EXPECT_EQ(db.initialize(dir / "noise.sqlite"), -1);
    EXPECT_EQ(dvtest::ReadFile(dir / "noise.sqlite"), std::string(4096, '\x5a'));
    // The parent directory does not exist, and initialize is expected to fail and not to create
    // it.
    EXPECT_EQ(db.initialize(dir / "missing/history.sqlite"), -1);
}

// Relies on the shared instance being closed on entry, which the fixture's TearDown and the
// destroy calls in the test above see to.
TEST(HistoryDBFileTest, AClosedDatabaseFailsEveryOperation)
{
    HistoryDB& db = HistoryDB::getInstance();
    clientdbtest::LogCapture log;
    // One entry is put in beforehand so that its survival shows that a failed dumpEntries does not
    // touch the caller's list. A successful one replaces the contents, as PagingAndDistinctPaths
    // checks.
    std::list<HistoryDB::Entry> entries{HistoryDB::Entry()};
    EXPECT_EQ(db.updateEntry(MakeEntry("a", "/a", FA_UPLOAD, 1)), -1);
    EXPECT_EQ(db.clearEntries(), -1);
    EXPECT_EQ(db.dumpEntries(HistoryDB::Filter(), entries), -1);
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(db.entryCount(HistoryDB::Filter()), -1);
    const std::string text = log.Text();
    EXPECT_THAT(text, HasSubstr("[INFO] history-db.cpp"));
    EXPECT_THAT(text, HasSubstr("): HistoryDB has not been initialized\n"));
    EXPECT_THAT(text, HasSubstr("entryCount: HistoryDB has not been initialized\n"));
}

// Goes one past the default limit of 100000, so exactly one row has to go, while update_cnt keeps
// counting appends and not the rows that are left.
TEST_F(HistoryDBTest, AppendsRotateAtTheLimitAndCountEveryEntry)
{
    for (int i = 1; i <= 100001; ++i)
        ASSERT_EQ(
            db.updateEntry(MakeEntry("f" + std::to_string(i), "/s/f" + std::to_string(i), FA_UPLOAD, i)), 0);
    // Restricting the query to ids below 3 shows which row was dropped: id 1 is gone, so only id 2
    // with the name "f2" remains.
    EXPECT_EQ(Raw().Query("SELECT count(*), min(id), max(id), min(name) FROM history_table WHERE id < 3;"),
              (Rows{{"1", "2", "2", "f2"}}));
    EXPECT_EQ(Raw().One("SELECT count(*) FROM history_table;"), "100000");
    EXPECT_EQ(Raw().One("SELECT value FROM config_table WHERE key = 'update_cnt';"), "100001");

    // A smaller limit applies from the next append on.
    ASSERT_EQ(Raw().Exec("UPDATE config_table SET value = '10' WHERE key = 'rotate_cnt';"), SQLITE_OK);
    // The 100002nd append meets a limit of 10 and removes the whole excess at once, leaving ids
    // 99993 to 100002.
    Append(MakeEntry("last", "/s/last", FA_DOWNLOAD, 200000));
    EXPECT_EQ(Raw().Query("SELECT count(*), min(id), max(id) FROM history_table;"),
              (Rows{{"10", "99993", "100002"}}));

    // Clearing removes the rows but leaves the counter at 100002, so update_cnt never goes back.
    EXPECT_EQ(db.clearEntries(), 0);
    EXPECT_EQ(Raw().One("SELECT count(*) FROM history_table;"), "0");
    EXPECT_EQ(Raw().One("SELECT value FROM config_table WHERE key = 'update_cnt';"), "100002");
}

// The rows the trim leaves must be those the plain statement "every id not
// among the rotate_cnt largest" leaves, whatever the ids and the limit.
TEST_F(HistoryDBTest, TrimLeavesWhatThePlainStatementLeaves)
{
    // Ids with gaps, as deletions by hand or an interrupted upgrade leave them.
    ASSERT_EQ(Raw().Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
                         "INSERT INTO history_table (id, name, path, opt, sync_folder) SELECT i * i, "
                         "'n', 'p' || i, '', 'S' FROM n;"
                         "UPDATE config_table SET value = '25' WHERE key = 'rotate_cnt';"),
              SQLITE_OK);
    // Closes HistoryDB before its file is copied, so the copy is taken with no append under way.
    // Both files then start from the same 60 rows with ids 1, 4, 9 up to 3600, and new rows get
    // the same ids in both. With the limit of 25, the first append gets id 3601 and keeps the
    // squares from 37 * 37 = 1369 up.
    db.destroy();
    const std::string plain_path = dir / "plain.sqlite";
    dvtest::WriteFile(plain_path, dvtest::ReadFile(Path()));
    ASSERT_EQ(db.initialize(Path()), 0);
    RawDb plain(plain_path);

    // The reference append. Its DELETE sorts ids from the largest down, skips rotate_cnt of them
    // and, as LIMIT -1 sets no upper bound, removes all the others. Values are pasted into the
    // SQL, so the names and paths used here must not contain a quote. The fixed folder and opt do
    // no harm, because only ids and the counter are compared.
    const auto plain_append = [&](const HistoryDB::Entry& e) {
        return plain.Exec(
            "BEGIN TRANSACTION;"
            "INSERT INTO history_table (session_id, action, update_time, is_dir, name, path, opt, "
            "sync_folder) VALUES (" +
            std::to_string(e.session_id) + ", " + std::to_string(e.action) + ", " +
            std::to_string(e.update_time) + ", 0, '" + e.name.str() + "', '" + e.path.str() +
            "', '', 'S');"
            "UPDATE config_table SET value = value+1 WHERE key = 'update_cnt';"
            "DELETE FROM history_table WHERE id IN (SELECT id FROM history_table ORDER BY id DESC "
            "LIMIT -1 OFFSET (SELECT value FROM config_table where key = 'rotate_cnt'));"
            "END TRANSACTION;");
    };
    // Changes both databases alike; a limit set in just one of them would make the comparison
    // meaningless.
    const auto set_limit = [&](const std::string& assignment) {
        for (RawDb* raw : {&Raw(), &plain})
            ASSERT_EQ(raw->Exec(assignment), SQLITE_OK);
    };
    // Compares the surviving ids as one ordered list, so a wrong row is noticed even when the
    // number of rows is right.
    const auto both_hold_the_same = [&](const std::string& step) {
        const std::string ids = "SELECT group_concat(id) FROM (SELECT id FROM history_table ORDER BY id);";
        EXPECT_EQ(Raw().One(ids), plain.One(ids)) << step;
        const std::string count = "SELECT value FROM config_table WHERE key = 'update_cnt';";
        EXPECT_EQ(Raw().One(count), plain.One(count)) << step;
    };

    // The steps raise, lower and respell the limit. Going from 25 to 40, the table grows for
    // fifteen appends and drops one row at each of the last five. SQLite reads ' 7', '2.0' and
    // '1e1' as the whole numbers 7, 2 and 10. It treats a negative OFFSET as zero, so '-1' removes
    // every row, the new one included, and the step after it starts from an empty table.
    const struct {
        const char* assignment;
        int appends;
    } steps[] = {
        {"UPDATE config_table SET value = '25' WHERE key = 'rotate_cnt';", 3},
        {"UPDATE config_table SET value = '40' WHERE key = 'rotate_cnt';", 20},
        {"UPDATE config_table SET value = ' 7' WHERE key = 'rotate_cnt';", 2},
        {"UPDATE config_table SET value = '2.0' WHERE key = 'rotate_cnt';", 2},
        {"UPDATE config_table SET value = '1e1' WHERE key = 'rotate_cnt';", 12},
        {"UPDATE config_table SET value = '-1' WHERE key = 'rotate_cnt';", 1},
        {"UPDATE config_table SET value = '5' WHERE key = 'rotate_cnt';", 7},
        {"UPDATE config_table SET value = '3' WHERE key = 'rotate_cnt';", 4},
    };
    int n = 0;
    for (const auto& step : steps) {
        set_limit(step.assignment);
        for (int i = 0; i < step.appends; ++i) {
            ++n;
            const HistoryDB::Entry e =
                MakeEntry("e" + std::to_string(n), "/e" + std::to_string(n), FA_UPLOAD, n);
            // Compared after each append and not once per step, because a later trim could hide an
            // earlier difference.
            ASSERT_EQ(db.updateEntry(e), 0) << step.assignment;
            ASSERT_EQ(plain_append(e), SQLITE_OK) << step.assignment;
            both_hold_the_same(step.assignment);
        }
    }
    // Rows another connection added are counted in.
    for (RawDb* raw : {&Raw(), &plain})
        ASSERT_EQ(
            raw->Exec("INSERT INTO history_table (name, path, opt, sync_folder) VALUES ('x', 'x', '', ''), "
                      "('y', 'y', '', ''), ('z', 'z', '', '');"),
            SQLITE_OK);
    // The last step left three rows and the raw insert added three more, so this append makes
    // seven. With the limit at 3, only y, z and the new row may stay. A trim that assumes one
    // surplus row per append would leave too many.
    const HistoryDB::Entry e = MakeEntry("after", "/after", FA_UPLOAD, 1);
    ASSERT_EQ(db.updateEntry(e), 0);
    ASSERT_EQ(plain_append(e), SQLITE_OK);
    both_hold_the_same("after another writer");

    // A limit that is missing or not a whole number fails both, and the append leaves nothing.
    for (const char* damage : {"UPDATE config_table SET value = 'many' WHERE key = 'rotate_cnt';",
                               "DELETE FROM config_table WHERE key = 'rotate_cnt';"}) {
        // SQLite cannot turn 'many', or the NULL that a missing row yields, into an integer
        // OFFSET. It fails with SQLITE_MISMATCH, the 20 expected in the log.
        set_limit(damage);
        const Rows before = Raw().Query("SELECT * FROM history_table;");
        clientdbtest::LogCapture log;
        EXPECT_EQ(db.updateEntry(e), -1);
        EXPECT_NE(plain_append(e), SQLITE_OK);
        // The failed DELETE ends the script before END TRANSACTION, so the transaction stays open
        // with the new row and the raised counter visible on this connection. Without the rollback
        // the comparison below would see them, and the next BEGIN would fail.
        plain.Exec("ROLLBACK;");
        EXPECT_EQ(Raw().Query("SELECT * FROM history_table;"), before);
        EXPECT_THAT(log.Text(), HasSubstr("updateFileEntry fail ret = 20"));
        both_hold_the_same(damage);
    }
}

TEST_F(HistoryDBTest, EntriesReadBackUnchanged)
{
    // The name mixes characters that mean something in an SQL literal or a LIKE pattern with a
    // non-ASCII letter, and the rename action fills opt as well, so every text column carries
    // them.
    HistoryDB::Entry e = MakeEntry("it's 100%_\\ ü.txt", "/home/u/Sync/it's 100%_\\ ü.txt", FA_RENAME_LOCAL,
                                   1700000000, 7, true);
    e.sync_folder = "Sync 'x'";
    Append(e);
    HistoryDB::Filter all;
    // Turns off the one-entry-per-path selection, so the rows are read back as they were stored.
    all.is_distinct = false;
    std::list<HistoryDB::Entry> entries;
    ASSERT_EQ(db.dumpEntries(all, entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    const HistoryDB::Entry& r = entries.front();
    EXPECT_EQ(r.name, e.name);
    EXPECT_EQ(r.path, e.path);
    EXPECT_EQ(r.opt, e.opt);
    EXPECT_EQ(r.sync_folder, e.sync_folder);
    EXPECT_EQ(r.session_id, 7u);
    EXPECT_EQ(r.update_time, 1700000000u);
    EXPECT_EQ(r.action, FA_RENAME_LOCAL);
    EXPECT_TRUE(r.is_dir);
}

// The names come in near pairs, such as "a_b" with "axb" and "100%" with "%", so that a key word
// taken as a LIKE pattern would find too much.
TEST_F(HistoryDBTest, KeyWordsAreTextContainedIgnoringAsciiCase)
{
    const std::vector<std::string> names = {"it's",        "100%",       "a_b",        "axb",
                                            "back\\slash", "backslash",  "with space", "Ünïcödé",
                                            "ünïcödé",     "Report.TXT", "%",          "_"};
    uint32_t t = 0;
    for (const std::string& name : names)
        Append(MakeEntry(name, "/s/" + name, FA_UPLOAD, ++t));

    // Raises the default limit of 5, which would cut longer results, and sorts the names because
    // the dump comes newest first. The count is checked against the dump each time, so both must
    // apply the key word the same way.
    const auto matches = [&](const std::string& key_word) {
        HistoryDB::Filter filter;
        filter.key_word = key_word;
        filter.limit = 100;
        std::vector<std::string> found = Names(filter);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(db.entryCount(filter), static_cast<int>(found.size())) << key_word;
        return found;
    };
    EXPECT_THAT(matches("'"), ElementsAre("it's"));
    EXPECT_THAT(matches("it's"), ElementsAre("it's"));
    // As a wildcard the percent sign would match all twelve names; as text it is found in two.
    EXPECT_THAT(matches("%"), ElementsAre("%", "100%"));
    EXPECT_THAT(matches("0%"), ElementsAre("100%"));
    EXPECT_THAT(matches("_"), ElementsAre("_", "a_b"));
    EXPECT_THAT(matches("a_b"), ElementsAre("a_b"));
    // A backslash has to match itself and must not escape what follows it.
    EXPECT_THAT(matches("\\"), ElementsAre("back\\slash"));
    EXPECT_THAT(matches("h s"), ElementsAre("with space"));
    EXPECT_THAT(matches("report.txt"), ElementsAre("Report.TXT"));
    EXPECT_THAT(matches("ünï"), ElementsAre("ünïcödé")) << "only ASCII letters fold";
    EXPECT_THAT(matches("BACKSLASH"), ElementsAre("backslash"));
}

// Five entries that differ in action, session and time, with "mv" the only directory. Results are
// expected newest first, so the time of an entry also fixes its place in the lists below.
TEST_F(HistoryDBTest, FiltersSelectByActionBitsSessionDatesAndKind)
{
    Append(MakeEntry("up", "/up", FA_UPLOAD, 100, 1));
    Append(MakeEntry("down", "/down", FA_DOWNLOAD, 200, 1));
    Append(MakeEntry("rmr", "/rmr", FA_REMOVE_REMOTE, 300, 2));
    Append(MakeEntry("rml", "/rml", FA_REMOVE_LOCAL, 400, 2));
    Append(MakeEntry("mv", "/mv", FA_RENAME_REMOTE, 500, 2, true));

    // Starts from a new filter for each check, so no condition carries over to the next one.
    const auto select = [&](const std::function<void(HistoryDB::Filter&)>& set) {
        HistoryDB::Filter filter;
        filter.limit = 100;
        set(filter);
        return Names(filter);
    };
    // A general value such as FA_REMOVE finds both kinds of removal, while FA_REMOVE_LOCAL further
    // down finds just one of them.
    EXPECT_THAT(select([](auto& f) { f.setAction(FA_REMOVE); }), ElementsAre("rml", "rmr"));
    EXPECT_THAT(select([](auto& f) { f.setAction(FA_ADD); }), ElementsAre("down", "up"));
    // The entries selected here are the upload and the two actions whose names end in REMOTE, so
    // the expected list cannot be guessed from the constant's name.
    EXPECT_THAT(select([](auto& f) { f.setAction(FA_LOCAL); }), ElementsAre("mv", "rmr", "up"));
    EXPECT_THAT(select([](auto& f) { f.setAction(FA_REMOVE_LOCAL); }), ElementsAre("rml"));
    EXPECT_THAT(select([](auto& f) { f.setSession(1); }), ElementsAre("down", "up"));
    // Both date bounds are inclusive: "down" at exactly 200 is kept here, and "rmr" at exactly 300
    // is kept by the end date below.
    EXPECT_THAT(select([](auto& f) { f.setBeginDate(200); }), ElementsAre("mv", "rml", "rmr", "down"));
    EXPECT_THAT(select([](auto& f) { f.setEndDate(300); }), ElementsAre("rmr", "down", "up"));
    // Conditions combine with AND. "down" lies within 200 to 400 but belongs to session 1, and
    // "mv" is in session 2 but too late at 500.
    EXPECT_THAT(select([](auto& f) {
                    f.setBeginDate(200);
                    f.setEndDate(400);
                    f.setSession(2);
                }),
                ElementsAre("rml", "rmr"));
    EXPECT_THAT(select([](auto& f) { f.only_file = true; }), ElementsAre("rml", "rmr", "down", "up"));
}

TEST_F(HistoryDBTest, PagingAndDistinctPaths)
{
    // Three paths; /b appended last with an older time, so its newest entry is not its latest time.
    Append(MakeEntry("a1", "/a", FA_UPLOAD, 10));
    Append(MakeEntry("b1", "/b", FA_UPLOAD, 50));
    Append(MakeEntry("c1", "/c", FA_UPLOAD, 30));
    Append(MakeEntry("a2", "/a", FA_DOWNLOAD, 40));
    Append(MakeEntry("b2", "/b", FA_DOWNLOAD, 20));
    for (int i = 0; i < 6; ++i)
        Append(MakeEntry("d" + std::to_string(i), "/d" + std::to_string(i), FA_UPLOAD, 1));

    HistoryDB::Filter filter; // the default: 5 entries, one per path, newest first
    // Which entry stands for a path is decided by append order, and the result is then sorted by
    // time. So /b is shown by b2 with time 20, not by b1 with 50, and comes after c1 with 30. The
    // d entries share time 1, and among them the later append comes first.
    EXPECT_THAT(Names(filter), ElementsAre("a2", "c1", "b2", "d5", "d4"));
    EXPECT_EQ(db.entryCount(filter), 9);
    // Nine paths are left after the selection, so skipping seven leaves two and skipping nine
    // leaves none, which is an empty result and not an error.
    filter.start = 7;
    EXPECT_THAT(Names(filter), ElementsAre("d1", "d0"));
    filter.start = 9;
    EXPECT_THAT(Names(filter), IsEmpty());
    filter.start = 0;
    filter.limit = 0;
    EXPECT_THAT(Names(filter), IsEmpty());
    EXPECT_EQ(db.entryCount(filter), 9) << "paging does not apply to the count";

    // Without the selection all eleven entries take part, ordered by time. b1 with time 50 comes
    // first and is skipped by the start of 1.
    filter.is_distinct = false;
    filter.limit = 3;
    filter.start = 1;
    EXPECT_THAT(Names(filter), ElementsAre("a2", "c1", "b2"));
    EXPECT_EQ(db.entryCount(filter), 11);

    filter.is_distinct = true;
    filter.limit = 10;
    filter.start = 0;
    filter.setAction(FA_ADD);
    filter.setEndDate(35);
    // Among the matching entries only: /a's match is a1, /b's is b2.
    EXPECT_THAT(Names(filter), ElementsAre("c1", "b2", "a1", "d5", "d4", "d3", "d2", "d1", "d0"));

    // Starts with one entry in the list to show that a search that finds nothing still empties it.
    std::list<HistoryDB::Entry> entries(1);
    filter.key_word = "no such name";
    ASSERT_EQ(db.dumpEntries(filter, entries), 0);
    EXPECT_THAT(entries, IsEmpty());
    EXPECT_EQ(db.entryCount(filter), 0);
}

TEST_F(HistoryDBTest, AFailedAppendLeavesNothing)
{
    Append(MakeEntry("a", "/a", FA_UPLOAD, 1));
    // With a limit of 1 the next append has to delete "a", and the trigger makes that delete fail.
    // The failure comes after the new row is inserted, which is where an append without a
    // transaction would leave traces.
    ASSERT_EQ(Raw().Exec("UPDATE config_table SET value = '1' WHERE key = 'rotate_cnt';"
                         "CREATE TRIGGER refuse BEFORE DELETE ON history_table BEGIN SELECT RAISE(ABORT, "
                         "'refused'); END;"),
              SQLITE_OK);
    // Takes the settings into the same snapshot, padded with seven zeros to the nine columns of
    // history_table, so that a raised update_cnt would show as well as a new row.
    const Rows before =
        Raw().Query("SELECT * FROM history_table UNION ALL SELECT key, value, 0, 0, 0, 0, 0, 0, 0 "
                    "FROM config_table;");
    EXPECT_EQ(db.updateEntry(MakeEntry("b", "/b", FA_UPLOAD, 2)), -1);
    EXPECT_EQ(Raw().Query("SELECT * FROM history_table UNION ALL SELECT key, value, 0, 0, 0, 0, 0, 0, 0 FROM "
                          "config_table;"),
              before);
    ASSERT_EQ(Raw().Exec("DROP TRIGGER refuse;"), SQLITE_OK);
    // Succeeds only if the failed append left no transaction open. It trims "a" as usual, which
    // leaves "c" alone.
    Append(MakeEntry("c", "/c", FA_UPLOAD, 3));
    EXPECT_EQ(Raw().Query("SELECT name FROM history_table;"), (Rows{{"c"}}));
}

// Several entries in one call: counted each, trimmed to the limit, and all
// or none of them when the trim fails.
TEST_F(HistoryDBTest, SeveralEntriesGoInOneAppendAllOrNone)
{
    ASSERT_EQ(Raw().Exec("UPDATE config_table SET value = '2' WHERE key = 'rotate_cnt';"), SQLITE_OK);
    // An empty list succeeds and counts nothing: the counter is 3 after the next call, which
    // brings three entries.
    EXPECT_EQ(db.updateEntries({}), 0);
    // More entries than the limit of 2 allows, so "a" is added and trimmed within the same call,
    // yet it is still counted.
    EXPECT_EQ(db.updateEntries({MakeEntry("a", "/a", FA_UPLOAD, 1), MakeEntry("b", "/b", FA_UPLOAD, 2),
                                MakeEntry("c", "/c", FA_UPLOAD, 3)}),
              0);
    EXPECT_EQ(Raw().Query("SELECT name FROM history_table ORDER BY id;"), (Rows{{"b"}, {"c"}}));
    EXPECT_EQ(Raw().One("SELECT value FROM config_table WHERE key = 'update_cnt';"), "3");
    ASSERT_EQ(Raw().Exec("CREATE TRIGGER refuse BEFORE DELETE ON history_table BEGIN SELECT RAISE(ABORT, "
                         "'refused'); END;"),
              SQLITE_OK);
    // The trim would have to remove old rows for the new ones. As the trigger refuses that,
    // neither "d" nor "e" may stay and the counter must not move.
    EXPECT_EQ(db.updateEntries({MakeEntry("d", "/d", FA_UPLOAD, 4), MakeEntry("e", "/e", FA_UPLOAD, 5)}), -1);
    EXPECT_EQ(Raw().Query("SELECT name FROM history_table ORDER BY id;"), (Rows{{"b"}, {"c"}}));
    EXPECT_EQ(Raw().One("SELECT value FROM config_table WHERE key = 'update_cnt';"), "3");
}

} // namespace
} // namespace historydbtest
