// Steps 5 to 9 of the old chain: the system database rebuilds of releases 6
// and 9, event database versions 6 and 7, and the settings keys of releases
// 8 to 10.
#include <sqlite3.h>

#include <list>

#include "lib/client-updater/client-updater-internal.h"
#include "lib/client-updater/client-updater.h"
#include "lib/client-updater/updater-db.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"

namespace {

// Release 6. Rows with no session token would break the NOT NULL of the new
// column and fail the step at every start: they get the column's default.
const char kReleaseSixSchema[] =
    "ALTER TABLE connection_table RENAME TO connection_table_old;"
    "ALTER TABLE session_table RENAME TO session_table_old;"
    "CREATE TABLE connection_table (id INTEGER primary key autoincrement, conn_mode INTEGER,"
    " server_name TEXT, server_ip TEXT, server_port INTEGER, hopwire_mode TEXT, username TEXT COLLATE NOCASE,"
    " bh_id TEXT, session TEXT NOT NULL DEFAULT '', protocol_version INTEGER, linked INTEGER,"
    " use_tunnel INTEGER, tunnel_ip TEXT, tunnel_port INTEGER);"
    "CREATE TABLE session_table (id INTEGER primary key autoincrement, conn_id INTEGER,"
    " share_name TEXT COLLATE NOCASE, session TEXT, attribute INTEGER,"
    " ctime DATATIME DEFAULT (strftime('%s','now')), view_id INTEGER, status INTEGER, error INTEGER,"
    " sync_folder TEXT, computer_name TEXT);"
    "CREATE INDEX IF NOT EXISTS session_table_session_idx ON session_table (session);"
    "CREATE INDEX IF NOT EXISTS session_table_name_idx ON session_table (share_name);"
    "CREATE INDEX IF NOT EXISTS session_table_view_idx ON session_table (view_id);"
    "CREATE INDEX IF NOT EXISTS session_table_attr_idx ON session_table (attribute);"
    "INSERT INTO connection_table (id, conn_mode, server_name, server_ip, server_port, hopwire_mode, "
    "username,"
    " bh_id, session, protocol_version, linked, use_tunnel, tunnel_ip, tunnel_port)"
    " SELECT id, conn_mode, server_name, server_ip, server_port, hopwire_mode, username, bh_id,"
    " IFNULL(session, ''), protocol_version, linked, use_tunnel, tunnel_ip, tunnel_port"
    " FROM connection_table_old;"
    "INSERT INTO session_table (id, conn_id, share_name, session, attribute, ctime, view_id, status, error,"
    " sync_folder, computer_name)"
    " SELECT id, conn_id, share_name, session, attribute, ctime, view_id, status, error, sync_folder,"
    " computer_name FROM session_table_old;"
    "UPDATE connection_table SET protocol_version = 60;"
    "DROP TABLE connection_table_old;"
    "DROP TABLE session_table_old;"
    "INSERT OR REPLACE INTO system_table VALUES ('release_version', 6);";

// Release 7 of an event database: the highest sync id of each row starts
// at its own sync id.
const char kEventInfoSevenSchema[] =
    "ALTER TABLE eventinfo RENAME TO eventinfo_old;"
    "CREATE TABLE eventinfo (id integer primary key, fileType integer NOT NULL, isExist integer NOT NULL,"
    " syncID NUMERIC NOT NULL, maxSyncID NUMERIC NOT NULL, pDirID NUMERIC default NULL,"
    " fileSize NUMERIC NOT NULL, fileModTime NUMERIC NOT NULL, fileCheckSum text NOT NULL,"
    " baseName text NOT NULL, path text unique NOT NULL, filePrivilege text default NULL,"
    " updateClient text NOT NULL, signPath text default NULL, macHash text default NULL,"
    " windowsHash text default NULL, linuxHash text default NULL, quilHash text default NULL,"
    " inode INTEGER, execBit INTEGER DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS eventinfo_syncID_idx ON eventinfo (syncID);"
    "CREATE INDEX IF NOT EXISTS eventinfo_maxSyncID_idx ON eventinfo (maxSyncID);"
    "CREATE INDEX IF NOT EXISTS eventinfo_baseName_idx ON eventinfo (baseName);"
    "CREATE INDEX IF NOT EXISTS eventinfo_path_idx ON eventinfo (path);"
    "CREATE INDEX IF NOT EXISTS eventinfo_updateClient_idx ON eventinfo (updateClient);"
    "CREATE INDEX IF NOT EXISTS eventinfo_fileCheckSum_idx ON eventinfo (fileCheckSum);"
    "CREATE INDEX IF NOT EXISTS eventinfo_macHash_idx ON eventinfo (macHash);"
    "CREATE INDEX IF NOT EXISTS eventinfo_isExist_idx ON eventinfo (isExist);"
    "INSERT INTO eventinfo (id, fileType, isExist, syncID, maxSyncID, pDirID, fileSize, fileModTime,"
    " fileCheckSum, baseName, path, filePrivilege, updateClient, signPath, macHash, windowsHash, linuxHash,"
    " quilHash, inode, execBit)"
    " SELECT id, fileType, isExist, syncID, syncID, pDirID, fileSize, fileModTime, fileCheckSum, baseName,"
    " path, filePrivilege, updateClient, signPath, macHash, windowsHash, linuxHash, quilHash, inode, fileType"
    " FROM eventinfo_old;"
    "INSERT OR REPLACE INTO config_table VALUES ('version', 7);"
    "DROP TABLE eventinfo_old;";

// Release 9: the proxy settings move from the settings keys into every
// connection (the stored password keeps its stored form, never the clear
// text), sessions with a token count as used.
const char kReleaseNineSchema[] =
    "ALTER TABLE connection_table RENAME TO connection_table_old;"
    "ALTER TABLE session_table RENAME TO session_table_old;"
    "ALTER TABLE system_table RENAME TO system_table_old;"
    "CREATE TABLE connection_table (id INTEGER PRIMARY KEY AUTOINCREMENT, conn_mode INTEGER DEFAULT 0,"
    " server_name TEXT DEFAULT '', server_ip TEXT DEFAULT '', server_port INTEGER DEFAULT 0,"
    " hopwire_mode TEXT DEFAULT '', username TEXT COLLATE NOCASE DEFAULT '', bh_id TEXT DEFAULT '',"
    " session TEXT NOT NULL DEFAULT '', protocol_version INTEGER DEFAULT 0, computer_name TEXT DEFAULT '',"
    " use_ssl INTEGER DEFAULT 0, use_proxy INTEGER DEFAULT 0, use_system_proxy INTEGER DEFAULT 0,"
    " proxy_ip TEXT DEFAULT '', proxy_port INTEGER DEFAULT 0, proxy_username TEXT DEFAULT '',"
    " proxy_password TEXT DEFAULT '', proxy_domain TEXT DEFAULT '', proxy_host TEXT DEFAULT '',"
    " use_tunnel INTEGER DEFAULT 0, tunnel_ip TEXT DEFAULT '', tunnel_port INTEGER DEFAULT 0,"
    " linked INTEGER DEFAULT 0, status INTEGER DEFAULT 0, error INTEGER DEFAULT 0);"
    "CREATE TABLE session_table (id INTEGER PRIMARY KEY AUTOINCREMENT, conn_id INTEGER DEFAULT 0,"
    " share_name TEXT COLLATE NOCASE DEFAULT '', attribute INTEGER DEFAULT 0,"
    " ctime DATATIME DEFAULT (strftime('%s','now')), view_id INTEGER DEFAULT 0, status INTEGER DEFAULT 0,"
    " error INTEGER DEFAULT 0, sync_folder TEXT DEFAULT '');"
    "CREATE TABLE system_table (key VARCHAR PRIMARY KEY ON CONFLICT IGNORE, value VARCHAR NOT NULL);"
    "CREATE INDEX IF NOT EXISTS session_table_name_idx ON session_table (share_name);"
    "CREATE INDEX IF NOT EXISTS session_table_view_idx ON session_table (view_id);"
    "CREATE INDEX IF NOT EXISTS session_table_attr_idx ON session_table (attribute);"
    "INSERT INTO system_table_old (key, value) SELECT k, v FROM (SELECT 'enable_iconoverlay' AS k, 1 AS v"
    " UNION ALL SELECT 'enable_ssl', 1 UNION ALL SELECT 'enable_startup', 1"
    " UNION ALL SELECT 'enable_desktop_notification', 1 UNION ALL SELECT 'use_black_white_icon', 0"
    " UNION ALL SELECT 'language', 'def')"
    " WHERE k NOT IN (SELECT key FROM system_table_old);"
    "INSERT INTO connection_table (id, conn_mode, server_name, server_ip, server_port, hopwire_mode, "
    "username,"
    " bh_id, session, protocol_version, linked, use_tunnel, tunnel_ip, tunnel_port)"
    " SELECT id, conn_mode, server_name, server_ip, server_port, hopwire_mode, username, bh_id, session,"
    " protocol_version, linked, use_tunnel, IFNULL(tunnel_ip, ''), IFNULL(tunnel_port, 0)"
    " FROM connection_table_old;"
    "UPDATE connection_table SET"
    " use_proxy = IFNULL((SELECT value FROM system_table_old WHERE key = 'use_proxy'), 0),"
    " use_system_proxy = IFNULL((SELECT value FROM system_table_old WHERE key = 'use_sys_proxy'), 0),"
    " proxy_ip = IFNULL((SELECT value FROM system_table_old WHERE key = 'proxy_ip'), ''),"
    " proxy_port = IFNULL((SELECT value FROM system_table_old WHERE key = 'proxy_port'), 0),"
    " proxy_username = IFNULL((SELECT value FROM system_table_old WHERE key = 'proxy_user'), ''),"
    " proxy_password = IFNULL((SELECT value FROM system_table_old WHERE key = 'proxy_pass'), ''),"
    " proxy_domain = IFNULL((SELECT value FROM system_table_old WHERE key = 'proxy_domain'), ''),"
    " proxy_host = IFNULL((SELECT value FROM system_table_old WHERE key = 'proxy_host'), ''),"
    " use_ssl = IFNULL((SELECT value FROM system_table_old WHERE key = 'enable_ssl'), 1),"
    " computer_name = IFNULL((SELECT value FROM system_table_old WHERE key = 'computer_name'), '');"
    "UPDATE session_table_old SET attribute = attribute | 2 WHERE session IS NOT NULL AND session != '';"
    "UPDATE session_table_old SET status = 0, error = 0;"
    "INSERT INTO session_table (id, conn_id, share_name, attribute, ctime, view_id, status, error,"
    " sync_folder)"
    " SELECT id, conn_id, share_name, attribute, ctime, view_id, status, error, sync_folder"
    " FROM session_table_old;"
    "INSERT INTO system_table (key, value) SELECT key, value FROM system_table_old"
    " WHERE key NOT IN ('use_proxy', 'use_sys_proxy') AND key NOT LIKE 'proxy_%';"
    "DROP TABLE connection_table_old;"
    "DROP TABLE session_table_old;"
    "DROP TABLE system_table_old;"
    "INSERT OR REPLACE INTO system_table VALUES ('release_version', 9);";

// Runs a fixed script as the whole edit.
DatabaseEdit Script(const char* script)
{
    // The lambda keeps the pointer, not the text, so the script must outlive the edit. The callers
    // here pass string constants and literals, which last for the whole run.
    return [script](SqliteConnection& db) { return db.exec(script) == SQLITE_OK ? 0 : -1; };
}

} // namespace

