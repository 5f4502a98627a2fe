/*
 * Exercises FilterDB, a SQLite store of selective sync rules per session, mostly by writing
 * through it and reading the file back on a second connection, RawDb. The fixture opens the
 * database first and the raw connection after it, and rules are compared as sets of texts. The
 * tests cover the schema, round trips, duplicates, rollback of half-done writes, refused input,
 * reopening and threads. Two tests work without the fixture because they need control of the file
 * before it is first opened.
 */
#include "client/core/filter-db/filter-db.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/log/logger.h"
#include "raw-db.h"
#include "tests/support/temp-dir.h"

namespace {

using filterdbtest::RawDb;
using filterdbtest::Row;
using filterdbtest::Rows;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Keeps just the texts: sync_id is dropped, and the sorted std::set makes comparisons independent
// of how FilterInfoSet orders its rules.
std::set<std::string> Texts(const FilterInfoSet& rules)
{
    std::set<std::string> texts;
    for (const FilterInfo& rule : rules)
        texts.insert(rule.filter_desc.str());
    return texts;
}

// Builds a rule set whose sync_id is 0 throughout; tests that care about sync_id construct
// FilterInfo themselves.
FilterInfoSet Rules(std::initializer_list<const char*> texts)
{
    FilterInfoSet rules;
    for (const char* text : texts)
        rules.insert(FilterInfo(0, text));
    return rules;
}

// Every field, so that a rule filed under the wrong type shows.
SelectiveSyncInfo FullInfo()
{
    SelectiveSyncInfo info;
    info.black_path = Rules({"/photos/raw", "/tmp"});
    info.black_name = Rules({"Thumbs.db", "desktop.ini"});
    info.black_suffix = Rules({".mp3", "~"});
    info.black_prefix = Rules({"~$"});
    info.black_common_prefix = Rules({"."});
    info.black_glob = Rules({"*.part", "cache-??"});
    info.white_ext = Rules({"*"});
    // The size limit is a single FilterInfo rather than a set, and it is kept as text like the
    // other rules.
    info.black_size = FilterInfo(0, "1048576");
    return info;
}

// Compares field by field, so a rule read back into the wrong field fails twice: once where it is
// missing and once where it is extra. Differences in sync_id go unnoticed here.
void ExpectSameRules(const SelectiveSyncInfo& actual, const SelectiveSyncInfo& expected)
{
    EXPECT_EQ(Texts(actual.black_path), Texts(expected.black_path));
    EXPECT_EQ(Texts(actual.black_name), Texts(expected.black_name));
    EXPECT_EQ(Texts(actual.black_suffix), Texts(expected.black_suffix));
    EXPECT_EQ(Texts(actual.black_prefix), Texts(expected.black_prefix));
    EXPECT_EQ(Texts(actual.black_common_prefix), Texts(expected.black_common_prefix));
    EXPECT_EQ(Texts(actual.black_glob), Texts(expected.black_glob));
    EXPECT_EQ(Texts(actual.white_ext), Texts(expected.white_ext));
    EXPECT_EQ(actual.black_size.filter_desc, expected.black_size.filter_desc);
}

// The mask strips the file type bits, so a regular file with mode 0600 gives exactly 0600. If stat
// fails, the expectation reports it and the zeroed struct yields 0.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class FilterDBTest : public ::testing::Test {
protected:
    // The database is already opened by a member initializer, where a fatal assertion cannot be
    // used. Checking the result here stops the test body from running on a database that failed to
    // open.
    void SetUp() override { ASSERT_EQ(init_rc, 0); }

    // Starts from an empty info on purpose: getSelectiveSyncInfo adds to what it is given, so a
    // reused object would hide missing rows.
    SelectiveSyncInfo Read(uint64_t sess_id)
    {
        SelectiveSyncInfo info;
        EXPECT_EQ(db.getSelectiveSyncInfo(sess_id, info), 0);
        return info;
    }

