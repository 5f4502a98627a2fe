/*
 * Checks SqliteTransaction as a scope guard: the constructor begins, commit() keeps the work, and
 * a guard that goes without a successful commit undoes it. The blocks in the tests mark where a
 * guard ends, so the checks after a block see what it left behind. Outcomes are judged by
 * RowsInFile(), which counts committed rows through a second connection, and by
 * sqlite3_get_autocommit(), which is non-zero when no transaction is open.
 */
#include "lib/sqlite/sqlite-transaction.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "lib/sqlite/sqlite-statement.h"
#include "tests/lib/sqlite/sqlite-test-support.h"

namespace {

using sqlitetest::SqliteTest;

const ustring kComp("sqlite_test");

class SqliteTransactionTest : public SqliteTest {
protected:
    // Hands back the code instead of asserting, because some tests need the insert to fail, as it
    // does for an id already taken.
    int Insert(int id) { return SqliteRun(db.get(), "INSERT INTO t (id, v) VALUES (?1, 'x');", id); }
};

TEST_F(SqliteTransactionTest, OnlyACommittedTransactionIsKept)
{
    {
        SqliteTransaction tx(db.get(), SqliteTransaction::kImmediate, kComp);
        ASSERT_EQ(tx.status(), SQLITE_OK);
        ASSERT_EQ(Insert(1), SQLITE_OK);
    }
    EXPECT_EQ(RowsInFile(), 0);
    EXPECT_NE(sqlite3_get_autocommit(db.get()), 0) << "the guard ended its transaction";

    {
        SqliteTransaction tx(db.get(), SqliteTransaction::kImmediate, kComp);
        ASSERT_EQ(Insert(1), SQLITE_OK);
        ASSERT_EQ(Insert(2), SQLITE_OK);
        EXPECT_EQ(tx.commit(), SQLITE_OK);
        // The first commit ended the transaction, so nothing is left to commit. The count after
        // the block shows that neither this call nor the guard's end undid the rows.
        EXPECT_EQ(tx.commit(), SQLITE_MISUSE);
    }
    EXPECT_EQ(RowsInFile(), 2);
}

TEST_F(SqliteTransactionTest, AFailedStatementLeavesNothingOfTheTransaction)
{
    ASSERT_EQ(Insert(1), SQLITE_OK);
    const auto work = [this] {
        SqliteTransaction tx(db.get(), SqliteTransaction::kImmediate, kComp);
        // Ids 2 and 3 go in, then 1 meets the row inserted before the transaction. The early
        // return destroys tx uncommitted, which takes 2 and 3 away again and leaves one row.
        for (const int id : {2, 3, 1}) {
            const int rc = Insert(id);
            if (rc != SQLITE_OK)
                return rc;
        }
        return tx.commit();
    };
    EXPECT_EQ(work(), SQLITE_CONSTRAINT);
    EXPECT_EQ(RowsInFile(), 1);
}

TEST_F(SqliteTransactionTest, AFailedCommitIsRolledBack)
{
    ASSERT_EQ(Insert(1), SQLITE_OK);
    const SqliteConnection reader = Other();
    SqliteStatement reading(reader.get(), "SELECT id FROM t;");
    // Stopped on a row, the statement keeps its read lock on the file until it is reset or
    // finalized.
    ASSERT_EQ(reading.step(), SQLITE_ROW);
    {
        SqliteTransaction tx(db.get(), SqliteTransaction::kImmediate, kComp);
        ASSERT_EQ(Insert(2), SQLITE_OK);
        // The reader's lock keeps the change from reaching the file.
        EXPECT_EQ(tx.commit(), SQLITE_BUSY);
    }
    // SQLite leaves a transaction open when its COMMIT returns SQLITE_BUSY, so it takes a rollback
    // by the guard to get back to autocommit.
    EXPECT_NE(sqlite3_get_autocommit(db.get()), 0);
    // The read lock lasts up to here, so the rollback had to work with the reader still active.
    reading.reset();
    EXPECT_EQ(RowsInFile(), 1);
}

TEST_F(SqliteTransactionTest, ImmediateTakesTheWriteLockAtOnceDeferredAtTheFirstWrite)
{
    const SqliteConnection other = Other();
    {
        SqliteTransaction tx(db.get(), SqliteTransaction::kImmediate, kComp);
        ASSERT_EQ(tx.status(), SQLITE_OK);
        SqliteTransaction blocked(other.get(), SqliteTransaction::kImmediate, kComp);
        EXPECT_EQ(blocked.status(), SQLITE_BUSY);
        // A guard that could not begin has no transaction of its own to commit.
        EXPECT_EQ(blocked.commit(), SQLITE_MISUSE);
    }
    {
        // A deferred BEGIN takes no lock, which lets the other connection write and commit while
        // tx is already open. tx first touches the file at Insert(1), after that commit, so both
        // rows, 9 and 1, are kept.
        SqliteTransaction tx(db.get(), SqliteTransaction::kDeferred, kComp);
        ASSERT_EQ(tx.status(), SQLITE_OK);
        {
            SqliteTransaction writer(other.get(), SqliteTransaction::kImmediate, kComp);
            ASSERT_EQ(writer.status(), SQLITE_OK);
            EXPECT_EQ(SqliteRun(other.get(), "INSERT INTO t (id, v) VALUES (9, 'other');"), SQLITE_OK);
            EXPECT_EQ(writer.commit(), SQLITE_OK);
        }
        EXPECT_EQ(Insert(1), SQLITE_OK);
        EXPECT_EQ(tx.commit(), SQLITE_OK);
    }
    EXPECT_EQ(RowsInFile(), 2);
}

// Inside an outer transaction a guard is a part of it: its commit keeps its
// rows only for the outer commit, and its rollback undoes only its own.
TEST_F(SqliteTransactionTest, AGuardInsideATransactionIsAPartOfIt)
{
    {
        SqliteTransaction outer(db.get(), SqliteTransaction::kImmediate, kComp);
        ASSERT_EQ(Insert(1), SQLITE_OK);
        {
            // SQLite refuses a BEGIN inside a transaction, so SQLITE_OK here means that the guard
            // joined the running one instead of starting its own.
            SqliteTransaction kept(db.get(), SqliteTransaction::kImmediate, kComp);
            ASSERT_EQ(kept.status(), SQLITE_OK);
            ASSERT_EQ(Insert(2), SQLITE_OK);
            EXPECT_EQ(kept.commit(), SQLITE_OK);
        }
        {
            SqliteTransaction undone(db.get(), SqliteTransaction::kImmediate, kComp);
            ASSERT_EQ(Insert(3), SQLITE_OK);
        }
        // Had the inner guard rolled back the whole transaction, this would be non-zero and row 1
        // would be lost as well.
        EXPECT_EQ(sqlite3_get_autocommit(db.get()), 0) << "the outer transaction still runs";
    }
    EXPECT_EQ(RowsInFile(), 0) << "nothing without the outer commit";

    {
        // The same steps, now with the outer commit: rows 1 and 2 are kept, and row 3 went with
        // its own guard.
        SqliteTransaction outer(db.get(), SqliteTransaction::kImmediate, kComp);
        ASSERT_EQ(Insert(1), SQLITE_OK);
        {
            SqliteTransaction kept(db.get(), SqliteTransaction::kImmediate, kComp);
            ASSERT_EQ(Insert(2), SQLITE_OK);
            EXPECT_EQ(kept.commit(), SQLITE_OK);
        }
        {
            SqliteTransaction undone(db.get(), SqliteTransaction::kImmediate, kComp);
            ASSERT_EQ(Insert(3), SQLITE_OK);
        }
        EXPECT_EQ(outer.commit(), SQLITE_OK);
    }
    EXPECT_EQ(RowsInFile(), 2);
}

TEST_F(SqliteTransactionTest, NoConnectionGivesMisuse)
{
    // A constructor has no result to return, so the null handle shows in status(), and commit()
    // repeats the code.
    SqliteTransaction tx(nullptr, SqliteTransaction::kImmediate, kComp);
    EXPECT_EQ(tx.status(), SQLITE_MISUSE);
    EXPECT_EQ(tx.commit(), SQLITE_MISUSE);
}

} // namespace
