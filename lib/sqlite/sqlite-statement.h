#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "ustring/ustring.h"

struct sqlite3;
struct sqlite3_stmt;

// A value bound to one "?" of an SQL text.
typedef std::variant<int64_t, std::string> SqlValue;

// One prepared statement, finalized when the object goes. Every value is
// bound, never written into the SQL text; text is copied by SQLite when
// bound, unless the caller says it keeps it (Uncopied).
//
// The first failure sticks: after a failed prepare or bind, every later bind
// and step() returns that code without touching the statement, so a
// statement is never run with a value missing. reset() clears a failed bind.
// A null connection gives SQLITE_MISUSE, so a database that is not open
// fails cleanly.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // SQLITE_OK, or the failure of the prepare (SQLITE_MISUSE for a text
    // that holds no statement) or of a bind since the last reset().
    int status() const { return m_status; }

    // Parameters count from 1, as in SQLite.
    int bind(int index, const ustring& value) { return bind(index, value.view()); }
    int bind(int index, std::string_view value);
    int bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    int bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    // Text bound without a copy, for a row of many: its bytes stay as they
    // are until the statement is reset or bound again.
    struct Uncopied {
        std::string_view text;
    };
    int bind(int index, Uncopied value);
    int bindInt64(int index, int64_t value);
    // Integers and enumerations bind as numbers (never as a one-letter text).
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>>
    int bind(int index, T value)
    {
        return bindInt64(index, static_cast<int64_t>(value));
    }
    // Binds values to ?1, ?2, ... in order; stops at the first failure.
    template <typename... T>
    int bindAll(const T&... values)
    {
        [[maybe_unused]] int index = 0;
        int rc = m_status;
        ((rc = rc != 0 ? rc : bind(++index, values)), ...);
        return rc;
    }
    // As bindAll; SQLITE_RANGE when the statement does not hold exactly that
    // many parameters.
    int bindValues(const std::vector<SqlValue>& values);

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
    // The same without a copy, valid until the next step, reset or column
    // read; for readers of many rows.
    std::string_view textViewAt(int column) const;

    const char* errorMessage() const;
    // The statement's text with its bound values filled in, for debug logs.
    ustring expandedSql() const;

private:
    int fail(int rc);

    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
    int m_prepared;
    int m_status;
};

// Runs one statement with its values bound in order; SQLITE_OK when every row
// has been stepped through, or the first failure.
template <typename... T>
int SqliteRun(sqlite3* db, std::string_view sql, const T&... values)
{
    SqliteStatement stmt(db, sql);
    const int rc = stmt.bindAll(values...);
    return rc != 0 ? rc : stmt.run();
}
