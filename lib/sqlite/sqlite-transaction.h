#pragma once

#include "ustring/ustring.h"

struct sqlite3;
class SqliteConnection;

// One transaction held for the life of the guard: begun when it is made,
// rolled back when it goes without a successful commit(), so an early return
// or a failed statement leaves the database as it was. Made while the
// connection is inside a transaction already, it is a savepoint of that
// one: its commit keeps its part for the outer commit to keep or not.
class SqliteTransaction {
public:
    enum Begin {
        // The write lock is taken by the first write.
        kDeferred,
        // The write lock is taken at once: a transaction that waited for its
        // first write could meet another writer's lock that waiting cannot
        // resolve.
        kImmediate
    };

    // A failed ROLLBACK is logged at ERROR under log_comp.
    SqliteTransaction(sqlite3* db, Begin begin, const ustring& log_comp);
    // The same with BEGIN, COMMIT and ROLLBACK kept prepared by the
    // connection, for transactions run many times over.
    SqliteTransaction(SqliteConnection& db, Begin begin, const ustring& log_comp);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    // The result of the BEGIN; SQLITE_MISUSE without a connection.
    int status() const { return m_status; }
    // SQLITE_MISUSE when the transaction is not open; after a failed commit
    // it stays open and is rolled back by the guard.
    int commit();

private:
    void begin(Begin begin);
    int execute(const char* sql);

    sqlite3* m_db;
    SqliteConnection* m_kept;
    const ustring m_comp;
    int m_status;
    bool m_open;
    bool m_nested = false;
};
