/*
 * Keeps the changes held back by filters in two tables of the same shape, one for server changes
 * and one for local ones, and builds the server view of a path from the filtered rows and
 * event_table together. Writers turn a record into SQL clauses with bound values and run them as
 * one transaction; readers build a query from a filter type and conditions, then turn each row
 * back into a record. Both sides depend on one column order, so the two column lists, the insert
 * values and the row reader must change together. The public local and server operations mostly
 * just choose the table and pass on to shared private methods.
 */
#include <sqlite3.h>

#include "client/eventdb/db-scope.h"
#include "client/eventdb/event-db-log.h"
#include "client/eventdb/file-event-db.h"
#include "client/eventdb/path-range.h"
#include "client/eventdb/privilege-columns.h"
#include "lib/sqlite/sqlite-statement.h"

namespace {

// The 23 columns of a filtered record, in the order every reader expects.
const char kFilteredColumns[] = "isExist, filterType, syncID, maxSyncID, path, name, fileType, fileSize, "
                                "fileCheckSum, fileModTime, macHash, "
                                "inode, execBit, unixUid, unixGid, unixMode, aclAttribute, aclHash, "
                                "sharePrivDisabled, sharePrivDenyList, "
                                "sharePrivRoList, sharePrivRwList, sharePrivHash";

// The same columns taken from event_table, the server view of each row; the
// one "?" is the filter type (0 in the server view).
const char kServerViewColumns[] =
    "isExist, ?, syncID, maxSyncID, path, base_name(path), fileType, fileSize, fileCheckSum, fileModTime, "
    "macHash, 0, serverExecBit, serverUnixUid, serverUnixGid, serverUnixMode, serverAclAttribute, "
    "serverAclHash, "
    "serverSharePrivDisabled, serverSharePrivDenyList, serverSharePrivRoList, serverSharePrivRwList, "
    "serverSharePrivHash";

// Reads by position, so it fits any SELECT whose list is kFilteredColumns or kServerViewColumns.
// Columns 0 to 12 are read here, and the ten owner, ACL and share columns, 13 to 22, by
// ReadPrivilegeColumns. No column says which side a row belongs to; the caller passes is_server
// according to the table it queried.
void ReadFilteredRow(const SqliteStatement& stmt, bool is_server, FilteredEvent& ev)
{
    ev.is_server = is_server;
    ev.is_exist = stmt.int64At(0) != 0;
    ev.filter_type = static_cast<FilteredEvent::FilterType>(stmt.int32At(1));
    ev.sync_id = stmt.uint64At(2);
    ev.max_sync_id = stmt.uint64At(3);
    ev.path = stmt.textAt(4);
    ev.name = stmt.textAt(5);
    ev.file_type = stmt.int32At(6);
    ev.file_size = stmt.uint64At(7);
    ev.file_hash = stmt.textAt(8);
    ev.m_time = stmt.uint32At(9);
    ev.mac_hash = stmt.textAt(10);
    ev.inode = stmt.uint64At(11);
    ev.exec_bit = stmt.uint32At(12);
    ReadPrivilegeColumns(stmt, 13, ev.privilege);
}

// Puts the server's exec bit and privileges into the plain execBit and privilege fields. The
// filter type and the name are dropped. The inode is 0 for a row that came from event_table,
// because kServerViewColumns selects a constant there.
DBFileInfo ServerView(const FilteredEvent& f)
{
    DBFileInfo info;
    info.isExist = f.is_exist ? 1 : 0;
    info.syncID = f.sync_id;
    info.maxSyncID = f.max_sync_id;
    info.path = f.path;
    info.fileType = f.file_type;
    info.fileSize = f.file_size;
    info.fileCheckSum = f.file_hash;
    info.fileModTime = f.m_time;
    info.macHash = f.mac_hash;
    info.inode = f.inode;
    info.execBit = f.exec_bit;
    info.privilege = f.privilege;
    return info;
}

SqlClause InsertFilteredEvent(const FilteredEvent& e)
{
    LOG_DEBUG(kEventDbComp, "insert filtered event (%d, %d, %s)", e.is_server ? 1 : 0, e.filter_type,
              e.path.c_str());
    // OR REPLACE drops a row that conflicts on a unique key and writes this one whole, so no
    // column of the old row survives. The 23 values stand in the order of kFilteredColumns. Ids
    // and sizes are cast because SQLite integers are signed: a value of 2^63 or more is stored as
    // a negative number.
    return SqlClause{std::string("INSERT OR REPLACE INTO ") + FileEventDB::GetTableName(e.is_server) + " (" +
                         kFilteredColumns +
                         ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
                     {int64_t{e.is_exist ? 1 : 0},
                      int64_t{e.filter_type},
                      static_cast<int64_t>(e.sync_id),
                      static_cast<int64_t>(e.max_sync_id),
                      e.path.str(),
                      e.name.str(),
                      int64_t{e.file_type},
                      static_cast<int64_t>(e.file_size),
                      e.file_hash.str(),
                      int64_t{e.m_time},
                      e.mac_hash.str(),
                      static_cast<int64_t>(e.inode),
                      int64_t{e.exec_bit},
                      int64_t{e.privilege.unix_mode.uid},
                      int64_t{e.privilege.unix_mode.gid},
                      int64_t{e.privilege.unix_mode.mode},
                      e.privilege.quil_acl.quil_acl.str(),
                      e.privilege.quil_acl.quil_acl_hash.str(),
                      int64_t{SharePrivDisabledColumn(e.privilege)},
                      e.privilege.share_priv.share_priv_deny_list.str(),
                      e.privilege.share_priv.share_priv_ro_list.str(),
                      e.privilege.share_priv.share_priv_rw_list.str(),
                      e.privilege.share_priv.share_priv_hash.str()}};
}

// Copies the event_table rows below path that the table does not hold yet,
// with the server view of their attributes.
SqlClause ExpandFilteredEvent(bool is_server, FilteredEvent::FilterType type, const ustring& path)
{
    LOG_DEBUG(kEventDbComp, "expanding filtered path '%s'", path.c_str());
    const std::string table = FileEventDB::GetTableName(is_server);
    // Both bounds are exclusive and the range covers only what lies below path, so the row of path
    // itself is left to the caller.
    const PathRange below = Below(path);
    // The type is bound first because the "?" inside kServerViewColumns comes before those of the
    // WHERE clause: for FILTERED_SELECTIVE_SYNC the values are 2, low, high. Each copied row takes
    // the given type but keeps its own syncID and isExist from event_table. NOT EXISTS leaves a
    // path the table already holds with its present type and state.
    return SqlClause{"INSERT INTO " + table + " (" + kFilteredColumns + ") SELECT " + kServerViewColumns +
                         " FROM event_table WHERE path > ? AND path < ? AND NOT EXISTS (SELECT 1 FROM " +
                         table + " AS f WHERE f.path = event_table.path);",
                     {int64_t{type}, below.low, below.high}};
}

// The head must hold no "?" of its own, because the values start empty here. "WHERE 1" lets every
// further test begin with AND, even when there is none. Text and values grow in step: FILTERED_ACL
// with one condition on a path gives "WHERE 1 AND filterType = ? AND (...)" with 1 and then the
// path. FILTERED_ALL adds no test, so with an empty condition list the query covers the whole
// table, for a DELETE too.
SqlClause FilteredQuery(const std::string& head, FilteredEvent::FilterType type,
                        const std::list<SqlClause>& conditions)
{
    SqlClause query{head + " WHERE 1 ", {}};
    if (type != FilteredEvent::FILTERED_ALL)
        query.append(SqlClause{" AND filterType = ?", {int64_t{type}}});
    FileEventDB::AppendConditions(query, conditions);
    query.append(";");
    return query;
}

} // namespace

