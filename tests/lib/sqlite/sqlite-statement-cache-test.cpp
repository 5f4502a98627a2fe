/*
 * Checks how a SqliteConnection keeps prepared statements for reuse by SQL text. prepare() lends a
 * statement through a Lease, and the end of the Lease hands it back for the next use of the same
 * text; db.run() draws on the same kept statements in one call. The inner blocks in the tests
 * therefore matter, as they decide when a statement is given back. Outcomes are judged by
 * keptStatements() and by RowsInFile(), which reads through a second connection and so sees only
 * committed rows.
 */
#include "lib/sqlite/sqlite-statement-cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

#include "lib/sqlite/sqlite-connection.h"
#include "lib/sqlite/sqlite-transaction.h"
#include "tests/lib/sqlite/sqlite-test-support.h"

namespace {

using sqlitetest::SqliteTest;

const char kInsert[] = "INSERT INTO t (id, v) VALUES (?1, ?2);";
const char kSelect[] = "SELECT v FROM t WHERE id = ?1;";

class SqliteStatementCacheTest : public SqliteTest {
protected:
    // Reads through the cache too, so a call adds kSelect to the kept statements or, while a
    // caller holds that one, uses another. A missing row gives "<rc 101>", 101 being SQLITE_DONE,
    // whereas a NULL value gives an empty string.
    std::string ValueOf(int id)
    {
        const SqliteStatementCache::Lease read = db.prepare(kSelect);
        EXPECT_EQ(read->bind(1, id), SQLITE_OK);
        const int rc = read->step();
        return rc == SQLITE_ROW ? read->textAt(0).str() : "<rc " + std::to_string(rc) + ">";
    }
};

TEST_F(SqliteStatementCacheTest, AKeptStatementComesBackResetWithItsValuesCleared)
{
    const SqliteStatement* first = nullptr;
    {
        const SqliteStatementCache::Lease insert = db.prepare(kInsert);
        // Only the address outlives the block, for the comparison below; the lease has to end
        // before the statement can be lent again.
        first = &*insert;
        ASSERT_EQ(insert->bindAll(1, "one"), SQLITE_OK);
        ASSERT_EQ(insert->run(), SQLITE_OK);
    }
    {
        const SqliteStatementCache::Lease insert = db.prepare(kInsert);
        EXPECT_EQ(&*insert, first) << "prepared once";
        ASSERT_EQ(insert->bind(1, 2), SQLITE_OK);
        ASSERT_EQ(insert->run(), SQLITE_OK) << "?2 left unbound reads as NULL, not as 'one'";
    }
    // Counted before ValueOf() runs, since its select would make this 2.
    EXPECT_EQ(db.keptStatements(), 1u);
    EXPECT_EQ(ValueOf(1), "one");
    EXPECT_EQ(ValueOf(2), "");
}

TEST_F(SqliteStatementCacheTest, AReadLeftHalfwayHoldsNoSnapshot)
{
    ASSERT_EQ(db.run(kInsert, 1, "a"), SQLITE_OK);
    ASSERT_EQ(db.run(kInsert, 2, "b"), SQLITE_OK);
    {
        const SqliteStatementCache::Lease scan = db.prepare("SELECT id FROM t ORDER BY id;");
        ASSERT_EQ(scan->step(), SQLITE_ROW);
        // Left with a row still to come: an active statement would keep the
        // autocommit write below from committing.
    }
    ASSERT_EQ(db.run(kInsert, 3, "c"), SQLITE_OK);
    EXPECT_EQ(RowsInFile(), 3);
}

TEST_F(SqliteStatementCacheTest, ATextInUseGetsAStatementOfItsOwn)
{
    for (int id = 1; id <= 3; ++id)
        ASSERT_EQ(db.run(kInsert, id, "v" + std::to_string(id)), SQLITE_OK);
    std::string seen;
    // Stays on loan through the whole loop, so ValueOf() cannot be given this statement for the
    // same text without disturbing its row. The inner read takes the opposite id: for id 1 it
    // reads 4 - 1 = 3, which gives "v1/v3".
    const SqliteStatementCache::Lease outer = db.prepare(kSelect);
    for (int id = 1; id <= 3; ++id) {
        // From the second round on, the statement still stands on a row, and SQLite refuses to
        // bind to a statement that was stepped and not reset.
        outer->reset();
        ASSERT_EQ(outer->bind(1, id), SQLITE_OK);
        ASSERT_EQ(outer->step(), SQLITE_ROW);
        seen += outer->textAt(0).str() + "/" + ValueOf(4 - id) + " ";
    }
    EXPECT_EQ(seen, "v1/v3 v2/v2 v3/v1 ");
    // The statements ValueOf() used beside outer are not counted as kept, although outer is still
    // on loan here.
    EXPECT_EQ(db.keptStatements(), 2u) << "the insert and the select, once each";
}

TEST_F(SqliteStatementCacheTest, KeptStatementsFollowSchemaChangesMadeElsewhere)
{
    ASSERT_EQ(db.run(kInsert, 1, "before"), SQLITE_OK);
    EXPECT_EQ(ValueOf(1), "before");
    {
        const SqliteConnection other = Other();
        ASSERT_EQ(SqliteRun(other.get(), "DROP TABLE t;"), SQLITE_OK);
        // The extra column moves v from position 1 to position 2, so a select still running on its
        // old compiled form could not read the right value.
        ASSERT_EQ(SqliteRun(other.get(), "CREATE TABLE t (extra, id INTEGER PRIMARY KEY, v);"), SQLITE_OK);
        ASSERT_EQ(SqliteRun(other.get(), "INSERT INTO t (extra, id, v) VALUES ('x', 1, 'after');"),
                  SQLITE_OK);
    }
    EXPECT_EQ(ValueOf(1), "after");
    ASSERT_EQ(db.run(kInsert, 2, "new"), SQLITE_OK);
    EXPECT_EQ(ValueOf(2), "new");

    // A text that cannot be prepared yet is tried again, not kept failing.
    const char later[] = "SELECT count(*) FROM later;";
    // The lease is a temporary that ends with this line, so the failed text is no longer in use
    // when it is prepared again below.
    EXPECT_NE(db.prepare(later)->status(), SQLITE_OK);
    ASSERT_EQ(db.exec("CREATE TABLE later (x);"), SQLITE_OK);
    const SqliteStatementCache::Lease count = db.prepare(later);
    ASSERT_EQ(count->step(), SQLITE_ROW);
    EXPECT_EQ(count->int64At(0), 0);
}

TEST_F(SqliteStatementCacheTest, ClosingFinalizesKeptStatementsAndReopeningStartsAfresh)
{
    ASSERT_EQ(db.exec("PRAGMA journal_mode = WAL;"), SQLITE_OK);
    ASSERT_EQ(db.run(kInsert, 1, "first file"), SQLITE_OK);
    EXPECT_EQ(ValueOf(1), "first file");
    // Without this check, the missing log after close() would prove nothing.
    ASSERT_EQ(::access((Path() + "-wal").c_str(), F_OK), 0);
    db.close();
    EXPECT_EQ(db.keptStatements(), 0u);
    // The last connection of a WAL database removes its log once it has
    // really closed; an unfinalized statement would have kept it open.
    EXPECT_NE(::access((Path() + "-wal").c_str(), F_OK), 0);

    const std::string second = dir / "second.sqlite";
    ASSERT_EQ(db.open(second), SQLITE_OK);
    ASSERT_EQ(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v);"), SQLITE_OK);
    // The new table is empty, so the select ends at once with SQLITE_DONE. A statement left over
    // from the first file would have found "first file" under the same id.
    EXPECT_EQ(ValueOf(1), "<rc 101>") << "statements of the old file are gone";
    ASSERT_EQ(db.run(kInsert, 1, "second file"), SQLITE_OK);
    EXPECT_EQ(ValueOf(1), "second file");
    // Path() still names the first file, so this does not count the rows of the database db has
    // open now.
    EXPECT_EQ(RowsInFile(), 1) << "the first file kept its own row";
}

TEST_F(SqliteStatementCacheTest, TextsPastTheLimitArePreparedForEachUse)
{
    for (size_t i = 0; i < SqliteStatementCache::kMaxTexts + 10; ++i) {
        // Writing the number into the SQL makes each round a new text. The last ten find the limit
        // reached and still have to insert their rows, which is why the two counts below differ by
        // ten.
        const std::string sql = "INSERT INTO t (id, v) VALUES (?1, " + std::to_string(i) + ");";
        ASSERT_EQ(db.run(sql, static_cast<int>(i)), SQLITE_OK) << i;
    }
    EXPECT_EQ(db.keptStatements(), SqliteStatementCache::kMaxTexts);
    EXPECT_EQ(RowsInFile(), static_cast<int64_t>(SqliteStatementCache::kMaxTexts + 10));
}

TEST_F(SqliteStatementCacheTest, ATransactionOnKeptStatementsCommitsOrRollsBack)
{
    const ustring comp("sqlite_test");
    {
        SqliteTransaction tx(db, SqliteTransaction::kImmediate, comp);
        ASSERT_EQ(tx.status(), SQLITE_OK);
        ASSERT_EQ(db.run(kInsert, 1, "dropped"), SQLITE_OK);
    }
    EXPECT_EQ(RowsInFile(), 0);
    // Non-zero means that no transaction is open, so the guard has ended its own.
    EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);
    // The second round runs the transaction's own statements again on the same connection, so one
    // left unfinished by the first would show. The ids are 10 and 11.
    for (int round = 0; round < 2; ++round) {
        SqliteTransaction tx(db, SqliteTransaction::kImmediate, comp);
        ASSERT_EQ(tx.status(), SQLITE_OK) << round;
        ASSERT_EQ(db.run(kInsert, 10 + round, "kept"), SQLITE_OK);
        EXPECT_EQ(tx.commit(), SQLITE_OK);
    }
    EXPECT_EQ(RowsInFile(), 2);
}

} // namespace