    // Both rule tables as the file holds them, for before-and-after checks.
    Rows Snapshot()
    {
        // The literal first column tells the two tables apart. Sorting by table, session, type and
        // text follows the primary key, so the order is fully determined and two snapshots can be
        // compared directly; sync_id is returned but not needed for sorting.
        return raw.query("SELECT 'filter', sess_id, sync_id, filter_type, filter_desc FROM filter_table "
                         "UNION ALL SELECT 'white', sess_id, sync_id, filter_type, filter_desc "
                         "FROM white_list_table ORDER BY 1, 2, 4, 5;");
    }

    // Declaration order matters, since members are initialized in this order: path needs dir,
    // init_rc needs db and path, and raw must open the file last.
    dvtest::TempDir dir;
    const std::string path = dir / "filter.sqlite";
    FilterDB db;
    // Opened before the raw connection, so that the file is the one it creates.
    const int init_rc = db.initialize(path);
    RawDb raw{path};
};

TEST_F(FilterDBTest, FreshFileHasTablesIndexesAndVersion)
{
    // Sorting by rowid lists the tables in the order they were created, so a change in creation
    // order fails here too.
    EXPECT_THAT(raw.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid;"),
                ElementsAre(Row{"config_table"}, Row{"white_list_table"}, Row{"filter_table"},
                            Row{"filter_range_table"}));

    // cid, name, type, notnull, default, position in the primary key
    EXPECT_THAT(raw.query("PRAGMA table_info(config_table);"),
                ElementsAre(Row{"0", "key", "VARCHAR", "0", "<null>", "1"},
                            Row{"1", "value", "VARCHAR", "1", "<null>", "0"}));
    for (const char* table : {"white_list_table", "filter_table", "filter_range_table"}) {
        SCOPED_TRACE(table);
        // The last column gives the primary key (sess_id, filter_type, filter_desc). sync_id has
        // position 0, so it is outside the key and two rows cannot differ by it alone.
        EXPECT_THAT(raw.query(std::string("PRAGMA table_info(") + table + ");"),
                    ElementsAre(Row{"0", "sess_id", "INTEGER", "1", "<null>", "1"},
                                Row{"1", "sync_id", "INTEGER", "1", "<null>", "0"},
                                Row{"2", "filter_type", "INTEGER", "1", "<null>", "2"},
                                Row{"3", "filter_desc", "TEXT", "1", "<null>", "3"}));
    }

    // The named indexes, in creation order, each on its one column.
    EXPECT_THAT(raw.query("SELECT m.name, m.tbl_name, i.name FROM sqlite_master AS m, "
                          "pragma_index_info(m.name) AS i WHERE m.type = 'index' AND m.sql IS NOT NULL "
                          "ORDER BY m.rowid;"),
                ElementsAre(Row{"white_list_table_sess_id_idx", "white_list_table", "sess_id"},
                            Row{"white_list_table_type_idx", "white_list_table", "filter_type"},
                            Row{"white_list_table_desc_idx", "white_list_table", "filter_desc"},
                            Row{"filter_table_sess_id_idx", "filter_table", "sess_id"},
                            Row{"filter_table_type_idx", "filter_table", "filter_type"},
                            Row{"filter_table_desc_idx", "filter_table", "filter_desc"},
                            Row{"filter_range_table_sess_id_idx", "filter_range_table", "sess_id"},
                            Row{"filter_range_table_type_idx", "filter_range_table", "filter_type"},
                            Row{"filter_range_table_desc_idx", "filter_range_table", "filter_desc"}));

    EXPECT_THAT(raw.query("SELECT key, value FROM config_table;"), ElementsAre(Row{"version", "15"}));
    // WAL mode is recorded in the database file, which is why this separate connection reports it
    // although it never set it.
    EXPECT_THAT(raw.query("PRAGMA journal_mode;"), ElementsAre(Row{"wal"}));
}

TEST_F(FilterDBTest, NewFileAndItsLogArePrivate)
{
    EXPECT_EQ(ModeOf(path), 0600u);
    // Committed rows can sit in the log before a checkpoint moves them to the main file, so the
    // log needs the same restricted mode.
    EXPECT_EQ(ModeOf(path + "-wal"), 0600u);
}

