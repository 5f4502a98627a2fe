#pragma once

#include <string>

#include "client/eventdb/event-db-sql.h"
#include "client/eventdb/sql-clause.h"
#include "ustring/ustring.h"

// The paths strictly below a folder, as the half-open byte range
// (folder + "/", folder + "0"): "0" is the byte after "/", so "/a" covers
// "/a/x" but neither "/ab" nor "/a.zip". For "/" it is every path but "/".
struct PathRange {
    std::string low;
    std::string high;
};

inline PathRange Below(const ustring& folder)
{
    const std::string prefix = folder == "/" ? std::string() : folder.str();
    return PathRange{prefix + "/", prefix + "0"};
}

// head ("DELETE", "SELECT 1") of the row of path and every row below it in
// table.
inline SqlClause SelfOrBelow(const char* head, const char* table, const ustring& path)
{
    const PathRange below = Below(path);
    return SqlClause{std::string(head) + " FROM " + table + " WHERE " + eventdb_sql::kSelfOrBelow + ";",
                     {path.str(), below.low, below.high}};
}

// Deletes the row of path and every row below it from table.
inline SqlClause DeleteSelfOrBelow(const char* table, const ustring& path)
{
    return SelfOrBelow("DELETE", table, path);
}
