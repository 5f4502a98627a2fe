#pragma once

#include <mutex>
#include <optional>

#include "client/eventdb/file-event-db.h"
#include "lib/sqlite/sqlite-transaction.h"

// The lock and the transaction of one write operation: a transaction of its
// own, or the batch that the calling thread holds open. Gone without a
// successful commit(), it rolls its own transaction back, or fails the
// batch, which is then rolled back as a whole.
class FileEventDB::WriteScope {
public:
    enum Kind {
        // Several statements that stand or fall together.
        kTransaction,
        // One statement, atomic by itself: no transaction outside a batch.
        kSingleStatement,
        // A path record: a transaction; inside a batch the ancestors' raised
        // maxSyncID may wait for the batch's next read, other write or
        // commit.
        kPathRecord
    };

    WriteScope(FileEventDB& db, Kind kind);
    ~WriteScope();
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

    // SQLITE_OK; the failed BEGIN; SQLITE_ABORT in a batch that has failed,
    // whose writes must not run (outside its transaction they would stay).
    int status() const { return m_status; }
    // Commits the operation's own transaction; in a batch, SQLITE_OK: the
    // batch commits; in a group, SQLITE_OK: the group commits, or
    // SQLITE_ABORT when SQLite lost the group meanwhile.
    int commit();
    bool inBatch() const { return m_db.m_batchDepth > 0; }
    // A path record outside a batch while group commit is on joins the open
    // group; every other write commits the group first and stands alone.
    bool inGroup() const { return m_grouped; }

private:
    const std::lock_guard<std::recursive_mutex> m_lock;
    FileEventDB& m_db;
    std::optional<SqliteTransaction> m_tx;
    int m_status = 0;
    bool m_committed = false;
    bool m_grouped = false;
};
