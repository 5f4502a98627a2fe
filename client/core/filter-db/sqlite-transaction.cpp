#include "client/core/filter-db/sqlite-transaction.h"

#include <sqlite3.h>

SqliteTransaction::~SqliteTransaction()
{
    // SQLite ends a transaction by itself after some errors (a full disk, an
    // I/O error); a second rollback would only fail.
    if (m_open && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
}

int SqliteTransaction::begin()
{
    const int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    m_open = rc == SQLITE_OK;
    return rc;
}

int SqliteTransaction::commit()
{
    const int rc = sqlite3_exec(m_db, "COMMIT;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        m_open = false;
    return rc;
}