// Every event type but EV_REMOVE becomes a record that exists, so the exact type is not kept. The
// inode is set to 0, and the name is derived from the path.
FilteredEvent FileEventDB::ToFilteredEvent(const Event& ev, FilteredEvent::FilterType filter_type)
{
    LOG_DEBUG(kEventDbComp, "ConvertToLocalFilteredEvent: event = %s", ev.toString().c_str());
    FilteredEvent f;
    f.is_server = ev.isServerEvent();
    f.filter_type = filter_type;
    f.sync_id = ev.m_sync_id;
    f.max_sync_id = ev.m_max_id;
    f.is_exist = ev.m_type != Event::EV_REMOVE;
    f.path = ev.m_path;
    f.name = BaseName(ev.m_path);
    f.file_type = ev.isDir() ? 1 : 0;
    f.file_size = ev.m_data_size;
    f.file_hash = ev.m_data_hash;
    f.m_time = ev.m_time;
    f.exec_bit = ev.m_exec_bit;
    f.mac_hash = ev.m_mac_attr_hash;
    f.inode = 0;
    f.privilege = ev.m_privilege;
    return f;
}

// Not a full inverse of ToFilteredEvent: whatever was not a removal comes back as EV_MODIFY, and
// the filter type, name and inode are lost. The session id is not stored with the record, so the
// caller supplies it.
Event FileEventDB::ToEvent(const FilteredEvent& f, uint64_t sess_id)
{
    Event ev;
    ev.m_type = f.is_exist ? Event::EV_MODIFY : Event::EV_REMOVE;
    ev.m_mode = (f.is_server ? Event::F_SERVER : 0u) | (f.file_type != 0 ? Event::F_DIR : 0u);
    ev.m_sync_id = f.sync_id;
    ev.m_max_id = f.max_sync_id;
    ev.m_path = f.path;
    // A directory keeps the size and hash of a fresh Event, whatever its row holds.
    if (f.file_type == 0) {
        ev.m_data_size = f.file_size;
        ev.m_data_hash = f.file_hash;
    }
    ev.m_time = f.m_time;
    ev.m_mac_attr_hash = f.mac_hash;
    ev.m_sess_id = sess_id;
    ev.m_exec_bit = f.exec_bit;
    ev.m_privilege = f.privilege;
    return ev;
}

