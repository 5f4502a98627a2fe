#pragma once

#include <sqlite3.h>

#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-statement.h"

// Shared by the source files of SystemDB only.
namespace systemdb {

inline const char* const kComp = "system_db_debug";

// Runs one statement with its values bound; SQLITE_OK or the failure, after
// logging "<operation> fail ret = <code> <message>" (or the build failure).
template <typename... T>
int RunLogged(sqlite3* db, const char* operation, const char* sql, const T&... values)
{
    SqliteStatement stmt(db, sql);
    int rc = stmt.status();
    if (rc == SQLITE_OK && (rc = stmt.bindAll(values...)) != SQLITE_OK) {
        LOG_ERROR(kComp, " sqlite3_mprintf failed.");
        return rc;
    }
    if (rc == SQLITE_OK)
        rc = stmt.run();
    if (rc != SQLITE_OK)
        LOG_ERROR(kComp, "%s fail ret = %d %s", operation, rc, sqlite3_errmsg(db));
    return rc;
}

inline int64_t Flag(bool value)
{
    return value ? 1 : 0;
}

} // namespace systemdb
