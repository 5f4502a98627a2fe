/*
 * Stores sync sessions in session_table and the views a server offers per connection in
 * server_view_table, and finds the session and connection that a local path belongs to. Folders
 * gain a trailing "/" in StoredFolder on the way into a row or a comparison and lose it again in
 * GetSessionInfo; the prefix tests on paths rest on that form. The methods that use m_db hold
 * m_dbMutex across the whole operation. Changes that take more than one statement also run in an
 * immediate transaction, so that they take effect together or not at all.
 */
#include <string>

#include "lib/sqlite/sqlite-transaction.h"
#include "lib/system-db/system-db-internal.h"
#include "lib/system-db/system-db.h"

using systemdb::Flag;
using systemdb::kComp;
using systemdb::ReadOneRow;
using systemdb::Row;
using systemdb::RunLogged;
using systemdb::UpdateThenSelectId;

namespace {

// The columns every session reader selects, in the positions GetSessionInfo
// reads.
#define DV_SESSION_COLUMNS                                                                                   \
    "id, conn_id, share_name, ctime, view_id, status, error, share_version, sync_folder, perm_mode, "        \
    "is_read_only, is_daemon_enable, node_id"

// Stored folders end in "/", so that a prefix test meets whole folder names.
std::string StoredFolder(const ustring& folder)
{
    // The slash is added without looking at the end of the text, so callers pass the folder
    // without one: "/home/u/Sync" is stored as "/home/u/Sync/". An empty folder becomes "/".
    return folder.str() + "/";
}

} // namespace

// Columns 3, 5 and 6 (ctime, status and error) are selected but not copied; status and error are
// read through getSessionStatusAndErr instead. They still count as positions, so dropping them
// from DV_SESSION_COLUMNS would shift the indexes used here.
void SystemDB::GetSessionInfo(const SqliteStatement& s, SessionInfo& info)
{
    info.session_id = s.uint64At(0);
    info.conn_id = s.uint64At(1);
    info.share_name = s.textAt(2);
    info.view_id = s.uint64At(4);
    info.share_version = s.int32At(7);
    info.sync_folder = s.textAt(8);
    // Takes off the slash that StoredFolder added. Without this, a session read here and passed to
    // updateSessionInfo would be stored with a second one and no longer match lookups by folder.
    info.sync_folder.rtrim("/\\");
    info.perm_mode = static_cast<PERM_MODE>(s.int32At(9));
    info.is_read_only = s.int64At(10) != 0;
    info.is_daemon_enable = s.int64At(11) != 0;
    info.node_id = s.uint64At(12);
}

// Sets info.session_id on success and leaves it alone on failure. The trailing slash goes into the
// stored text, not into info.sync_folder. The columns ctime, status and error are not named, so
// the row starts with the table's defaults for them.
int SystemDB::addNewSessionInfo(SessionInfo& info)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    // Naming no key column, the "or replace" always adds a row with a new id.
    if (RunLogged(
            m_db.get(), "addNewSessionInfo",
            "INSERT OR REPLACE INTO session_table (conn_id, share_name, view_id, node_id, sync_folder, "
            "perm_mode, share_version, is_read_only, is_daemon_enable) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);",
            static_cast<int64_t>(info.conn_id), info.share_name, static_cast<int64_t>(info.view_id),
            static_cast<int64_t>(info.node_id), StoredFolder(info.sync_folder),
            static_cast<int64_t>(info.perm_mode), static_cast<int64_t>(info.share_version),
            Flag(info.is_read_only), Flag(info.is_daemon_enable)) != SQLITE_OK)
        return -1;
    // Read while the mutex is still held, since the next insert on this connection, into whichever
    // table, would replace the value.
    info.session_id = static_cast<uint64_t>(sqlite3_last_insert_rowid(m_db.get()));
    return 0;
}

