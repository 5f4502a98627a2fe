#include "lib/sqlite/sqlite-transaction.h"

#include <sqlite3.h>

#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-connection.h"

SqliteTransaction::SqliteTransaction(sqlite3* db, Begin begin, const ustring& log_comp)
    : m_db(db), m_kept(nullptr), m_comp(log_comp), m_status(SQLITE_MISUSE), m_open(false)
{
    this->begin(begin);
}

SqliteTransaction::SqliteTransaction(SqliteConnection& db, Begin begin, const ustring& log_comp)
    : m_db(db.get()), m_kept(&db), m_comp(log_comp), m_status(SQLITE_MISUSE), m_open(false)
{
    this->begin(begin);
}

void SqliteTransaction::begin(Begin begin)
{
    if (m_db == nullptr)
        return;
    // Inside a caller's transaction the guard is a savepoint of it: what it
    // keeps is kept only with the caller's commit, and a rollback undoes
    // only its own part.
    m_nested = sqlite3_get_autocommit(m_db) == 0;
    m_status = execute(m_nested              ? "SAVEPOINT dv_nested;"
                       : begin == kImmediate ? "BEGIN IMMEDIATE TRANSACTION;"
                                             : "BEGIN TRANSACTION;");
    m_open = m_status == SQLITE_OK;
}

int SqliteTransaction::execute(const char* sql)
{
    if (m_kept != nullptr)
        return m_kept->run(sql);
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
}

SqliteTransaction::~SqliteTransaction()
{
    // SQLite ends a transaction by itself after some errors (a full disk, an
    // I/O error); a second rollback would only fail.
    if (!m_open || sqlite3_get_autocommit(m_db) != 0)
        return;
    int rc = execute(m_nested ? "ROLLBACK TO dv_nested;" : "ROLLBACK;");
    if (rc == SQLITE_OK && m_nested)
        rc = execute("RELEASE dv_nested;");
    if (rc != SQLITE_OK)
        LOG_ERROR(m_comp, "sqlite3_exec: [%d] %s", rc, sqlite3_errmsg(m_db));
}

int SqliteTransaction::commit()
{
    if (!m_open)
        return SQLITE_MISUSE;
    const int rc = execute(m_nested ? "RELEASE dv_nested;" : "COMMIT TRANSACTION;");
    if (rc == SQLITE_OK)
        m_open = false;
    return rc;
}
