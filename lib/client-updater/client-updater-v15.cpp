/*
 * Upgrades the system database on a copy and each session's event database through a .bak copy of
 * its own. run() chains the steps with &&, so the first failure skips the rest, commitSystemDB
 * included, and update() then discards the system copy. Event databases are replaced one by one
 * before that commit, so a late failure can leave them converted beside an old system database.
 * Their script drops the table if it exists and creates it again, so a second pass over them
 * works.
 */
#include "lib/client-updater/client-updater-v15.h"

#include <sqlite3.h>

#include "lib/client-updater/client-updater-internal.h"
#include "lib/client-updater/client-updater.h"
#include "lib/client-updater/updater-db.h"
#include "lib/client-updater/updater-scripts.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-transaction.h"

// Both tables are renamed, recreated and refilled, with view_id selected twice so that a row with
// view_id 7 gets node_id 7. Index names are shared by the whole database and follow a renamed
// table, so session_table_old has to be dropped before the CREATE INDEX IF NOT EXISTS lines;
// otherwise an old index of the same name would make them do nothing and then vanish with the old
// table.
const char kReleaseFifteenSchema[] =
    "ALTER TABLE session_table RENAME TO session_table_old;"
    "CREATE TABLE session_table (id INTEGER PRIMARY KEY AUTOINCREMENT, conn_id INTEGER DEFAULT 0,"
    " share_name TEXT COLLATE NOCASE DEFAULT '', ctime DATATIME DEFAULT (strftime('%s','now')),"
    " view_id INTEGER DEFAULT 0, node_id INTEGER DEFAULT 0, status INTEGER DEFAULT 0, error INTEGER DEFAULT "
    "0,"
    " share_version INTEGER DEFAULT 0, sync_folder TEXT DEFAULT '', perm_mode INTEGER DEFAULT 0,"
    " is_read_only INTEGER DEFAULT 0, is_daemon_enable INTEGER DEFAULT 0);"
    "INSERT INTO session_table (id, conn_id, share_name, ctime, view_id, node_id, status, error,"
    " share_version, sync_folder, perm_mode, is_read_only, is_daemon_enable)"
    " SELECT id, conn_id, share_name, ctime, view_id, view_id, status, error, share_version, sync_folder,"
    " perm_mode, is_read_only, is_daemon_enable FROM session_table_old;"
    "DROP TABLE session_table_old;"
    "CREATE INDEX IF NOT EXISTS session_table_name_idx ON session_table (share_name);"
    "CREATE INDEX IF NOT EXISTS session_table_view_idx ON session_table (view_id);"
    "CREATE INDEX IF NOT EXISTS session_table_node_idx ON session_table (node_id);"
    "ALTER TABLE server_view_table RENAME TO server_view_table_old;"
    "CREATE TABLE server_view_table (view_id INTEGER DEFAULT 0, node_id INTEGER DEFAULT 0,"
    " conn_id INTEGER DEFAULT 0, privilege INTEGER DEFAULT 0, name TEXT COLLATE NOCASE DEFAULT '',"
    " share_version INTEGER DEFAULT 0, share_priv_disabled INTEGER DEFAULT 0, is_encryption INTEGER DEFAULT "
    "0,"
    " is_mount INTEGER DEFAULT 1, PRIMARY KEY (view_id, conn_id) ON CONFLICT REPLACE);"
    "INSERT INTO server_view_table (view_id, node_id, conn_id, privilege, name, share_version,"
    " share_priv_disabled, is_encryption, is_mount)"
    " SELECT view_id, view_id, conn_id, privilege, name, share_version, share_priv_disabled, is_encryption,"
    " is_mount FROM server_view_table_old;"
    "DROP TABLE server_view_table_old;";

// A database without the table gets it too: the daemon needs it, and a
// rebuild that insisted on the old table would fail at every start.
const char kRecycleBinTable[] =
    "DROP TABLE IF EXISTS recycle_bin_table;"
    "CREATE TABLE recycle_bin_table (id integer primary key, path text unique NOT NULL,"
    " relPath text NOT NULL DEFAULT '', fileSize NUMERIC NOT NULL, fileCheckSum text NOT NULL,"
    " macHash text default NULL, time NUMERIC NOT NULL);"
    "CREATE INDEX recycle_bin_table_fileCheckSum_idx ON recycle_bin_table (fileCheckSum);"
    "CREATE INDEX recycle_bin_table_macHash_idx ON recycle_bin_table (macHash);"
    "CREATE INDEX recycle_bin_table_time_idx ON recycle_bin_table (time);";

