/*
 * Writes connection, proxy and tunnel settings as one flat row of connection_table and reads such
 * rows back. The insert and the update share BindConnectionValues. The full-row readers share
 * DV_CONNECTION_COLUMNS and GetConnectionEntry, so a column's place in the SQL text and its index
 * in the code must change together. The methods that use m_db hold m_dbMutex from before the test
 * of m_db until the statement is done. They return 0 for success and -1 for failure, and with no
 * open database they return -1 without logging.
 */
#include <string>

#include "lib/system-db/system-db-internal.h"
#include "lib/system-db/system-db.h"
#include "lib/util/password-obfuscation.h"

using systemdb::Flag;
using systemdb::kComp;
using systemdb::ReadOneRow;
using systemdb::Row;
using systemdb::RunLogged;
using systemdb::UpdateThenSelectId;

namespace {

// The columns every reader selects, in the positions GetConnectionEntry reads.
#define DV_CONNECTION_COLUMNS                                                                                \
    "id, conn_mode, server_name, server_ip, server_port, hopwire_mode, username, bh_id, session, "           \
    "protocol_version, computer_name, use_ssl, use_proxy, use_system_proxy, proxy_ip, proxy_port, "          \
    "proxy_username, proxy_password, proxy_domain, proxy_host, use_tunnel, tunnel_ip, tunnel_port, linked, " \
    "status, error, package_version, major, minor, ssl_allow_untrust, user_uid, user_gid, user_is_admin, "   \
    "ssl_signature"

// Counterpart of the SyncPassDec call in ReadProxyAndTunnel. The two must stay a matching pair, or
// proxy passwords already stored in rows no longer decode.
std::string EncodedPassword(const ProxyInfo& proxy)
{
    std::string encoded;
    SyncPassEnc(proxy.password, encoded);
    return encoded;
}

// Binds, from ?first on, the columns both writers set in this order:
// connection, server version, TLS, then proxy and tunnel.
int BindConnectionValues(SqliteStatement& stmt, int first, const ConnectionInfo& info, const ProxyInfo& proxy,
                         const TunnelInfo& tunnel)
{
    // The 25 values fill parameters first to first + 24. The insert starts at 3 and ends at 27;
    // the update starts at 1 and ends at 25, which leaves 26 for its WHERE clause. A value added
    // here needs its column at the same place in both SQL texts, and the update's last index moves
    // with it.
    const std::vector<SqlValue> values = {
        int64_t(info.c_mode),
        info.server_name.str(),
        info.server_ip.str(),
        int64_t(info.server_port),
        info.hopwire_mode.str(),
        info.session.str(),
        int64_t(info.protocol_version),
        info.computer_name.str(),
        Flag(info.use_ssl),
        int64_t(info.version_info.build_number),
        int64_t(info.version_info.major),
        int64_t(info.version_info.minor),
        Flag(info.ssl_allow_untrust),
        info.ssl_signature.str(),
        Flag(proxy.use_proxy),
        Flag(proxy.use_sys_proxy),
        proxy.proxy_ip,
        int64_t(proxy.proxy_port),
        proxy.user_name,
        EncodedPassword(proxy),
        proxy.domain,
        proxy.host,
        Flag(tunnel.use_tunnel),
        tunnel.tunnel_ip,
        int64_t(tunnel.tunnel_port),
    };
    int index = first;
    for (const SqlValue& value : values) {
        // The list above holds int64_t and std::string values alone, so whatever is not an int64_t
        // can be fetched as a string. A value of another kind would make std::get throw.
        const int rc = std::holds_alternative<int64_t>(value)
                           ? stmt.bindInt64(index, std::get<int64_t>(value))
                           : stmt.bind(index, std::get<std::string>(value));
        // Both callers pass this code on without running the statement, so a half-bound row is not
        // written.
        if (rc != SQLITE_OK)
            return rc;
        ++index;
    }
    return SQLITE_OK;
}

} // namespace

