/*
 * Rebuilds the session table on a copy of the system database, then clears the per-session stores
 * and the filter database on disk, and calls commitSystemDB last. update() wraps run() so that a
 * failure at whichever step discards the copy. The deletions act on the live folders at once and
 * stay done when a later step fails; those under the session folder skip paths that are already
 * gone, so a repeated run gets past them.
 */
#include "lib/client-updater/client-updater-v14.h"

#include "lib/client-updater/client-updater-internal.h"
#include "lib/client-updater/client-updater.h"
#include "lib/client-updater/updater-db.h"
#include "lib/client-updater/updater-scripts.h"
#include "lib/filterlist/black-list2.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"

// Bit 2 of attribute decides whether a session stays and bit 16 becomes is_read_only: 18 is kept
// with 1, 2 is kept with 0, 16 is dropped. The conn_id IN test also keeps NULL out of the new
// table; a single NULL there would make the later NOT IN match nothing and leave the bare
// connections. That DELETE must therefore follow the INSERT.
const char kReleaseFourteenSchema[] =
    "ALTER TABLE session_table RENAME TO session_table_old;"
    "CREATE TABLE session_table (id INTEGER PRIMARY KEY AUTOINCREMENT, conn_id INTEGER DEFAULT 0,"
    " share_name TEXT COLLATE NOCASE DEFAULT '', ctime DATATIME DEFAULT (strftime('%s','now')),"
    " view_id INTEGER DEFAULT 0, status INTEGER DEFAULT 0, error INTEGER DEFAULT 0,"
    " share_version INTEGER DEFAULT 0, sync_folder TEXT DEFAULT '', perm_mode INTEGER DEFAULT 0,"
    " is_read_only INTEGER DEFAULT 0, is_daemon_enable INTEGER DEFAULT 0);"
    "INSERT INTO session_table (id, conn_id, share_name, ctime, view_id, status, error, share_version,"
    " sync_folder, perm_mode, is_read_only, is_daemon_enable)"
    " SELECT id, conn_id, share_name, ctime, view_id, status, error, share_version, sync_folder, perm_mode,"
    " (attribute & 16) != 0, 1 FROM session_table_old"
    " WHERE (attribute & 2) != 0 AND conn_id IN (SELECT id FROM connection_table);"
    "DELETE FROM connection_table WHERE id NOT IN (SELECT conn_id FROM session_table);"
    "UPDATE connection_table SET linked = 1;"
    "UPDATE connection_table SET conn_mode = 0;"
    "CREATE TABLE IF NOT EXISTS server_view_table (view_id INTEGER DEFAULT 0, conn_id INTEGER DEFAULT 0,"
    " privilege INTEGER DEFAULT 0, name TEXT COLLATE NOCASE DEFAULT '', share_version INTEGER DEFAULT 0,"
    " share_priv_disabled INTEGER DEFAULT 0, is_encryption INTEGER DEFAULT 0, is_mount INTEGER DEFAULT 1,"
    " PRIMARY KEY (view_id, conn_id) ON CONFLICT REPLACE);"
    "INSERT OR REPLACE INTO system_table VALUES ('enable_filtered_iconoverlay', 1);"
    "DROP TABLE session_table_old;";

ClientUpdaterV14::ClientUpdaterV14(const ustring& data_path)
    : ClientReleaseUpdater(data_path, 14), m_filter_db_path(data_path + "/db/filter.sqlite")
{
}

bool ClientUpdaterV14::update()
{
    const bool ok = run();
    if (!ok)
        discardCopy();
    return ok;
}

bool ClientUpdaterV14::run()
{
    // The script runs on the copy that backupSystemDB prepares, so the order of these two calls is
    // fixed.
    if (!backupSystemDB() || !runOnCopy(kReleaseFourteenSchema))
        return false;
    if (!removeAllDaemonSessionEnv()) {
        LOG_ERROR(kClientUpdaterCoreLog, "removeAllDaemonSessionEnv failed.");
        return false;
    }
    return dropFilterEventTable() && updateDBVersion() && commitSystemDB();
}

// Goes through the session folders one at a time and stops at the first failure, leaving the
// sessions before it already cleared.
bool ClientUpdaterV14::removeAllDaemonSessionEnv()
{
    const ustring sessions = m_data_path + "/session";
    std::list<ustring> names;
    if (ClientUpdater::GetSubDirList(sessions, names) != 0)
        return false;
    for (const ustring& name : names) {
        const ustring session = sessions + "/" + name;
        if (IsFileExist(session + "/db") && FSRemove(session + "/db") != 0) {
            LOG_ERROR(kClientUpdaterCoreLog, "Cannot remove session db, path = %s", session.c_str());
            return false;
        }
        if (IsFileExist(session + "/sign") && FSRemove(session + "/sign") != 0) {
            LOG_ERROR(kClientUpdaterCoreLog, "Cannot remove sign folder, path = %s", session.c_str());
            return false;
        }
        UpdaterPoint("remove");
        // The black list is edited even for a session that had neither store, since both checks
        // above merely skip what is missing.
        if (updateFilter(session + "/conf") != 0)
            return false;
    }
    return true;
}

int ClientUpdaterV14::updateFilter(const ustring& conf_path)
{
    const ustring path = conf_path + "/blacklist.filter";
    if (!IsFileExist(path))
        return 0;
    BlackList2 list;
    if (list.Load(path) < 0) {
        LOG_ERROR(kClientUpdaterCoreLog, "Fail to load session black filter (%s).", path.c_str());
        return -1;
    }
    {
        // The block ends the Hold before Write is called on the same list.
        BlackList2::Hold filter(list);
        if (BlackList2::InsertFilter(&filter->common, BlackList2::FILTER_KEY_PREFIX, ustring(".")) < 0) {
            LOG_ERROR(kClientUpdaterCoreLog, "Fail to write session black filter (%s).", path.c_str());
            return -1;
        }
    }
    if (list.Write(path) < 0) {
        LOG_ERROR(kClientUpdaterCoreLog, "Fail to write session black filter (%s).", path.c_str());
        return -1;
    }
    UpdaterPoint("rename");
    return 0;
}

bool ClientUpdaterV14::dropFilterEventTable()
{
    // Takes the whole filter database away instead of dropping a table in it.
    if (RemoveDatabaseFiles(m_filter_db_path) != 0)
        return false;
    UpdaterPoint("remove");
    return true;
}