// The session is found by share_name, view_id and conn_id together; info.session_id is an output.
// The node_id is not written, so a changed one in info is ignored. With no matching session the
// UPDATE changes nothing and the SELECT that follows makes the result -1.
int SystemDB::updateSessionInfo(SessionInfo& info)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    sqlite3* const db = m_db.get();
    // Uses SqliteRun rather than RunLogged because UpdateThenSelectId logs the code returned here;
    // RunLogged would log the same failure twice.
    const auto update = [&] {
        return SqliteRun(db,
                         "UPDATE session_table SET sync_folder = ?, perm_mode = ?, share_version = ?, "
                         "is_read_only = ?, is_daemon_enable = ? WHERE share_name = ? AND view_id = ? AND "
                         "conn_id = ?;",
                         StoredFolder(info.sync_folder), static_cast<int64_t>(info.perm_mode),
                         static_cast<int64_t>(info.share_version), Flag(info.is_read_only),
                         Flag(info.is_daemon_enable), info.share_name, static_cast<int64_t>(info.view_id),
                         static_cast<int64_t>(info.conn_id));
    };
    // The keys are passed in the order of the SELECT's parameters. The update does not touch these
    // three columns, so the SELECT meets the same rows it wrote, and the lowest id is reported
    // when there are several.
    return UpdateThenSelectId(db, "updateSessionInfo", "session", update,
                              "SELECT id FROM session_table WHERE share_name = ? AND view_id = ? AND "
                              "conn_id = ? ORDER BY id ASC LIMIT 1;",
                              info.session_id, info.share_name, static_cast<int64_t>(info.view_id),
                              static_cast<int64_t>(info.conn_id));
}

// Unlike getConnectionEntryByConnID, 0 does not prove that the row exists. A caller that needs to
// know can preset info.session_id to a value that no session has and see whether it changed.
int SystemDB::getSessionInfoBySessionID(uint64_t id, SessionInfo& info)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    const Row row = ReadOneRow(
        m_db.get(), "getSessionInfoBySessionID",
        "SELECT " DV_SESSION_COLUMNS " FROM session_table WHERE id = ?;",
        [&](const SqliteStatement& s) { GetSessionInfo(s, info); }, static_cast<int64_t>(id));
    // No such session leaves info as it was and is no failure.
    return row == Row::kFailed ? -1 : 0;
}

// Returns 1 when a session was read, 0 when there is none and -1 on failure, so the result must
// not be tested as a plain success code. The whole folder has to match: a path inside a synced
// folder is not found here but by getPathInfoByPath.
int SystemDB::getSessionInfoByLocalFolder(const ustring& folder, SessionInfo& info)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    const Row row = ReadOneRow(
        m_db.get(), "getSessionInfoByLocalFolder",
        "SELECT " DV_SESSION_COLUMNS " FROM session_table WHERE sync_folder = ?;",
        [&](const SqliteStatement& s) { GetSessionInfo(s, info); }, StoredFolder(folder));
    return row == Row::kRead ? 1 : row == Row::kNone ? 0 : -1;
}

// Runs the list queries below. With a conn_id the SQL must use parameter ?1 and no other; with
// nullopt nothing is bound, so it must have none. The list is emptied first and may hold part of
// the rows after -1.
int SystemDB::readSessionList(std::list<SessionInfo>& list, const char* label, const char* sql,
                              std::optional<uint64_t> conn_id)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    list.clear();
    if (!m_db)
        return -1;
    LOG_DEBUG(kComp, "%s", label);
    SqliteStatement stmt(m_db.get(), sql);
    int rc = stmt.status();
    if (rc == SQLITE_OK && conn_id)
        rc = stmt.bindAll(static_cast<int64_t>(*conn_id));
    // rc carries both the state of the loop and its outcome. An error from preparing or binding
    // skips the loop. Each row read sets rc back to SQLITE_OK so that the next pass steps again.
    // The loop then ends with SQLITE_DONE after the last row or with the error code, which the
    // test below tells apart.
    while (rc == SQLITE_OK && (rc = stmt.step()) == SQLITE_ROW) {
        list.emplace_back();
        GetSessionInfo(stmt, list.back());
        rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) {
        LOG_ERROR(kComp, "%s: %s (%d)", label, sqlite3_errmsg(m_db.get()), rc);
        return -1;
    }
    return 0;
}

