/*
 * Takes a SqliteStatement through its life: prepared in the constructor, bound, stepped or run,
 * read, reset, and finalized in the destructor. A failure to prepare or bind is remembered and
 * returned by the later bind, step and run calls, and reset() clears a bind failure. SqliteRun
 * does the whole sequence in one call and returns the resulting code. Rows are read back on the
 * same connection or, through RowsInFile(), on a second one that sees only what was committed.
 */
#include "lib/sqlite/sqlite-statement.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "tests/lib/sqlite/sqlite-test-support.h"

namespace {

using sqlitetest::SqliteTest;

enum Colour { kRed = 3 };

class SqliteStatementTest : public SqliteTest {};

TEST_F(SqliteStatementTest, ValuesComeBackAsTheyWereBound)
{
    // The length is given because the text holds a NUL; built from the pointer alone, the string
    // would end after "a". Getting all three bytes back shows that neither the bind nor the read
    // stops at the NUL.
    const std::string with_nul("a\0b", 3);
    const int64_t lowest = std::numeric_limits<int64_t>::min();
    // Lies above 2^63 - 1, the largest integer SQLite stores, so it has no place there as a plain
    // number. What counts is that uint64At() gives back exactly the value that was bound.
    const uint64_t highest = std::numeric_limits<uint64_t>::max();
    ASSERT_EQ(SqliteRun(db.get(), "INSERT INTO t (id, v) VALUES (?1, ?2);", 1, with_nul), SQLITE_OK);
    ASSERT_EQ(SqliteRun(db.get(), "INSERT INTO t (id, v) VALUES (?1, ?2);", 2, lowest), SQLITE_OK);
    ASSERT_EQ(SqliteRun(db.get(), "INSERT INTO t (id, v) VALUES (?1, ?2);", 3, highest), SQLITE_OK);
    ASSERT_EQ(SqliteRun(db.get(), "INSERT INTO t (id, v) VALUES (?1, ?2);", 4, kRed), SQLITE_OK);
    ASSERT_EQ(SqliteRun(db.get(), "INSERT INTO t (id, v) VALUES (?1, NULL);", 5), SQLITE_OK);
    // Pasted into the SQL, this text would close a literal and start a comment; as a bound value
    // it is only data and is stored unchanged.
    ASSERT_EQ(SqliteRun(db.get(), "INSERT INTO t (id, v) VALUES (?1, ?2);", 6, ustring("x'); --")),
              SQLITE_OK);

    // The order by id makes the steps below follow the inserts above, rows 1 to 6. Row 5 is the
    // NULL, which textAt() gives as an empty text.
    SqliteStatement read(db.get(), "SELECT v, typeof(v) FROM t ORDER BY id;");
    ASSERT_EQ(read.step(), SQLITE_ROW);
    EXPECT_EQ(read.textAt(0).str(), with_nul);
    ASSERT_EQ(read.step(), SQLITE_ROW);
    EXPECT_EQ(read.int64At(0), lowest);
    ASSERT_EQ(read.step(), SQLITE_ROW);
    EXPECT_EQ(read.uint64At(0), highest);
    ASSERT_EQ(read.step(), SQLITE_ROW);
    EXPECT_EQ(read.textAt(1).str(), "integer") << "an enumeration binds as its number";
    EXPECT_EQ(read.int32At(0), 3);
    ASSERT_EQ(read.step(), SQLITE_ROW);
    EXPECT_EQ(read.textAt(0).str(), "");
    ASSERT_EQ(read.step(), SQLITE_ROW);
    EXPECT_EQ(read.textAt(0).str(), "x'); --");
    EXPECT_EQ(read.step(), SQLITE_DONE);
}

// A lent text is read where it lies when the statement steps (no copy was
// made); the lending ends with reset(), after which a bound text is copied
// again, so a statement given back to a cache keeps no pointer into a
// caller's value.
TEST_F(SqliteStatementTest, LentTextsAreReadInPlaceUntilTheReset)
{
    SqliteStatement insert(db.get(), "INSERT INTO t (id, v) VALUES (?1, ?2);");
    std::string value = "lent";
    insert.borrowTexts();
    ASSERT_EQ(insert.bindAll(1, value), SQLITE_OK);
    // Changes the lent buffer in place, between the bind and the run, so the row stores "bent". A
    // lent value must stay alive and unmoved until the reset, because the statement reads it only
    // when it steps.
    value[0] = 'b';
    ASSERT_EQ(insert.run(), SQLITE_OK);
    insert.reset();
    ASSERT_EQ(insert.bindAll(2, value), SQLITE_OK);
    // Comes too late to be stored: the bind above has already copied "bent".
    value[0] = 'c';
    ASSERT_EQ(insert.run(), SQLITE_OK);

    SqliteStatement read(db.get(), "SELECT v FROM t ORDER BY id;");
    ASSERT_EQ(read.step(), SQLITE_ROW);
    EXPECT_EQ(read.textAt(0).str(), "bent");
    ASSERT_EQ(read.step(), SQLITE_ROW);
    EXPECT_EQ(read.textAt(0).str(), "bent") << "copied once the lending ended";
}

TEST_F(SqliteStatementTest, AFailedBindSticksUntilReset)
{
    SqliteStatement insert(db.get(), "INSERT INTO t (id, v) VALUES (?1, ?2);");
    ASSERT_EQ(insert.status(), SQLITE_OK);
    EXPECT_EQ(insert.bind(1, 1), SQLITE_OK);
    // The SQL has parameters 1 and 2 only, so index 3 is out of range.
    EXPECT_EQ(insert.bind(3, "no such parameter"), SQLITE_RANGE);
    EXPECT_EQ(insert.status(), SQLITE_RANGE);
    // This bind is valid in itself but gets the earlier code. If it succeeded, a caller checking
    // only the last result would miss the failure.
    EXPECT_EQ(insert.bind(2, "later value"), SQLITE_RANGE);
    EXPECT_EQ(insert.step(), SQLITE_RANGE) << "a statement with a value missing is never run";
    EXPECT_EQ(RowsInFile(), 0);

    insert.reset();
    EXPECT_EQ(insert.status(), SQLITE_OK);
    EXPECT_EQ(insert.bindAll(1, "one"), SQLITE_OK);
    EXPECT_EQ(insert.run(), SQLITE_OK);
    EXPECT_EQ(RowsInFile(), 1);
}

TEST_F(SqliteStatementTest, BindingTheWrongNumberOfValuesFails)
{
    // Each plain ? takes the next number, so the insert used for these cases wants exactly two
    // values.
    const struct {
        const char* label;
        std::vector<SqlValue> values;
        int expected;
    } cases[] = {
        {"too few", {int64_t{1}}, SQLITE_RANGE},
        {"too many", {int64_t{1}, std::string("a"), std::string("b")}, SQLITE_RANGE},
        {"exactly", {int64_t{1}, std::string("a")}, SQLITE_OK},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so that a remembered failure does not carry over into the next
        // one.
        SqliteStatement insert(db.get(), "INSERT INTO t (id, v) VALUES (?, ?);");
        EXPECT_EQ(insert.bindValues(c.values), c.expected) << c.label;
        // Running repeats the code of the failed bind and inserts nothing, so only the "exactly"
        // case adds a row and the count below is 1.
        EXPECT_EQ(insert.run(), c.expected) << c.label;
    }
    EXPECT_EQ(RowsInFile(), 1);
    EXPECT_EQ(SqliteRun(db.get(), "INSERT INTO t (id, v) VALUES (?1, ?2);", 2, "a", "b"), SQLITE_RANGE);
    EXPECT_EQ(RowsInFile(), 1);
}

TEST_F(SqliteStatementTest, AStatementThatCannotBePreparedNeverRuns)
{
    // SQLite accepts a text that holds only a comment but makes no statement from it, so there is
    // no SQLite error to pass on; the wrapper reports SQLITE_MISUSE, as it does for a null
    // connection.
    const struct {
        const char* label;
        sqlite3* db;
        const char* sql;
        int expected;
    } cases[] = {
        {"syntax error", db.get(), "INSERT INTO t VALUES (?1", SQLITE_ERROR},
        {"no statement in the text", db.get(), "  -- nothing", SQLITE_MISUSE},
        {"no connection", nullptr, "SELECT 1;", SQLITE_MISUSE},
    };
    for (const auto& c : cases) {
        SqliteStatement stmt(c.db, c.sql);
        EXPECT_EQ(stmt.status(), c.expected) << c.label;
        EXPECT_EQ(stmt.bind(1, 1), c.expected) << c.label;
        // Even binding no values gives the prepare failure, not SQLITE_OK.
        EXPECT_EQ(stmt.bindAll(), c.expected) << c.label;
        EXPECT_EQ(stmt.step(), c.expected) << c.label;
        EXPECT_EQ(stmt.run(), c.expected) << c.label;
        EXPECT_EQ(stmt.textAt(0).str(), "") << c.label;
        EXPECT_EQ(stmt.expandedSql().str(), "") << c.label;
    }
    EXPECT_STREQ(SqliteStatement(nullptr, "SELECT 1;").errorMessage(), "database is not open");
    EXPECT_EQ(SqliteRun(db.get(), "INSERT INTO t VALUES (?1", 1), SQLITE_ERROR);
}

TEST_F(SqliteStatementTest, AFailingStepGivesSqlitesCodeAndMessage)
{
    ASSERT_EQ(SqliteRun(db.get(), "INSERT INTO t (id, v) VALUES (?1, ?2);", 1, "a"), SQLITE_OK);
    SqliteStatement again(db.get(), "INSERT INTO t (id, v) VALUES (?1, ?2);");
    ASSERT_EQ(again.bindAll(1, "b"), SQLITE_OK);
    EXPECT_EQ(again.run(), SQLITE_CONSTRAINT);
    // The code says only that some constraint failed; that it was uniqueness can be told from the
    // message alone.
    EXPECT_NE(std::string(again.errorMessage()).find("UNIQUE"), std::string::npos) << again.errorMessage();
    // The values are still bound after the failed run, so the statement can be logged as it was
    // executed.
    EXPECT_EQ(again.expandedSql().str(), "INSERT INTO t (id, v) VALUES (1, 'b');");
}

TEST_F(SqliteStatementTest, AStatementIsFinalizedWhenItGoes)
{
    ASSERT_EQ(SqliteRun(db.get(), "INSERT INTO t (id, v) VALUES (1, 'a'), (2, 'b');"), SQLITE_OK);
    SqliteConnection writer = Other();
    {
        // Left between its rows, the statement holds the file's read lock.
        SqliteStatement read(db.get(), "SELECT v FROM t;");
        ASSERT_EQ(read.step(), SQLITE_ROW);
        // Asked with a null statement, SQLite gives the first one on the connection that is not
        // finalized. Null after the block therefore means that none is left.
        EXPECT_NE(sqlite3_next_stmt(db.get(), nullptr), nullptr);
        EXPECT_EQ(writer.exec("BEGIN EXCLUSIVE;"), SQLITE_BUSY);
    }
    EXPECT_EQ(sqlite3_next_stmt(db.get(), nullptr), nullptr);
    // The refused BEGIN above opened no transaction, so the writer can begin again on the same
    // connection.
    EXPECT_EQ(writer.exec("BEGIN EXCLUSIVE; DELETE FROM t; COMMIT;"), SQLITE_OK) << writer.errorMessage();
    EXPECT_EQ(RowsInFile(), 0);
}

} // namespace
