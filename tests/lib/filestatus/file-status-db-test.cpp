/*
 * Runs the static FileStatusDB interface against a real SQLite file under a temporary home folder.
 * Rows are written through FileStatusDB and checked either through its own getters or through a
 * second, raw connection that sees committed rows only. The fixture creates the folders and calls
 * initialize before each test and destroy after it, because the static state would otherwise pass
 * from one test to the next. The cases cover the stored format, exact and per-folder matching,
 * group commit, locking between connections and threads, statement reuse, and calls made with no
 * database open.
 */
#include "lib/filestatus/file-status-db.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "lib/util/home-dir.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// A connection of its own, as the file-manager extension opens one: it sees
// only what reached the file.
class RawDb {
public:
    explicit RawDb(const std::string& path, int flags = SQLITE_OPEN_READONLY)
    {
        sqlite3* db = nullptr;
        // SQLite usually hands back a handle even when opening fails, so it goes to m_db whatever
        // the result; the result code is kept apart for ok().
        m_rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
        m_db.reset(db);
    }

    bool ok() const { return m_rc == SQLITE_OK; }

    // Every row of a query, each column as text ("NULL" for a null).
    Rows Query(const std::string& sql) const
    {
        Rows rows;
        sqlite3_stmt* raw = nullptr;
        // A query that cannot be prepared is recorded as a test failure, so the empty result
        // cannot pass for an empty table.
        if (sqlite3_prepare_v2(m_db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(m_db.get());
            return rows;
        }
        // Finalizing the statement on return also ends its read transaction when no BEGIN is open,
        // so the next query on this connection sees newer commits.
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
        while (sqlite3_step(raw) == SQLITE_ROW) {
            rows.emplace_back();
            for (int i = 0; i < sqlite3_column_count(raw); ++i) {
                // The text belongs to SQLite and is valid only until the next step, so it is
                // copied into the row at once.
                const unsigned char* text = sqlite3_column_text(raw, i);
                rows.back().push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
        }
        return rows;
    }

    int Exec(const std::string& sql) const
    {
        return sqlite3_exec(m_db.get(), sql.c_str(), nullptr, nullptr, nullptr);
    }

    // The rows as the extension reads them: columns by position, path and
    // status as text.
    Rows PathTypeStatus() const { return Query("select * from fstatinfo order by path"); }

private:
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> m_db{nullptr, sqlite3_close_v2};
    int m_rc;
};

FileStatusInfo Info(const std::string& path, int status, int type = SFT_FILE1)
{
    FileStatusInfo info;
    info.path = path;
    info.fileType = type;
    info.syncStatus = status;
    return info;
}

// Picks the path by position, so the rows must have the table's own column order, as "select *"
// gives them.
std::vector<std::string> Paths(const Rows& rows)
{
    std::vector<std::string> paths;
    for (const auto& row : rows)
        paths.push_back(row.at(FSTAT_DB_PATH));
    return paths;
}

// The daemon writing the database of a user whose home is a fresh folder.
class FileStatusDBTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdir makes one level at a time, so the parents come first.
        ASSERT_EQ(::mkdir((home / ".Driftvale").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((home / ".Driftvale/data").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((home / ".Driftvale/data/db").c_str(), 0700), 0);
        ustring path;
        ASSERT_EQ(FileStatusDB::homeDBPath(path), 0);
        db_path = path.str();
        // Checked before initialize, so that a home override that did not take effect stops the
        // test here and not with a database opened elsewhere.
        ASSERT_EQ(db_path, home / ".Driftvale/data/db/file-status.sqlite");
        ASSERT_EQ(FileStatusDB::initialize(path), 0);
    }
    // Runs before the fixture's members are destroyed, so FileStatusDB lets go of the database
    // while the temporary folder object still exists.
    void TearDown() override { FileStatusDB::destroy(); }

    // A failed assertion here returns from this helper only; the calling test is marked as failed
    // but carries on.
    void Set(const std::vector<FileStatusInfo>& rows)
    {
        for (const FileStatusInfo& info : rows)
            ASSERT_EQ(FileStatusDB::setFileSyncStat(info), 0) << info.path;
    }

    std::vector<std::string> RemainingPaths() const { return Paths(RawDb(db_path).PathTypeStatus()); }

    dvtest::TempDir home;
    // Must stay declared after home, whose path it is built from.
    HomePathOverride home_override{home.path()};
    std::string db_path;
};

TEST_F(FileStatusDBTest, CreatesTheTableTheExtensionReads)
{
    const RawDb raw(db_path);
    ASSERT_TRUE(raw.ok());
    // The order by cid matters as much as the names, since the extension reads columns by
    // position. SQLite reports "notnull" as 0 for the id because the column carries no NOT NULL of
    // its own, only the primary key.
    EXPECT_EQ(
        raw.Query("select name, type, \"notnull\", pk from pragma_table_info('fstatinfo') order by cid"),
        (Rows{{"id", "INTEGER", "0", "1"},
              {"path", "TEXT", "1", "0"},
              {"fileType", "INTEGER", "1", "0"},
              {"syncStatus", "INTEGER", "1", "0"}}));
    // Indexes that SQLite makes by itself for constraints have a null sql column, so this leaves
    // only those created by a statement.
    EXPECT_EQ(raw.Query("select name from sqlite_master where type = 'index' and tbl_name = 'fstatinfo' "
                        "and sql is not null"),
              (Rows{{"fstatinfo_path_idx"}}));
    // WAL mode is recorded in the database file, which is why a second, read-only connection can
    // report it.
    EXPECT_EQ(raw.Query("pragma journal_mode"), (Rows{{"wal"}}));

    struct stat st;
    ASSERT_EQ(::stat(db_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(FileStatusDBTest, RowsReachTheFileAsTheDaemonWritesThem)
{
    const RawDb raw(db_path);
    Set({Info("/home/u/s/doc.txt", FSTAT_SYNCING), Info("/home/u/s/dir", FSTAT_NO_PERM, SFT_DIR1)});
    Rows rows = raw.PathTypeStatus();
    ASSERT_EQ(rows.size(), 2u);
    // The id has no fixed value, so it is compared with itself and only the other columns are
    // really checked. Sorting by path puts "dir" first although it was written second.
    EXPECT_EQ(rows[0], (std::vector<std::string>{rows[0][0], "/home/u/s/dir", "1", "5"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{rows[1][0], "/home/u/s/doc.txt", "0", "2"}));
    const std::string first_id = rows[1][FSTAT_DB_ID];

    // A second status for the same path replaces its row under a new id.
    Set({Info("/home/u/s/doc.txt", FSTAT_READ_ONLY)});
    rows = raw.Query("select * from fstatinfo where path = '/home/u/s/doc.txt'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][FSTAT_DB_SYNCSTATUS], "4");
    EXPECT_NE(rows[0][FSTAT_DB_ID], first_id);

    ASSERT_EQ(FileStatusDB::rmFileStatByPath("/home/u/s/doc.txt"), 0);
    EXPECT_EQ(Paths(raw.PathTypeStatus()), (std::vector<std::string>{"/home/u/s/dir"}));
}

// Grouped rows reach the file at the group's commit; until then the
// daemon's status counts them as work still pending.
TEST_F(FileStatusDBTest, GroupedRowsArePendingUntilTheirCommit)
{
    const RawDb raw(db_path);
    // With an hour as the interval, the row written next is still uncommitted when the raw
    // connection looks for it.
    FileStatusDB::setGroupCommit(std::chrono::hours(1), 0);
    EXPECT_FALSE(FileStatusDB::commitPending());
    Set({Info("/home/u/s/doc.txt", FSTAT_NO_PERM)});
    EXPECT_TRUE(FileStatusDB::commitPending());
    EXPECT_TRUE(raw.PathTypeStatus().empty());
    ASSERT_EQ(FileStatusDB::commitGroup(), 0);
    EXPECT_FALSE(FileStatusDB::commitPending());
    EXPECT_EQ(Paths(raw.PathTypeStatus()), (std::vector<std::string>{"/home/u/s/doc.txt"}));

    // What waits for a group that another write commits runs then.
    Set({Info("/home/u/s/other.txt", FSTAT_SYNCING)});
    // The flag is atomic and polled for up to 20 seconds, so the callback may run on another
    // thread and after updateAllSyncingEntry has returned.
    std::atomic<bool> ran{false};
    FileStatusDB::afterCommit([&] { ran = true; });
    ASSERT_EQ(FileStatusDB::updateAllSyncingEntry(), 0);
    EXPECT_TRUE(dvtest::WaitFor([&] { return ran.load(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(FileStatusDB::commitPending());
}

TEST_F(FileStatusDBTest, LookupMatchesTheExactPathOnly)
{
    // The names hold characters with a meaning in SQL: "_" and "%" are LIKE wildcards and a quote
    // ends a literal. Matched as a pattern, "/s/a_b" would also find "/s/a%b"; matched without
    // regard to case, "/s/doc" would find "/s/Doc".
    Set({Info("/s/a_b", FSTAT_SYNCING), Info("/s/a%b", FSTAT_READ_ONLY),
         Info("/s/Doc", FSTAT_NO_PERM, SFT_DIR1), Info("/s/it's", FSTAT_SYNCING),
         Info("/s/back\\slash", FSTAT_SYNCING)});
    struct Case {
        const char* path;
        int found;
        int status;
    } const cases[] = {
        {"/s/a_b", 1, FSTAT_SYNCING},
        {"/s/aXb", 0, 0},
        {"/s/a%b", 1, FSTAT_READ_ONLY},
        {"/s/a%", 0, 0},
        {"/s/Doc", 1, FSTAT_NO_PERM},
        {"/s/doc", 0, 0},
        {"/s/DOC", 0, 0},
        {"/s/it's", 1, FSTAT_SYNCING},
        {"/s/back\\slash", 1, 2},
        {"/s/back", 0, 0},
        {"/s/missing", 0, 0},
    };
    for (const Case& c : cases) {
        // Filled with stale values first, so that a miss has to be seen clearing them: the path
        // must come back empty and the status 0.
        FileStatusInfo info = Info("stale", 9, 9);
        EXPECT_EQ(FileStatusDB::getFileSyncStat(c.path, &info), c.found) << c.path;
        EXPECT_EQ(info.syncStatus, c.status) << c.path;
        EXPECT_EQ(info.path.str(), c.found ? c.path : "") << c.path;
    }
    FileStatusInfo info;
    EXPECT_EQ(FileStatusDB::getFileSyncStat("/s/Doc", &info), 1);
    EXPECT_EQ(info.fileType, SFT_DIR1);
    // A bad argument, an empty path or a null result pointer, gives -1, distinct from the 0 of a
    // path that has no row.
    EXPECT_EQ(FileStatusDB::getFileSyncStat("", &info), -1);
    EXPECT_EQ(FileStatusDB::getFileSyncStat("/s/Doc", nullptr), -1);
}

TEST_F(FileStatusDBTest, ListsDirectChildrenPageByPage)
{
    // For "/a" only "/a/x" and "/a/y" are direct children. "/a/x/z" lies one level too deep, "/ab"
    // merely shares the leading text, and "/A/w" differs in case. The "/a_" and "/a%" folders
    // check that wildcard characters in a folder's name are taken literally.
    Set({Info("/a", FSTAT_SYNCING), Info("/a/x", FSTAT_SYNCING), Info("/a/y", FSTAT_NO_PERM),
         Info("/a/x/z", FSTAT_SYNCING), Info("/ab", FSTAT_SYNCING), Info("/A/w", FSTAT_SYNCING),
         Info("/a_/q", FSTAT_SYNCING), Info("/a%/q", FSTAT_SYNCING)});
    // start skips rows and limit caps them: with start 1 and limit 1, "/a" skips "/a/x" and gives
    // "/a/y". A limit of -1 means no cap, and a start of 2 is past the last child and gives an
    // empty page.
    struct Case {
        const char* dir;
        int start;
        int limit;
        std::vector<std::string> paths;
    } const cases[] = {
        {"/a", 0, 10, {"/a/x", "/a/y"}},
        {"/a", 1, 1, {"/a/y"}},
        {"/a", 0, -1, {"/a/x", "/a/y"}},
        {"/a", 2, 10, {}},
        {"/a/x", 0, 10, {"/a/x/z"}},
        {"/A", 0, 10, {"/A/w"}},
        {"/a_", 0, 10, {"/a_/q"}},
        {"/a%", 0, 10, {"/a%/q"}},
        {"/b", 0, 10, {}},
    };
    for (const Case& c : cases) {
        std::vector<FileStatusInfo> stats;
        // The return value counts the rows of this page, not all the children: 1 for start 1 and
        // limit 1, though the folder has two.
        EXPECT_EQ(FileStatusDB::getFileSyncStats(c.dir, c.start, c.limit, stats),
                  static_cast<int>(c.paths.size()))
            << c.dir;
        std::vector<std::string> paths;
        for (const FileStatusInfo& s : stats)
            paths.push_back(s.path.str());
        EXPECT_EQ(paths, c.paths) << c.dir << " " << c.start << " " << c.limit;
    }
    std::vector<FileStatusInfo> stats;
    EXPECT_EQ(FileStatusDB::getFileSyncStats("", 0, 10, stats), -1);
}

TEST_F(FileStatusDBTest, SyncingBelowAFolderCountsOnlyPathsBelowIt)
{
    EXPECT_FALSE(FileStatusDB::isAnyFileSyncing());
    Set({Info("/a", FSTAT_SYNCING), Info("/ab/c", FSTAT_SYNCING), Info("/A/c", FSTAT_SYNCING),
         Info("/pq/x", FSTAT_SYNCING), Info("/a/ro", FSTAT_READ_ONLY)});
    EXPECT_TRUE(FileStatusDB::isAnyFileSyncing());
    // "/a" is syncing itself, but a folder's own row does not count. Its one row below, "/a/ro",
    // is read-only, and "/ab/c" and "/A/c" belong to other folders.
    EXPECT_FALSE(FileStatusDB::isAnySubFileDirSyncing("/a"));
    // Read as a pattern, either of these two names would take in "/pq/x".
    EXPECT_FALSE(FileStatusDB::isAnySubFileDirSyncing("/p%"));
    EXPECT_FALSE(FileStatusDB::isAnySubFileDirSyncing("/p_"));
    EXPECT_FALSE(FileStatusDB::isAnySubFileDirSyncing(""));
    EXPECT_TRUE(FileStatusDB::isAnySubFileDirSyncing("/pq"));
    // Rows count at any depth, so this one makes both "/a" and "/a/b" report syncing.
    Set({Info("/a/b/c", FSTAT_SYNCING)});
    EXPECT_TRUE(FileStatusDB::isAnySubFileDirSyncing("/a"));
    EXPECT_TRUE(FileStatusDB::isAnySubFileDirSyncing("/a/b"));
}

TEST_F(FileStatusDBTest, RemovingATreeLeavesNamesThatOnlyLookAlike)
{
    // The four removals take these names literally. As patterns, "/s*" and "/s[x]" would also
    // remove "/sx", and "/a_" would remove "/ab". The row "/a\w" is expected to go along with
    // "/a", so a backslash after the folder's name counts like a slash.
    Set({Info("/a", 2), Info("/a/b", 2), Info("/a/b/c", 2), Info("/a\\w", 2), Info("/ab", 2), Info("/A/b", 2),
         Info("/s*", 2), Info("/sx/y", 2), Info("/s[x]", 2), Info("/sx", 2), Info("/a_", 2),
         Info("/aq/r", 2)});
    ASSERT_EQ(FileStatusDB::rmFileSyncStat(Info("/a", 0)), 0);
    ASSERT_EQ(FileStatusDB::rmFileSyncStat(Info("/s*", 0)), 0);
    ASSERT_EQ(FileStatusDB::rmFileSyncStat(Info("/s[x]", 0)), 0);
    ASSERT_EQ(FileStatusDB::rmFileSyncStat(Info("/a_", 0)), 0);
    EXPECT_EQ(RemainingPaths(), (std::vector<std::string>{"/A/b", "/ab", "/aq/r", "/sx", "/sx/y"}));
}

TEST_F(FileStatusDBTest, SyncingRowsBecomeSyncedAndEverythingCanBeCleared)
{
    Set({Info("/a", FSTAT_SYNCING), Info("/b", FSTAT_READ_ONLY), Info("/c", FSTAT_SYNCING)});
    ASSERT_EQ(FileStatusDB::updateAllSyncingEntry(), 0);
    const RawDb raw(db_path);
    // Only the rows with status 2 become 1; the read-only row keeps its 4.
    EXPECT_EQ(raw.Query("select path, syncStatus from fstatinfo order by path"),
              (Rows{{"/a", "1"}, {"/b", "4"}, {"/c", "1"}}));
    EXPECT_FALSE(FileStatusDB::isAnyFileSyncing());
    ASSERT_EQ(FileStatusDB::removeAllEntry(), 0);
    EXPECT_TRUE(raw.PathTypeStatus().empty());
}

TEST_F(FileStatusDBTest, TheExtensionReadsWhileTheDaemonWrites)
{
    const RawDb reader(db_path);
    Set({Info("/a", FSTAT_SYNCING)});
    ASSERT_EQ(reader.Exec("BEGIN"), SQLITE_OK);
    // In SQLite a plain BEGIN takes no snapshot; the first read does. This read therefore has to
    // come before "/b" is written. In WAL mode the reader then goes on seeing one row until its
    // COMMIT, and two afterwards.
    ASSERT_EQ(reader.PathTypeStatus().size(), 1u);
    // The reader's open transaction does not hold the daemon up.
    Set({Info("/b", FSTAT_SYNCING)});
    EXPECT_EQ(reader.PathTypeStatus().size(), 1u);
    ASSERT_EQ(reader.Exec("COMMIT"), SQLITE_OK);
    EXPECT_EQ(reader.PathTypeStatus().size(), 2u);
}

TEST_F(FileStatusDBTest, AnotherWriterIsWaitedFor)
{
    const RawDb other(db_path, SQLITE_OPEN_READWRITE);
    // BEGIN IMMEDIATE takes the write lock at once, without any row being written. The daemon's
    // write must wait for it and return 0, not give up with a busy error.
    ASSERT_EQ(other.Exec("BEGIN IMMEDIATE"), SQLITE_OK);
    std::thread daemon([] { EXPECT_EQ(FileStatusDB::setFileSyncStat(Info("/waited", FSTAT_SYNCING)), 0); });
    // Let the daemon reach the locked database before the lock goes away.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(other.Exec("COMMIT"), SQLITE_OK);
    daemon.join();
    EXPECT_EQ(RemainingPaths(), (std::vector<std::string>{"/waited"}));
}

TEST_F(FileStatusDBTest, ThreadsShareTheConnection)
{
    constexpr int kThreads = 4;
    constexpr int kRows = 100;
    std::vector<std::thread> threads;
    // Each thread has a folder of its own and removes the rows with odd numbers again, so 50 of
    // its 100 remain, and 4 * 100 / 2 = 200 in all.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRows; ++i) {
                const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                EXPECT_EQ(FileStatusDB::setFileSyncStat(Info(path, FSTAT_SYNCING)), 0);
                if (i % 2) {
                    EXPECT_EQ(FileStatusDB::rmFileStatByPath(path), 0);
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(RawDb(db_path).Query("select count(*) from fstatinfo"),
              (Rows{{std::to_string(kThreads * kRows / 2)}}));
}

TEST_F(FileStatusDBTest, EachStatementIsPreparedOnceForManyFiles)
{
    // Must be called with 0, 1, 2 and so on: each call leaves one more row under "/s", so the
    // listing returns i + 1. The removal at the end names a path that has no row, so it runs its
    // statement, returns 0 and leaves that count alone.
    const auto one_of_each = [](int i) {
        const std::string path = "/s/" + std::to_string(i);
        EXPECT_EQ(FileStatusDB::setFileSyncStat(Info(path, FSTAT_SYNCING)), 0);
        FileStatusInfo info;
        EXPECT_EQ(FileStatusDB::getFileSyncStat(path, &info), 1);
        std::vector<FileStatusInfo> stats;
        EXPECT_EQ(FileStatusDB::getFileSyncStats("/s", 0, -1, stats), i + 1);
        EXPECT_TRUE(FileStatusDB::isAnySubFileDirSyncing("/s"));
        EXPECT_TRUE(FileStatusDB::isAnyFileSyncing());
        EXPECT_EQ(FileStatusDB::rmFileSyncStat(Info(path + "/x", FSTAT_SYNCED)), 0);
    };
    one_of_each(0);
    // One round makes six kinds of call, hence at least six kept statements. The 49 further rounds
    // must add none; a statement with the path written into its text would add one for each file.
    const size_t kept = FileStatusDB::keptStatements();
    EXPECT_GE(kept, 6u);
    for (int i = 1; i < 50; ++i)
        one_of_each(i);
    EXPECT_EQ(FileStatusDB::keptStatements(), kept);
    ASSERT_EQ(FileStatusDB::rmFileStatByPath("/s/0"), 0);
    EXPECT_EQ(RemainingPaths().size(), 49u);
}

TEST_F(FileStatusDBTest, NothingIsWrittenWithoutADatabase)
{
    FileStatusDB::destroy();
    EXPECT_NE(FileStatusDB::setFileSyncStat(Info("/a", FSTAT_SYNCING)), 0);
    EXPECT_NE(FileStatusDB::rmFileStatByPath("/a"), 0);
    FileStatusInfo info;
    EXPECT_EQ(FileStatusDB::getFileSyncStat("/a", &info), -1);
    EXPECT_EQ(FileStatusDB::updateAllSyncingEntry(), -1);
    EXPECT_FALSE(FileStatusDB::isAnyFileSyncing());

    EXPECT_EQ(FileStatusDB::initialize(""), -1);
    // SQLite can create a missing database file but not the folder for it, so this open fails.
    EXPECT_EQ(FileStatusDB::initialize(home / "missing-folder/file-status.sqlite"), -1);
    // After a failed open, writes return the code of that failure.
    EXPECT_EQ(FileStatusDB::setFileSyncStat(Info("/a", FSTAT_SYNCING)), SQLITE_CANTOPEN);

    // Opening again later, with the rows written before still there.
    FileStatusDB reopened{ustring(db_path)};
    // No initialize call comes before this write: constructing the object above is enough to open
    // the database after the earlier failures.
    EXPECT_EQ(FileStatusDB::setFileSyncStat(Info("/a", FSTAT_SYNCING)), 0);
    EXPECT_EQ(RemainingPaths(), (std::vector<std::string>{"/a"}));
}

} // namespace