// Consumes twelve adjacent columns, first to first + 11, so the caller's next column is first +
// 12. GetConnectionEntry starts at 0, and getPathInfoByPath starts at 2, after two session
// columns.
void systemdb::ReadConnectionHead(const SqliteStatement& s, int first, ConnectionInfo& info)
{
    info.conn_id = s.uint64At(first);
    info.c_mode = s.int32At(first + 1);
    info.server_name = s.textAt(first + 2);
    info.server_ip = s.textAt(first + 3);
    info.server_port = s.int32At(first + 4);
    info.hopwire_mode = s.textAt(first + 5);
    info.username = s.textAt(first + 6);
    info.bh_id = s.textAt(first + 7);
    info.session = s.textAt(first + 8);
    info.protocol_version = s.int32At(first + 9);
    info.computer_name = s.textAt(first + 10);
    info.use_ssl = s.int64At(first + 11) != 0;
}

// Consumes eleven adjacent columns, first to first + 10. Started at 12 by GetConnectionEntry it
// ends at 22, which is why "linked" is read from 23 there.
void systemdb::ReadProxyAndTunnel(const SqliteStatement& s, int first, ProxyInfo& proxy, TunnelInfo& tunnel)
{
    proxy.use_proxy = s.int64At(first) != 0;
    proxy.use_sys_proxy = s.int64At(first + 1) != 0;
    proxy.proxy_ip = s.textAt(first + 2).str();
    // Ports 0 to 65535 come back unchanged from the integer column; the cast keeps just the low 16
    // bits of anything else.
    proxy.proxy_port = static_cast<uint16_t>(s.int64At(first + 3));
    proxy.user_name = s.textAt(first + 4).str();
    // The caller's object may have been used before, so its old password is dropped ahead of
    // decoding.
    proxy.password.clear();
    SyncPassDec(s.textAt(first + 5).str(), proxy.password);
    proxy.domain = s.textAt(first + 6).str();
    proxy.host = s.textAt(first + 7).str();
    tunnel.use_tunnel = s.int64At(first + 8) != 0;
    tunnel.tunnel_ip = s.textAt(first + 9).str();
    tunnel.tunnel_port = static_cast<uint16_t>(s.int64At(first + 10));
}

// Columns 0 to 11 and 12 to 22 go through the two shared readers, and 23 to 33 are read here by
// fixed index. A column put into the middle of DV_CONNECTION_COLUMNS shifts each index after it,
// so a new one is easiest to add at the end.
void SystemDB::GetConnectionEntry(const SqliteStatement& s, ConnectionEntry& entry)
{
    ConnectionInfo& info = entry.connection_info;
    systemdb::ReadConnectionHead(s, 0, info);
    systemdb::ReadProxyAndTunnel(s, 12, entry.proxy_info, entry.tunnel_info);
    info.linked = s.int32At(23);
    info.status = s.int32At(24);
    info.error = s.int32At(25);
    info.version_info.build_number = static_cast<long>(s.int64At(26));
    info.version_info.major = s.int32At(27);
    info.version_info.minor = s.int32At(28);
    info.ssl_allow_untrust = s.int64At(29) != 0;
    info.user_uid = s.uint32At(30);
    info.user_gid = s.uint32At(31);
    info.user_is_admin = s.int64At(32) != 0;
    info.ssl_signature = s.textAt(33);
    // The account password is never stored.
    info.password.clear();
}

// Adds a row and reports its id in info.conn_id, which is left alone on failure. The columns
// linked, status, error, user_uid, user_gid and user_is_admin are not named in the insert, so the
// new row gets the table's defaults for them, whatever info holds.
int SystemDB::setConnectionEntry(ConnectionInfo& info, const ProxyInfo& proxy, const TunnelInfo& tunnel)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    // Naming no key column, the "or replace" always adds a row with a new id.
    SqliteStatement stmt(
        m_db.get(), "INSERT OR REPLACE INTO connection_table (username, bh_id, conn_mode, server_name, "
                    "server_ip, server_port, hopwire_mode, session, protocol_version, computer_name, "
                    "use_ssl, package_version, major, minor, ssl_allow_untrust, ssl_signature, use_proxy, "
                    "use_system_proxy, proxy_ip, proxy_port, proxy_username, proxy_password, proxy_domain, "
                    "proxy_host, use_tunnel, tunnel_ip, tunnel_port) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    int rc = stmt.status();
    // A statement that failed to prepare skips this block and is logged below with SQLite's
    // message. A failed bind returns from inside it with its own fixed text.
    if (rc == SQLITE_OK) {
        // These two take parameters 1 and 2, hence the 3 passed to BindConnectionValues.
        rc = stmt.bindAll(info.username, info.bh_id);
        if (rc == SQLITE_OK)
            rc = BindConnectionValues(stmt, 3, info, proxy, tunnel);
        if (rc != SQLITE_OK) {
            LOG_ERROR(kComp, " sqlite3_mprintf failed.");
            return -1;
        }
        rc = stmt.run();
    }
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "setConnectionEntry fail ret = %d %s", rc, sqlite3_errmsg(m_db.get()));
        return -1;
    }
    // SQLite keeps this value per connection, not per statement. The mutex, held since before the
    // insert, keeps another insert made under it from replacing the value first.
    info.conn_id = static_cast<uint64_t>(sqlite3_last_insert_rowid(m_db.get()));
    return 0;
}

