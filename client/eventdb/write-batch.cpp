#include <sqlite3.h>

#include <cstring>
#include <utility>

#include "client/eventdb/db-scope.h"
#include "client/eventdb/event-db-log.h"
#include "client/eventdb/event-db-sql.h"
#include "client/eventdb/file-event-db.h"
#include "lib/localfs/local-fs.h"

FileEventDB::WriteScope::WriteScope(FileEventDB& db, Kind kind) : m_lock(db.m_dbMutex), m_db(db)
{
    if (inBatch()) {
        if (kind != kPathRecord)
            db.settleBatch();
        m_status = db.m_batchFailed ? SQLITE_ABORT : SQLITE_OK;
        return;
    }
    if (kind == kPathRecord && db.m_group.Enabled()) {
        m_grouped = true;
        m_status = db.m_group.BeginWrite();
        return;
    }
    // A write of another kind never waits in a group, and never lands
    // before the records written ahead of it.
    if (db.commitGroupLocked() != SQLITE_OK) {
        m_status = SQLITE_ABORT;
        return;
    }
    // What waited for that group, its signatures and its actions, is done
    // on the timer's thread, not at some later group's commit.
    if (!db.m_readyActions.empty() || !db.m_unplaced.empty())
        db.m_group.Nudge();
    if (kind != kSingleStatement) {
        m_tx.emplace(db.m_db, SqliteTransaction::kImmediate, kEventDbComp);
        m_status = m_tx->status();
    }
}

FileEventDB::WriteScope::~WriteScope()
{
    if (m_committed)
        return;
    if (inBatch())
        m_db.m_batchFailed = true;
    else if (m_grouped && m_status == SQLITE_OK) {
        m_db.m_group.EndWrite(false);
        if (!m_db.m_group.Open()) {
            m_db.dropGroup();
            return;
        }
        // What the record wrote before it failed is in the group with no
        // savepoint to undo it alone: the group goes back and its earlier
        // records are written again.
        m_db.m_group.Rollback();
        m_db.regroupLocked("went back with a record that failed part-way");
    }
}

int FileEventDB::WriteScope::commit()
{
    if (m_status != SQLITE_OK)
        return m_status;
    if (m_grouped) {
        const bool full = m_db.m_group.EndWrite(true);
        m_committed = true;
        if (!m_db.m_group.Open()) {
            m_db.dropGroup();
            return SQLITE_ABORT;
        }
        if (full && m_db.commitGroupLocked() == SQLITE_OK)
            m_db.m_group.Nudge();
        return SQLITE_OK;
    }
    const int rc = m_tx ? m_tx->commit() : SQLITE_OK;
    m_committed = rc == SQLITE_OK;
    return rc;
}

void FileEventDB::setGroupCommit(std::chrono::milliseconds age, size_t limit)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    m_group.SetPolicy(age, limit);
}

int FileEventDB::syncFolderBeforeCommit(const ustring& folder)
{
    {
        const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
        if (m_group.Enabled()) {
            m_foldersToSync.insert(folder);
            return 0;
        }
    }
    return LocalFs::Process().SyncFolder(folder);
}

int FileEventDB::syncFoldersLocked()
{
    int rc = SQLITE_OK;
    for (auto it = m_foldersToSync.begin(); it != m_foldersToSync.end();) {
        const int r = LocalFs::Process().SyncFolder(*it);
        if (r == 0) {
            it = m_foldersToSync.erase(it);
            continue;
        }
        LOG_ERROR(kEventDbComp, "Cannot sync the folder '%s' before a commit: %s", it->c_str(),
                  std::strerror(-r));
        rc = SQLITE_IOERR;
        ++it;
    }
    return rc;
}

