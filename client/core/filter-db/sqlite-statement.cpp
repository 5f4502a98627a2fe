/*
 * Carries one SQLite statement from its SQL text to its results. prepare() must succeed first,
 * then the parameters are bound, and each step() moves to the next row, whose columns can be read
 * until the following step.
 */
#include "client/core/filter-db/sqlite-statement.h"

#include <string_view>

int SqliteStatement::prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    // Finalizes a statement prepared earlier; after a failed prepare raw is null and none is held.
    m_stmt.reset(raw);
    return rc;
}

int SqliteStatement::bind(int index, int64_t value)
{
    return sqlite3_bind_int64(m_stmt.get(), index, value);
}

int SqliteStatement::bind(int index, const ustring& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the argument need not live until step().
    return sqlite3_bind_text64(m_stmt.get(), index, text.c_str(), text.length(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
}

int SqliteStatement::step()
{
    return sqlite3_step(m_stmt.get());
}

int64_t SqliteStatement::columnInt64(int column) const
{
    return sqlite3_column_int64(m_stmt.get(), column);
}

ustring SqliteStatement::columnText(int column) const
{
    // column_text before column_bytes: the count then describes the UTF-8 form.
    const unsigned char* const text = sqlite3_column_text(m_stmt.get(), column);
    const int bytes = sqlite3_column_bytes(m_stmt.get(), column);
    if (!text)
        return ustring();
    return ustring(std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes)));
}

ustring SqliteStatement::expandedSql() const
{
    const std::unique_ptr<char, decltype(&sqlite3_free)> sql(sqlite3_expanded_sql(m_stmt.get()),
                                                             sqlite3_free);
    return sql ? ustring(sql.get()) : ustring();
}