// Handles the sessions first and the system database last. Release 6 is therefore recorded only
// once each event database found has been marked 6; an early return leaves the old number in
// sys.sqlite, and sessions already done simply get the same number again on a repeat.
int ClientUpdater::UpdaterV5(const ustring& session_folder)
{
    LOG_INFO(kComp, "====== ClientUpdater UpdaterV5 Starting. ======");
    std::list<ustring> names;
    // A list that cannot be read ends the step before a database has been touched.
    if (GetSubDirList(session_folder, names) != 0) {
        LOG_ERROR(kComp, "Failed to GetSubDirList at [%s].", session_folder.c_str());
        return -1;
    }
    for (const ustring& name : names) {
        const ustring db_folder = session_folder + "/" + name + "/db";
        const ustring event_db = db_folder + "/event-db.sqlite";
        // Opening a missing database would create an empty one that no
        // statement can use, and fail the step at every start.
        if (!IsFileExist(event_db)) {
            LOG_INFO(kComp, "event db '%s' does not exist, no need to upgrade", event_db.c_str());
        } else {
            LOG_INFO(kComp, "UpdateEventDBReleaseVer to 6 at [%s].", event_db.c_str());
            // Only the stored number changes in this step; the event table itself is rebuilt in
            // step 8.
            if (UpdateEventDBReleaseVer(event_db, 6) != 0) {
                LOG_ERROR(kComp, "Failed to UpdateEventDBReleaseVer at [%s].", event_db.c_str());
                return -1;
            }
        }
        const ustring status_db = db_folder + "/file-status.sqlite";
        LOG_INFO(kComp, "removing file status DB [%s].", status_db.c_str());
        // The status database is deleted, not converted, and this happens even for a session that
        // has no event database. A failed removal is logged and does not stop the step.
        if (RemoveDatabaseFiles(status_db) != 0)
            LOG_ERROR(kComp, "Failed to Remove filestatus DB at [%s].", status_db.c_str());
        UpdaterPoint("remove");
    }
    LOG_INFO(kComp, "Update system db release_version to 6.");
    // Release 7 on a release 5 layout would fail step 8 at every start.
    if (UpdaterV5_UpdateSysDB(m_DVPath + "/db/sys.sqlite") != 0) {
        LOG_ERROR(kComp, "Failed to UpdateSysDBReleaseVer to 6.");
        return -1;
    }
    LOG_INFO(kComp, "====== Execute ClientUpdater v5 Success ======");
    return 0;
}

