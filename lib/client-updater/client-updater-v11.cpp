// Step 11 of the old chain: server version and certificate columns, share
// version and permission mode of the sessions, event database version 8 with
// the FAT time repair, filter database version 2 and the forced-hash list of
// every session.
//
// The event and filter databases are put in place before the system
// database, whose release stays 11 until the whole step is done. So that a
// failed or killed step can run again, a database already converted (an
// event database with event_table, a filter database at version 2) is passed
// over.
#include <sqlite3.h>

#include <list>
#include <optional>

#include "lib/client-updater/client-updater-internal.h"
#include "lib/client-updater/client-updater.h"
#include "lib/client-updater/updater-db.h"
#include "lib/client-updater/updater-scripts.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-statement.h"
#include "lib/sqlite/sqlite-transaction.h"

// Rebuilds the table by rename, create, copy and drop. major, minor and ssl_allow_untrust have no
// source in the old table and start at their default of 0. The ids are carried over unchanged
// because session_table refers to them through conn_id.
const char kReleaseElevenConnectionTable[] =
    "ALTER TABLE connection_table RENAME TO connection_table_old;"
    "CREATE TABLE connection_table (id INTEGER PRIMARY KEY AUTOINCREMENT, conn_mode INTEGER DEFAULT 0,"
    " server_name TEXT DEFAULT '', server_ip TEXT DEFAULT '', server_port INTEGER DEFAULT 0,"
    " hopwire_mode TEXT DEFAULT '', username TEXT COLLATE NOCASE DEFAULT '', bh_id TEXT DEFAULT '',"
    " session TEXT NOT NULL DEFAULT '', protocol_version INTEGER DEFAULT 0, computer_name TEXT DEFAULT '',"
    " use_ssl INTEGER DEFAULT 0, use_proxy INTEGER DEFAULT 0, use_system_proxy INTEGER DEFAULT 0,"
    " proxy_ip TEXT DEFAULT '', proxy_port INTEGER DEFAULT 0, proxy_username TEXT DEFAULT '',"
    " proxy_password TEXT DEFAULT '', proxy_domain TEXT DEFAULT '', proxy_host TEXT DEFAULT '',"
    " use_tunnel INTEGER DEFAULT 0, tunnel_ip TEXT DEFAULT '', tunnel_port INTEGER DEFAULT 0,"
    " linked INTEGER DEFAULT 0, status INTEGER DEFAULT 0, error INTEGER DEFAULT 0,"
    " package_version INTEGER DEFAULT 0, major INTEGER DEFAULT 0, minor INTEGER DEFAULT 0,"
    " ssl_allow_untrust INTEGER DEFAULT 0);"
    "INSERT INTO connection_table (id, conn_mode, server_name, server_ip, server_port, hopwire_mode, "
    "username,"
    " bh_id, session, protocol_version, computer_name, use_ssl, use_proxy, use_system_proxy, proxy_ip,"
    " proxy_port, proxy_username, proxy_password, proxy_domain, proxy_host, use_tunnel, tunnel_ip, "
    "tunnel_port,"
    " linked, status, error)"
    " SELECT id, conn_mode, server_name, server_ip, server_port, hopwire_mode, username, bh_id, session,"
    " protocol_version, computer_name, use_ssl, use_proxy, use_system_proxy, proxy_ip, proxy_port,"
    " proxy_username, proxy_password, proxy_domain, proxy_host, use_tunnel, tunnel_ip, tunnel_port, linked,"
    " status, error FROM connection_table_old;"
    "DROP TABLE connection_table_old;";