// The row is found by bh_id; info.conn_id is an output and plays no part in the search. The
// username is not among the updated columns. When no row has the bh_id, the UPDATE itself succeeds
// with nothing changed, and it is the SELECT after it that finds no row and turns the result into
// -1.
int SystemDB::updateConnectionEntry(ConnectionInfo& info, const ProxyInfo& proxy, const TunnelInfo& tunnel)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    sqlite3* const db = m_db.get();
    // Handed over as a callable so that UpdateThenSelectId can run it between its BEGIN IMMEDIATE
    // and its SELECT. The statement is local to the lambda and so is gone before the commit.
    const auto update = [&] {
        SqliteStatement stmt(db,
                             "UPDATE connection_table SET conn_mode = ?, server_name = ?, server_ip = ?, "
                             "server_port = ?, hopwire_mode = ?, session = ?, protocol_version = ?, "
                             "computer_name = ?, use_ssl = ?, package_version = ?, major = ?, minor = ?, "
                             "ssl_allow_untrust = ?, ssl_signature = ?, use_proxy = ?, use_system_proxy = "
                             "?, proxy_ip = ?, proxy_port = ?, proxy_username = ?, proxy_password = ?, "
                             "proxy_domain = ?, proxy_host = ?, use_tunnel = ?, tunnel_ip = ?, "
                             "tunnel_port = ? WHERE bh_id = ?;");
        int rc = stmt.status();
        if (rc == SQLITE_OK)
            rc = BindConnectionValues(stmt, 1, info, proxy, tunnel);
        // Parameter 26 follows the 25 values bound from 1 on.
        if (rc == SQLITE_OK)
            rc = stmt.bind(26, info.bh_id);
        return rc == SQLITE_OK ? stmt.run() : rc;
    };
    // The UPDATE changes each row with this bh_id, while the SELECT reports the lowest id: with
    // rows 3 and 7 both are written and conn_id becomes 3.
    return UpdateThenSelectId(db, "updateConnectionEntry", "connection", update,
                              "SELECT id FROM connection_table WHERE bh_id = ? ORDER BY id ASC LIMIT 1;",
                              info.conn_id, info.bh_id);
}

// An unknown id gives -1 just as a failed query does; the log tells them apart, with an INFO line
// here or an ERROR line from ReadOneRow. The entry is filled by the callback, which runs when
// there is a row, so an unknown id leaves it as it was.
int SystemDB::getConnectionEntryByConnID(uint64_t id, ConnectionEntry& entry)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    const Row row = ReadOneRow(
        m_db.get(), "getConnectionEntryByConnID",
        "SELECT " DV_CONNECTION_COLUMNS " FROM connection_table WHERE id = ?;",
        [&](const SqliteStatement& s) { GetConnectionEntry(s, entry); }, static_cast<int64_t>(id));
    if (row == Row::kNone)
        LOG_INFO(kComp, "connection %llu does not exit", static_cast<unsigned long long>(id));
    return row == Row::kRead ? 0 : -1;
}

// Reads into a local entry, so info changes on success alone and the proxy and tunnel parts are
// dropped. No lock is taken here because the call below takes its own and the rest touches no
// shared state.
int SystemDB::getConnectionInfoById(uint64_t id, ConnectionInfo& info)
{
    ConnectionEntry entry;
    const int rc = getConnectionEntryByConnID(id, entry);
    if (rc == 0)
        info = entry.connection_info;
    return rc;
}

