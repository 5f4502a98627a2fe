// Step 12 of the old chain: the user's server identity columns and the
// folder the client opens for the user.
#include <sqlite3.h>

#include "lib/client-updater/client-updater-internal.h"
#include "lib/client-updater/client-updater.h"
#include "lib/client-updater/updater-db.h"
#include "lib/client-updater/updater-scripts.h"
#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-statement.h"

// Adds user_uid, user_gid and user_is_admin by rename, create, copy and drop. All other columns,
// among them package_version, major, minor and ssl_allow_untrust, are named in the copy; one left
// out of both lists would fall back to its default without an error. The three new columns start
// at 0.
const char kReleaseTwelveConnectionTable[] =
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
    " ssl_allow_untrust INTEGER DEFAULT 0, user_uid INTEGER DEFAULT 0, user_gid INTEGER DEFAULT 0,"
    " user_is_admin INTEGER DEFAULT 0);"
    "INSERT INTO connection_table ("
    " id, conn_mode, server_name, server_ip, server_port, hopwire_mode, username, bh_id, session,"
    " protocol_version, computer_name, use_ssl, use_proxy, use_system_proxy, proxy_ip, proxy_port,"
    " proxy_username, proxy_password, proxy_domain, proxy_host, use_tunnel, tunnel_ip, tunnel_port, linked,"
    " status, error, package_version, major, minor, ssl_allow_untrust"
    ") SELECT"
    " id, conn_mode, server_name, server_ip, server_port, hopwire_mode, username, bh_id, session,"
    " protocol_version, computer_name, use_ssl, use_proxy, use_system_proxy, proxy_ip, proxy_port,"
    " proxy_username, proxy_password, proxy_domain, proxy_host, use_tunnel, tunnel_ip, tunnel_port, linked,"
    " status, error, package_version, major, minor, ssl_allow_untrust"
    " FROM connection_table_old; DROP TABLE connection_table_old;";

namespace {

// A bit mask for the attribute column, not a value to compare with. An attribute of 5 has the bit
// (5 & 4 = 4), while 3 does not (3 & 4 = 0).
const int kSessionEnabled = 4;

int UpdateReleaseTwelveConnectionTable(SqliteConnection& db)
{
    if (db.exec(kReleaseTwelveConnectionTable) != SQLITE_OK) {
        LOG_ERROR(kComp, "UpdaterV12_UpdateConnectionTable: %s (%d)", db.errorMessage(),
                  sqlite3_errcode(db.get()));
        return -1;
    }
    return 0;
}

// Picks one enabled session and stores its folder under 'open_folder'. The key is written even
// when no session is enabled, then with an empty value; only a failed query or a failed write
// returns -1.
int UpdateOpenSyncFolder(SqliteConnection& db)
{
    // The comparison with 'home' gives 1 or 0, so DESC puts that share first. share_name was
    // declared COLLATE NOCASE in step 11, so 'Home' matches too. Ties and all other shares go by
    // the lowest conn_id, then the lowest id: with no home share, connection 1 wins over
    // connection 2 whatever the session ids are.
    SqliteStatement query(db.get(), "SELECT sync_folder FROM session_table WHERE (attribute & ?) != 0"
                                    " ORDER BY share_name = 'home' DESC, conn_id ASC, id ASC LIMIT 1;");
    if (query.status() != SQLITE_OK) {
        LOG_ERROR(kComp, "UpdaterV12_UpdateOpenSyncFolder: sqlite3_prepare_v2: %s (%d)", db.errorMessage(),
                  query.status());
        return -1;
    }
    query.bind(1, kSessionEnabled);
    std::string folder;
    const int rc = query.step();
    if (rc == SQLITE_ROW) {
        folder = query.textAt(0).c_str();
    } else if (rc == SQLITE_DONE) {
        // No enabled session is a normal state, so folder just stays empty.
        LOG_DEBUG(kComp, "cannnot get value.");
    } else {
        LOG_ERROR(kComp, "sqlite3_step: [%d] %s", rc, db.errorMessage());
        return -1;
    }
    // Step 10 stores folders with a slash at the end, and it is taken off here: '/data/sync/'
    // becomes '/data/sync'. Backslashes go as well, and a bare '/' ends up empty. The empty check
    // must come first, because back() on an empty string is undefined.
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    LOG_DEBUG(kComp, "get open folder '%s'", folder.c_str());
    // OR REPLACE lets a repeated step overwrite the row of a unique key with the folder chosen
    // now, where the keys added in steps 10 and 11 keep their old value through OR IGNORE.
    const int insert_rc =
        SqliteRun(db.get(), "INSERT OR REPLACE into system_table values ('open_folder', ?);", folder);
    if (insert_rc != SQLITE_OK) {
        LOG_ERROR(kComp, "UpdaterV12_UpdateOpenSyncFolder: update open syncfolder fail: %s (%d).",
                  db.errorMessage(), insert_rc);
        return -1;
    }
    return 0;
}

} // namespace

// Both edits work on the system database alone, through the one connection the callback receives,
// so unlike step 11 there are no other files to convert or to pass over on a repeat. The first
// edit that fails returns -1 and the second is then not tried.
int ClientUpdater::UpdaterV12()
{
    LOG_INFO(kComp, "====== ClientUpdater UpdaterV12 Starting. ======");
    return EditOldSystemDB(12, [](SqliteConnection& db) {
        if (UpdateReleaseTwelveConnectionTable(db) != 0) {
            LOG_ERROR(kComp, "UpdaterV12: Failed to connection table.");
            return -1;
        }
        if (UpdateOpenSyncFolder(db) != 0) {
            LOG_ERROR(kComp, "UpdaterV12: Failed to add 'open_folder' to system table.");
            return -1;
        }
        return 0;
    });
}