// Applies no filter: sessions with is_daemon_enable = 0 are listed too.
int SystemDB::getUsedSession(std::list<SessionInfo>& list)
{
    return readSessionList(list, "getUsedSession",
                           "SELECT " DV_SESSION_COLUMNS " FROM session_table ORDER BY id ASC;", std::nullopt);
}

// Here 0 is an ordinary id that matches rows whose conn_id is 0; it does not stand for all
// connections as it does in getEnabledSession.
int SystemDB::getSessionListByConnectionID(std::list<SessionInfo>& list, uint64_t conn_id)
{
    return readSessionList(
        list, "getSessionListByConnectionID",
        "SELECT " DV_SESSION_COLUMNS " FROM session_table WHERE conn_id = ?1 ORDER BY id ASC;", conn_id);
}

// A conn_id of 0 selects enabled sessions of all connections, since ?1 = 0 is then true for each
// row; 5 selects those of connection 5. Both uses of ?1 are one parameter, so a single bind serves
// them.
int SystemDB::getEnabledSession(std::list<SessionInfo>& list, uint64_t conn_id)
{
    return readSessionList(list, "getEnabledSession",
                           "SELECT " DV_SESSION_COLUMNS " FROM session_table WHERE is_daemon_enable = 1 AND "
                           "(?1 = 0 OR conn_id = ?1) ORDER BY id ASC;",
                           conn_id);
}

// Gives 0 as well when no session has this id, since a DELETE without a match is no error.
int SystemDB::deleteSession(uint64_t id)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    LOG_DEBUG(kComp, "deleteSession. id:[%llu]", static_cast<unsigned long long>(id));
    return RunLogged(m_db.get(), "deleteSession", "DELETE FROM session_table WHERE id = ?;",
                     static_cast<int64_t>(id)) == SQLITE_OK
               ? 0
               : -1;
}

// Deletes the rows rather than setting is_daemon_enable to 0, so the folders, share names and view
// ids are gone as well and getUsedSession finds nothing afterwards.
int SystemDB::disableAllSession()
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    LOG_DEBUG(kComp, "disableAllSession ");
    return RunLogged(m_db.get(), "disableAllSession", "DELETE FROM session_table;") == SQLITE_OK ? 0 : -1;
}

// Clears the flag on each session, whether it was set by setReadOnlyBySession or stored with the
// session. There is no return value, so a failure shows in the log alone.
void SystemDB::resetSessionPermission()
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return;
    const int rc = SqliteRun(m_db.get(), "UPDATE session_table SET is_read_only = 0;");
    if (rc != SQLITE_OK)
        LOG_ERROR(kComp, "sqlite3_exec failed: ret = %d [%s]", rc, sqlite3_errmsg(m_db.get()));
}

// Can set the flag but not clear it; that is done by resetSessionPermission for the whole table or
// by updateSessionInfo for one session. An id without a row gives 0.
int SystemDB::setReadOnlyBySession(uint64_t id)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    const int rc = SqliteRun(m_db.get(), "UPDATE session_table SET is_read_only = 1 WHERE id = ?;",
                             static_cast<int64_t>(id));
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "sqlite3_exec failed: ret = %d [%s]", rc, sqlite3_errmsg(m_db.get()));
        return -1;
    }
    return 0;
}

// The SQL keeps the order setOneColumn binds in, value before id. The stored status does not show
// up in a SessionInfo, since GetSessionInfo skips that column.
int SystemDB::setSessionStatus(uint64_t id, int status)
{
    return setOneColumn("setSessionStatus", "UPDATE session_table SET status = ? WHERE id = ?;", id, status);
}

int SystemDB::setSessionErr(uint64_t id, int error)
{
    return setOneColumn("setSessionErr", "UPDATE session_table SET error = ? WHERE id = ?;", id, error);
}

