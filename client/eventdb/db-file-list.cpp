/*
 * Fills a FileList from the rows of event_table whose isExist is 1, for a whole tree or for one
 * folder's direct children. The getters choose a statement, its path range and the number of
 * leading bytes to cut from a path; listFiles() runs it under the read lock and turns the rows
 * into entries.
 */
#include <algorithm>
#include <string_view>

#include <sqlite3.h>

#include "client/eventdb/event-db-log.h"
#include "client/eventdb/event-db-sql.h"
#include "client/eventdb/file-event-db.h"
#include "client/eventdb/path-range.h"
#include "client/filelist/file-list.h"
#include "lib/sqlite/sqlite-statement.h"

int FileEventDB::listFiles(FileList* flist, const SqlClause& query, size_t name_offset, bool by_path)
{
    if (flist == nullptr)
        return -1;
    const auto lock = lockForRead();
    // Declared after the lock, so the lease ends first, while the lock is still held.
    const SqliteStatementCache::Lease lease = m_db.prepare(query.text);
    SqliteStatement& stmt = *lease;
    int rc = stmt.status();
    if (rc == SQLITE_OK)
        rc = stmt.bindValues(query.values);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "sqlite3_prepare_v2: [%d] %s", rc, stmt.errorMessage());
        return -1;
    }
    FileList::Attribute attr;
    for (rc = stmt.step(); rc == SQLITE_ROW; rc = stmt.step()) {
        const bool is_dir = stmt.int64At(0) != 0;
        attr.mtime = stmt.uint32At(1);
        attr.size = stmt.uint64At(2);
        // Read in place: a copy of each path would cost an allocation per
        // row of a tree's list. SQLite's text ends with a NUL.
        const std::string_view acl_hash = stmt.textViewAt(3);
        attr.acl_hash.assign(acl_hash.data(), acl_hash.size());
        const std::string_view path = stmt.textViewAt(4);
        // A path shorter than the offset gives the empty name at its closing NUL. The pointer
        // belongs to the current row and is void after the next step().
        const char* name = path.data() == nullptr ? "" : path.data() + std::min(name_offset, path.size());
        if (by_path) {
            LOG_DEBUG(kEventDbComp, "getFileList: %s '%s' %s", is_dir ? "AddDirectory" : "AddFile", name,
                      attr.toString().c_str());
            if (is_dir)
                flist->AddDirectory(name, attr);
            else
                flist->AddFile(name, attr);
        } else {
            LOG_DEBUG(kEventDbComp, "getFileList: %s '%s'", is_dir ? "AddDirectory" : "AddFile", name);
            if (is_dir)
                flist->AddDirectory(0, name, attr);
            else
                flist->AddFile(0, name, attr);
        }
    }
    // Rows added before a failure stay in flist, so after -1 it may hold part of the result.
    if (rc != SQLITE_DONE) {
        LOG_ERROR(kEventDbComp, "sqlite3_step: [%d] %s", rc, stmt.errorMessage());
        return -1;
    }
    return 0;
}

int FileEventDB::getFileList(FileList* flist, const ustring& prefix)
{
    // An empty prefix lists "/a/b" as "a/b", the prefix "/" as "/a/b".
    if (prefix.empty() || prefix == "/")
        return listFiles(flist, SqlClause{eventdb_sql::kListAll, {}}, prefix.empty() ? 1 : 0, true);
    const PathRange below = Below(prefix);
    return listFiles(flist, SqlClause{eventdb_sql::kListBelow, {below.low, below.high}}, prefix.size() + 1,
                     true);
}

int FileEventDB::getFileListWithoutRecursive(FileList* flist, const ustring& prefix)
{
    // Here an empty prefix lists nothing and succeeds; getFileList() takes it for the whole tree.
    if (prefix.empty())
        return 0;
    const PathRange below = Below(prefix);
    // For "/a" the lower bound is "/a/": "/a/b" is listed as "b", while "/a/b/c" has a further "/"
    // and is left out.
    return listFiles(flist, SqlClause{eventdb_sql::kListChildren, {below.low, below.high}}, below.low.size(),
                     false);
}

int FileEventDB::getFileListWithoutRecursive(FileList* flist, const ustring& prefix, uint64_t syncID)
{
    if (prefix.empty())
        return 0;
    const PathRange below = Below(prefix);
    // The limit is inclusive and tests the child's own syncID, so a placeholder folder, stored
    // with 0, passes a limit of 0.
    return listFiles(
        flist,
        SqlClause{eventdb_sql::kListChildrenUpTo, {below.low, below.high, static_cast<int64_t>(syncID)}},
        below.low.size(), false);
}
