/*
 * Keeps the per-path rows of event_table in step with the filter and upload tables that are keyed
 * by the same paths. A record is written in one WriteScope: setSingleRecord stores the row, then
 * updateParentRecord walks from its path up to "/" so that the folders above learn its sync id.
 * Inside a batch the two share m_batchFolders, which holds sync ids in memory for folders already
 * written, sparing a statement per ancestor. Renames and removals instead collect their statements
 * in a list and pass it to runInTransaction, so a list takes effect whole or not at all.
 */
#include <sqlite3.h>

#include <algorithm>

#include "client/eventdb/db-scope.h"
#include "client/eventdb/event-db-log.h"
#include "client/eventdb/event-db-sql.h"
#include "client/eventdb/file-event-db.h"
#include "client/eventdb/path-range.h"
#include "client/eventdb/privilege-columns.h"
#include "lib/sqlite/sqlite-statement.h"

namespace {

// The parent of path: the text before its last "/", or "/" when that is the
// first character; false when there is none to walk to.
bool ParentOf(const ustring& path, ustring& parent)
{
    // "/" has no parent, and this is what ends the upward walks in updateParentRecord and
    // renameLocalEventInfo.
    if (path == "/")
        return false;
    const size_t slash = path.rfind('/');
    if (slash == ustring::npos)
        return false;
    // "/a/b" has its last slash at 2 and gives "/a"; "/a" has it at 0, where substr would give an
    // empty text instead of "/".
    parent = slash == 0 ? ustring("/") : path.substr(0, slash);
    return true;
}

// The values go in by position, so their order must match the placeholders of kUpsertRecord. Local
// and server fields alternate in places, and SQLite would accept two swapped columns of the same
// kind without an error.
int BindRecord(SqliteStatement& stmt, const DBFileInfo& e)
{
    const Event::PrivilegeAttr& local = e.privilege;
    const Event::PrivilegeAttr& server = e.serverPrivilege;
    return stmt.bindAll(e.path, e.fileType, e.syncID, e.maxSyncID, e.fileSize, e.fileModTime,
                        e.localFileModTime, e.fileCheckSum, e.macHash, e.inode, e.execBit, e.serverExecBit,
                        local.unix_mode.uid, local.unix_mode.gid, local.unix_mode.mode, e.unixHash,
                        server.unix_mode.uid, server.unix_mode.gid, server.unix_mode.mode,
                        local.quil_acl.quil_acl, server.quil_acl.quil_acl, local.quil_acl.quil_acl_hash,
                        server.quil_acl.quil_acl_hash, SharePrivDisabledColumn(local),
                        local.share_priv.share_priv_deny_list, local.share_priv.share_priv_ro_list,
                        local.share_priv.share_priv_rw_list, local.share_priv.share_priv_hash,
                        SharePrivDisabledColumn(server), server.share_priv.share_priv_deny_list,
                        server.share_priv.share_priv_ro_list, server.share_priv.share_priv_rw_list,
                        server.share_priv.share_priv_hash);
}

} // namespace

// Runs up to four statements and opens no transaction of its own, so the caller has to hold a
// write scope around it, as setEventInfo does. Returns 0, or -1 with the first error logged.
int FileEventDB::setSingleRecord(const DBFileInfo& e)
{
    // Carries the first error through the whole method: once it is not SQLITE_OK the remaining
    // statements are skipped, and the check after them reports it.
    int rc = SQLITE_OK;
    {
        const SqliteStatementCache::Lease upsert = m_db.prepare(eventdb_sql::kUpsertRecord);
        upsert->borrowTexts();
        rc = BindRecord(*upsert, e);
        if (rc == SQLITE_OK)
            rc = upsert->run();
    }
    // A record of the path ends an upload of it that was in flight, whether
    // it is that upload's outcome or what came instead.
    for (const char* sql : {eventdb_sql::kDeleteLocalFiltered, eventdb_sql::kDeleteServerFiltered,
                            eventdb_sql::kDeleteUploadInFlight}) {
        if (rc == SQLITE_OK)
            rc = m_db.run(sql, e.path);
    }
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "sqlite3_exec(%s) failed. Error code: %d [%s].", e.path.c_str(), rc,
                  m_db.errorMessage());
        return -1;
    }
    // The row now holds the record's own maxSyncID: raises from earlier
    // records below it are overwritten, as they would have been one by one.
    if (m_batchDepth > 0)
        m_batchFolders[e.path] = 0;
    return 0;
}