TEST(FilterDBFileTest, ExistingFileKeepsItsVersionAndRows)
{
    dvtest::TempDir dir;
    const std::string path = dir / "filter.sqlite";
    RawDb raw(path);
    // An older layout: two of the four tables, no named indexes and version 2. initialize must add
    // what is absent without rewriting the version or the stored row.
    raw.exec("CREATE TABLE config_table (key VARCHAR PRIMARY KEY ON CONFLICT IGNORE, value VARCHAR NOT NULL);"
             "INSERT INTO config_table VALUES ('version', '2');"
             "CREATE TABLE white_list_table (sess_id INTEGER NOT NULL, sync_id INTEGER NOT NULL,"
             " filter_type INTEGER NOT NULL, filter_desc TEXT NOT NULL,"
             " PRIMARY KEY (sess_id, filter_type, filter_desc) ON CONFLICT IGNORE);"
             "INSERT INTO white_list_table VALUES (4, 0, -12, '*');");

    FilterDB db;
    ASSERT_EQ(db.initialize(path), 0);
    EXPECT_THAT(raw.query("SELECT value FROM config_table WHERE key = 'version';"), ElementsAre(Row{"2"}));
    // Nine is three indexes on each of the three rule tables. The condition on sql leaves out the
    // automatic indexes SQLite makes for primary keys, whose sql is NULL.
    EXPECT_THAT(raw.query("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL;"),
                ElementsAre(Row{"9"}));
    SelectiveSyncInfo info;
    ASSERT_EQ(db.getSelectiveSyncInfo(4, info), 0);
    EXPECT_EQ(Texts(info.white_ext), std::set<std::string>{"*"});
}

TEST_F(FilterDBTest, SessionRulesRoundTripThroughTheFile)
{
    SelectiveSyncInfo info = FullInfo();
    // Replaces both names of FullInfo with one that has a nonzero sync_id, to show that the column
    // is really carried through.
    info.black_name = {FilterInfo(7, "Thumbs.db")};
    ASSERT_EQ(db.setSelectiveSyncInfo(3, info), 0);

    // Sorted by rowid, this pins the order of writing: path, name, prefix, suffix, glob, common
    // prefix, then size. Within a type the rows follow the set's order, so \".mp3\" comes before
    // \"~\".
    EXPECT_THAT(raw.query("SELECT sync_id, filter_type, filter_desc FROM filter_table WHERE sess_id = 3 "
                          "ORDER BY rowid;"),
                ElementsAre(Row{"0", "-13", "/photos/raw"}, Row{"0", "-13", "/tmp"},
                            Row{"7", "-14", "Thumbs.db"}, Row{"0", "-1", "~$"}, Row{"0", "-2", ".mp3"},
                            Row{"0", "-2", "~"}, Row{"0", "-3", "*.part"}, Row{"0", "-3", "cache-??"},
                            Row{"0", "-4", "."}, Row{"0", "-15", "1048576"}));
    EXPECT_THAT(raw.query("SELECT sess_id, sync_id, filter_type, filter_desc FROM white_list_table;"),
                ElementsAre(Row{"3", "0", "-12", "*"}));

    const SelectiveSyncInfo back = Read(3);
    ExpectSameRules(back, info);
    // Checked separately because ExpectSameRules looks at texts only.
    EXPECT_EQ(back.black_name.begin()->sync_id, 7u);
}

TEST_F(FilterDBTest, UnknownSizeIsStoredAsEmptyText)
{
    // The size row is written even when there are no rules at all, so a session stored this way
    // still has exactly one row.
    ASSERT_EQ(db.setSelectiveSyncInfo(5, SelectiveSyncInfo()), 0);
    EXPECT_THAT(raw.query("SELECT filter_type, filter_desc FROM filter_table WHERE sess_id = 5;"),
                ElementsAre(Row{"-15", ""}));
    const SelectiveSyncInfo back = Read(5);
    EXPECT_TRUE(back.black_size.filter_desc.empty());
    ExpectSameRules(back, SelectiveSyncInfo());
}

