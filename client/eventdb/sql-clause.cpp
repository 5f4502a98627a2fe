#include "client/eventdb/sql-clause.h"

SqlClause& SqlClause::append(const std::string& more)
{
    text += more;
    return *this;
}

SqlClause& SqlClause::append(const SqlClause& more)
{
    text += more.text;
    values.insert(values.end(), more.values.begin(), more.values.end());
    return *this;
}
