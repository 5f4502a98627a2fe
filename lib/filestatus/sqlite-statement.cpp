/*
 * Wraps one SQLite prepared statement: the constructor compiles it, Bind fills its parameters,
 * Step runs it and the Column methods read the current row. The first failure to prepare or bind
 * stays in m_rc and turns later calls of Bind and Step into no-ops that return it, so a caller may
 * check Step alone.
 */
#include "lib/filestatus/sqlite-statement.h"

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    m_rc = ::sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    m_stmt.reset(stmt);
    if (m_rc == SQLITE_OK && !m_stmt)
        m_rc = SQLITE_MISUSE; // the text held no statement
}

int SqliteStatement::Bind(int index, const ustring& text)
{
    if (m_rc == SQLITE_OK)
        m_rc = ::sqlite3_bind_text(m_stmt.get(), index, text.c_str(), static_cast<int>(text.length()),
                                   SQLITE_TRANSIENT);
    return m_rc;
}

int SqliteStatement::Bind(int index, int value)
{
    if (m_rc == SQLITE_OK)
        m_rc = ::sqlite3_bind_int(m_stmt.get(), index, value);
    return m_rc;
}

int SqliteStatement::Step()
{
    return m_rc == SQLITE_OK ? ::sqlite3_step(m_stmt.get()) : m_rc;
}

int SqliteStatement::ColumnInt(int column) const
{
    return ::sqlite3_column_int(m_stmt.get(), column);
}

ustring SqliteStatement::ColumnText(int column) const
{
    const unsigned char* text = ::sqlite3_column_text(m_stmt.get(), column);
    // The length is asked for after the text, because sqlite3_column_text may convert the value
    // and change its byte count.
    return text ? ustring(std::string_view(reinterpret_cast<const char*>(text),
                                           static_cast<size_t>(::sqlite3_column_bytes(m_stmt.get(), column))))
                : ustring();
}