int FileEventDB::commitGroupLocked()
{
    // The records name entries placed before them: a record never reaches
    // the disk ahead of its entry. Until the folders are synced the group
    // stays open and takes the next records in: dropping it would let a
    // later pull position stand without its records, which no pull brings
    // again.
    if (syncFoldersLocked() != SQLITE_OK) {
        if (m_group.Open())
            m_group.Postpone();
        return SQLITE_IOERR;
    }
    if (!m_group.Open())
        return SQLITE_OK;
    const int rc = m_group.Commit();
    if (rc != SQLITE_OK) {
        regroupLocked("failed to commit");
        return rc;
    }
    m_groupRecords.clear();
    std::vector<std::pair<ustring, ustring>> signatures = std::move(m_groupSignatures);
    m_groupSignatures.clear();
    for (auto& [path, signature] : signatures) {
        Placement placement{std::move(path), std::move(signature), ustring()};
        if (signatureDestination(placement.path, placement.destination) < 0)
            LOG_WARNING(kEventDbComp, "signature file of '%s' is lost", placement.path.c_str());
        else
            m_unplaced.push_back(std::move(placement));
    }
    for (auto& action : m_afterGroup)
        m_readyActions.push_back(std::move(action));
    m_afterGroup.clear();
    return SQLITE_OK;
}

void FileEventDB::dropGroup()
{
    if (!m_afterGroup.empty())
        LOG_WARNING(kEventDbComp, "%zu records were lost with their group: nothing tells them synced",
                    m_afterGroup.size());
    m_afterGroup.clear();
    m_groupRecords.clear();
    m_groupSignatures.clear();
}

void FileEventDB::regroupLocked(const char* why)
{
    std::vector<DBFileInfo> records;
    records.swap(m_groupRecords);
    // Each record brings its signature again.
    m_groupSignatures.clear();
    size_t failed = 0;
    for (const DBFileInfo& record : records)
        failed += setEventInfo(record) < 0;
    LOG_WARNING(kEventDbComp, "a group of %zu records %s; %zu are written again for the next", records.size(),
                why, records.size() - failed);
    // Written alone (grouping ended meanwhile), or none could be.
    if (!m_group.Open()) {
        if (failed == 0)
            for (auto& action : m_afterGroup)
                m_readyActions.push_back(std::move(action));
        dropGroup();
    }
}

int FileEventDB::commitGroup()
{
    std::vector<std::function<void()>> ready;
    std::vector<Placement> unplaced;
    std::unique_lock<std::mutex> placing(m_placeMutex, std::defer_lock);
    int rc = SQLITE_OK;
    {
        const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
        // A thread's batch commits the group before it begins, and its own
        // records are its own to commit.
        if (m_batchDepth == 0)
            rc = commitGroupLocked();
        ready.swap(m_readyActions);
        // Taken before the lock goes, so that a placement of a later record
        // waits for these.
        if (!m_unplaced.empty()) {
            placing.lock();
            unplaced.swap(m_unplaced);
        }
    }
    placeSignatures(unplaced);
    if (placing.owns_lock())
        placing.unlock();
    // What a group's commit made ready follows its signatures.
    for (const auto& action : ready)
        action();
    return rc == SQLITE_OK ? 0 : -1;
}

void FileEventDB::afterCommit(std::function<void()> action)
{
    {
        const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
        if (m_group.Open()) {
            m_afterGroup.push_back(std::move(action));
            return;
        }
        // Behind the actions and the signatures of a committed group, in
        // order.
        if (!m_readyActions.empty() || !m_unplaced.empty()) {
            m_readyActions.push_back(std::move(action));
            m_group.Nudge();
            return;
        }
    }
    action();
}

bool FileEventDB::commitPending()
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    return m_group.Open() || !m_readyActions.empty() || !m_unplaced.empty();
}

uint64_t FileEventDB::commitCount()
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    return m_db.commits();
}

FileEventDB::Batch::Batch(FileEventDB& db) : m_db(db), m_lock(db.m_dbMutex)
{
    if (m_db.m_batchDepth > 0) {
        ++m_db.m_batchDepth;
        return;
    }
    m_db.m_batchFailed = false;
    // The group's records go first; a failed commit fails the batch. The
    // batch counts only from then on, so that the group's records, written
    // again, go into a group of their own and not into the batch.
    const int committed = m_db.commitGroupLocked();
    ++m_db.m_batchDepth;
    if (committed != SQLITE_OK) {
        m_db.m_batchFailed = true;
        return;
    }
    if (!m_db.m_readyActions.empty() || !m_db.m_unplaced.empty())
        m_db.m_group.Nudge();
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
        if (result == 0 && m_db.syncFoldersLocked() != SQLITE_OK)
            result = -1;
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
