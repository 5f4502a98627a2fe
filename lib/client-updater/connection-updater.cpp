#include "lib/client-updater/connection-updater.h"

#include <sqlite3.h>

#include "client/eventdb/event-db-sql.h"
#include "lib/client-updater/updater-db.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-statement.h"

namespace {

const char kConnectionUpdaterLog[] = "connection_updater";

int Drop(sqlite3* db, uint64_t)
{
    return sqlite3_exec(db, "DROP TABLE IF EXISTS event_table;", nullptr, nullptr, nullptr);
}

// The event store's own creation script: every statement in it is "IF NOT
// EXISTS" or "OR IGNORE", so on an existing database it adds only what is
// missing, here the event table with its indexes and trigger, in one
// transaction.
int Initialize(sqlite3* db, uint64_t)
{
    return sqlite3_exec(db, eventdb_sql::kSchema, nullptr, nullptr, nullptr);
}

int SetSyncId(sqlite3* db, uint64_t sync_id)
{
    return SqliteRun(db, "UPDATE config_table SET value = ? WHERE key = 'sync_id';", std::to_string(sync_id));
}

} // namespace

int ConnectionUpdater::Open(const std::string& db_path)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_db) {
        LOG_INFO(kConnectionUpdaterLog, "database is already opened");
        return 0;
    }
    if (!IsFileExist(db_path)) {
        LOG_ERROR(kConnectionUpdaterLog, "sess db path '%s' does not exist", db_path.c_str());
        return -1;
    }
    const int rc = UpdaterOpenDatabase(db_path, m_db);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kConnectionUpdaterLog, "ConnectionUpdater: Failed to open database at '%s'. [%d] %s",
                  db_path.c_str(), rc, m_db.openError().c_str());
        return -1;
    }
    m_db_path = db_path;
    return 0;
}

int ConnectionUpdater::DropEventTable()
{
    return run("drop", Drop, 0);
}

int ConnectionUpdater::InitializeEventTable()
{
    return run("initialize", Initialize, 0);
}

int ConnectionUpdater::UpdateSyncdId(uint64_t sync_id)
{
    return run("sync id", SetSyncId, sync_id);
}

int ConnectionUpdater::run(const char* what, int (*body)(sqlite3*, uint64_t), uint64_t value)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_db) {
        LOG_ERROR(kConnectionUpdaterLog, "database is not opened");
        return -1;
    }
    const int rc = body(m_db.get(), value);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kConnectionUpdaterLog, "sqlite3_exec: [%d] %s (%s)", rc, m_db.errorMessage(), what);
        // A failed script may leave its transaction open.
        if (!sqlite3_get_autocommit(m_db.get()))
            sqlite3_exec(m_db.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
        return -1;
    }
    return 0;
}
