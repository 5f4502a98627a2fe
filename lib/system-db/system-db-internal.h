#pragma once

#include <sqlite3.h>

#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-statement.h"
#include "lib/sqlite/sqlite-transaction.h"
#include "lib/system-db/system-db.h"

// Shared by the source files of SystemDB only.
namespace systemdb {

inline const char* const kComp = "system_db_debug";

// Runs one statement with its values bound; SQLITE_OK or the failure, after
// logging "<operation> fail ret = <code> <message>" (or the build failure).
template <typename... T>
int RunLogged(sqlite3* db, const char* operation, const char* sql, const T&... values)
{
    SqliteStatement stmt(db, sql);
    int rc = stmt.status();
    if (rc == SQLITE_OK && (rc = stmt.bindAll(values...)) != SQLITE_OK) {
        LOG_ERROR(kComp, " sqlite3_mprintf failed.");
        return rc;
    }
    if (rc == SQLITE_OK)
        rc = stmt.run();
    if (rc != SQLITE_OK)
        LOG_ERROR(kComp, "%s fail ret = %d %s", operation, rc, sqlite3_errmsg(db));
    return rc;
}

// Runs `update` (a callable giving an SQLite code) and reads back the id of
// the first row `select_sql` finds with `key` bound, in one transaction, so
// that the id is the one the update wrote. 0 with `id` set, or -1 after
// logging: "<operation> fail ret = <code> <message>" for the update or the
// commit, "cannnot get id for last update <row>" when no row matches; `id`
// is left as it was on failure.
template <typename Update, typename... Key>
int UpdateThenSelectId(sqlite3* db, const char* operation, const char* row, const Update& update,
                       const char* select_sql, uint64_t& id, const Key&... key)
{
    SqliteTransaction transaction(db, SqliteTransaction::kImmediate, kComp);
    int rc = transaction.status();
    if (rc == SQLITE_OK)
        rc = update();
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "%s fail ret = %d %s", operation, rc, sqlite3_errmsg(db));
        return -1;
    }
    SqliteStatement select(db, select_sql);
    rc = select.bindAll(key...);
    if (rc == SQLITE_OK)
        rc = select.step();
    if (rc == SQLITE_DONE) {
        LOG_ERROR(kComp, "cannnot get id for last update %s", row);
        return -1;
    }
    if (rc != SQLITE_ROW) {
        LOG_ERROR(kComp, "sqlite3_step: [%d] %s", rc, sqlite3_errmsg(db));
        return -1;
    }
    const uint64_t found = select.uint64At(0);
    select.reset();
    rc = transaction.commit();
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "%s fail ret = %d %s", operation, rc, sqlite3_errmsg(db));
        return -1;
    }
    id = found;
    LOG_DEBUG(kComp, "update %s id %llu", row, static_cast<unsigned long long>(found));
    return 0;
}

// What reading the one row a query selects came to.
enum class Row { kRead, kNone, kFailed };

// Steps `sql` once with `values` bound and hands the row, when there is one,
// to `read`; a failure is logged as "<operation>: <message> (<code>)".
template <typename Read, typename... T>
Row ReadOneRow(sqlite3* db, const char* operation, const char* sql, const Read& read, const T&... values)
{
    SqliteStatement stmt(db, sql);
    int rc = stmt.bindAll(values...);
    if (rc == SQLITE_OK)
        rc = stmt.step();
    if (rc == SQLITE_ROW) {
        read(stmt);
        return Row::kRead;
    }
    if (rc == SQLITE_DONE)
        return Row::kNone;
    LOG_ERROR(kComp, "%s: %s (%d)", operation, sqlite3_errmsg(db), rc);
    return Row::kFailed;
}

// Two runs of a connection row's columns, read from `first` on: id,
// conn_mode, server_name, server_ip, server_port, hopwire_mode, username,
// bh_id, session, protocol_version, computer_name and use_ssl; use_proxy,
// use_system_proxy, proxy_ip, proxy_port, proxy_username, proxy_password
// (decoded), proxy_domain, proxy_host, use_tunnel, tunnel_ip and tunnel_port.
void ReadConnectionHead(const SqliteStatement& s, int first, ConnectionInfo& info);
void ReadProxyAndTunnel(const SqliteStatement& s, int first, ProxyInfo& proxy, TunnelInfo& tunnel);

inline int64_t Flag(bool value)
{
    return value ? 1 : 0;
}

} // namespace systemdb
