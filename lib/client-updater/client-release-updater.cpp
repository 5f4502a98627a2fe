/*
 * Moves the system database one release forward by editing a copy and then writing that copy back.
 * A derived step needs to call backupSystemDB first, then runOnCopy and updateDBVersion, and
 * commitSystemDB last, with discardCopy for a step that failed. The methods share no open
 * connection, only the two paths built in the constructor, so each edit is on disk in the copy
 * before the next begins.
 */
#include "lib/client-updater/client-release-updater.h"

#include <sqlite3.h>

#include <string>

#include "lib/client-updater/client-updater-internal.h"
#include "lib/client-updater/client-updater-util.h"
#include "lib/client-updater/updater-db.h"
#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-statement.h"
#include "lib/sqlite/sqlite-transaction.h"

namespace {
}

ClientReleaseUpdater::ClientReleaseUpdater(const ustring& data_path, int release)
    : m_data_path(data_path), m_sys_db_path(data_path + "/db/sys.sqlite"),
      m_bak_sys_db_path(data_path + "/db/sys.sqlite.bak"), m_release(release)
{
}

ClientSingleUpdater::Status ClientReleaseUpdater::getClientStatus() const
{
    // For m_release 14, a stored 14 needs this step, 15 skips it and 13 is an error, since the
    // step before it should have raised 13 already.
    const int version = GetSystemDBVersion(m_sys_db_path);
    if (version == m_release)
        return STATUS_NEED_UPDATE;
    return version > m_release ? STATUS_NO_NEED_UPDATE : STATUS_ERROR;
}

bool ClientReleaseUpdater::backupSystemDB()
{
    if (CopyDatabase(m_sys_db_path, m_bak_sys_db_path, kClientUpdaterCoreLog) != 0) {
        LOG_ERROR(kClientUpdaterCoreLog, "backup from %s to %s failed.", m_sys_db_path.c_str(),
                  m_bak_sys_db_path.c_str());
        return false;
    }
    return true;
}

bool ClientReleaseUpdater::runOnCopy(const char* script)
{
    SqliteConnection db;
    if (UpdaterOpenDatabase(m_bak_sys_db_path, db) != SQLITE_OK) {
        LOG_ERROR(kClientUpdaterCoreLog, "sqlite open Failed (%s)", db.openError().c_str());
        return false;
    }
    // The || chain stops at the first failure, so the script never runs without its transaction
    // and a failed script is never committed. The script must not contain its own BEGIN, which
    // SQLite refuses inside a transaction.
    SqliteTransaction transaction(db.get(), SqliteTransaction::kImmediate, kClientUpdaterCoreLog);
    if (transaction.status() != SQLITE_OK || db.exec(script) != SQLITE_OK ||
        transaction.commit() != SQLITE_OK) {
        LOG_ERROR(kClientUpdaterCoreLog, "sqlite exec Failed (%s)", db.errorMessage());
        return false;
    }
    UpdaterPoint("batch");
    return true;
}

bool ClientReleaseUpdater::updateDBVersion()
{
    SqliteConnection db;
    if (UpdaterOpenDatabase(m_bak_sys_db_path, db) != SQLITE_OK) {
        LOG_ERROR(kClientUpdaterCoreLog, "sqlite open Failed (%s)", db.openError().c_str());
        return false;
    }
    // A step for release 14 stores "15" here. This write is separate from the script's
    // transaction, so it belongs after the script has succeeded.
    if (SqliteRun(db.get(), "insert or replace into system_table values ('release_version', ?);",
                  std::to_string(m_release + 1)) != SQLITE_OK) {
        LOG_ERROR(kClientUpdaterCoreLog, "sqlite exec Failed (%s)", db.errorMessage());
        return false;
    }
    UpdaterPoint("batch");
    return true;
}

bool ClientReleaseUpdater::commitSystemDB()
{
    if (ReplaceDatabase(m_bak_sys_db_path, m_sys_db_path, kClientUpdaterCoreLog) != 0) {
        LOG_ERROR(kClientUpdaterCoreLog, "rename from %s to %s failed.", m_bak_sys_db_path.c_str(),
                  m_sys_db_path.c_str());
        return false;
    }
    return true;
}

void ClientReleaseUpdater::discardCopy()
{
    RemoveDatabaseFiles(m_bak_sys_db_path);
}