// Rebuilds both tables through a working copy next to the original. Rows keep their ids, so the
// conn_id of a session still points at its connection, and every connection gets protocol_version
// 60 whatever it held before. The script stores release_version 6 itself, so the new layout and
// its number arrive together and no separate UpdateSysDBReleaseVer call is needed.
int ClientUpdater::UpdaterV5_UpdateSysDB(const ustring& db_path)
{
    // The four texts stand in a fixed order: copy, open, edit, rename. Each takes its arguments by
    // position, two paths or an error text and a code, so a changed text must keep its
    // placeholders.
    WorkingCopyMessages messages{
        "UpdaterV5_UpdateSysDB: Fail to copy %s to %s", "UpdaterV5_UpdateSysDB: Open database: %s (%d)",
        "UpdaterV5_UpdateSysDB: failed: %s (%d)", "UpdaterV5_UpdateSysDB: Fail to rename %s to %s"};
    // Set by name because it is not among the four texts above. This object is therefore not
    // const, unlike the ones of steps 7 and 9, which leave the field alone.
    messages.compact_failed = "UpdaterV5_UpdateSysDB: sqlite3_exec: %s (%d)";
    return EditThroughWorkingCopy(db_path, db_path + ".v5_backup", messages, Script(kReleaseSixSchema),
                                  kComp);
}

