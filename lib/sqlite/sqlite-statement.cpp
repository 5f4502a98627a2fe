/*
 * Wraps the life of one sqlite3_stmt: prepare, bind, step, read columns, reset. m_prepared keeps
 * the outcome of the prepare, while m_status starts from it and takes the first failed bind. The
 * binds and step() check m_status before they touch the statement, and reset() sets it back to
 * m_prepared. Errors from stepping are returned but not stored, so status() does not show them.
 */
#include "lib/sqlite/sqlite-statement.h"

#include <memory>
#include <sqlite3.h>

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql)
    : m_db(db), m_stmt(nullptr), m_prepared(SQLITE_MISUSE)
{
    if (db != nullptr) {
        // The length is passed, so sql needs no terminating zero. SQLite compiles just the first
        // statement of the text, and the null last argument drops the rest unreported.
        m_prepared = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr);
        if (m_prepared == SQLITE_OK && m_stmt == nullptr)
            m_prepared = SQLITE_MISUSE; // the text held no statement
    }
    m_status = m_prepared;
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

int SqliteStatement::fail(int rc)
{
    if (rc != SQLITE_OK)
        m_status = rc;
    return rc;
}

int SqliteStatement::bind(int index, std::string_view value)
{
    if (m_status != SQLITE_OK)
        return m_status;
    // SQLITE_TRANSIENT has SQLite copy the bytes before it returns, so value may be a temporary. A
    // view whose data() is null binds SQL NULL rather than an empty text.
    return fail(
        sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

int SqliteStatement::bind(int index, Uncopied value)
{
    if (m_status != SQLITE_OK)
        return m_status;
    return fail(
        sqlite3_bind_text64(m_stmt, index, value.text.data(), value.text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

int SqliteStatement::bindInt64(int index, int64_t value)
{
    if (m_status != SQLITE_OK)
        return m_status;
    return fail(sqlite3_bind_int64(m_stmt, index, value));
}

int SqliteStatement::bindValues(const std::vector<SqlValue>& values)
{
    if (m_status != SQLITE_OK)
        return m_status;
    // Checked before anything is bound, because SQLite reads an unbound parameter as NULL: two
    // values for three parameters would otherwise run with the third missing.
    if (sqlite3_bind_parameter_count(m_stmt) != static_cast<int>(values.size()))
        return fail(SQLITE_RANGE);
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
    if (m_status != SQLITE_OK)
        return m_status;
    return sqlite3_step(m_stmt);
}

int SqliteStatement::run()
{
    int rc = step();
    while (rc == SQLITE_ROW)
        rc = step();
    // Rows are discarded, and SQLITE_DONE becomes SQLITE_OK so that callers can test for one
    // success code. The statement is not reset here.
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void SqliteStatement::reset()
{
    if (m_stmt == nullptr)
        return;
    // The result is ignored because it repeats the error of the last step, which step() has
    // already returned.
    sqlite3_reset(m_stmt);
    // A reset alone keeps the bindings, and with them pointers to texts bound as Uncopied.
    sqlite3_clear_bindings(m_stmt);
    m_status = m_prepared;
}

int64_t SqliteStatement::int64At(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

std::string_view SqliteStatement::textViewAt(int column) const
{
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    if (text == nullptr)
        return {};
    // The length comes from SQLite and not from a search for a zero byte, so text with embedded
    // zeros is read whole.
    return std::string_view(reinterpret_cast<const char*>(text),
                            static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

ustring SqliteStatement::textAt(int column) const
{
    // column_text before column_bytes: the count then describes the UTF-8 form.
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

ustring SqliteStatement::expandedSql() const
{
    // SQLite allocates this string and it must go back through sqlite3_free. Null, as when memory
    // runs out, gives an empty result.
    const std::unique_ptr<char, decltype(&sqlite3_free)> sql(sqlite3_expanded_sql(m_stmt), sqlite3_free);
    return sql ? ustring(sql.get()) : ustring();
}