// The indexes come after the DROP for a reason. A renamed table keeps its indexes under their old
// names, and index names are unique in a database, so an earlier CREATE INDEX IF NOT EXISTS would
// find the name taken, do nothing, and the DROP would then take the index away with the old table.
// share_version and perm_mode start at 0; sync_folder is carried over and is needed later in this
// step.
const char kReleaseElevenSessionTable[] =
    "ALTER TABLE session_table RENAME TO session_table_old;"
    "CREATE TABLE session_table (id INTEGER primary key autoincrement, conn_id INTEGER DEFAULT 0,"
    " share_name TEXT COLLATE NOCASE DEFAULT '', attribute INTEGER DEFAULT 0,"
    " ctime DATATIME DEFAULT (strftime('%s','now')), view_id INTEGER DEFAULT 0, status INTEGER DEFAULT 0,"
    " error INTEGER DEFAULT 0, share_version INTEGER DEFAULT 0, sync_folder TEXT DEFAULT '',"
    " perm_mode INTEGER DEFAULT 0);"
    "INSERT INTO session_table (id, conn_id, share_name, attribute, ctime, view_id, status, error,"
    " sync_folder)"
    " SELECT id, conn_id, share_name, attribute, ctime, view_id, status, error, sync_folder"
    " FROM session_table_old;"
    "DROP TABLE session_table_old;"
    "CREATE INDEX IF NOT EXISTS session_table_name_idx ON session_table (share_name);"
    "CREATE INDEX IF NOT EXISTS session_table_view_idx ON session_table (view_id);"
    "CREATE INDEX IF NOT EXISTS session_table_attr_idx ON session_table (attribute);";

// Moves the rows of eventinfo into event_table. The new columns are NOT NULL, so each nullable
// source but the id passes through IFNULL. Paths gain a leading slash: 'docs/a.txt' becomes
// '/docs/a.txt' and a NULL path becomes '/'. Because path is unique, two rows that end up with the
// same path fail the script. The delete trigger calls remove_signature, which is not built into
// SQLite, so a connection that deletes from event_table has to register it first. CREATE TABLE has
// no IF NOT EXISTS and eventinfo is dropped at the end, so the script runs once per database.
const char kEventTableVersionEight[] =
    "CREATE TABLE event_table (id integer primary key, fileType integer NOT NULL, isExist integer NOT NULL,"
    " syncID NUMERIC NOT NULL, maxSyncID NUMERIC NOT NULL, fileSize NUMERIC NOT NULL,"
    " fileModTime NUMERIC NOT NULL, fileCheckSum text NOT NULL, path text unique NOT NULL,"
    " macHash text NOT NULL DEFAULT '', inode INTEGER NOT NULL DEFAULT 0, execBit INTEGER NOT NULL DEFAULT 0,"
    " unixUid INTEGER NOT NULL DEFAULT 0, unixGid INTEGER NOT NULL DEFAULT 0,"
    " unixMode INTEGER NOT NULL DEFAULT 0, unixHash TEXT NOT NULL DEFAULT '',"
    " aclAttribute TEXT NOT NULL DEFAULT '', aclHash TEXT NOT NULL DEFAULT '',"
    " sharePrivDisabled INTERGER NOT NULL DEFAULT 0, sharePrivDenyList TEXT NOT NULL DEFAULT '',"
    " sharePrivRoList TEXT NOT NULL DEFAULT '', sharePrivRwList TEXT NOT NULL DEFAULT '',"
    " sharePrivHash TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX IF NOT EXISTS event_table_syncID_idx ON event_table (syncID);"
    "CREATE INDEX IF NOT EXISTS event_table_maxSyncID_idx ON event_table (maxSyncID);"
    "CREATE INDEX IF NOT EXISTS event_table_path_idx ON event_table (path);"
    "CREATE INDEX IF NOT EXISTS event_table_fileCheckSum_idx ON event_table (fileCheckSum);"
    "CREATE INDEX IF NOT EXISTS event_table_macHash_idx ON event_table (macHash);"
    "CREATE INDEX IF NOT EXISTS event_table_isExist_idx ON event_table (isExist);"
    "INSERT INTO event_table (id, fileType, isExist, syncID, maxSyncID, fileSize, fileModTime, fileCheckSum,"
    " path, macHash, inode, execBit)"
    " SELECT id, IFNULL(fileType, 0), IFNULL(isExist, 0), IFNULL(syncID, 0), IFNULL(maxSyncID, 0),"
    " IFNULL(fileSize, 0), IFNULL(fileModTime, 0), IFNULL(fileCheckSum, ''), '/' || IFNULL(path, ''),"
    " IFNULL(macHash, ''), IFNULL(inode, 0), IFNULL(execBit, 0) FROM eventinfo;"
    "CREATE TRIGGER IF NOT EXISTS event_table_delete_trigger AFTER DELETE ON event_table"
    " BEGIN UPDATE config_table SET value = '' WHERE rowid = remove_signature(OLD.id); END;"
    "INSERT OR REPLACE INTO config_table VALUES ('version', 8);"
    "DROP TABLE eventinfo;";