bool FileEventDB::IsValidFilterType(int filter_type)
{
    if (filter_type >= 0)
        return false;
    // The rule is the low byte of the negated code: -3 gives 3 and so does -259, since 259 & 0xff
    // is 3. Widening to 64 bits first keeps the negation of the smallest int from overflowing;
    // that value gives rule 0 and is refused.
    const unsigned rule = static_cast<unsigned>(-static_cast<int64_t>(filter_type)) & 0xff;
    return (rule >= 3 && rule <= 8) || rule == 11;
}

// The shared write of both sides; event.is_server picks the table. For a server event the paths
// below it are copied in the same transaction, so a folder is never recorded without them. A local
// event gets only its own row here; expandLocalFilteredEvent covers its sub-tree.
int FileEventDB::setFilteredEvent(const FilteredEvent& event)
{
    LOG_DEBUG(kEventDbComp, "setFilteredEvent, event = (%d, %d, %s, %s)", event.is_server ? 1 : 0,
              event.filter_type, event.path.c_str(), event.name.c_str());
    std::vector<SqlClause> statements;
    if (event.is_server)
        statements.push_back(ExpandFilteredEvent(true, event.filter_type, event.path));
    statements.push_back(InsertFilteredEvent(event));
    const int rc = runInTransaction(statements);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "setFilteredEvent: Failed to set filtered entry '%s': [%d]",
                  event.path.c_str(), rc);
        return -1;
    }
    return 0;
}

int FileEventDB::setLocalFilteredEvent(const FilteredEvent& e)
{
    if (!m_db)
        return -1;
    // setFilteredEvent chooses the table from this flag, so a server event let through here would
    // land in server_filter_table.
    if (e.is_server) {
        LOG_ERROR(kEventDbComp, "'%s' is not a local filtered event", e.path.c_str());
        return -1;
    }
    return setFilteredEvent(e);
}

int FileEventDB::setServerFilteredEvent(const FilteredEvent& e)
{
    if (!m_db)
        return -1;
    if (!e.is_server) {
        LOG_ERROR(kEventDbComp, "'%s' is not a server filtered event", e.path.c_str());
        return -1;
    }
    return setFilteredEvent(e);
}

