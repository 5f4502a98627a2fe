#include <sqlite3.h>

#include "client/eventdb/db-scope.h"
#include "client/eventdb/event-db-log.h"
#include "client/eventdb/file-event-db.h"
#include "lib/sqlite/sqlite-statement.h"

int FileEventDB::recordUploadInFlight(const UploadInFlight& upload)
{
    {
        // Rides the open group, which it then commits: one commit for it and
        // for every record that waited with it.
        WriteScope scope(*this, WriteScope::kPathRecord);
        int rc = scope.status();
        if (rc == SQLITE_OK)
            rc = m_db.run("INSERT OR REPLACE INTO upload_table "
                          "(path, baseSyncID, fileSize, fileCheckSum, localFileModTime) "
                          "VALUES (?1, ?2, ?3, ?4, ?5);",
                          upload.path, upload.base_sync_id, upload.size, upload.hash, upload.local_mtime);
        if (rc == SQLITE_OK)
            rc = scope.commit();
        if (rc != SQLITE_OK) {
            LOG_ERROR(kEventDbComp, "Cannot record the upload of '%s': [%d] %s", upload.path.c_str(), rc,
                      m_db.errorMessage());
            return -1;
        }
    }
    if (commitGroup() != 0)
        return -1;
    // A group that the timer's commit lost, and wrote again without this
    // row, would leave commitGroup() nothing to fail on.
    UploadInFlight stored;
    if (getUploadInFlight(upload.path, stored) != 1 || stored.hash != upload.hash ||
        stored.base_sync_id != upload.base_sync_id) {
        LOG_ERROR(kEventDbComp, "The upload of '%s' was not recorded", upload.path.c_str());
        return -1;
    }
    return 0;
}

int FileEventDB::getUploadInFlight(const ustring& path, UploadInFlight& upload)
{
    const auto lock = lockForRead();
    // Asked for every file a download places: prepared once, not per file.
    const SqliteStatementCache::Lease stmt =
        m_db.prepare("SELECT baseSyncID, fileSize, fileCheckSum, "
                     "localFileModTime FROM upload_table WHERE path = ?1;");
    if (stmt->status() != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "sqlite3_prepare_v2: %s", stmt->errorMessage());
        return -1;
    }
    stmt->bind(1, path);
    const int rc = stmt->step();
    if (rc == SQLITE_DONE)
        return 0;
    if (rc != SQLITE_ROW) {
        LOG_ERROR(kEventDbComp, "sqlite3_step: %s", stmt->errorMessage());
        return -1;
    }
    upload.path = path;
    upload.base_sync_id = stmt->uint64At(0);
    upload.size = stmt->uint64At(1);
    upload.hash = stmt->textAt(2);
    upload.local_mtime = stmt->uint32At(3);
    return 1;
}
