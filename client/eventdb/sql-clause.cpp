/*
 * Joins SQL fragments so that text and values grow together, and runs the result as a statement of
 * its own or through the connection's prepared ones.
 */
#include "client/eventdb/sql-clause.h"

#include <sqlite3.h>

SqlClause& SqlClause::append(const std::string& more)
{
    text += more;
    return *this;
}

SqlClause& SqlClause::append(const SqlClause& more)
{
    text += more.text;
    // Added at the end, to match the placeholders' order in the joined text.
    values.insert(values.end(), more.values.begin(), more.values.end());
    return *this;
}

int SqliteRun(sqlite3* db, const SqlClause& clause)
{
    SqliteStatement stmt(db, clause.text);
    const int rc = stmt.bindValues(clause.values);
    return rc != SQLITE_OK ? rc : stmt.run();
}

int SqliteRun(SqliteConnection& db, const SqlClause& clause)
{
    const SqliteStatementCache::Lease stmt = db.prepare(clause.text);
    const int rc = stmt->bindValues(clause.values);
    return rc != SQLITE_OK ? rc : stmt->run();
}
