#include "lib/sqlite/sqlite-transaction.h"

#include <sqlite3.h>

#include "lib/log/logger.h"

SqliteTransaction::SqliteTransaction(sqlite3* db, Begin begin, const ustring& log_comp)
    : m_db(db), m_comp(log_comp), m_status(SQLITE_MISUSE), m_open(false)
{
    if (db == nullptr)
        return;
    const char* const sql = begin == kImmediate ? "BEGIN IMMEDIATE TRANSACTION;" : "BEGIN TRANSACTION;";
    m_status = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    m_open = m_status == SQLITE_OK;
}

SqliteTransaction::~SqliteTransaction()
{
    // SQLite ends a transaction by itself after some errors (a full disk, an
    // I/O error); a second rollback would only fail.
    if (!m_open || sqlite3_get_autocommit(m_db) != 0)
        return;
    const int rc = sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        LOG_ERROR(m_comp, "sqlite3_exec: [%d] %s", rc, sqlite3_errmsg(m_db));
}

int SqliteTransaction::commit()
{
    if (!m_open)
        return SQLITE_MISUSE;
    const int rc = sqlite3_exec(m_db, "COMMIT TRANSACTION;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        m_open = false;
    return rc;
}
