/*
 * Opens SQLite connections into owning handles; sqlite3_close_v2 delays the real close until
 * remaining statements are finalized.
 */
#include "client/core/filter-db/sqlite-connection.h"

#include <sqlite3.h>

void SqliteCloser::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}

int SqliteOpen(const ustring& path, SqliteHandle& db)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db.reset(raw);
    return rc;
}