// No table changes between releases 6 and 7; the step only moves the stored number.
int ClientUpdater::UpdaterV6()
{
    LOG_INFO(kComp, "====== ClientUpdater UpdaterV6 Starting. ======");
    LOG_INFO(kComp, "Update system db release_version to 7.");
    if (UpdateSysDBReleaseVer(m_DVPath + "/db/sys.sqlite", 7) != 0)
        LOG_ERROR(kComp, "Failed to UpdateSysDBReleaseVer to 7.");
    LOG_INFO(kComp, "====== Execute ClientUpdater v6 Success ======");
    return 0;
}

// Stores the new settings key first and the number 8 after it. A failed key edit returns before
// the number is touched, so the step cannot record release 8 for a database whose key edit failed.
int ClientUpdater::UpdaterV7()
{
    LOG_INFO(kComp, "====== ClientUpdater UpdaterV7 Starting. ======");
    LOG_INFO(kComp, "Update system db EnableIconOverlayKey.");
    const ustring sys_db = m_DVPath + "/db/sys.sqlite";
    if (UpdateEnableIconOverlayKey(sys_db) != 0) {
        LOG_ERROR(kComp, "Failed to UpdateEnableIconOverlay to 7.");
        return -1;
    }
    LOG_INFO(kComp, "Update system db release_version to 8.");
    if (UpdateSysDBReleaseVer(sys_db, 8) != 0)
        LOG_ERROR(kComp, "Failed to UpdateSysDBReleaseVer to 8.");
    LOG_INFO(kComp, "====== Execute ClientUpdater v7 Success ======");
    return 0;
}