TEST_F(FilterDBTest, SameTextIsOneRowPerSessionAndType)
{
    ASSERT_EQ(db.setFilterInfo("filter_table", 1, FilterDB::FILTER_TYPE_NAME, FilterInfo(0, "a")), 0);
    // Same session, type and text as the row before, so it is ignored yet reported as success. The
    // first row stays, with sync_id 0 and not 9.
    ASSERT_EQ(db.setFilterInfo("filter_table", 1, FilterDB::FILTER_TYPE_NAME, FilterInfo(9, "a")), 0);
    ASSERT_EQ(db.setFilterInfo("filter_table", 1, FilterDB::FILTER_TYPE_PATH, FilterInfo(0, "a")), 0);
    ASSERT_EQ(db.setFilterInfo("filter_table", 2, FilterDB::FILTER_TYPE_NAME, FilterInfo(0, "a")), 0);
    EXPECT_THAT(raw.query("SELECT sess_id, sync_id, filter_type FROM filter_table ORDER BY rowid;"),
                ElementsAre(Row{"1", "0", "-14"}, Row{"1", "0", "-13"}, Row{"2", "0", "-14"}));

    // Storing a session's rules again adds nothing.
    ASSERT_EQ(db.setSelectiveSyncInfo(3, FullInfo()), 0);
    // The second store meets the same keys in both tables, so the snapshots must be identical, not
    // merely equal in count.
    const Rows once = Snapshot();
    ASSERT_EQ(db.setSelectiveSyncInfo(3, FullInfo()), 0);
    EXPECT_EQ(Snapshot(), once);
}

TEST_F(FilterDBTest, RowsAreFiledByTheirType)
{
    dvtest::TempDir log_dir;
    ASSERT_EQ(Logger::Initialize(Logger::FILE_LOGGER, (log_dir / "log").c_str(), "", 50), 0);
    // The meaning of a type depends on its table. In filter_table, -12 is an extension that
    // becomes a suffix, 'mp3' turning into \".mp3\"; in white_list_table it stays 'jpg'. Type -1
    // is a prefix in filter_table but unknown in the white list. Both sizes can exist because the
    // text is part of the key.
    raw.exec("INSERT INTO filter_table VALUES (6, 0, -12, 'mp3');"
             "INSERT INTO filter_table VALUES (6, 0, -5, 'odd');"
             "INSERT INTO filter_table VALUES (6, 0, -14, 'core');"
             "INSERT INTO filter_table VALUES (6, 0, -15, '100');"
             "INSERT INTO filter_table VALUES (6, 0, -15, '200');"
             "INSERT INTO white_list_table VALUES (6, 0, -1, 'tmp');"
             "INSERT INTO white_list_table VALUES (6, 0, -12, 'jpg');");
    SelectiveSyncInfo info;
    const int rc = db.getSelectiveSyncInfo(6, info);
    // Shut down before the assertions: a failing ASSERT returns at once and would leave the logger
    // running for later tests.
    Logger::Destroy();

    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Texts(info.black_suffix), std::set<std::string>{".mp3"});
    EXPECT_EQ(Texts(info.black_name), std::set<std::string>{"core"});
    // With two size rows, the one read later overwrites the earlier, as the field holds a single
    // value.
    EXPECT_EQ(info.black_size.filter_desc, "200");
    EXPECT_EQ(Texts(info.white_ext), std::set<std::string>{"jpg"});
    EXPECT_THAT(Texts(info.black_prefix), IsEmpty());
    const std::string log = dvtest::ReadFile(log_dir / "log");
    // A row of unknown type is logged and skipped; the read still returns 0 and delivers the other
    // rows.
    EXPECT_THAT(log, HasSubstr("Unknow filter_type: -5\n"));
    EXPECT_THAT(log, HasSubstr("Unknow filter_type: -1\n"));
}