// One query reads both rows, so the four values belong to the same moment. The join needs both
// sides: a session whose connection row is gone gives -1, like an unknown session id. The outputs
// are written together, and an id without a result leaves them untouched.
int SystemDB::getSessionStatusAndErr(uint64_t id, int& session_status, int& session_error,
                                     int& connection_status, int& connection_error)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    LOG_DEBUG(kComp, "getSessionStatusAndErr");
    const Row row = ReadOneRow(
        m_db.get(), "getSessionStatusAndErr",
        "SELECT s.status, s.error, c.status, c.error FROM session_table AS s JOIN connection_table AS c ON "
        "c.id = s.conn_id WHERE s.id = ?;",
        [&](const SqliteStatement& s) {
            session_status = s.int32At(0);
            session_error = s.int32At(1);
            connection_status = s.int32At(2);
            connection_error = s.int32At(3);
        },
        static_cast<int64_t>(id));
    if (row == Row::kNone)
        LOG_DEBUG(kComp, "cannnot get getSessionStatusAndErr %llu", static_cast<unsigned long long>(id));
    return row == Row::kRead ? 0 : -1;
}

// The result 0 covers an empty table, a closed database and a failed query alike; of these, the
// failed query is logged as an error.
uint64_t SystemDB::getMaxSessionId()
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return 0;
    SqliteStatement stmt(m_db.get(), "SELECT max(id) FROM session_table;");
    const int rc = stmt.step();
    // An aggregate without GROUP BY yields a row even for an empty table, so SQLITE_DONE would be
    // as unexpected here as an error code.
    if (rc != SQLITE_ROW) {
        LOG_ERROR(kComp, "getMaxSessionId: %s (%d)", sqlite3_errmsg(m_db.get()), rc);
        return 0;
    }
    const uint64_t id = stmt.uint64At(0); // NULL, for an empty table, reads as 0
    LOG_DEBUG(kComp, "getMaxSessionId: get max id = [%llu]", static_cast<unsigned long long>(id));
    return id;
}

// For two ids the result is "(id <> ?2 AND id <> ?3 AND 1)", and for an empty list "(1)", which is
// true for each row. The closing 1 gives the last AND its right-hand side. The caller must bind
// the ids in list order.
std::string SystemDB::sessionFiltertoSQL(const std::list<uint64_t>& skip)
{
    // Fixed words only: each id is bound to its own parameter, ?2 onwards
    // (?1 is the folder).
    std::string condition = "(";
    for (size_t i = 0; i < skip.size(); ++i)
        condition += "id <> ?" + std::to_string(i + 2) + " AND ";
    return condition + "1)";
}

// Sessions named in skip are left out, so one that is already stored can be checked against the
// others without meeting itself. The conflict output is written when the result is 0 and left
// alone on -1.
int SystemDB::isSyncFolderConflict(const ustring& folder, bool& conflict, const std::list<uint64_t>& skip)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    // Both the candidate and the stored value end in "/": one being a byte
    // prefix of the other (ASCII case aside) means the same folder or one
    // inside the other, never a sibling that merely starts alike.
    const std::string sql =
        "SELECT 1 FROM session_table WHERE " + sessionFiltertoSQL(skip) +
        " AND (CAST(substr(CAST(?1 AS BLOB), 1, length(CAST(sync_folder AS BLOB))) AS TEXT) "
        "= sync_folder COLLATE NOCASE OR CAST(substr(CAST(sync_folder AS BLOB), 1, "
        "length(CAST(?1 AS BLOB))) AS TEXT) = ?1 COLLATE NOCASE) LIMIT 1;";
    // For the candidate "/home/u/Sync/Docs/" and the stored "/home/u/Sync/", the first 13 bytes of
    // the candidate equal the stored text, which is a conflict. For "/home/u/Sync2/" those 13
    // bytes end in "2" and differ. The casts to BLOB make substr and length count bytes, and the
    // cast back to TEXT lets NOCASE apply.
    SqliteStatement stmt(m_db.get(), sql);
    int rc = stmt.bind(1, StoredFolder(folder));
    int index = 1;
    // The index is raised before each bind, so the first id goes to ?2 as sessionFiltertoSQL
    // numbered it. After a failed bind the rest are passed over and rc keeps the first error for
    // the log.
    for (const uint64_t id : skip) {
        if (rc == SQLITE_OK)
            rc = stmt.bindInt64(++index, static_cast<int64_t>(id));
    }
    if (rc == SQLITE_OK)
        rc = stmt.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        LOG_ERROR(kComp, "isSyncFolderConflict: %s (%d)", sqlite3_errmsg(m_db.get()), rc);
        return -1;
    }
    conflict = rc == SQLITE_ROW;
    return 0;
}