// The tables of filter database version 2 beyond those every session needs.
const char kFilterDbResumeTables[] =
    "CREATE TABLE IF NOT EXISTS filter_resume_table (id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " sess_id INTEGER NOT NULL, sync_id INTEGER NOT NULL, filter_type INTEGER NOT NULL,"
    " filter_desc TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS filtered_local_event_table (sess_id INTEGER NOT NULL,"
    " file_type INTEGER NOT NULL, is_exist INTEGER NOT NULL, path TEXT NOT NULL, sync_id NUMERIC NOT NULL,"
    " file_size NUMERIC NOT NULL, file_mod_time NUMERIC NOT NULL, file_checksum TEXT NOT NULL,"
    " base_name TEXT NOT NULL, win_hash TEXT DEFAULT NULL, mac_hash TEXT DEFAULT NULL,"
    " linux_hash TEXT DEFAULT NULL, quil_hash TEXT DEFAULT NULL, inode INTEGER,"
    " filtered_type NUMERIC NOT NULL, primary key (sess_id, path));"
    "CREATE INDEX IF NOT EXISTS filter_resume_table_sess_id_idx ON filter_resume_table (sess_id);"
    "CREATE INDEX IF NOT EXISTS filtered_local_event_table_sess_id_idx"
    " ON filtered_local_event_table (sess_id);"
    "CREATE INDEX IF NOT EXISTS filtered_local_event_table_path_idx ON filtered_local_event_table (path);"
    "CREATE INDEX IF NOT EXISTS filtered_local_event_table_filtered_type_idx"
    " ON filtered_local_event_table (filtered_type);"
    "CREATE INDEX IF NOT EXISTS filtered_local_event_table_file_size_idx"
    " ON filtered_local_event_table (file_size);"
    "CREATE INDEX IF NOT EXISTS filtered_local_event_table_base_name_idx"
    " ON filtered_local_event_table (base_name);";

namespace {

// The name is the same for the template in the install and for the copy in the conf folder of a
// session.
const char kForceHashList[] = "force-hash-check-list.filter";

// Runs a script of one or more statements and logs a failure under the name in what. It opens no
// transaction of its own, so statements before the failing one are undone only if the caller rolls
// back.
int RunScript(SqliteConnection& db, const char* script, const char* what)
{
    if (db.exec(script) != SQLITE_OK) {
        LOG_ERROR(kComp, "%s fail: %s (%d).", what, db.errorMessage(), sqlite3_errcode(db.get()));
        return -1;
    }
    return 0;
}

// Runs the pragmas, then the script in one transaction, on an existing file.
int ConvertDatabase(const ustring& path, const char* script, const char* kind, bool set_wal)
{
    SqliteConnection db;
    const int rc = UpdaterOpenDatabase(path, db);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "Failed to open %s db '%s': %s (%d)", kind, path.c_str(), db.openError().c_str(),
                  rc);
        return -1;
    }
    if (set_wal && db.exec(kPragmas) != SQLITE_OK) {
        LOG_ERROR(kComp, "Failed to update %s db '%s' schema: %s (%d)", kind, path.c_str(), db.errorMessage(),
                  sqlite3_errcode(db.get()));
        return -1;
    }
    // Declared after db, so it is destroyed first, while the connection is still open.
    SqliteTransaction transaction(db.get(), SqliteTransaction::kImmediate, kComp);
    // The chain stops at the first failure: the script runs only in a transaction that has begun,
    // and the commit comes only after the whole script. When either fails nothing is committed,
    // and the file keeps its old schema.
    if (transaction.status() != SQLITE_OK || db.exec(script) != SQLITE_OK ||
        transaction.commit() != SQLITE_OK) {
        LOG_ERROR(kComp, "Failed to update %s db '%s' schema: %s (%d)", kind, path.c_str(), db.errorMessage(),
                  sqlite3_errcode(db.get()));
        return -1;
    }
    UpdaterPoint("batch");
    return 0;
}

