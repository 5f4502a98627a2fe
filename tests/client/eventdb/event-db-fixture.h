/*
 * Gives the event database tests an open FileEventDB in a fresh folder, ready-made file and folder
 * records to store with Put(), and a plain SQLite connection for reading the file back. A test
 * writes through db and checks through RawDb, which sees a write once it is committed.
 */
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "client/eventdb/file-event-db.h"
#include "tests/support/temp-dir.h"

namespace eventdbtest {

typedef std::vector<std::vector<std::string>> Rows;

// A second, plain connection to the database file: what the tests read back
// comes from the file, not from the code that wrote it.
class RawDb {
public:
    explicit RawDb(const std::string& path)
    {
        // Without SQLITE_OPEN_CREATE a missing file is a failure and not a new, empty database.
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path;
    }
    ~RawDb() { sqlite3_close_v2(m_db); }
    // A copy would close the same handle a second time.
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Every column as text, NULL as "<null>"; params are bound as text.
    Rows Query(const std::string& sql, const std::vector<std::string>& params = {}) const
    {
        Rows rows;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(m_db);
            return rows;
        }
        // SQLite counts parameters from 1, and SQLITE_TRANSIENT makes it keep its own copy of the
        // text.
        for (size_t i = 0; i < params.size(); ++i)
            sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                // The pointer holds only until the next step or finalize, so the text is copied
                // into the row.
                const unsigned char* text = sqlite3_column_text(stmt, c);
                row.push_back(text == nullptr ? "<null>" : reinterpret_cast<const char*>(text));
            }
            rows.push_back(row);
        }
        sqlite3_finalize(stmt);
        return rows;
    }
    std::string One(const std::string& sql, const std::vector<std::string>& params = {}) const
    {
        const Rows rows = Query(sql, params);
        return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
    }
    int Exec(const std::string& sql) const
    {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    // The table name is joined into the SQL because a bound parameter cannot stand for a name.
    std::vector<std::string> Paths(const std::string& table) const
    {
        std::vector<std::string> paths;
        for (const auto& row : Query("SELECT path FROM " + table + " ORDER BY path"))
            paths.push_back(row[0]);
        return paths;
    }

private:
    sqlite3* m_db = nullptr;
};

inline DBFileInfo FileRecord(const std::string& path, uint64_t sync_id = 1, uint64_t max_id = 1)
{
    DBFileInfo e;
    e.isExist = 1;
    e.fileType = 0;
    e.path = path;
    e.syncID = sync_id;
    e.maxSyncID = max_id;
    e.fileSize = 5;
    e.fileCheckSum = "hash:" + path;
    // The two times differ, so a reader that picks the wrong one is noticed.
    e.fileModTime = 100;
    e.localFileModTime = 101;
    return e;
}

inline DBFileInfo FolderRecord(const std::string& path, uint64_t sync_id = 1, uint64_t max_id = 1)
{
    DBFileInfo e = FileRecord(path, sync_id, max_id);
    e.fileType = 1;
    e.fileSize = 0;
    e.fileCheckSum = "";
    return e;
}

// An open database "db/event-db.sqlite" in a fresh folder.
class EventDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkdir(DbFolder().c_str(), 0700), 0);
        ASSERT_EQ(db.initialize(DbPath()), 0);
    }
    std::string DbFolder() const { return dir / "db"; }
    std::string DbPath() const { return dir / "db/event-db.sqlite"; }
    std::string SignPath() const { return dir / "db/sign"; }
    // A failed ASSERT ends Put() alone; the test goes on, marked as failed.
    void Put(const DBFileInfo& e) { ASSERT_EQ(db.setEventInfo(e), 0) << e.path; }

    // Members are destroyed in reverse order, so dir, declared first, outlasts the open database.
    dvtest::TempDir dir;
    FileEventDB db;
};

} // namespace eventdbtest
