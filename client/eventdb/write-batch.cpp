#include <sqlite3.h>

#include <utility>

#include "client/eventdb/db-scope.h"
#include "client/eventdb/event-db-log.h"
#include "client/eventdb/event-db-sql.h"
#include "client/eventdb/file-event-db.h"

FileEventDB::WriteScope::WriteScope(FileEventDB& db, Kind kind) : m_lock(db.m_dbMutex), m_db(db)
{
    if (inBatch()) {
        if (kind != kPathRecord)
            db.settleBatch();
        m_status = db.m_batchFailed ? SQLITE_ABORT : SQLITE_OK;
    } else if (kind != kSingleStatement) {
        m_tx.emplace(db.m_db, SqliteTransaction::kImmediate, kEventDbComp);
        m_status = m_tx->status();
    }
}

FileEventDB::WriteScope::~WriteScope()
{
    if (!m_committed && inBatch())
        m_db.m_batchFailed = true;
}

int FileEventDB::WriteScope::commit()
{
    if (m_status != SQLITE_OK)
        return m_status;
    const int rc = m_tx ? m_tx->commit() : SQLITE_OK;
    m_committed = rc == SQLITE_OK;
    return rc;
}

FileEventDB::Batch::Batch(FileEventDB& db) : m_db(db), m_lock(db.m_dbMutex)
{
    if (m_db.m_batchDepth++ > 0)
        return;
    m_db.m_batchFailed = false;
    m_db.m_batchSignatures.clear();
    m_db.m_batchFolders.clear();
    m_db.m_batchTx.emplace(m_db.m_db, SqliteTransaction::kImmediate, kEventDbComp);
    const int rc = m_db.m_batchTx->status();
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "sqlite3_exec: [%d] %s", rc, m_db.m_db.errorMessage());
        m_db.m_batchTx.reset();
        m_db.m_batchFailed = true;
    }
}

FileEventDB::Batch::~Batch()
{
    if (!m_ended)
        end(false);
}

int FileEventDB::Batch::commit()
{
    if (m_ended)
        return -1;
    return end(true);
}

int FileEventDB::Batch::end(bool commit)
{
    m_ended = true;
    if (!commit)
        m_db.m_batchFailed = true;
    int result = m_db.m_batchFailed ? -1 : 0;
    if (--m_db.m_batchDepth == 0) {
        if (result == 0 && m_db.settleBatch() < 0)
            result = -1;
        m_db.m_batchFolders.clear();
        if (result == 0) {
            const int rc = m_db.m_batchTx->commit();
            if (rc != SQLITE_OK) {
                LOG_ERROR(kEventDbComp, "sqlite3_exec: [%d] %s", rc, m_db.m_db.errorMessage());
                result = -1;
            }
        }
        // Rolls back what was not committed.
        m_db.m_batchTx.reset();
        const std::vector<std::pair<ustring, ustring>> signatures = std::move(m_db.m_batchSignatures);
        m_db.m_batchSignatures.clear();
        if (result == 0) {
            for (const auto& [path, signature] : signatures) {
                if (m_db.setSignature(path, signature) < 0)
                    LOG_WARNING(kEventDbComp, "signature file of '%s' is lost", path.c_str());
            }
        } else if (commit) {
            LOG_ERROR(kEventDbComp, "a batch of writes failed and was rolled back");
        }
    }
    m_lock.unlock();
    return result;
}

std::unique_lock<std::recursive_mutex> FileEventDB::lockForRead()
{
    std::unique_lock<std::recursive_mutex> lock(m_dbMutex);
    if (m_batchDepth > 0)
        settleBatch();
    return lock;
}

int FileEventDB::settleBatch()
{
    int rc = m_batchFailed ? SQLITE_ABORT : SQLITE_OK;
    for (auto it = m_batchFolders.begin(); rc == SQLITE_OK && it != m_batchFolders.end(); ++it) {
        if (it->second != 0)
            rc = m_db.run(eventdb_sql::kRaiseMaxSyncId, it->second, it->first);
    }
    m_batchFolders.clear();
    if (rc == SQLITE_OK)
        return 0;
    if (!m_batchFailed)
        LOG_ERROR(kEventDbComp, "sqlite3_exec: [%d] %s", rc, m_db.errorMessage());
    m_batchFailed = true;
    return -1;
}