int UpdateEventDBSchema(const ustring& path)
{
    return ConvertDatabase(path, kEventTableVersionEight, "event", true);
}

int UpdateMtime(const ustring& path)
{
    return ConvertDatabase(path, "UPDATE event_table SET fileModTime = fileModTime & ~1;", "event", false);
}

int UpdateFilterDBSchema(const ustring& path)
{
    // Both parts are joined into one script so that they share a transaction. The string must
    // outlive the call, which gets only a pointer into it.
    const std::string script = std::string(kFilterDbSchema) + kFilterDbResumeTables;
    return ConvertDatabase(path, script.c_str(), "filter", true);
}

// Adds a row of type kWhiteListAll with the pattern '*' and sync_id 0 for one session. The INSERT
// has no guard of its own against a second run; the caller works on a fresh copy and calls it once
// for each session folder.
int UpdateWhiteListTable(const ustring& path, uint64_t session_id)
{
    SqliteConnection db;
    const int rc = UpdaterOpenDatabase(path, db);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "UpdateV11_UpdateWhiteListTable open db fail: %s (%d).", db.openError().c_str(), rc);
        return -1;
    }
    // The three placeholders take session id, filter type and pattern in that order. SQLite
    // integers are signed, hence the cast of the id.
    const int insert_rc =
        SqliteRun(db.get(),
                  "INSERT INTO white_list_table (sess_id, sync_id, filter_type, filter_desc)"
                  " VALUES (?, 0, ?, ?)",
                  static_cast<int64_t>(session_id), kWhiteListAll, "*");
    if (insert_rc != SQLITE_OK) {
        LOG_ERROR(kComp, "UpdateV11_UpdateWhiteListTable insert fail: %s (%d).", db.errorMessage(),
                  insert_rc);
        return -1;
    }
    UpdaterPoint("batch");
    return 0;
}

// Whether the query finds a row; nothing when the file cannot be read.
std::optional<bool> QueryFinds(const ustring& path, const char* sql)
{
    SqliteConnection db;
    if (UpdaterOpenDatabase(path, db) != SQLITE_OK)
        return std::nullopt;
    SqliteStatement stmt(db.get(), sql);
    const int rc = stmt.step();
    if (rc == SQLITE_ROW)
        return true;
    // An error must stay apart from 'no row': the callers take false as the sign to convert the
    // file, and an unreadable file must stop the step instead.
    if (rc == SQLITE_DONE)
        return false;
    return std::nullopt;
}

