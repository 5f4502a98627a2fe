#pragma once

#include <string>
#include <vector>

#include "lib/sqlite/sqlite-connection.h"
#include "lib/sqlite/sqlite-statement.h"

// A fragment of SQL text with the values of its "?" placeholders, in order.
// Values never enter the text itself: a condition on a path is written as
// SqlClause{"path = ?", {path}}, so no byte of the path can change what the
// statement does. The text uses anonymous "?" only, so that clauses can be
// joined and their values simply concatenated.
struct SqlClause {
    std::string text;
    std::vector<SqlValue> values;

    SqlClause& append(const std::string& more);
    SqlClause& append(const SqlClause& more);
};

// Runs the clause as one statement; SQLITE_OK when every row has been
// stepped through, or the first failure.
int SqliteRun(sqlite3* db, const SqlClause& clause);
// The same through the statements the connection keeps prepared.
int SqliteRun(SqliteConnection& db, const SqlClause& clause);
