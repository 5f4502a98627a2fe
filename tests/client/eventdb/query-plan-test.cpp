/*
 * Asks SQLite how it would run the event database's statements and fails when one would walk
 * event_table or pick its rows by another index. Plan() joins the steps SQLite reports into one
 * text, and SearchesByPath() looks in it for a search by path. Nothing is timed and no rows are
 * needed, as the plan text alone decides.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/eventdb/event-db-sql.h"
#include "tests/client/eventdb/event-db-fixture.h"

namespace {

using namespace eventdbtest;

class QueryPlan : public EventDbTest {
protected:
    // The plan's lines, as SQLite explains it on the file's own schema.
    std::string Plan(const std::string& sql) const
    {
        std::string plan;
        // The readable step is the last column of each EXPLAIN QUERY PLAN row, after its numeric
        // ones.
        for (const auto& row : RawDb(DbPath()).Query("EXPLAIN QUERY PLAN " + sql))
            plan += row.back() + "\n";
        return plan;
    }
    static bool SearchesByPath(const std::string& plan)
    {
        // Either index will do: the named one, or the one SQLite makes itself for a uniqueness
        // rule of the table.
        const bool path_index = plan.find("INDEX event_table_path_idx") != std::string::npos ||
                                plan.find("INDEX sqlite_autoindex_event_table_1") != std::string::npos;
        // One scan step spoils the plan even beside a search, and so does an index term on
        // isExist.
        return plan.find("SEARCH event_table") != std::string::npos && path_index &&
               plan.find("isExist") == std::string::npos &&
               plan.find("SCAN event_table") == std::string::npos;
    }
};

TEST_F(QueryPlan, HotPathQueriesSearchThePathIndex)
{
    const std::vector<std::pair<std::string, std::string>> queries{
        {"list children", eventdb_sql::kListChildren},
        {"list children up to", eventdb_sql::kListChildrenUpTo},
        {"list sub-tree", eventdb_sql::kListBelow},
        {"list sub-tree from the top", eventdb_sql::kListBelowDescending},
        {"read record", eventdb_sql::kSelectRecord},
        {"rename sub-tree", eventdb_sql::kRenameSubtree},
        // As the deletes choose their rows (the delete trigger needs the
        // daemon's own SQL function, which this connection lacks).
        {"remove sub-tree", std::string("SELECT id FROM event_table WHERE ") + eventdb_sql::kSelfOrBelow},
    };
    for (const auto& [name, sql] : queries) {
        const std::string plan = Plan(sql);
        EXPECT_TRUE(SearchesByPath(plan)) << name << ":\n" << plan;
    }
    // Both bounds must show: with the lower one alone the search would run on to the index's end.
    EXPECT_NE(Plan(eventdb_sql::kListChildren).find("path>? AND path<?"), std::string::npos);
    // The rescan reads its records as it compares them: in the index's
    // order, never sorted whole first.
    EXPECT_EQ(Plan(eventdb_sql::kListBelowDescending).find("TEMP B-TREE"), std::string::npos);
}

TEST_F(QueryPlan, SubTreeConditionsSearchThePathIndex)
{
    // WHERE 1 keeps the statement valid for conditions to be appended.
    SqlClause query{"SELECT path FROM event_table WHERE 1 ", {}};
    FileEventDB::AppendConditions(
        query, FileEventDB::GetConditions("/a", FileEventDB::FILTER_FLAG_INCLUDE_CHILD |
                                                    FileEventDB::FILTER_FLAG_REMOVED_ONLY));
    const std::string plan = Plan(query.text);
    EXPECT_TRUE(SearchesByPath(plan)) << plan;
}

TEST_F(QueryPlan, ContentLookupSearchesTheChecksumIndex)
{
    const std::string plan = Plan(eventdb_sql::kPathByHash);
    EXPECT_NE(plan.find("INDEX event_table_fileCheckSum_idx (fileCheckSum=?)"), std::string::npos) << plan;
}

} // namespace