// Adds enable_iconoverlay with the value 1 where it is missing. With key unique in system_table,
// OR IGNORE leaves a stored 0 at 0, so the user's choice survives and a repeated run changes
// nothing.
int ClientUpdater::UpdateEnableIconOverlayKey(const ustring& db_path)
{
    const WorkingCopyMessages messages{"UpdaterV7_UpdateEnableIconOverlayKey: Fail to copy %s to %s",
                                       "UpdaterV7_UpdateEnableIconOverlayKey: Open database: %s (%d)",
                                       "UpdaterV7_UpdateEnableIconOverlayKey: failed: %s (%d)",
                                       "UpdaterV7_UpdateEnableIconOverlayKey: Fail to rename %s to %s"};
    // The VALUES list names no columns, so it depends on system_table having exactly key and
    // value, in that order.
    return EditThroughWorkingCopy(
        db_path, db_path + ".v6_backup", messages,
        Script("INSERT or IGNORE INTO system_table VALUES ('enable_iconoverlay', 1); "), kComp);
}

// Converts the event databases first and the system database last, so release 9 is not recorded
// while a session still has the old event table. A failure part of the way leaves earlier sessions
// converted; going over them again works, because the new eventinfo has all the columns that the
// script reads.
int ClientUpdater::UpdaterV8(const ustring& session_folder)
{
    LOG_INFO(kComp, "====== ClientUpdater UpdaterV8 Starting. ======");
    std::list<ustring> names;
    if (GetSubDirList(session_folder, names) != 0) {
        LOG_ERROR(kComp, "Failed to GetSubDirList at [%s].", session_folder.c_str());
        return -1;
    }
    for (const ustring& name : names) {
        const ustring event_db = session_folder + "/" + name + "/db/event-db.sqlite";
        // As in step 5, a session without an event database is skipped and does not hold up the
        // others.
        if (!IsFileExist(event_db)) {
            LOG_INFO(kComp, "event db '%s' does not exist, no need to upgrade", event_db.c_str());
            continue;
        }
        LOG_INFO(kComp, "UpdateEventDBMaxSyncID at [%s].", event_db.c_str());
        if (UpdaterV8_UpdateEventDBMaxSyncID(event_db) != 0) {
            LOG_ERROR(kComp, "Failed to UpdaterV8_UpdateEventDBMaxSyncID at [%s].", event_db.c_str());
            return -1;
        }
    }
    LOG_INFO(kComp, "Update system db to version 9.");
    // Steps 6, 7 and 9 set their number with UpdateSysDBReleaseVer; here the number 9 is the last
    // statement of the schema script.
    if (UpdaterV8_UpdateSysDB(m_DVPath + "/db/sys.sqlite") != 0) {
        LOG_ERROR(kComp, "Failed to UpdaterV8_UpdateSysDB.");
        return -1;
    }
    LOG_INFO(kComp, "====== Execute ClientUpdater v8 Success ======");
    return 0;
}

// Rebuilds eventinfo with the added maxSyncID column, selecting syncID twice: a row with syncID 42
// starts with maxSyncID 42. The script also stores version 7 in config_table, inside the same
// transaction, so layout and number cannot drift apart.
int ClientUpdater::UpdaterV8_UpdateEventDBMaxSyncID(const ustring& db_path)
{
    // In place, in one transaction: a failure or a kill leaves the old table.
    SqliteConnection db;
    // Unlike the system database edits, this opens the live file itself, so the transaction below
    // is what protects the old rows.
    const int rc = UpdaterOpenDatabase(db_path, db);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "Driftvale: Open database: %s (%d)", db.openError().c_str(), rc);
        return -1;
    }
    // BEGIN IMMEDIATE asks for the write lock at once, so another writer is noticed before the
    // first table is renamed. The || chain stops at the first failing call, and COMMIT is reached
    // only after the entire script has run. No ROLLBACK is sent on failure: SQLite undoes the open
    // transaction when the connection closes.
    if (db.exec("BEGIN IMMEDIATE;") != SQLITE_OK || db.exec(kEventInfoSevenSchema) != SQLITE_OK ||
        db.exec("COMMIT;") != SQLITE_OK) {
        // The error text and code belong to the connection's latest call, so they are read before
        // anything else is run on it.
        LOG_ERROR(kComp, "UpdaterV8_UpdateEventDBMaxSyncID: %s (%d)", db.errorMessage(),
                  sqlite3_errcode(db.get()));
        return -1;
    }
    UpdaterPoint("batch");
    return 0;
}

