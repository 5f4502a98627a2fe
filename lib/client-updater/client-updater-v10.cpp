// Step 10 of the old chain: canonical sync folders, the package version of
// each connection and the target client version.
#include <sqlite3.h>

#include <utility>
#include <vector>

#include "lib/client-updater/client-updater-internal.h"
#include "lib/client-updater/client-updater.h"
#include "lib/client-updater/updater-db.h"
#include "lib/client-updater/updater-scripts.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-statement.h"

// The table is rebuilt: the rename frees the name, the rows are copied into the new table and the
// old one is dropped last. Ids are copied as they are, so the conn_id values of session_table keep
// pointing at the same connections. package_version is not in the INSERT list and so starts at its
// default of 0 in every row.
const char kReleaseTenConnectionTable[] =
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
    " package_version INTEGER DEFAULT 0);"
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

namespace {

// A stored folder ends in one "/"; only slashes are taken off before the
// path is resolved, and an empty folder stays empty.
ustring CanonicalSyncFolder(const ustring& stored)
{
    if (stored.empty())
        return stored;
    ustring folder = stored;
    // '/data/sync//' is cut to '/data/sync', resolved, and gets a single '/' back at the end.
    folder.rtrim("/");
    LOG_INFO(kComp, "Update sync folder path ..%s", folder.c_str());
    // A stored '/' is empty by now. It is not resolved, and the slash added below turns it back
    // into '/'.
    if (!folder.empty())
        FSGetRealPath(folder);
    folder += "/";
    LOG_INFO(kComp, "Update to %s", folder.c_str());
    return folder;
}

// Rewrites sync_folder of every session in two passes: all rows are read, then each is updated by
// its id. Returns -1 at the first failure, when earlier rows may already have been updated on this
// connection.
int ResolveSyncFolderPath(SqliteConnection& db)
{
    // The rows are held in memory so that no update changes session_table while a SELECT is still
    // stepping through it.
    std::vector<std::pair<int64_t, ustring>> folders;
    {
        // The inner block ends the life of the statement before the updates and before the table
        // rebuild that follows; SQLite refuses to drop a table while a read is still pending on
        // the same connection.
        SqliteStatement query(db.get(), "SELECT id, sync_folder FROM session_table");
        if (query.status() != SQLITE_OK) {
            LOG_ERROR(kComp, "Driftvale: sqlite3_prepare_v2: %s (%d)", db.errorMessage(), query.status());
            return -1;
        }
        int rc;
        while ((rc = query.step()) == SQLITE_ROW)
            folders.emplace_back(query.int64At(0), query.textAt(1));
        // The loop also ends on an error. Without this check a half-read list would pass for a
        // full one and the other folders would keep their old form.
        if (rc != SQLITE_DONE) {
            LOG_ERROR(kComp, "sqlite3_step: [%d] %s", rc, db.errorMessage());
            return -1;
        }
    }
    for (const auto& [id, stored] : folders) {
        const int rc = SqliteRun(db.get(), "UPDATE session_table SET sync_folder = ? WHERE id = ?;",
                                 CanonicalSyncFolder(stored), id);
        if (rc != SQLITE_OK) {
            LOG_ERROR(kComp, "UpdaterV10_ResolveRealStep fail: %s (%d).", db.errorMessage(), rc);
            LOG_ERROR(kComp, "UpdaterV10 Resolve path step fail.");
            return -1;
        }
    }
    return 0;
}

int UpdateConnectionTable(SqliteConnection& db)
{
    LOG_INFO(kComp, "Starting update connection table for package_version column.");
    // The one exec runs rename, create, copy and drop in that order, so a copy that fails leaves
    // the old table undropped.
    if (db.exec(kReleaseTenConnectionTable) != SQLITE_OK) {
        LOG_ERROR(kComp, "UpdateV10_UpdateConnectionTable fail: %s (%d).", db.errorMessage(),
                  sqlite3_errcode(db.get()));
        return -1;
    }
    return 0;
}

int AddTargetClientVersionKey(SqliteConnection& db)
{
    LOG_INFO(kComp, "Starting update for target_client_version key.");
    // The values go in by position, the key and then 0. With OR IGNORE a row that clashes with a
    // unique key is skipped, so a value already stored is kept.
    if (db.exec("INSERT or IGNORE INTO system_table VALUES ('target_client_version', 0); ") != SQLITE_OK) {
        LOG_ERROR(kComp, "UpdateV10_AddTargetClientVersionKey fail: %s (%d).", db.errorMessage(),
                  sqlite3_errcode(db.get()));
        return -1;
    }
    return 0;
}

// The edits of release 10, handed to EditOldSystemDB as a callback. They share one connection, and
// the first that fails ends the step with -1 without trying the rest.
int EditReleaseTen(SqliteConnection& db)
{
    if (ResolveSyncFolderPath(db) != 0) {
        LOG_ERROR(kComp, "Failed to Resolve Syncfolder path to canonical path.");
        return -1;
    }
    if (UpdateConnectionTable(db) != 0) {
        LOG_ERROR(kComp, "Failed to UpdateV10_UpdateConnectionTable.");
        return -1;
    }
    if (AddTargetClientVersionKey(db) != 0) {
        LOG_ERROR(kComp, "Failed to UpdateV10_AddTargetClientVersionKey.");
        return -1;
    }
    return 0;
}

} // namespace

// The result of EditOldSystemDB is the result of the step.
int ClientUpdater::UpdaterV10()
{
    LOG_INFO(kComp, "====== ClientUpdater UpdaterV10 Starting. ======");
    return EditOldSystemDB(10, EditReleaseTen);
}
