/*
 * Wraps SQLite's connection, prepared statement and transaction in owners that release them when
 * they go. A statement is prepared in its constructor, then bound, stepped and read; a failed
 * prepare leaves m_stmt null, and binding or stepping then gives SQLITE_MISUSE. The column readers
 * have no such check and need the row of a step() that gave SQLITE_ROW. Failures come back as
 * SQLite result codes.
 */
#include "client/eventdb/sqlite-statement.h"

#include <sqlite3.h>

#include "lib/log/logger.h"

namespace {

const ustring kComp("event_db_debug");

} // namespace

void SqliteConnection::Closer::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}

int SqliteConnection::open(const ustring& path)
{
    close();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a connection even when the open fails. Its message is copied
        // before the close below frees it.
        m_openError = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return rc;
    }
    m_db.reset(db);
    m_openError.clear();
    return SQLITE_OK;
}

void SqliteConnection::close()
{
    m_db.reset();
}

int SqliteConnection::exec(const char* script)
{
    if (!m_db)
        return SQLITE_MISUSE;
    return sqlite3_exec(m_db.get(), script, nullptr, nullptr, nullptr);
}

const char* SqliteConnection::errorMessage() const
{
    return m_db ? sqlite3_errmsg(m_db.get()) : "database is not open";
}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql)
    : m_db(db), m_stmt(nullptr), m_status(SQLITE_MISUSE)
{
    if (db != nullptr)
        m_status = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr);
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

int SqliteStatement::bind(int index, const ustring& value)
{
    return bind(index, value.view());
}

int SqliteStatement::bind(int index, std::string_view value)
{
    if (m_stmt == nullptr)
        return SQLITE_MISUSE;
    return sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

int SqliteStatement::bindInt64(int index, int64_t value)
{
    if (m_stmt == nullptr)
        return SQLITE_MISUSE;
    return sqlite3_bind_int64(m_stmt, index, value);
}

int SqliteStatement::bindValues(const std::vector<SqlValue>& values)
{
    if (m_stmt == nullptr)
        return SQLITE_MISUSE;
    // Checked before anything is bound, so a value too many or too few never runs: "a = ? AND b =
    // ?" takes exactly two.
    if (sqlite3_bind_parameter_count(m_stmt) != static_cast<int>(values.size()))
        return SQLITE_RANGE;
    int index = 0;
    for (const SqlValue& value : values) {
        ++index;
        const int rc = std::holds_alternative<int64_t>(value) ? bindInt64(index, std::get<int64_t>(value))
                                                              : bind(index, std::get<std::string>(value));
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

int SqliteStatement::step()
{
    if (m_stmt == nullptr)
        return SQLITE_MISUSE;
    return sqlite3_step(m_stmt);
}

int SqliteStatement::run()
{
    int rc = step();
    // Rows are stepped over unread; the loop ends at SQLITE_DONE or the first error.
    while (rc == SQLITE_ROW)
        rc = step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void SqliteStatement::reset()
{
    if (m_stmt == nullptr)
        return;
    sqlite3_reset(m_stmt);
    // sqlite3_reset keeps the bound values, so they are cleared separately and cannot slip into
    // the next run.
    sqlite3_clear_bindings(m_stmt);
}

int64_t SqliteStatement::int64At(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

ustring SqliteStatement::textAt(int column) const
{
    // The text is asked for before its length, because this call may convert the column and
    // sqlite3_column_bytes then counts the converted form. Taking the length from there keeps
    // embedded null bytes.
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    if (text == nullptr)
        return ustring();
    return ustring(std::string_view(reinterpret_cast<const char*>(text),
                                    static_cast<size_t>(sqlite3_column_bytes(m_stmt, column))));
}

const char* SqliteStatement::errorMessage() const
{
    return m_db != nullptr ? sqlite3_errmsg(m_db) : "database is not open";
}

int SqliteRun(sqlite3* db, const SqlClause& clause)
{
    SqliteStatement stmt(db, clause.text);
    int rc = stmt.status();
    if (rc == SQLITE_OK)
        rc = stmt.bindValues(clause.values);
    return rc != SQLITE_OK ? rc : stmt.run();
}

SqliteTransaction::SqliteTransaction(sqlite3* db) : m_db(db), m_status(SQLITE_MISUSE), m_open(false)
{
    if (db == nullptr)
        return;
    // IMMEDIATE takes the write lock now, so a competing writer shows up here and not at a later
    // statement.
    m_status = sqlite3_exec(db, "BEGIN IMMEDIATE TRANSACTION;", nullptr, nullptr, nullptr);
    m_open = m_status == SQLITE_OK;
}

SqliteTransaction::~SqliteTransaction()
{
    // Some failures end the transaction inside SQLite already.
    if (!m_open || sqlite3_get_autocommit(m_db) != 0)
        return;
    const int rc = sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        LOG_ERROR(kComp, "sqlite3_exec: [%d] %s", rc, sqlite3_errmsg(m_db));
}

int SqliteTransaction::commit()
{
    if (!m_open)
        return SQLITE_MISUSE;
    const int rc = sqlite3_exec(m_db, "COMMIT TRANSACTION;", nullptr, nullptr, nullptr);
    // After a failed commit m_open stays true: the caller may try again, and otherwise the
    // destructor rolls back.
    if (rc == SQLITE_OK)
        m_open = false;
    return rc;
}