ClientUpdaterV15::ClientUpdaterV15(const ustring& data_path) : ClientReleaseUpdater(data_path, 15) {}

bool ClientUpdaterV15::update()
{
    LOG_INFO(kClientUpdaterCoreLog, "===== start Updater V15 =====");
    if (!run()) {
        discardCopy();
        return false;
    }
    LOG_INFO(kClientUpdaterCoreLog, "===== finish Updater V15 =====");
    return true;
}

bool ClientUpdaterV15::run()
{
    // The history database is removed before the schema script runs, so it is gone even if that
    // script fails.
    return backupSystemDB() && removeHistoryDatabase() && runOnCopy(kReleaseFifteenSchema) &&
           updateSessions() && updateDBVersion() && commitSystemDB();
}

// Deletes the file instead of emptying its tables; nothing here creates a new one.
bool ClientUpdaterV15::removeHistoryDatabase()
{
    const ustring path = m_data_path + "/db/history.sqlite";
    if (RemoveDatabaseFiles(path) != 0) {
        LOG_ERROR(kClientUpdaterCoreLog, "Cannot remove history db(%s)", path.c_str());
        return false;
    }
    UpdaterPoint("remove");
    return true;
}

// Sessions without an event database are passed over, and the first one that cannot be converted
// ends the whole step.
bool ClientUpdaterV15::updateSessions()
{
    const ustring sessions = m_data_path + "/session";
    std::list<ustring> names;
    if (ClientUpdater::GetSubDirList(sessions, names) != 0)
        return false;
    for (const ustring& name : names) {
        const ustring event_db = sessions + "/" + name + "/db/event-db.sqlite";
        if (IsFileExist(event_db) && !updateSessionEventDB(event_db)) {
            LOG_ERROR(kClientUpdaterCoreLog, "Fail to update session db '%s'", event_db.c_str());
            return false;
        }
    }
    return true;
}

// Copies the database, rebuilds the table inside the copy and then puts the copy in place of the
// original. Until ReplaceDatabase is called the original keeps its old table, so a failed script
// costs nothing but the copy.
bool ClientUpdaterV15::updateSessionEventDB(const ustring& event_db_path)
{
    const ustring copy = event_db_path + ".bak";
    if (CopyDatabase(event_db_path, copy, kClientUpdaterCoreLog) != 0) {
        LOG_ERROR(kClientUpdaterCoreLog, "Fail to copy '%s' -> '%s'", event_db_path.c_str(), copy.c_str());
        return false;
    }
    bool ok = false;
    {
        // This block closes the connection before the copy replaces the original; the transaction
        // sits in the inner block and so ends before the connection does.
        SqliteConnection db;
        if (UpdaterOpenDatabase(copy, db) != SQLITE_OK) {
            LOG_ERROR(kClientUpdaterCoreLog, "Fail to open db '%s': %s", copy.c_str(),
                      db.openError().c_str());
        } else {
            SqliteTransaction transaction(db.get(), SqliteTransaction::kImmediate, kClientUpdaterCoreLog);
            // ok becomes true only after the commit succeeded. The script's DROP TABLE takes the
            // old indexes along, which is why its CREATE INDEX lines need no IF NOT EXISTS.
            ok = transaction.status() == SQLITE_OK && db.exec(kRecycleBinTable) == SQLITE_OK &&
                 transaction.commit() == SQLITE_OK;
            if (!ok)
                LOG_ERROR(kClientUpdaterCoreLog, "Fail to update event db '%s': %s", copy.c_str(),
                          db.errorMessage());
        }
    }
    if (ok) {
        UpdaterPoint("batch");
        ok = ReplaceDatabase(copy, event_db_path, kClientUpdaterCoreLog) == 0;
        if (!ok)
            LOG_ERROR(kClientUpdaterCoreLog, "Fail to rename event from '%s' -> '%s'", copy.c_str(),
                      event_db_path.c_str());
    }
    // Runs after success and failure alike, so that no .bak files stay beside the event database;
    // its result does not change ok.
    RemoveDatabaseFiles(copy);
    return ok;
}