// Covers only what lies below path; the row of path itself is neither changed nor added.
int FileEventDB::expandLocalFilteredEvent(const ustring& path)
{
    if (!m_db)
        return -1;
    const PathRange below = Below(path);
    // The order matters: rows already held are marked as removed before the others are copied in,
    // so the copies keep the isExist of event_table. With "/a/x" held and "/a/y" only in
    // event_table, expanding "/a" sets "/a/x" to 0 and adds "/a/y" as it stands there. Swapped,
    // both would end at 0.
    const std::vector<SqlClause> statements{
        SqlClause{"UPDATE local_filter_table SET isExist = 0 WHERE path > ? AND path < ?;",
                  {below.low, below.high}},
        ExpandFilteredEvent(false, FilteredEvent::FILTERED_ACL, path)};
    LOG_DEBUG(kEventDbComp, "expandLocalFilteredEvent, SQL = '%s %s'", statements[0].text.c_str(),
              statements[1].text.c_str());
    const int rc = runInTransaction(statements);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "expandLocalFilteredEvent: sqlite3_exec: [%d]", rc);
        return -1;
    }
    return 0;
}

// Appends to event_list without clearing it. Rows read before a failing step stay in it, so after
// -1 the list may be partly filled.
int FileEventDB::getFilteredEvent(bool is_server, FilteredEvent::FilterType type,
                                  const std::list<SqlClause>& conditions,
                                  std::vector<FilteredEvent>& event_list)
{
    if (!m_db)
        return -1;
    const SqlClause query = FilteredQuery(
        std::string("SELECT ") + kFilteredColumns + " FROM " + GetTableName(is_server), type, conditions);
    // Taken before the statement is prepared, so that the batch's pending ancestor raises are
    // written before the read. It is also declared before the lease, so the statement goes back to
    // the cache while the lock is still held.
    const auto lock = lockForRead();
    LOG_DEBUG(kEventDbComp, "getFilteredEvent: SQL = %s", query.text.c_str());
    const SqliteStatementCache::Lease lease = m_db.prepare(query.text);
    SqliteStatement& stmt = *lease;
    int rc = stmt.status();
    if (rc == SQLITE_OK)
        rc = stmt.bindValues(query.values);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "getFilteredEvent failed : %s (%d).", stmt.errorMessage(), rc);
        return -1;
    }
    for (rc = stmt.step(); rc == SQLITE_ROW; rc = stmt.step()) {
        FilteredEvent ev;
        ReadFilteredRow(stmt, is_server, ev);
        event_list.push_back(ev);
    }
    if (rc != SQLITE_DONE) {
        LOG_ERROR(kEventDbComp, "sqlite3_step: %s (%d)", stmt.errorMessage(), rc);
        return -1;
    }
    return 0;
}

int FileEventDB::removeFilteredEvent(bool is_server, FilteredEvent::FilterType type,
                                     const std::list<SqlClause>& conditions)
{
    if (!m_db)
        return -1;
    // An echo asks for the removal of filtered rows that are rarely there:
    // when none match, nothing is written.
    const auto lock = lockForRead();
    // The lock is held from this test to the DELETE, so no other thread can add a matching row in
    // between. Both queries come from FilteredQuery with the same type and conditions and
    // therefore select the same rows.
    if (!hasRow(FilteredQuery(std::string("SELECT 1 FROM ") + GetTableName(is_server), type, conditions)))
        return 0;
    const SqlClause query =
        FilteredQuery(std::string("DELETE FROM ") + GetTableName(is_server), type, conditions);
    LOG_DEBUG(kEventDbComp, "removeFilteredEvent: sql = %s", query.text.c_str());
    return writeSingle("rmFilteredEvent", [&] { return SqliteRun(m_db, query); });
}

int FileEventDB::getLocalFilteredEvent(FilteredEvent::FilterType type, const std::list<SqlClause>& conditions,
                                       std::vector<FilteredEvent>& event_list)
{
    return getFilteredEvent(false, type, conditions, event_list);
}

int FileEventDB::getServerFilteredEvent(FilteredEvent::FilterType type,
                                        const std::list<SqlClause>& conditions,
                                        std::vector<FilteredEvent>& event_list)
{
    return getFilteredEvent(true, type, conditions, event_list);
}