// Hands sync_id to each folder above path, "/" included; the row of path itself is not touched. In
// a batch, a folder already in m_batchFolders only has its number there raised. With "/a/x" at 7
// and then "/a/y" at 9, the first call upserts "/a" and "/" and enters both as 0, and the second
// turns both entries into 9 without running a statement. The later record's mtime and local_mtime
// are not used for such a folder.
int FileEventDB::updateParentRecord(const ustring& path, uint64_t sync_id, uint32_t mtime,
                                    uint32_t local_mtime)
{
    const SqliteStatementCache::Lease upsert = m_db.prepare(eventdb_sql::kUpsertAncestor);
    ustring current = path;
    ustring parent;
    while (ParentOf(current, parent)) {
        if (m_batchDepth > 0) {
            const auto known = m_batchFolders.find(parent);
            if (known != m_batchFolders.end()) {
                known->second = std::max(known->second, sync_id);
                // The walk goes on past a known folder, because the folders above it need the same
                // raise. Swapping moves one level up and leaves the old text in parent, which
                // ParentOf overwrites.
                current.swap(parent);
                continue;
            }
        }
        upsert->borrowTexts();
        int rc = upsert->bindAll(parent, sync_id, mtime, local_mtime);
        if (rc == SQLITE_OK)
            rc = upsert->run();
        if (rc != SQLITE_OK) {
            LOG_ERROR(kEventDbComp, "sqlite3_exec(%s) failed. Error code: %d [%s].", parent.c_str(), rc,
                      m_db.errorMessage());
            // Folders lower down may have been written by now. Undoing them is left to the
            // caller's scope, which setEventInfo leaves without a commit.
            return -1;
        }
        // SQLite takes new bindings only on a statement that has been reset, and the next turn
        // binds the same one to the next folder.
        upsert->reset();
        if (m_batchDepth > 0)
            m_batchFolders.emplace(parent, 0);
        // The row has just been given this sync_id, so its entry starts at 0: no raise is waiting
        // for it. Later records of the batch find the entry and skip the upsert.
        current.swap(parent);
    }
    return 0;
}

// Stores a record together with what it changes in the folders above it. The path has to start
// with "/", or the walk to the root would have nowhere to end. Returns 0, or -1 when the row, the
// ancestors or the commit failed; a lost signature alone does not make it fail.
int FileEventDB::setEventInfo(const DBFileInfo& eventInfo)
{
    if (eventInfo.path.empty() || eventInfo.path[0] != '/') {
        LOG_ERROR(kEventDbComp, "failed to set record of '%s'", eventInfo.path.c_str());
        return -1;
    }
    // A crash or a failure part-way leaves neither the row nor any of its
    // ancestors written.
    WriteScope scope(*this, WriteScope::kPathRecord);
    // The scope's status is tested first, so that nothing is written when the scope could not be
    // opened.
    if (scope.status() != SQLITE_OK || setSingleRecord(eventInfo) < 0) {
        LOG_ERROR(kEventDbComp, "failed to set record of '%s'", eventInfo.path.c_str());
        return -1;
    }
    if (updateParentRecord(eventInfo.path, eventInfo.maxSyncID, eventInfo.fileModTime,
                           eventInfo.localFileModTime) < 0) {
        LOG_ERROR(kEventDbComp, "failed to update parent folder");
        return -1;
    }
    // Signatures belong to records of fileType 0, the same type for which getEventInfo gives a
    // signaturePath back.
    const bool has_signature = eventInfo.fileType == 0 && !eventInfo.signaturePath.empty();
    // Joined to the group before the commit that may close it: a record that
    // fills its group goes with that group, and so does its signature.
    if (scope.inGroup()) {
        m_groupRecords.push_back(eventInfo);
        if (has_signature)
            m_groupSignatures.emplace_back(eventInfo.path, eventInfo.signaturePath);
    }
    const int rc = scope.commit();
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "sqlite3_exec: [%d] %s", rc, m_db.errorMessage());
        return -1;
    }
    // A group's signature was queued before the commit, so it must not be handled again here. In a
    // batch it waits in m_batchSignatures. Outside both it is stored at once, and only after the
    // commit, so that a failed commit leaves no signature for a record that was not written.
    if (!has_signature || scope.inGroup())
        return 0;
    if (scope.inBatch())
        m_batchSignatures.emplace_back(eventInfo.path, eventInfo.signaturePath);
    else if (setSignature(eventInfo.path, eventInfo.signaturePath) < 0)
        LOG_WARNING(kEventDbComp, "signature file of '%s' is lost", eventInfo.path.c_str());
    return 0;
}

