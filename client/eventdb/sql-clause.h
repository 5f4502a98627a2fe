#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// A value bound to one "?" of an SQL text.
typedef std::variant<int64_t, std::string> SqlValue;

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