// The order inside the script matters. Missing settings are first filled into system_table_old,
// then the connections read their values from it, and only then is it dropped. All connections
// receive the same proxy values, since there was one set for the whole client. The sessions' own
// token column goes away; bit 2 of attribute replaces it, so 16 with a token becomes 18 and
// without one stays 16.
int ClientUpdater::UpdaterV8_UpdateSysDB(const ustring& db_path)
{
    WorkingCopyMessages messages{
        "UpdaterV8_UpdateSysDB: Fail to copy %s to %s", "UpdaterV8_UpdateSysDB: Open database: %s (%d)",
        "UpdaterV8_UpdateSysDB: failed: %s (%d)", "UpdaterV8_UpdateSysDB: Fail to rename %s to %s"};
    // The compaction also drops the pages that held the old proxy keys.
    messages.compact_failed = "UpdaterV8_UpdateSysDB: sqlite3_exec: %s (%d)";
    // enable_ssl and computer_name are copied into the connections and also stay as settings; only
    // the proxy keys are left out. The new system_table ignores duplicate keys by default, so the
    // old release_version row is copied first, and the explicit OR REPLACE of the last statement
    // overrides that default and turns it into 9. Columns that the connection INSERT does not
    // name, such as status and error, start from their defaults.
    return EditThroughWorkingCopy(db_path, db_path + ".v8_backup", messages, Script(kReleaseNineSchema),
                                  kComp);
}

// Adds the scan mode setting before it records release 10, and returns early if the setting cannot
// be stored, so the number is not raised without it.
int ClientUpdater::UpdaterV9()
{
    LOG_INFO(kComp, "====== ClientUpdater UpdaterV9 Starting. ======");
    LOG_INFO(kComp, "Update system db update initial folder scan mode.");
    const ustring sys_db = m_DVPath + "/db/sys.sqlite";
    if (UpdaterV9_UpdateScanMode(sys_db) != 0) {
        LOG_ERROR(kComp, "Failed to UpdaterV9_UpdateScanMode.");
        return -1;
    }
    LOG_INFO(kComp, "Update system db release_version to 10.");
    // Reached only with sync_mode present, whether it was just added or was there before.
    if (UpdateSysDBReleaseVer(sys_db, 10) != 0)
        LOG_ERROR(kComp, "Failed to UpdateSysDBReleaseVer to 10.");
    LOG_INFO(kComp, "====== Execute ClientUpdater v9 Success ======");
    return 0;
}

// Makes sure that sync_mode exists, with 0 as the starting value. Whatever value is already stored
// is kept, so running the step twice is harmless to the setting.
int ClientUpdater::UpdaterV9_UpdateScanMode(const ustring& db_path)
{
    // A missing system database is reported and fails the step here, before a working copy is
    // attempted.
    if (!IsFileExist(db_path)) {
        LOG_ERROR(kComp, "UpdaterV9_UpdateScanModeKey: system db is not exist at '%s'.", db_path.c_str());
        return -1;
    }
    const WorkingCopyMessages messages{"UpdaterV9_UpdateScanModeKey: Fail to copy %s to %s",
                                       "UpdaterV9 open db fail: %s (%d).",
                                       "UpdaterV9_UUpdateScanModeKey fail: %s (%d).",
                                       "UpdaterV9_UpdateScanModeKey: Fail to rename %s to %s"};
    // Written as a lambda instead of Script() because the value is bound to a placeholder and not
    // part of the SQL text.
    return EditThroughWorkingCopy(
        db_path, db_path + ".v9_backup", messages,
        [](SqliteConnection& db) {
            // Step 8 made key the primary key, so OR IGNORE has a conflict to act on when
            // sync_mode exists. The value column is VARCHAR, which gives it text affinity in
            // SQLite, so the bound integer 0 is stored as the text '0'. The result is mapped to
            // the 0 or -1 that an edit has to return.
            return SqliteRun(db.get(), "INSERT or IGNORE INTO system_table VALUES ('sync_mode', ?); ", 0) ==
                           SQLITE_OK
                       ? 0
                       : -1;
        },
        kComp);
}