// Returns 1 when the record was found, 0 when the path has none and -1 on an error. After 0 or -1
// info.path is empty, while the other fields of info still hold what they held before the call.
int FileEventDB::getEventInfo(const ustring& strPath, DBFileInfo& info)
{
    // strPath must not refer to info.path itself, which is emptied here before strPath is looked
    // at.
    info.path.clear();
    if (strPath.empty()) {
        LOG_ERROR(kEventDbComp, "The strpath is empty.");
        return -1;
    }
    const auto lock = lockForRead();
    const SqliteStatementCache::Lease lease = m_db.prepare(eventdb_sql::kSelectRecord);
    SqliteStatement& stmt = *lease;
    if (stmt.status() != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "sqlite3_prepare_v2 error. event-path: [%s], errmsg: [%s]", strPath.c_str(),
                  stmt.errorMessage());
        return -1;
    }
    stmt.bind(1, strPath);
    const int rc = stmt.step();
    // Having no row is an ordinary answer, kept apart from the failures below.
    if (rc == SQLITE_DONE) {
        LOG_INFO(kEventDbComp, "No record for event-path: [%s]", strPath.c_str());
        return 0;
    }
    if (rc != SQLITE_ROW) {
        LOG_ERROR(kEventDbComp, "sqlite3_step error. event-path: [%s], errmsg: [%s]", strPath.c_str(),
                  stmt.errorMessage());
        return -1;
    }
    // The columns are read by position and have to follow the select list of kSelectRecord. The
    // row id is needed only for the signature's name.
    const uint64_t id = stmt.uint64At(0);
    info.isExist = stmt.int32At(1);
    info.syncID = stmt.uint64At(2);
    info.maxSyncID = stmt.uint64At(3);
    info.fileType = stmt.int32At(4);
    info.fileSize = stmt.uint64At(5);
    info.fileCheckSum = stmt.textAt(6);
    info.macHash = stmt.textAt(7);
    info.localFileModTime = stmt.uint32At(8);
    info.fileModTime = stmt.uint32At(9);
    info.execBit = stmt.uint32At(10);
    // Takes ten columns, 11 to 20, which is why unixHash follows at 21. The server side's
    // privileges are not filled in here.
    ReadPrivilegeColumns(stmt, 11, info.privilege);
    info.unixHash = stmt.textAt(21);
    info.inode = stmt.uint64At(22);
    info.path = stmt.textAt(23);
    info.signaturePath.clear();
    // The signature's location is not read from the row but derived from its id, below m_signPath.
    // For other file types signaturePath stays empty, whatever info held before.
    if (info.fileType == 0) {
        char name[32];
        // The name and its closing zero have to fit the 32 bytes, as path_convert is not told the
        // size.
        path_convert(id, name);
        info.signaturePath = m_signPath + "/" + name;
    }
    LOG_DEBUG(kEventDbComp, "file type = [%d], signaturePath = [%s]", info.fileType,
              info.signaturePath.c_str());
    return 1;
}

// An UPDATE that matches no row is a success to SQLite, so a path without a record raises no error
// in the statement.
int FileEventDB::updateEventRecordLocalMtime(const ustring& path, uint32_t m_time)
{
    return writeSingle("updateEventRecordLocalMtime", [&] {
        return m_db.run("UPDATE event_table SET localFileModTime = ?1 WHERE path = ?2;", m_time, path);
    });
}

// Moves the row of old_path and those below it to new_path, gives the moved row its new ids and
// raises the new ancestors. The ancestors of old_path keep their maxSyncID. "/" is refused on
// either side. Returns 0, or -1 with nothing changed.
int FileEventDB::renameLocalEventInfo(const ustring& old_path, const ustring& new_path, uint64_t sync_id,
                                      uint64_t max_id)
{
    if (old_path == "/" || new_path == "/" || old_path.empty() || new_path.empty()) {
        LOG_ERROR(kEventDbComp, "cannot rename '%s' to '%s'", old_path.c_str(), new_path.c_str());
        return -1;
    }
    const PathRange old_below = Below(old_path);
    std::vector<SqlClause> statements;
    statements.push_back(SqlClause{eventdb_sql::kRenameSubtree,
                                   {new_path.str(), old_path.str(), old_below.low, old_below.high}});
    // Has to come after the rename, since it looks the row up under its new path.
    statements.push_back(
        SqlClause{"UPDATE event_table SET syncID = ?1, maxSyncID = ?2 WHERE path = ?3;",
                  {static_cast<int64_t>(sync_id), static_cast<int64_t>(max_id), new_path.str()}});
    // Filter rows are dropped under both names, with everything below them, rather than carried
    // over to the new path.
    for (const ustring* path : {&old_path, &new_path}) {
        statements.push_back(DeleteSelfOrBelow("local_filter_table", *path));
        statements.push_back(DeleteSelfOrBelow("server_filter_table", *path));
    }
    ustring current = new_path;
    ustring parent;
    while (ParentOf(current, parent)) {
        // maxSyncID only rises: with max_id 9, a folder at 7 becomes 9 and one at 12 stays. SQLite
        // compares signed 64-bit integers, so this order holds for ids below 2^63.
        statements.push_back(
            SqlClause{"UPDATE event_table SET maxSyncID = ?1 WHERE path = ?2 AND maxSyncID < ?1;",
                      {static_cast<int64_t>(max_id), parent.str()}});
        current = parent;
    }
    return runInTransaction(statements) == SQLITE_OK ? 0 : -1;
}

