#pragma once

struct sqlite3;

// A write transaction that is rolled back unless commit() succeeds, so that
// any early return leaves the database as it was before begin().
class SqliteTransaction {
public:
    explicit SqliteTransaction(sqlite3* db) : m_db(db) {}
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    // Takes the write lock at once: a transaction that waited for its first
    // write could meet another writer's lock that waiting cannot resolve.
    int begin();
    int commit();

private:
    sqlite3* const m_db;
    bool m_open = false;
};