TEST_F(FilterDBTest, ReadingAddsToWhatTheCallerHolds)
{
    ASSERT_EQ(db.setSelectiveSyncInfo(1, FullInfo()), 0);
    SelectiveSyncInfo info;
    info.black_name = Rules({"kept"});
    ASSERT_EQ(db.getSelectiveSyncInfo(1, info), 0);
    // The caller's \"kept\" survives beside the two stored names, so a caller who wants just the
    // stored rules must pass an empty object.
    EXPECT_EQ(Texts(info.black_name), (std::set<std::string>{"Thumbs.db", "desktop.ini", "kept"}));
}

TEST_F(FilterDBTest, RemoveAndReplaceTouchOnlyTheirSession)
{
    ASSERT_EQ(db.setSelectiveSyncInfo(1, FullInfo()), 0);
    ASSERT_EQ(db.setSelectiveSyncInfo(2, FullInfo()), 0);

    SelectiveSyncInfo next;
    next.black_path = Rules({"/new"});
    next.white_ext = Rules({"jpg", "png"});
    next.black_size = FilterInfo(0, "0");
    ASSERT_EQ(db.replaceSelectiveSyncInfo(1, next), 0);
    // next shares no path, name or extension with FullInfo, so any old rule left behind by the
    // replace would show here.
    ExpectSameRules(Read(1), next);
    ExpectSameRules(Read(2), FullInfo());

    ASSERT_EQ(db.removeSelectiveSyncInfo(1), 0);
    // UNION merges the sessions of both tables, so a row of session 1 left in either one would
    // appear.
    EXPECT_THAT(
        raw.query("SELECT DISTINCT sess_id FROM filter_table UNION SELECT sess_id FROM white_list_table;"),
        ElementsAre(Row{"2"}));
    ExpectSameRules(Read(1), SelectiveSyncInfo());
    // Removing a session that has no rows counts as success.
    EXPECT_EQ(db.removeSelectiveSyncInfo(99), 0);
}

// Each case makes one statement of a write fail part of the way through, with
// earlier statements of the same operation already done; nothing of the
// operation may remain and the connection must stay usable.
struct HalfWayCase {
    const char* name;
    // SQL that creates the trigger. Each one is named fail, so that the loop can drop it without
    // knowing the case.
    const char* trigger;
    // The write under test, returning 0 or -1. The remove case ignores the rules passed in.
    std::function<int(FilterDB&, const SelectiveSyncInfo&)> operation;
};

// RAISE(ABORT) undoes only the statement that failed and keeps the transaction open with its
// earlier changes. The old rules therefore come back only if the operation itself rolls back.
const HalfWayCase kHalfWayCases[] = {
    {"replace: white list insert fails after the rules of filter_table",
     "CREATE TRIGGER fail BEFORE INSERT ON white_list_table WHEN NEW.filter_desc = 'boom' "
     "BEGIN SELECT RAISE(ABORT, 'injected'); END;",
     [](FilterDB& db, const SelectiveSyncInfo& next) { return db.replaceSelectiveSyncInfo(1, next); }},
    {"replace: the last row, the size, fails",
     "CREATE TRIGGER fail BEFORE INSERT ON filter_table WHEN NEW.filter_type = -15 "
     "BEGIN SELECT RAISE(ABORT, 'injected'); END;",
     [](FilterDB& db, const SelectiveSyncInfo& next) { return db.replaceSelectiveSyncInfo(1, next); }},
    {"replace: deleting the old white list fails after filter_table was emptied",
     "CREATE TRIGGER fail BEFORE DELETE ON white_list_table BEGIN SELECT RAISE(ABORT, 'injected'); END;",
     [](FilterDB& db, const SelectiveSyncInfo& next) { return db.replaceSelectiveSyncInfo(1, next); }},
    {"set: white list insert fails after the rules of filter_table",
     "CREATE TRIGGER fail BEFORE INSERT ON white_list_table WHEN NEW.filter_desc = 'boom' "
     "BEGIN SELECT RAISE(ABORT, 'injected'); END;",
     [](FilterDB& db, const SelectiveSyncInfo& next) { return db.setSelectiveSyncInfo(1, next); }},
    {"remove: deleting the white list fails after filter_table was emptied",
     "CREATE TRIGGER fail BEFORE DELETE ON white_list_table BEGIN SELECT RAISE(ABORT, 'injected'); END;",
     [](FilterDB& db, const SelectiveSyncInfo&) { return db.removeSelectiveSyncInfo(1); }},
};

