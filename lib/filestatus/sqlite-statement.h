#pragma once

#include <memory>
#include <sqlite3.h>

#include "ustring/ustring.h"

struct SqliteCloser {
    void operator()(sqlite3* db) const { ::sqlite3_close_v2(db); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteCloser>;

// One prepared statement, finalized when the object goes away. Values are
// only ever bound, never written into the SQL text.
class SqliteStatement {
public:
    // rc() tells whether preparing worked.
    SqliteStatement(sqlite3* db, const char* sql);

    int rc() const { return m_rc; }
    // SQLITE_OK or the binding's error code; indexes count from 1.
    int Bind(int index, const ustring& text);
    int Bind(int index, int value);
    // SQLITE_ROW, SQLITE_DONE or an error code; an error from preparing or
    // binding is returned here without running the statement.
    int Step();

    int ColumnInt(int column) const;
    ustring ColumnText(int column) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const { ::sqlite3_finalize(stmt); }
    };

    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
    int m_rc;
};
