/*
 * Moves records into recycle_bin_table, expires them by age, and finds content or privileges by
 * hash. The two dump methods build their statements and leave the refusal of "/", the transaction
 * and the logging to recycle(). Rotation compares the time stored with each row: getRotateList
 * names the entries that are due and rmRotateRecords deletes them, so the list has to be fetched
 * before the delete. The hash lookups share lookupByHash and differ in their SQL and in what they
 * copy from the row.
 */
#include <sqlite3.h>

#include "client/eventdb/db-scope.h"
#include "client/eventdb/event-db-log.h"
#include "client/eventdb/event-db-sql.h"
#include "client/eventdb/file-event-db.h"
#include "client/eventdb/path-range.h"
#include "client/eventdb/privilege-columns.h"
#include "lib/sqlite/sqlite-statement.h"

int FileEventDB::addFileToRecycleBin(const ustring& unique_path, const ustring& rel_path, uint64_t file_size,
                                     const ustring& file_hash, const ustring& mac_hash)
{
    const time_t when = now();
    return writeSingle("addFileToRecycleBin", [&] {
        return m_db.run(
            "INSERT INTO recycle_bin_table (path, relPath, fileSize, fileCheckSum, macHash, time) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6);",
            unique_path, rel_path, file_size, file_hash, mac_hash, static_cast<int64_t>(when));
    });
}

// Runs the statements of a dump as one transaction, so a record is not lost between leaving
// event_table and reaching the bin. "/" is refused before any statement runs. Returns 0 or -1.
int FileEventDB::recycle(const char* operation, const ustring& path, const std::vector<SqlClause>& statements)
{
    if (path == "/") {
        LOG_ERROR(kEventDbComp, "FileEventDB %s fail: the sync folder cannot be recycled", operation);
        return -1;
    }
    const int rc = runInTransaction(statements);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "FileEventDB %s fail: %s (%d).", operation, sqlite3_errstr(rc), rc);
        return -1;
    }
    return 0;
}

// The copy reads the row that the second statement deletes, so their order matters. Without a
// record of path the copy inserts nothing and is no error, and the filter rows are deleted all the
// same.
int FileEventDB::dumpFileToRecycleBin(const ustring& unique_path, const ustring& path)
{
    const std::vector<SqlClause> statements{
        SqlClause{"INSERT INTO recycle_bin_table (path, relPath, fileSize, fileCheckSum, macHash, time) "
                  "SELECT ?1, path, fileSize, fileCheckSum, macHash, ?2 FROM event_table WHERE path = ?3;",
                  {unique_path.str(), static_cast<int64_t>(now()), path.str()}},
        SqlClause{"DELETE FROM event_table WHERE path = ?1;", {path.str()}},
        DeleteSelfOrBelow("local_filter_table", path), DeleteSelfOrBelow("server_filter_table", path)};
    return recycle("dumpFileToRecycleBin", path, statements);
}

// Adds one row for the folder itself, with size 0 and empty hashes, and one for each file record
// below it. Subfolders get no row in the bin, though their records are deleted with the rest.
int FileEventDB::dumpDirToRecycleBin(const ustring& unique_prefix, const ustring& path)
{
    // Read once, so the folder and its files carry the same time and come due for rotation
    // together.
    const int64_t when = static_cast<int64_t>(now());
    const PathRange below = Below(path);
    const std::vector<SqlClause> statements{
        SqlClause{"INSERT INTO recycle_bin_table (path, relPath, fileSize, fileCheckSum, macHash, time) "
                  "VALUES (?1, ?2, 0, '', '', ?3);",
                  {unique_prefix.str(), path.str(), when}},
        SqlClause{"INSERT INTO recycle_bin_table (path, relPath, fileSize, fileCheckSum, macHash, time) "
                  "SELECT ?1 || substr(path, length(?2) + 1), path, fileSize, fileCheckSum, macHash, ?3 "
                  "FROM event_table WHERE fileType = 0 AND path > ?4 AND path < ?5;",
                  {unique_prefix.str(), path.str(), when, below.low, below.high}},
        DeleteSelfOrBelow("event_table", path), DeleteSelfOrBelow("local_filter_table", path),
        DeleteSelfOrBelow("server_filter_table", path)};
    return recycle("dumpDirToRecycleBin", path, statements);
}

// Matches the one path exactly; rows of files below a recycled folder stay.
int FileEventDB::rmRecycleByPath(const ustring& path)
{
    const char sql[] = "DELETE FROM recycle_bin_table WHERE path = ?1;";
    LOG_DEBUG(kEventDbComp, "rmRecycleByPath sql : %s", sql);
    return writeSingle("rmRecycleByPath", [&] { return m_db.run(sql, path); });
}

int FileEventDB::resetRecycleBin()
{
    return writeSingle("resetRecycleBin", [&] { return m_db.run("DELETE FROM recycle_bin_table;"); });
}

// The bound is inclusive, as in getRotateList. Rows below a recycled folder are deleted too,
// although that list does not name them.
int FileEventDB::rmRotateRecords(uint32_t criteria_time)
{
    return writeSingle("rmRotateRecords", [&] {
        return m_db.run("DELETE FROM recycle_bin_table WHERE time <= ?1;", criteria_time);
    });
}

