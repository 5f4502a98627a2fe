/*
 * Opens, guards and closes the process's one database connection. initialize() and openReadOnly()
 * each build a local connection and move it into m_db only once it is ready, so m_db is either
 * closed or usable. They and destroy() work under m_dbMutex, and a Batch keeps that mutex from its
 * constructor to its destructor, with an immediate transaction inside.
 */
#include "lib/system-db/system-db.h"

#include <memory>

#include "lib/system-db/client-db-file.h"
#include "lib/system-db/system-db-internal.h"

using systemdb::kComp;

namespace {

// The layout of release 17. Declared types, defaults, collations and keys
// are part of the file format: the file-manager extension and the upgrade
// steps read these tables with their own statements.
const char* const kSchemaScript =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS connection_table ("
    "id INTEGER primary key autoincrement, "
    "conn_mode INTEGER DEFAULT 0, "
    "server_name TEXT DEFAULT '', "
    "server_ip TEXT DEFAULT '', "
    "server_port INTEGER DEFAULT 0, "
    "hopwire_mode TEXT DEFAULT '', "
    "username TEXT COLLATE NOCASE DEFAULT '', "
    "bh_id TEXT DEFAULT '', "
    "session TEXT NOT NULL DEFAULT '', "
    "protocol_version INTEGER DEFAULT 0, "
    "computer_name TEXT DEFAULT '', "
    "use_ssl INTEGER DEFAULT 0, "
    "use_proxy INTEGER DEFAULT 0, "
    "use_system_proxy INTEGER DEFAULT 0, "
    "proxy_ip TEXT DEFAULT '', "
    "proxy_port INTEGER DEFAULT 0, "
    "proxy_username TEXT DEFAULT '', "
    "proxy_password TEXT DEFAULT '', "
    "proxy_domain TEXT DEFAULT '', "
    "proxy_host TEXT DEFAULT '', "
    "use_tunnel INTEGER DEFAULT 0, "
    "tunnel_ip TEXT DEFAULT '', "
    "tunnel_port INTEGER DEFAULT 0, "
    "linked INTEGER DEFAULT 0, "
    "status INTEGER DEFAULT 0, "
    "error INTEGER DEFAULT 0, "
    "package_version INTEGER DEFAULT 0, "
    "major INTEGER DEFAULT 0, "
    "minor INTEGER DEFAULT 0, "
    "ssl_allow_untrust INTEGER DEFAULT 0, "
    "user_uid INTEGER DEFAULT 0, "
    "user_gid INTEGER DEFAULT 0, "
    "user_is_admin INTEGER DEFAULT 1, "
    "ssl_signature TEXT DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS session_table ("
    "id INTEGER primary key autoincrement, "
    "conn_id INTEGER DEFAULT 0, "
    "share_name TEXT COLLATE NOCASE DEFAULT '', "
    "ctime DATATIME DEFAULT (strftime('%s','now')), "
    "view_id INTEGER DEFAULT 0, "
    "node_id INTEGER DEFAULT 0, "
    "status INTEGER DEFAULT 0, "
    "error INTEGER DEFAULT 0, "
    "share_version INTEGER DEFAULT 0, "
    "sync_folder TEXT DEFAULT '', "
    "perm_mode INTEGER DEFAULT 0, "
    "is_read_only INTEGER DEFAULT 0, "
    "is_daemon_enable INTEGER DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS server_view_table ("
    "view_id INTEGER DEFAULT 0, "
    "node_id INTEGER DEFAULT 0, "
    "conn_id INTEGER DEFAULT 0, "
    "privilege INTEGER DEFAULT 0, "
    "name TEXT COLLATE NOCASE DEFAULT '', "
    "share_version INTEGER DEFAULT 0, "
    "share_priv_disabled INTEGER DEFAULT 0, "
    "is_encryption INTEGER DEFAULT 0, "
    "is_mount INTEGER DEFAULT 1, "
    "PRIMARY KEY (view_id, conn_id) ON CONFLICT REPLACE);"
    "CREATE TABLE IF NOT EXISTS system_table ("
    "key VARCHAR PRIMARY KEY ON CONFLICT IGNORE, "
    "value VARCHAR NOT NULL);"
    "CREATE INDEX IF NOT EXISTS session_table_name_idx ON session_table(share_name);"
    "CREATE INDEX IF NOT EXISTS session_table_view_idx ON session_table(view_id);"
    "INSERT or IGNORE into system_table values ('release_version', 17);"
    "COMMIT;";

} // namespace

SqliteConnection SystemDB::m_db;
std::recursive_mutex SystemDB::m_dbMutex;
std::string SystemDB::m_system_db_path;

int SystemDB::initialize(const ustring& path)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    // The path isn't compared with the open file, so a call with another path also returns 0. A
    // connection from openReadOnly() counts as open too, and the schema script is then not run;
    // call destroy() first to switch.
    if (m_db) {
        LOG_INFO(kComp, "SystemDB has been initialized (no-op)");
        return 0;
    }
    SqliteConnection db;
    if (OpenClientDatabase(path, "system_table", "SystemDB", kComp, db) != 0)
        return -1;