int FileEventDB::getLocalFilteredEvent(FilteredEvent::FilterType type, const ustring& path, int flag,
                                       std::vector<FilteredEvent>& event_list)
{
    return getFilteredEvent(false, type, GetConditions(path, flag), event_list);
}

int FileEventDB::getServerFilteredEvent(FilteredEvent::FilterType type, const ustring& path, int flag,
                                        std::vector<FilteredEvent>& event_list)
{
    return getFilteredEvent(true, type, GetConditions(path, flag), event_list);
}

// With flag 0 only the row of path itself goes; the rows below a folder need
// FILTER_FLAG_INCLUDE_CHILD. Finding nothing to remove counts as success.
int FileEventDB::rmLocalFilteredEvent(FilteredEvent::FilterType type, const ustring& path, int flag)
{
    return removeFilteredEvent(false, type, GetConditions(path, flag));
}

int FileEventDB::rmServerFilteredEvent(FilteredEvent::FilterType type, const ustring& path, int flag)
{
    return removeFilteredEvent(true, type, GetConditions(path, flag));
}

// The conditions are applied to both tables, so they may name only columns that both have, such as
// path and isExist. Rows come in no promised order, and those read before a failure stay in
// ev_list.
int FileEventDB::getServerEvent(const std::list<SqlClause>& conditions, std::vector<DBFileInfo>& ev_list)
{
    SqlClause query{std::string("SELECT ") + kFilteredColumns + " FROM server_filter_table WHERE 1 ", {}};
    AppendConditions(query, conditions);
    // A path in server_filter_table hides its event_table row, so the two halves share no path and
    // UNION ALL needs no duplicate check. Values must follow the text: one condition on "/a" binds
    // "/a", then 0 for the filter type, then "/a" again.
    query.append(SqlClause{std::string(" UNION ALL SELECT ") + kServerViewColumns +
                               " FROM event_table WHERE NOT EXISTS (SELECT 1 FROM server_filter_table AS s "
                               "WHERE s.path = event_table.path) ",
                           {int64_t{0}}});
    AppendConditions(query, conditions);
    query.append(";");
    const auto lock = lockForRead();
    LOG_DEBUG(kEventDbComp, "getServerEvent: SQL = %s", query.text.c_str());
    const SqliteStatementCache::Lease lease = m_db.prepare(query.text);
    SqliteStatement& stmt = *lease;
    int rc = stmt.status();
    if (rc == SQLITE_OK)
        rc = stmt.bindValues(query.values);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "sqlite3_prepare_v2: [%d]", rc);
        return -1;
    }
    for (rc = stmt.step(); rc == SQLITE_ROW; rc = stmt.step()) {
        FilteredEvent row;
        ReadFilteredRow(stmt, true, row);
        ev_list.push_back(ServerView(row));
    }
    if (rc != SQLITE_DONE) {
        LOG_ERROR(kEventDbComp, "sqlite3_step error. rc = %d", rc);
        return -1;
    }
    return 0;
}

// Here 0 also covers finding nothing, which leaves event_list as it was; getServerEventByPath
// tells the two apart.
int FileEventDB::getServerEventByPrefix(const ustring& prefix, std::vector<DBFileInfo>& event_list)
{
    return getServerEvent(GetConditions(prefix, FILTER_FLAG_INCLUDE_CHILD | FILTER_FLAG_CASELESS),
                          event_list) < 0
               ? -1
               : 0;
}

// db_info is written only when 1 is returned. Flag 0 puts no condition on isExist, so a removed
// path is found as well: the caller must look at isExist to know whether the server still has it.
int FileEventDB::getServerEventByPath(const ustring& path, DBFileInfo& db_info)
{
    std::vector<DBFileInfo> found;
    if (getServerEvent(GetConditions(path, 0), found) < 0)
        return -1;
    if (found.empty()) {
        LOG_INFO(kEventDbComp, "getServerEventByPath: No record for server event path: [%s]", path.c_str());
        return 0;
    }
    db_info = found.front();
    return 1;
}
