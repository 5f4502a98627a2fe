#pragma once

#include <cstdint>
#include <memory>
#include <sqlite3.h>

#include "ustring/ustring.h"

// One prepared statement, finalized when the object goes away. Results are
// SQLite's own codes.
class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    int prepare(sqlite3* db, const char* sql);
    // Parameters count from 1, as in SQLite.
    int bind(int index, int64_t value);
    int bind(int index, const ustring& text);
    // Binds the values to parameters 1, 2, ... in turn; stops at the first failure.
    template <typename... Values>
    int bindAll(const Values&... values)
    {
        int index = 0;
        int rc = SQLITE_OK;
        ((rc = rc == SQLITE_OK ? bind(++index, values) : rc), ...);
        return rc;
    }
    int step();

    int64_t columnInt64(int column) const;
    ustring columnText(int column) const;
    // The statement's text with its bound values filled in, for debug logs.
    ustring expandedSql() const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
    };
    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
};
