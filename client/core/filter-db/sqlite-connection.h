#pragma once

#include <memory>

#include "ustring/ustring.h"

struct sqlite3;

// The thin SQLite wrappers of this folder return SQLite's own result codes
// (SQLITE_OK, SQLITE_ROW, SQLITE_DONE or an error), so that callers report
// them as SQLite gave them.

// Closes a connection when it goes away.
struct SqliteCloser {
    void operator()(sqlite3* db) const;
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// Opens or creates a read-write database. On failure db may still hold a
// handle, which carries the error message until it is reset.
int SqliteOpen(const ustring& path, SqliteHandle& db);