// Removes the row of path and the rows below it, table by table. "/" counts as a success with
// nothing removed; clear() is the way to empty the tables.
int FileEventDB::removeSubtree(const ustring& path, bool with_server_filter)
{
    if (path == "/")
        return 0;
    std::vector<const char*> tables{"event_table", "local_filter_table"};
    if (with_server_filter)
        tables.push_back("server_filter_table");
    // Nothing to remove commits nothing: a download of a new path asks for
    // the removal of a record it never had.
    const auto lock = lockForRead();
    // The lock stays held from these probes through the transaction, so the answers still hold
    // when the deletes run. A table whose probe finds no row gets no statement.
    std::vector<SqlClause> statements;
    for (const char* table : tables)
        if (hasRow(SelfOrBelow("SELECT 1", table, path)))
            statements.push_back(DeleteSelfOrBelow(table, path));
    if (statements.empty())
        return 0;
    return runInTransaction(statements) == SQLITE_OK ? 0 : -1;
}

// Leaves the rows of server_filter_table in place, unlike commitRemove.
int FileEventDB::rmLocalEventInfo(const ustring& path)
{
    return removeSubtree(path, false);
}

// Drops the server's filter rows as well. Like rmLocalEventInfo, it does not touch upload_table.
int FileEventDB::commitRemove(const ustring& path)
{
    return removeSubtree(path, true);
}

// Empties the four tables in one transaction; recycle_bin_table keeps its rows.
int FileEventDB::clear()
{
    const int rc = runInTransaction(
        {SqlClause{"DELETE FROM event_table;", {}}, SqlClause{"DELETE FROM local_filter_table;", {}},
         SqlClause{"DELETE FROM server_filter_table;", {}}, SqlClause{"DELETE FROM upload_table;", {}}});
    return rc == SQLITE_OK ? 0 : -1;
}

// The pattern asks for a second "/" in the path, and GLOB's "*" matches slashes too: "/a/b" and
// "/a/b/c" go, while "/a" and "/" stay, be they files or folders. Rows of upload_table stay as
// well.
int FileEventDB::rmAllFolders()
{
    const int rc =
        runInTransaction({SqlClause{"DELETE FROM event_table WHERE path GLOB '/*/*';", {}},
                          SqlClause{"DELETE FROM local_filter_table WHERE path GLOB '/*/*';", {}},
                          SqlClause{"DELETE FROM server_filter_table WHERE path GLOB '/*/*';", {}}});
    return rc == SQLITE_OK ? 0 : -1;
}

int FileEventDB::DumpEventTable()
{
    if (!m_db)
        return -1;
    const auto lock = lockForRead();
    SqliteStatement stmt(m_db.get(), "SELECT path FROM event_table;");
    if (stmt.status() != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "DumpEventTable failed : %s (%d).", stmt.errorMessage(), stmt.status());
        return -1;
    }
    int rc = stmt.step();
    for (; rc == SQLITE_ROW; rc = stmt.step())
        LOG_ERROR(kEventDbComp, "**** path [%s] ******", stmt.textAt(0).c_str());
    // The loop ends on the last row and on an error alike; only SQLITE_DONE says that the table
    // was read to its end.
    if (rc != SQLITE_DONE) {
        LOG_ERROR(kEventDbComp, "sqlite3_step: %s (%d)", stmt.errorMessage(), rc);
        return -1;
    }
    return 0;
}

int FileEventDB::getPathByInode(uint64_t, ustring&)
{
    return -1;
}

int FileEventDB::setPathInode(const ustring&, uint64_t)
{
    return -1;
}
