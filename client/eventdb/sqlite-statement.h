#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "client/eventdb/sql-clause.h"
#include "ustring/ustring.h"

struct sqlite3;
struct sqlite3_stmt;

// Owner of one SQLite connection; the connection is closed when the owner
// goes or close() is called.
class SqliteConnection {
public:
    SqliteConnection() = default;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Opens (read-write, create) the file; SQLite's result code. On failure
    // nothing stays open and openError() holds SQLite's reason.
    int open(const ustring& path);
    void close();
    sqlite3* get() const { return m_db.get(); }
    explicit operator bool() const { return m_db != nullptr; }
    // Runs a fixed script that carries no values; SQLite's result code.
    int exec(const char* script);
    const char* errorMessage() const;
    const std::string& openError() const { return m_openError; }

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Closer> m_db;
    std::string m_openError;
};

// One prepared statement, finalized when the object goes. Every value is
// bound; text is copied by SQLite when bound. A null connection gives
// SQLITE_MISUSE from every call, so a database that is not open fails
// cleanly.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // The result of the prepare: SQLITE_OK or an error code.
    int status() const { return m_status; }

    int bind(int index, const ustring& value);
    int bind(int index, std::string_view value);
    int bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    int bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    int bindInt64(int index, int64_t value);
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
    int bind(int index, T value)
    {
        return bindInt64(index, static_cast<int64_t>(value));
    }
    // Binds values to ?1, ?2, ... in order; SQLITE_RANGE when the statement
    // does not hold exactly that many parameters.
    int bindValues(const std::vector<SqlValue>& values);
    template <typename... T>
    int bindAll(const T&... values)
    {
        [[maybe_unused]] int index = 0;
        int rc = 0;
        ((rc = rc != 0 ? rc : bind(++index, values)), ...);
        return rc;
    }

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // Steps until done: SQLITE_OK, or the error code.
    int run();
    // Makes the statement ready to be bound and run again.
    void reset();

    int64_t int64At(int column) const;
    uint64_t uint64At(int column) const { return static_cast<uint64_t>(int64At(column)); }
    uint32_t uint32At(int column) const { return static_cast<uint32_t>(int64At(column)); }
    int32_t int32At(int column) const { return static_cast<int32_t>(int64At(column)); }
    // A null column reads as "".
    ustring textAt(int column) const;

    const char* errorMessage() const;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
    int m_status;
};

// Runs one statement with its values bound in order; SQLite's result code
// (SQLITE_OK when every row has been stepped through).
template <typename... T>
int SqliteRun(sqlite3* db, std::string_view sql, const T&... values)
{
    SqliteStatement stmt(db, sql);
    int rc = stmt.status();
    if (rc == 0)
        rc = stmt.bindAll(values...);
    return rc != 0 ? rc : stmt.run();
}
int SqliteRun(sqlite3* db, const SqlClause& clause);

// One transaction held for the life of the guard: BEGIN IMMEDIATE when it is
// made, ROLLBACK when it goes without a successful commit(), so an early
// return or a failed statement leaves the database as it was.
class SqliteTransaction {
public:
    explicit SqliteTransaction(sqlite3* db);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    // The result of the BEGIN.
    int status() const { return m_status; }
    int commit();

private:
    sqlite3* m_db;
    int m_status;
    bool m_open;
};
