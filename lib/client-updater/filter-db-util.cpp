/*
 * Writes to the filter database for one session at a time: one function adds a white-list row and
 * creates the file and tables if needed, the other deletes the session's filter rows and creates
 * nothing. Each opens its own connection and puts its changes in one immediate transaction, so a
 * failure leaves no half-written session. Cleanups within a process also take turns on a shared
 * mutex.
 */
#include "lib/client-updater/filter-db-util.h"

#include <sqlite3.h>

#include <mutex>

#include "client/core/filter-db/filter-db-schema.h"
#include "lib/client-updater/updater-db.h"
#include "lib/client-updater/updater-scripts.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-statement.h"
#include "lib/sqlite/sqlite-transaction.h"

// DV_FILTER_DB_TABLES is joined to the insert as one literal, so its last statement must end with
// a semicolon. OR IGNORE leaves a version that is already stored under the key.
const char kFilterDbSchema[] =
    DV_FILTER_DB_TABLES "INSERT OR IGNORE INTO config_table VALUES ('version', 2);";

namespace {

const char kFilterDbUtilLog[] = "filter_db_util_debug";

std::mutex g_cleanup_lock;

// count(*) gives a row even when nothing matches, so an absent table shows as 0 and a missing row
// means the query itself failed.
bool TableExists(sqlite3* db, const char* name)
{
    SqliteStatement stmt(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?;");
    stmt.bind(1, name);
    if (stmt.step() != SQLITE_ROW) {
        LOG_ERROR(kFilterDbUtilLog, "is_filter_table_exist: %s", sqlite3_errmsg(db));
        return false;
    }
    return stmt.int64At(0) != 0;
}

} // namespace

int InsertWhiteListDBDefaultValue(const ustring& filter_db_path, uint64_t session_id)
{
    SqliteConnection db;
    const int rc = db.open(filter_db_path);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kFilterDbUtilLog, "InsertWhiteListDBDefaultValue: Failed to open database at '%s'. [%d] %s",
                  filter_db_path.c_str(), rc, db.openError().c_str());
        return -1;
    }
    // This path uses open, which may create the file, instead of UpdaterOpenDatabase, so the lock
    // timeout has to be set by hand.
    sqlite3_busy_timeout(db.get(), kUpdaterBusyTimeoutMs);
    if (db.exec(kPragmas) != SQLITE_OK) {
        LOG_ERROR(kFilterDbUtilLog, "InsertWhiteListDBDefaultValue fail %s", db.errorMessage());
        return -1;
    }
    // The tests run from left to right and stop at the first failure, so commit is reached only
    // when the schema and the row are both written.
    SqliteTransaction transaction(db.get(), SqliteTransaction::kImmediate, kFilterDbUtilLog);
    if (transaction.status() != SQLITE_OK || db.exec(kFilterDbSchema) != SQLITE_OK ||
        SqliteRun(db.get(),
                  "INSERT INTO white_list_table (sess_id, sync_id, filter_type, filter_desc) VALUES (?, 0, "
                  "?, '*');",
                  static_cast<int64_t>(session_id), kWhiteListAll) != SQLITE_OK ||
        transaction.commit() != SQLITE_OK) {
        LOG_ERROR(kFilterDbUtilLog, "InsertWhiteListDBDefaultValue fail %s", db.errorMessage());
        return -1;
    }
    LOG_DEBUG(kFilterDbUtilLog, "InsertWhiteListDBDefaultValue SUCCESS '%s' %llu", filter_db_path.c_str(),
              static_cast<unsigned long long>(session_id));
    return 0;
}

int CleanUpFilterDBBySession(const ustring& filter_db_path, uint64_t session_id)
{
    if (!IsFileExist(filter_db_path)) {
        LOG_INFO(kFilterDbUtilLog, "filter db is not exist");
        return 0;
    }
    SqliteConnection db;
    const int rc = UpdaterOpenDatabase(filter_db_path, db);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kFilterDbUtilLog, "CleanUpFilterDBBySession: Failed to open database at '%s'. [%d] %s",
                  filter_db_path.c_str(), rc, db.openError().c_str());
        return -1;
    }
    std::lock_guard<std::mutex> guard(g_cleanup_lock);
    // Checked before the transaction, so a database without these tables is left without taking
    // the write lock.
    if (!TableExists(db.get(), "filter_table") || !TableExists(db.get(), "filter_range_table")) {
        LOG_INFO(kFilterDbUtilLog, "Filter event table does not exist, bail out");
        return 0;
    }
    // The same conversion as on insertion, so an id above the signed range still finds its rows.
    const int64_t id = static_cast<int64_t>(session_id);
    // Immediate mode takes the write lock at the start, so waiting for another writer happens here
    // and not between the two deletes.
    SqliteTransaction transaction(db.get(), SqliteTransaction::kImmediate, kFilterDbUtilLog);
    if (transaction.status() != SQLITE_OK ||
        SqliteRun(db.get(), "DELETE FROM filter_table WHERE sess_id = ?;", id) != SQLITE_OK ||
        SqliteRun(db.get(), "DELETE FROM filter_range_table WHERE sess_id = ?;", id) != SQLITE_OK ||
        transaction.commit() != SQLITE_OK) {
        LOG_ERROR(kFilterDbUtilLog, "CleanUpFilterDBBySession '%s' %llu fail: %s", filter_db_path.c_str(),
                  static_cast<unsigned long long>(session_id), db.errorMessage());
        return -1;
    }
    LOG_DEBUG(kFilterDbUtilLog, "CleanUpFilterDBBySession Done '%s' %llu", filter_db_path.c_str(),
              static_cast<unsigned long long>(session_id));
    return 0;
}