TEST_F(FilterDBTest, WriteFailingHalfWayLeavesTheOldRules)
{
    SelectiveSyncInfo next;
    // None of these texts occurs in FullInfo. This matters for the set case, where a duplicate
    // would be ignored and a leftover row could not be told from an old one.
    next.black_path = Rules({"/a", "/b"});
    next.black_name = Rules({"new-name"});
    next.white_ext = Rules({"boom", "jpg"});
    next.black_size = FilterInfo(0, "5");

    for (const HalfWayCase& c : kHalfWayCases) {
        SCOPED_TRACE(c.name);
        // The previous case ended with a successful operation, so each round starts again from
        // empty tables.
        raw.exec("DELETE FROM filter_table; DELETE FROM white_list_table;");
        ASSERT_EQ(db.setSelectiveSyncInfo(1, FullInfo()), 0);
        const Rows before = Snapshot();

        raw.exec(c.trigger);
        EXPECT_EQ(c.operation(db, next), -1);
        // The raw connection sees committed data only, whereas the read through db would also see
        // its own uncommitted changes. Together they show that nothing was committed and nothing
        // is left pending.
        EXPECT_EQ(Snapshot(), before);
        ExpectSameRules(Read(1), FullInfo());

        // Dropping the trigger needs the write lock, so this would fail if db still held a
        // transaction open.
        raw.exec("DROP TRIGGER fail;");
        // The same call now succeeds, which shows that the earlier -1 came from the trigger and
        // that the connection recovered.
        EXPECT_EQ(c.operation(db, next), 0);
        EXPECT_NE(Snapshot(), before);
    }
}

TEST_F(FilterDBTest, RuleTextsAreStoredVerbatim)
{
    SelectiveSyncInfo info;
    // A quote, a LIKE wildcard and UTF-8 bytes beyond ASCII must all come back byte for byte.
    info.black_path = Rules({"/it's", "/100%", "/\xc3\xa9t\xc3\xa9"});
    info.black_name = Rules({"x'); DROP TABLE filter_table; --"});
    info.black_glob = Rules({"%_*?"});
    // The size is stored as given, without a check that it is a number.
    info.black_size = FilterInfo(0, "'");
    ASSERT_EQ(db.setSelectiveSyncInfo(8, info), 0);
    ExpectSameRules(Read(8), info);

    ASSERT_EQ(db.setConfigItem("it's", "a'); DROP TABLE config_table; --"), 0);
    // An existing key is overwritten: version goes from 15 to 16 and the table ends with two rows,
    // not three.
    ASSERT_EQ(db.setConfigItem("version", "16"), 0);
    EXPECT_THAT(raw.query("SELECT key, value FROM config_table ORDER BY key;"),
                ElementsAre(Row{"it's", "a'); DROP TABLE config_table; --"}, Row{"version", "16"}));
}

TEST_F(FilterDBTest, OnlyTheRuleTablesTakeSingleRules)
{
    const FilterInfo rule(0, "x");
    EXPECT_EQ(db.setFilterInfo("filter_range_table", 1, FilterDB::FILTER_TYPE_PATH, rule), 0);
    EXPECT_EQ(db.setFilterInfo("white_list_table", 1, FilterDB::FILTER_TYPE_EXT, rule), 0);
    // A table name cannot be a bound parameter in SQL, so it has to be checked against known
    // names. config_table exists but holds no rules, and is refused as well.
    for (const char* table : {"config_table", "filter_table (x) SELECT 1; --", ""}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(db.setFilterInfo(table, 1, FilterDB::FILTER_TYPE_PATH, rule), -1);
    }
    EXPECT_THAT(raw.query("SELECT count(*) FROM filter_range_table;"), ElementsAre(Row{"1"}));
    // The one row is the version, so the refused calls added nothing.
    EXPECT_THAT(raw.query("SELECT count(*) FROM config_table;"), ElementsAre(Row{"1"}));
}