// The table name is enough as a mark. The script creates event_table and drops eventinfo in one
// transaction, and the converted copy replaces the live file only after the time repair, so a live
// file with this table has been through both.
std::optional<bool> IsEventDBConverted(const ustring& path)
{
    return QueryFinds(path, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'event_table';");
}

std::optional<bool> IsFilterDBConverted(const ustring& path)
{
    // A file without config_table has no version at all.
    const std::optional<bool> has_config =
        QueryFinds(path, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'config_table';");
    // Both 'no such table' and 'cannot be read' differ from true and are passed on as they are.
    // Querying config_table without this check would make a file that lacks it look unreadable
    // rather than unconverted.
    if (has_config != true)
        return has_config;
    // Version 2 is written to the copy after the rows of all sessions, so a file that carries it
    // has them too.
    return QueryFinds(path, "SELECT 1 FROM config_table WHERE key = 'version' AND value = 2;");
}

} // namespace

// Runs the whole step inside the edit of the system database: first the two table rebuilds and the
// new key, then the event databases, the filter database and the list files. A part that fails
// makes the callback return -1, and the parts after it are not tried. Those before it may already
// have replaced files on disk, which is why the event and filter parts check for finished work.
int ClientUpdater::UpdaterV11(const ustring& filter_db, const ustring& session_folder)
{
    LOG_INFO(kComp, "====== ClientUpdater UpdaterV11 Starting. ======");
    return EditOldSystemDB(11, [&](SqliteConnection& db) {
        LOG_INFO(kComp, "Starting update connection table for major/minor column.");
        if (RunScript(db, kReleaseElevenConnectionTable, "UpdateV11_UpdateConnectionTable") != 0) {
            LOG_ERROR(kComp, "Failed to UpdateV11_UpdateConnectionTable.");
            return -1;
        }
        LOG_INFO(kComp, "Starting update session table for perm_mode column.");
        if (RunScript(db, kReleaseElevenSessionTable, "UpdateV11_UpdateSessionTable") != 0) {
            LOG_ERROR(kComp, "Failed to UpdateV11_UpdateSessionTable.");
            return -1;
        }
        LOG_INFO(kComp, "Starting update for last_query_package_version key.");
        // OR IGNORE leaves a value already stored under a unique key as it is.
        if (RunScript(db, "INSERT or IGNORE INTO system_table VALUES ('last_query_package_version', 0); ",
                      "UpdateV11_AddLastQueryPackageVersionKey") != 0) {
            LOG_ERROR(kComp, "Failed to UpdateV11_AddLastQueryPackageVersionKey.");
            return -1;
        }
        // The event part gets this connection because it looks up the sync folder of each session
        // through it. It sees session_table as rebuilt above, with sync_folder filled from the old
        // table.
        if (UpdateV11_UpdateEventInfo(db, session_folder) != 0) {
            LOG_ERROR(kComp, "Failed to UpdateV11_UpdateEventInfo");
            return -1;
        }
        if (UpdateV11_UpdateFilterDB(filter_db, session_folder) != 0) {
            LOG_ERROR(kComp, "Failed to UpdateV11_UpdateFilterWhiteListDB");
            return -1;
        }
        if (UpdateV11_AddForceHashCheckFilterList(session_folder) != 0) {
            LOG_ERROR(kComp, "Failed to UpdateV11_AddForceHashCheckFilterList.");
            return -1;
        }
        return 0;
    });
}

// Works in three passes over the session folders: convert a copy of each event database, put the
// copies in place, and remove the copies. A failure in the first pass skips the second, so the
// live files are then all untouched.
int ClientUpdater::UpdateV11_UpdateEventInfo(SqliteConnection& db, const ustring& session_folder)
{
    // A client without any session has nothing to convert, which counts as success.
    if (!IsFileExist(session_folder)) {
        LOG_INFO(kComp, "session folder path '%s' does not exist, no need to upgrade eventinfo",
                 session_folder.c_str());
        return 0;
    }
    std::list<ustring> names;
    if (GetSubDirList(session_folder, names) != 0) {
        LOG_ERROR(kComp, "Failed to GetSubDirList at [%s].", session_folder.c_str());
        return -1;
    }
    // Every event database is converted in its working copy first; only
    // then are the copies put in place.
    std::list<ustring> converted;
    int result = 0;
    for (const ustring& name : names) {
        // For a session folder named '7' this is '7/db/event-db.sqlite' below session_folder, and
        // the working copy lies beside it with '.v11_backup' added.
        const ustring event_db = session_folder + "/" + name + "/db/event-db.sqlite";
        const ustring copy = event_db + ".v11_backup";
        if (!IsFileExist(event_db)) {
            LOG_INFO(kComp, "event db '%s' does not exist, no need to upgrade eventinfo", event_db.c_str());
            continue;
        }
        const std::optional<bool> done = IsEventDBConverted(event_db);
        // This tests whether there is an answer at all; the answer itself is read through *done
        // further down. Swapping the two would treat an unreadable database as an unconverted one.
        if (!done) {
            LOG_ERROR(kComp, "Failed to read event db '%s'", event_db.c_str());
            result = -1;
            break;
        }
        // An earlier run that stopped partway may have put this one in place. Converting it again
        // would fail, since event_table exists and eventinfo is gone.
        if (*done) {
            LOG_INFO(kComp, "event db '%s' is converted already", event_db.c_str());
            continue;
        }
        if (CopyDatabase(event_db, copy, kComp) != 0) {
            LOG_ERROR(kComp, "UpdateV11_UpdateEventInfo: FSCopy from %s to %s fail", event_db.c_str(),
                      copy.c_str());
            // The loop is left by break, not return, so that the removal of the copies at the end
            // still runs.
            result = -1;
            break;
        }
        LOG_INFO(kComp, "UpdateV11_UpdateEventDBSchema at [%s].", copy.c_str());
        if (UpdateEventDBSchema(copy) != 0) {
            LOG_ERROR(kComp, "Failed to UpdateV11_UpdateEventDBSchema at [%s].", copy.c_str());
            result = -1;
            break;
        }
        // The name is listed before the time repair is done. That does no harm, because a failure
        // below sets result to -1 and the second pass then does not start.
        converted.push_back(name);
        ustring sync_folder;
        // A negative result is a failed lookup and ends the step, 0 means no such session, and a
        // positive one means sync_folder has been filled.
        const int found = GetSessionSyncFolder(db.get(), SessionIdOfFolder(name), sync_folder);
        if (found < 0) {
            result = -1;
            break;
        }
        // A folder without a session row is still converted and put in place. Only the time repair
        // is left out, as there is no sync folder whose file system could be tested.
        if (found == 0) {
            LOG_WARNING(kComp, "session #%s is missing, will not be updated", name.c_str());
        } else if (!sync_folder.empty() && m_is_fat(sync_folder)) {
            LOG_INFO(kComp, "'%s' is FAT32 file system, update modify time", sync_folder.c_str());
            // The repair goes to the copy, after its schema change, so the live file changes once
            // and with both edits in it.
            if (UpdateMtime(copy) != 0) {
                LOG_ERROR(kComp, "Failed to update mtime for session #%s (%s).", name.c_str(),
                          sync_folder.c_str());
                result = -1;
                break;
            }
        }
    }
    // Stops at the first copy that cannot be put in place. Databases replaced before that stay
    // converted, and the next run passes over them.
    for (auto it = converted.begin(); result == 0 && it != converted.end(); ++it) {
        const ustring event_db = session_folder + "/" + *it + "/db/event-db.sqlite";
        const ustring copy = event_db + ".v11_backup";
        if (ReplaceDatabase(copy, event_db, kComp) != 0) {
            LOG_ERROR(kComp, "UpdateV11_UpdateEventInfo: FSCopy back from %s to %s fail", copy.c_str(),
                      event_db.c_str());
            result = -1;
        }
    }
    // Goes through all names, not just the converted ones, so that the copy of a session that
    // failed halfway, or one left by a killed run, is removed as well.
    for (const ustring& name : names)
        RemoveDatabaseFiles(session_folder + "/" + name + "/db/event-db.sqlite.v11_backup");
    return result;
}

// Converts a copy of the filter database and replaces the live file only when schema, session rows
// and version number are all in it. A client without a session folder or without a filter database
// has nothing to convert, which is success.
int ClientUpdater::UpdateV11_UpdateFilterDB(const ustring& filter_db, const ustring& session_folder)
{
    const ustring copy = filter_db + ".v11_backup";
    if (!IsFileExist(session_folder)) {
        LOG_INFO(kComp, "session folder path '%s' does not exist, no need to upgrade filter db",
                 session_folder.c_str());
        return 0;
    }
    if (!IsFileExist(filter_db)) {
        LOG_INFO(kComp, "filter db  '%s' does not exist, no need to upgrade filter db", filter_db.c_str());
        return 0;
    }
    const std::optional<bool> done = IsFilterDBConverted(filter_db);
    if (!done) {
        LOG_ERROR(kComp, "Failed to read filter db '%s'", filter_db.c_str());
        return -1;
    }
    // Without this check a repeated step would add the rows of every session a second time.
    if (*done) {
        LOG_INFO(kComp, "filter db '%s' is at version 2 already", filter_db.c_str());
        return 0;
    }
    if (CopyDatabase(filter_db, copy, kComp) != 0) {
        LOG_ERROR(kComp, "UpdateV11_UpdateFilterDB: FSCopy from %s to %s fail", filter_db.c_str(),
                  copy.c_str());
        return -1;
    }
    // Starts as a failure, so the two branches that fail early need only log; the last branch sets
    // it to 0 and back to -1 when one of its parts fails.
    int result = -1;
    std::list<ustring> names;
    if (UpdateFilterDBSchema(copy) != 0) {
        LOG_ERROR(kComp, "Failed to UpdateV11_UpdateFilterDBSchema at [%s].", copy.c_str());
    } else if (GetSubDirList(session_folder, names) != 0) {
        LOG_ERROR(kComp, "Failed to GetSubDirList at [%s].", session_folder.c_str());
    } else {
        result = 0;
        // Every session folder gets its own row. With no session folders the loop does nothing,
        // and the file still moves to version 2.
        for (const ustring& name : names) {
            const uint64_t id = SessionIdOfFolder(name);
            LOG_INFO(kComp, "UpdateV11_UpdateFilterDB for session '%s'.", name.c_str());
            if (UpdateWhiteListTable(copy, id) != 0) {
                LOG_ERROR(kComp, "Failed to update white list table for session '%llu'",
                          static_cast<unsigned long long>(id));
                result = -1;
                break;
            }
        }
        // The version goes in last, since it is what IsFilterDBConverted reads as the mark of a
        // finished file.
        if (result == 0 && UpdateFilterDBReleaseVer(copy, 2) != 0) {
            LOG_ERROR(kComp, "Failed to UpdateFilterDBReleaseVer to 2");
            result = -1;
        }
        if (result == 0 && ReplaceDatabase(copy, filter_db, kComp) != 0) {
            LOG_ERROR(kComp, "UpdateV11_UpdateFilterDB: FSCopy back from %s to %s fail", copy.c_str(),
                      filter_db.c_str());
            result = -1;
        }
    }
    // Reached after success and failure alike, so no working copy is left for the next run.
    RemoveDatabaseFiles(copy);
    return result;
}

// Puts the force hash list into the conf folder of every session. There is no check for a list
// already there: a repeated step goes through all sessions and copies again.
int ClientUpdater::UpdateV11_AddForceHashCheckFilterList(const ustring& session_folder)
{
    // The template of the install this data was written by, else the one of
    // the current install.
    ustring source = m_newDVRootPath + "/app/conf/" + kForceHashList;
    // The second path is not tested. If neither template exists the first copy fails the step,
    // while a client without sessions never needs the template and succeeds.
    if (!IsFileExist(source))
        source = m_newDVRootPath + "/Driftvale.app/conf/" + kForceHashList;
    if (!IsFileExist(session_folder)) {
        LOG_INFO(kComp, "session folder path '%s' does not exist, no need to add force hash check list.",
                 session_folder.c_str());
        return 0;
    }
    std::list<ustring> names;
    if (GetSubDirList(session_folder, names) != 0) {
        LOG_ERROR(kComp, "Failed to GetSubDirList at [%s].", session_folder.c_str());
        return -1;
    }
    for (const ustring& name : names) {
        // The folder is created when it is not there, with mode 0700, which gives access to its
        // owner alone.
        const ustring conf = session_folder + "/" + name + "/conf";
        const ustring target = conf + "/" + kForceHashList;
        // A session folder without its conf folder would fail the step at
        // every start.
        if (FSMKDirP(conf, nullptr, false, 0700) != 0 || CopyPrivateFile(source, target) != 0) {
            LOG_ERROR(kComp, "UpdateV11_AddForceHashCheckFilterList: FSCopy from %s to %s fail",
                      source.c_str(), target.c_str());
            return -1;
        }
        UpdaterPoint("copy");
    }
    return 0;
}