    char* raw_error = nullptr;
    // Runs at every opening. IF NOT EXISTS and INSERT or IGNORE leave existing tables and rows
    // alone: a file whose release_version is 16 keeps 16, and only a file without that key gets
    // 17.
    const int rc = sqlite3_exec(db.get(), kSchemaScript, nullptr, nullptr, &raw_error);
    // SQLite allocates the message, so it must go back through sqlite3_free; the pointer stays
    // null when there is none, hence the fallback to sqlite3_errstr() below.
    const std::unique_ptr<char, decltype(&sqlite3_free)> error(raw_error, sqlite3_free);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "SystemDB: Failed to initialize database at '%s'. [%d] %s", path.c_str(), rc,
                  sqlite3_errmsg(db.get()));
        LOG_ERROR(kComp, "initialize fail %s", error ? error.get() : sqlite3_errstr(rc));
        return -1; // closing the connection rolls the script back
    }
    m_db = std::move(db);
    m_system_db_path = path.str();
    LOG_INFO(kComp, "SystemDB has been initialized with location '%s'", path.c_str());
    return 0;
}

int SystemDB::openReadOnly(const ustring& path)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (m_db)
        return 0;
    SqliteConnection db;
    // The schema script isn't run on this path, so the tables must already exist in the file.
    if (db.openReadOnly(path) != SQLITE_OK) {
        LOG_ERROR(kComp, "SystemDB: cannot open '%s' for reading. %s", path.c_str(), db.openError().c_str());
        return -1;
    }
    m_db = std::move(db);
    m_system_db_path = path.str();
    return 0;
}

SystemDB::Batch::Batch() : m_hold(m_dbMutex)
{
    // With the database closed m_transaction stays null, which status() reports as -1; the mutex
    // is held all the same until the Batch ends.
    if (m_db)
        m_transaction = std::make_unique<SqliteTransaction>(m_db, SqliteTransaction::kImmediate, kComp);
    if (status() != 0)
        LOG_ERROR(kComp, "Batch: cannot begin: %s", m_db ? sqlite3_errmsg(m_db.get()) : "closed");
}

// Members are destroyed in reverse order, so m_transaction ends before m_hold releases the mutex.
// Swapping the two in the class would let another thread in while the transaction is still open.
SystemDB::Batch::~Batch() = default;

int SystemDB::Batch::commit()
{
    // Also guards the pointer: m_transaction is null if the database was closed when the Batch
    // began.
    if (status() != 0)
        return -1;
    const int rc = m_transaction->commit();
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "Batch: commit fail ret = %d %s", rc, sqlite3_errmsg(m_db.get()));
        return -1;
    }
    return 0;
}

void SystemDB::destroy()
{
    // Another thread's Batch makes this wait, but the recursive mutex lets the same thread
    // through, so a Batch must be gone before its own thread calls destroy().
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db) {
        LOG_INFO(kComp, "SystemDB has been deinitialzed (no-op)");
        return;
    }
    m_db.close();
    m_system_db_path.clear();
    LOG_INFO(kComp, "SystemDB has been deinitialzed");
}