TEST_F(FilterDBTest, SecondInitializeKeepsTheFirstFile)
{
    const std::string other = dir / "other.sqlite";
    // Initializing an open object returns 0 but ignores the new path; the access check shows that
    // the other file was not even created.
    EXPECT_EQ(db.initialize(other), 0);
    EXPECT_NE(::access(other.c_str(), F_OK), 0);
    ASSERT_EQ(db.setSelectiveSyncInfo(1, FullInfo()), 0);
    EXPECT_THAT(raw.query("SELECT count(*) FROM white_list_table;"), ElementsAre(Row{"1"}));
}

TEST_F(FilterDBTest, ClosedDatabaseRefusesEveryOperation)
{
    ASSERT_EQ(db.destroy(), 0);
    // Destroying twice is allowed and also returns 0.
    EXPECT_EQ(db.destroy(), 0);
    SelectiveSyncInfo info;
    EXPECT_EQ(db.setSelectiveSyncInfo(1, FullInfo()), -1);
    EXPECT_EQ(db.getSelectiveSyncInfo(1, info), -1);
    EXPECT_EQ(db.replaceSelectiveSyncInfo(1, FullInfo()), -1);
    EXPECT_EQ(db.removeSelectiveSyncInfo(1), -1);
    EXPECT_EQ(db.setConfigItem("k", "v"), -1);
    EXPECT_EQ(db.setFilterInfo("filter_table", 1, FilterDB::FILTER_TYPE_PATH, FilterInfo(0, "x")), -1);

    // Reopening finds what was stored before.
    ASSERT_EQ(db.initialize(path), 0);
    // The version is the only row, so the \"k\" item refused while closed was not kept for later.
    EXPECT_THAT(raw.query("SELECT value FROM config_table;"), ElementsAre(Row{"15"}));
}

TEST(FilterDBFileTest, UnusableFileFailsAndLeavesTheObjectClosed)
{
    dvtest::TempDir dir;
    const std::string garbage = dir / "garbage.sqlite";
    const std::string bytes(4096, 'x');
    dvtest::WriteFile(garbage, bytes);

    FilterDB db;
    // An empty path, a missing parent directory, a file that is not a database, and a directory.
    // The same object is used throughout, so each failure must leave it ready for another
    // initialize.
    for (const std::string& bad : {std::string(), dir / "missing/filter.sqlite", garbage, dir.path()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(db.initialize(bad), -1);
        EXPECT_EQ(db.setConfigItem("k", "v"), -1);
    }
    // A file that is not a database must be left byte for byte as it was, not recreated.
    EXPECT_EQ(dvtest::ReadFile(garbage), bytes);

    const std::string good = dir / "filter.sqlite";
    ASSERT_EQ(db.initialize(good), 0);
    EXPECT_EQ(db.setConfigItem("k", "v"), 0);
}

TEST_F(FilterDBTest, ThreadsReplacingTheirSessionsDoNotMeet)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 30;
    // Each thread writes only its own element, so the counters need no lock; they are read after
    // the join.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &failures] {
            for (int round = 0; round < kRounds; ++round) {
                SelectiveSyncInfo info;
                info.black_path = Rules({"/a", "/b"});
                info.black_size = FilterInfo(0, std::to_string(round));
                SelectiveSyncInfo read;
                // The threads share one FilterDB, but thread t alone writes session t, so it must
                // read back the size of its own current round.
                if (db.replaceSelectiveSyncInfo(t, info) != 0 || db.getSelectiveSyncInfo(t, read) != 0 ||
                    read.black_size.filter_desc != std::to_string(round))
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_THAT(failures, ::testing::Each(0));
    // Round 29 is the last of 30. One row per session shows that each replace removed the previous
    // size, since the 30 different texts would otherwise pile up as separate rows.
    EXPECT_THAT(
        raw.query("SELECT sess_id, filter_desc FROM filter_table WHERE filter_type = -15 ORDER BY 1;"),
        ElementsAre(Row{"0", "29"}, Row{"1", "29"}, Row{"2", "29"}, Row{"3", "29"}));
}

} // namespace