int FileEventDB::getOldestRecyleTime(uint32_t& time)
{
    const auto lock = lockForRead();
    const SqliteStatementCache::Lease lease = m_db.prepare("SELECT MIN(time) FROM recycle_bin_table;");
    SqliteStatement& stmt = *lease;
    if (stmt.status() != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "rotateRecycleBin failed : %s (%d).", stmt.errorMessage(), stmt.status());
        return -1;
    }
    const int rc = stmt.step();
    // MIN without GROUP BY gives one row even for an empty table, so no row at all is an error
    // here.
    if (rc != SQLITE_ROW) {
        LOG_ERROR(kEventDbComp, "sqlite3_step: %s (%d)", stmt.errorMessage(), rc);
        return -1;
    }
    // With an empty bin the column is NULL, which SQLite converts to the integer 0.
    time = stmt.uint32At(0);
    return 0;
}

// Adds to rotate_list without clearing it, and rows read before an error stay in it. The NOT LIKE
// leaves out paths with a second "/": "/r" is listed and "/r/x.txt" is not, so a recycled folder
// appears once rather than file by file.
int FileEventDB::getRotateList(uint32_t criteria_time, std::set<RotateRecord>& rotate_list)
{
    const auto lock = lockForRead();
    const SqliteStatementCache::Lease lease = m_db.prepare(
        "SELECT path, relPath FROM recycle_bin_table WHERE path NOT LIKE '/%/%' AND time <= ?1;");
    SqliteStatement& stmt = *lease;
    int rc = stmt.status();
    if (rc == SQLITE_OK)
        rc = stmt.bind(1, criteria_time);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "rotateRecycleBin failed : %s (%d).", stmt.errorMessage(), rc);
        return -1;
    }
    for (rc = stmt.step(); rc == SQLITE_ROW; rc = stmt.step())
        rotate_list.insert(RotateRecord{stmt.textAt(0), stmt.textAt(1)});
    if (rc != SQLITE_DONE) {
        LOG_ERROR(kEventDbComp, "sqlite3_step: %s (%d)", stmt.errorMessage(), rc);
        return -1;
    }
    return 0;
}

// Returns 1 after passing the first matching row to read, 0 when no row matches and -1 on an
// error. read is not called in the last two cases, so the caller's output keeps its old value.
int FileEventDB::lookupByHash(const char* sql, const ustring& hash, const char* prepare_error,
                              const std::function<void(const SqliteStatement& row)>& read)
{
    const auto lock = lockForRead();
    const SqliteStatementCache::Lease lease = m_db.prepare(sql);
    SqliteStatement& stmt = *lease;
    if (stmt.status() != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "%s failed : %s (%d).", prepare_error, stmt.errorMessage(), stmt.status());
        return -1;
    }
    stmt.bind(1, hash);
    const int rc = stmt.step();
    if (rc == SQLITE_DONE)
        return 0;
    if (rc != SQLITE_ROW) {
        LOG_ERROR(kEventDbComp, "sqlite3_step: %s (%d)", stmt.errorMessage(), rc);
        return -1;
    }
    // The lock and the lease are still held here. read has to copy what it wants, since the row is
    // gone once the statement is reset.
    read(stmt);
    return 1;
}

namespace {

// A lookup whose answer is the first column.
std::function<void(const SqliteStatement& row)> IntoText(ustring& out)
{
    // Holds out by reference, so the function must not outlive it; the callers below use it within
    // a single call.
    return [&out](const SqliteStatement& row) { out = row.textAt(0); };
}

} // namespace

int FileEventDB::getFilePathByHash(const ustring& file_hash, ustring& path)
{
    return lookupByHash(eventdb_sql::kPathByHash, file_hash, "getFilePathByHash", IntoText(path));
}

// Without an ORDER BY, which path comes back is not defined when several rows share the hash.
int FileEventDB::getFilePathByHashFromRecycle(const ustring& file_hash, ustring& path)
{
    return lookupByHash("SELECT path FROM recycle_bin_table WHERE fileCheckSum = ?1 LIMIT 1;", file_hash,
                        "getFilePathByHash", IntoText(path));
}

// What is returned is the path of a record that carries mac_hash, not the attribute itself.
int FileEventDB::getMacAttributeByHash(const ustring& mac_hash, ustring& path)
{
    return lookupByHash("SELECT path FROM event_table WHERE macHash = ?1 LIMIT 1;", mac_hash,
                        "getMacAttributeByHash", IntoText(path));
}

int FileEventDB::getQuilACLByHash(const ustring& acl_hash, ustring& acl_attribute)
{
    return lookupByHash("SELECT aclAttribute FROM event_table WHERE aclHash = ?1 LIMIT 1;", acl_hash,
                        "getByQuilACLByHash", IntoText(acl_attribute));
}

// Fills only record.privilege.share_priv; the rest of record is left alone. The select list has to
// keep the order in which ReadSharePrivilegeColumns reads columns 0 to 4.
int FileEventDB::getSharePrivilegeByHash(const ustring& share_priv_hash, DBFileInfo& record)
{
    return lookupByHash("SELECT sharePrivDisabled, sharePrivDenyList, sharePrivRoList, sharePrivRwList, "
                        "sharePrivHash FROM event_table WHERE sharePrivHash = ?1 LIMIT 1;",
                        share_priv_hash, "getSharePrivilegeByHash", [&record](const SqliteStatement& row) {
                            ReadSharePrivilegeColumns(row, 0, record.privilege.share_priv);
                        });
}
