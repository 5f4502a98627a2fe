#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>

#include "lib/sqlite/sqlite-connection.h"
#include "lib/sqlite/sqlite-statement.h"
#include "tests/support/temp-dir.h"

namespace sqlitetest {

// A database file "test.sqlite" with the table t(id INTEGER PRIMARY KEY, v),
// open through db; other() opens a second connection to the same file, as
// another thread or process holds one.
class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(db.open(Path()), SQLITE_OK) << db.openError();
        ASSERT_EQ(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v);"), SQLITE_OK) << db.errorMessage();
    }

    std::string Path() const { return dir / "test.sqlite"; }

    SqliteConnection Other() const
    {
        SqliteConnection other;
        EXPECT_EQ(other.open(Path()), SQLITE_OK) << other.openError();
        return other;
    }

    // The rows of t as another connection reads them from the file.
    int64_t RowsInFile() const
    {
        const SqliteConnection other = Other();
        SqliteStatement count(other.get(), "SELECT count(*) FROM t;");
        EXPECT_EQ(count.step(), SQLITE_ROW) << count.errorMessage();
        return count.int64At(0);
    }

    dvtest::TempDir dir;
    SqliteConnection db;
};

} // namespace sqlitetest
