/*
 * Runs SQL directly through the sqlite3 C API, with exec as a query whose rows are dropped; errors
 * become non-fatal gtest failures.
 */
#include "raw-db.h"

#include <gtest/gtest.h>

namespace filterdbtest {

RawDb::RawDb(const std::string& path)
{
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << path;
}

RawDb::~RawDb()
{
    sqlite3_close_v2(m_db);
}

Rows RawDb::query(const std::string& sql)
{
    Rows rows;
    const auto collect = [](void* out, int n, char** values, char**) {
        Row row;
        for (int i = 0; i < n; ++i)
            row.emplace_back(values[i] ? values[i] : "<null>");
        static_cast<Rows*>(out)->push_back(row);
        // Any other value would make sqlite3_exec stop and return SQLITE_ABORT.
        return 0;
    };
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), collect, &rows, &error);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
    // Without an error the pointer is null, which sqlite3_free accepts.
    sqlite3_free(error);
    return rows;
}

void RawDb::exec(const std::string& sql)
{
    query(sql);
}

} // namespace filterdbtest