// Only enabled sessions are considered, and the lowest session id wins if several folders contain
// the path. Since the stored text ends in "/", the folder's own path matches only when given with
// that slash. The result is -1 both for a path outside these folders and for a failure.
int SystemDB::getPathInfoByPath(const ustring& path, PathInfo& info)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    LOG_DEBUG(kComp, "Getting ConnectionEntry and view id by [%s].", path.c_str());
    // The stored folder ends in "/", so a byte prefix is a whole folder and
    // a path in /home/u/Sync2 or /home/u/SYNC never lands in /home/u/Sync.
    SqliteStatement stmt(
        m_db.get(),
        "SELECT s.view_id, s.sync_folder, c.id, c.conn_mode, c.server_name, c.server_ip, c.server_port, "
        "c.hopwire_mode, c.username, c.bh_id, c.session, c.protocol_version, c.computer_name, c.use_ssl, "
        "c.ssl_allow_untrust, c.ssl_signature, c.use_proxy, c.use_system_proxy, c.proxy_ip, c.proxy_port, "
        "c.proxy_username, c.proxy_password, c.proxy_domain, c.proxy_host, c.use_tunnel, c.tunnel_ip, "
        "c.tunnel_port FROM session_table AS s JOIN connection_table AS c ON c.id = s.conn_id WHERE "
        "s.is_daemon_enable = 1 AND substr(CAST(?1 AS BLOB), 1, length(CAST(s.sync_folder AS BLOB))) = "
        "CAST(s.sync_folder AS BLOB) ORDER BY s.id ASC LIMIT 1;");
    int rc = stmt.bindAll(path);
    if (rc == SQLITE_OK) {
        // Carries the path alone: the session token is a column, not a value.
        LOG_DEBUG(kComp, "Getting ConnectionEntry and view id. [%s]", stmt.expandedSql().c_str());
        rc = stmt.step();
    }
    // A path that lies in no synced folder is an ordinary answer, so it returns without an ERROR
    // line.
    if (rc == SQLITE_DONE)
        return -1;
    if (rc != SQLITE_ROW) {
        LOG_ERROR(kComp, "getConnectionEntryAndViewIdByPath: [%s]", sqlite3_errmsg(m_db.get()));
        return -1;
    }
    info.view_id = stmt.uint64At(0);
    const size_t folder_length = stmt.textAt(1).length();
    // Cuts off the folder but keeps the slash after it: with "/home/u/Sync/" (13) and the path
    // "/home/u/Sync/a/b.txt", the cut is at 12 and leaves "/a/b.txt".
    info.relative_path = folder_length - 1 <= path.length() ? path.substr(folder_length - 1) : ustring();
    ConnectionInfo& conn = info.connection_entry.connection_info;
    // After the two session columns, the connection head takes 2 to 13, the TLS pair 14 and 15,
    // and proxy and tunnel 16 to 26. The query does not select linked, status, error, the version
    // or the user fields, so these stay as the caller's object had them.
    systemdb::ReadConnectionHead(stmt, 2, conn);
    conn.ssl_allow_untrust = stmt.int64At(14) != 0;
    conn.ssl_signature = stmt.textAt(15);
    systemdb::ReadProxyAndTunnel(stmt, 16, info.connection_entry.proxy_info,
                                 info.connection_entry.tunnel_info);
    return 0;
}