// The list is emptied before anything can fail. After -1 it may hold the rows read before the
// error, so callers should use it only on 0.
int SystemDB::getConnectionEntryList(std::list<ConnectionEntry>& list)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    list.clear();
    if (!m_db)
        return -1;
    LOG_DEBUG(kComp, "getConnectionEntryList");
    SqliteStatement stmt(m_db.get(),
                         "SELECT " DV_CONNECTION_COLUMNS " FROM connection_table ORDER BY id ASC;");
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
        list.emplace_back();
        GetConnectionEntry(stmt, list.back());
    }
    // The loop ends on any code but SQLITE_ROW; SQLITE_DONE alone means that the rows ran out
    // rather than that a step failed.
    if (rc != SQLITE_DONE) {
        LOG_ERROR(kComp, "getConnectionEntryList: %s (%d)", sqlite3_errmsg(m_db.get()), rc);
        return -1;
    }
    return 0;
}

// A DELETE that matches no row still succeeds, so 0 does not tell whether the id existed.
int SystemDB::deleteConnection(uint64_t id)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    LOG_DEBUG(kComp, "deleteConnection. id:[%llu]", static_cast<unsigned long long>(id));
    return RunLogged(m_db.get(), "deleteConnection", "DELETE FROM connection_table WHERE id = ?;",
                     static_cast<int64_t>(id)) == SQLITE_OK
               ? 0
               : -1;
}

// Shared by the setters of single columns, for sessions too. The SQL must have the value as its
// first parameter and the id as its second, the reverse of the argument order here: id 7 with
// value 2 binds 2, then 7. An id that matches no row still gives 0.
int SystemDB::setOneColumn(const char* label, const char* sql, uint64_t id, int64_t value)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    return RunLogged(m_db.get(), label, sql, value, static_cast<int64_t>(id)) == SQLITE_OK ? 0 : -1;
}

// Leaves the error column alone. Status and error are set by separate calls that each take the
// mutex, so another thread may read the row between the two.
int SystemDB::setConnectionStatus(uint64_t id, int status)
{
    return setOneColumn("setConnectionStatus", "UPDATE connection_table SET status = ? WHERE id = ?;", id,
                        status);
}

int SystemDB::setConnectionErr(uint64_t id, int error)
{
    return setOneColumn("setConnectionErr", "UPDATE connection_table SET error = ? WHERE id = ?;", id, error);
}

// Neither the insert nor the update above names the linked column, so a value set here outlasts a
// later updateConnectionEntry.
int SystemDB::setLinkByConnection(uint64_t id, int linked)
{
    return setOneColumn("setLinkByConnection", "UPDATE connection_table SET linked = ? WHERE id = ?;", id,
                        linked);
}

// One statement writes the three parts, so a reader does not meet the build number of one version
// beside the major of another. A later updateConnectionEntry overwrites them with its own
// info.version_info.
int SystemDB::setPackageVersion(uint64_t id, const VersionInfo& version)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    return RunLogged(m_db.get(), "setPackageVersion",
                     "UPDATE connection_table SET package_version = ?, major = ?, minor = ? WHERE id = ?;",
                     static_cast<int64_t>(version.build_number), static_cast<int64_t>(version.major),
                     static_cast<int64_t>(version.minor), static_cast<int64_t>(id)) == SQLITE_OK
               ? 0
               : -1;
}

int SystemDB::getPackageVersionList(std::list<long>& list)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    SqliteStatement stmt(m_db.get(),
                         "SELECT package_version FROM connection_table ORDER BY package_version ASC;");
    std::list<long> versions;
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
        const long version = static_cast<long>(stmt.int64At(0));
        LOG_DEBUG(kComp, "version add %ld", version);
        // Rows arrive in ascending order and go in at the front, so the result is descending, with
        // one element per connection and duplicates kept: 100, 200, 200 becomes 200, 200, 100.
        versions.push_front(version);
    }
    if (rc != SQLITE_DONE) {
        LOG_ERROR(kComp, "getPackageVersionList: %s (%d)", sqlite3_errmsg(m_db.get()), rc);
        return -1;
    }
    // Reached after the last row was read, so a failure leaves the caller's list as it was, and
    // success replaces its old contents.
    list.swap(versions);
    return 0;
}