// A connection without stored views gives 0 and an empty list. The columns are read by position
// and their order differs from the insert in setServerViewList: node_id comes last here and second
// there.
int SystemDB::getServerViewList(uint64_t conn_id, std::list<ServerView>& list)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    const char* const sql =
        "SELECT view_id, conn_id, privilege, name, share_version, share_priv_disabled, "
        "is_encryption, is_mount, node_id FROM server_view_table WHERE conn_id = ? ORDER BY "
        "rowid;";
    SqliteStatement stmt(m_db.get(), sql);
    int rc = stmt.bindAll(static_cast<int64_t>(conn_id));
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "sqlite3_prepare_v2: (%d) %s, sql = '%s' ", rc, sqlite3_errmsg(m_db.get()), sql);
        return -1;
    }
    std::list<ServerView> views;
    while ((rc = stmt.step()) == SQLITE_ROW) {
        ServerView view;
        view.view_id = stmt.uint64At(0);
        view.conn_id = stmt.uint64At(1);
        view.privilege = static_cast<ServerView::Privilege>(stmt.int32At(2));
        view.name = stmt.textAt(3).str();
        view.version = stmt.int32At(4);
        view.share_priv_disabled = stmt.int64At(5) != 0;
        view.is_encryption = stmt.int64At(6) != 0;
        view.is_mounted = stmt.int64At(7) != 0;
        view.node_id = stmt.uint64At(8);
        views.push_back(view);
    }
    if (rc != SQLITE_DONE) {
        LOG_ERROR(kComp, "sqlite3_step: (%d) %s, sql = '%s' ", rc, sqlite3_errmsg(m_db.get()), sql);
        return -1;
    }
    // The rows were gathered in a local list, so a failure halfway leaves the caller's list as it
    // was.
    list.swap(views);
    return 0;
}

// Replaces the whole stored list of one connection; views absent from the new list disappear. An
// empty list is refused with -1 before anything is touched, so clearing a connection's views goes
// through removeServerViewList.
int SystemDB::setServerViewList(uint64_t conn_id, const std::list<ServerView>& list)
{
    if (list.empty())
        return -1;
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    sqlite3* const db = m_db.get();
    const char* const insert_sql =
        "INSERT OR REPLACE INTO server_view_table (view_id, node_id, conn_id, privilege, name, "
        "share_version, "
        "share_priv_disabled, is_encryption, is_mount) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);";
    // Declared after the lock and so destroyed before it is released: a rollback on any return
    // below still runs under the mutex. The delete and the inserts share this transaction, so a
    // failed insert brings the old list back.
    SqliteTransaction transaction(db, SqliteTransaction::kImmediate, kComp);
    int rc = transaction.status();
    if (rc == SQLITE_OK)
        rc = SqliteRun(db, "DELETE FROM server_view_table WHERE conn_id = ?;", static_cast<int64_t>(conn_id));
    if (rc == SQLITE_OK) {
        // Prepared once and reused for each view. Its block ends before the commit, so the
        // statement no longer exists by then.
        SqliteStatement insert(db, insert_sql);
        for (const ServerView& view : list) {
            // The argument's connection, not the view's own conn_id.
            rc = insert.bindAll(static_cast<int64_t>(view.view_id), static_cast<int64_t>(view.node_id),
                                static_cast<int64_t>(conn_id), static_cast<int64_t>(view.privilege),
                                view.name, static_cast<int64_t>(view.version), Flag(view.share_priv_disabled),
                                Flag(view.is_encryption), Flag(view.is_mounted));
            if (rc == SQLITE_OK)
                rc = insert.run();
            if (rc != SQLITE_OK)
                break;
            // SQLite accepts new values for a statement that has been stepped only after a reset;
            // without it the bind for the second view would fail.
            insert.reset();
        }
    }
    // Skipped after any earlier failure. The transaction then stays open until the guard goes out
    // of scope and rolls it back, as it also does when the commit itself fails.
    if (rc == SQLITE_OK)
        rc = transaction.commit();
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "sqlite3_exec: Failed (%d) %s, sql = %s", rc, sqlite3_errmsg(db), insert_sql);
        return -1;
    }
    return 0;
}

// A single DELETE is atomic by itself, so no explicit transaction is needed. It gives 0 even when
// the connection had no views stored.
int SystemDB::removeServerViewList(uint64_t conn_id)
{
    const std::lock_guard<std::recursive_mutex> hold(m_dbMutex);
    if (!m_db)
        return -1;
    const char* const sql = "DELETE FROM server_view_table WHERE conn_id = ?;";
    const int rc = SqliteRun(m_db.get(), sql, static_cast<int64_t>(conn_id));
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "sqlite3_exec: Failed (%d) %s, sql = %s", rc, sqlite3_errmsg(m_db.get()), sql);
        return -1;
    }
    return 0;
}
