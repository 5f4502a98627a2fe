/*
 * Prepares and removes what a sync task keeps on disk: a session folder with its databases and
 * filter lists, and its entries in a filter database shared by the tasks. Preparing checks an
 * existing event database with SQLite first and, if it is damaged, drops the db folder and the
 * filter entries before folders and defaults are put in place again. The check keeps proven damage
 * (-1) apart from trouble that proves nothing (1), because only the former may cost a task its
 * database.
 */
#include "ui-client/ui-client2/model/session-env.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <string>

#include <QDir>
#include <QFile>
#include <QString>

#include "lib/client-updater/filter-db-util.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/model/shell-api.h"
#include "ui-client/ui-client2/server-calls/client-paths.h"

namespace {

const char* const kComponent = "daemon_mgr_debug";
// Each name starts with a slash, as it is appended directly to a folder path.
constexpr const char* kFilterFiles[] = {"/blacklist.filter", "/whitelist.filter",
                                        "/force-hash-check-list.filter"};

// Five minutes. A database locked for longer makes the check end with 1, not with damage.
std::atomic<int> g_busy_timeout_ms{300000};

std::string FilterDBPath()
{
    return DataPath() + "/db/filter.sqlite";
}

QString Q(const std::string& path)
{
    return QString::fromStdString(path);
}

// One level, as the parent must exist; an existing folder is no error.
void MakeFolder(const std::string& path)
{
    QDir().mkdir(Q(path));
}

// Gives 0 for a sound database, -1 for a damaged one and 1 when it could not tell.
int CheckOpened(sqlite3* db, const ustring& path)
{
    sqlite3_busy_timeout(db, g_busy_timeout_ms);
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComponent, "Driftvale: sqlite3_prepare_v2: %s (%d)", sqlite3_errmsg(db), rc);
        // Preparing already reads the file, so damage can show here. Other codes, such as
        // SQLITE_BUSY, say nothing about the content and give 1.
        return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB ? -1 : 1;
    }
    int result = 1;
    rc = sqlite3_step(stmt);
    // One row is enough: a sound database answers with the single row "ok", a damaged one starts
    // with a description of a problem.
    if (rc == SQLITE_ROW) {
        const unsigned char* first = sqlite3_column_text(stmt, 0);
        if (first == nullptr) {
            LOG_ERROR(kComponent, "stmt get NULL ptr");
            result = -1;
        } else if (std::string(reinterpret_cast<const char*>(first)) != "ok") {
            LOG_ERROR(kComponent, "Found prombles on integrity_check in db [%s].", path.c_str());
            result = -1;
        } else {
            result = 0;
        }
    } else if (rc == SQLITE_DONE) {
        LOG_ERROR(kComponent, "integrity_check of [%s] gave no row.", path.c_str());
        result = -1;
    } else {
        LOG_ERROR(kComponent, "sqlite3_step: [%d] %s", rc, sqlite3_errmsg(db));
        result = rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB ? -1 : 1;
    }
    // Must come before the caller's sqlite3_close(), which refuses to close a handle with an open
    // statement.
    sqlite3_finalize(stmt);
    return result;
}

// A failure is only logged, and both callers carry on with their remaining steps.
void CleanUpFilterDB(uint64_t session_id)
{
    if (CleanUpFilterDBBySession(FilterDBPath(), session_id) != 0)
        LOG_ERROR(kComponent, "Failed to clean filter db for session %llu",
                  static_cast<unsigned long long>(session_id));
}

} // namespace

void SetSessionDBBusyTimeout(int milliseconds)
{
    // Applies from the next check on; one already past its opening keeps the earlier value.
    g_busy_timeout_ms = milliseconds;
}

int DBIntegrityCheck(const ustring& path)
{
    struct stat st {};
    // lstat() does not follow links, so a symbolic link in place of the database fails the regular
    // file test below.
    if (lstat(path.c_str(), &st) != 0) {
        LOG_ERROR(kComponent, "Failed to FSStat [%s] ", path.c_str());
        return errno == ENOENT ? -1 : 1;
    }
    if (!S_ISREG(st.st_mode)) {
        LOG_ERROR(kComponent, "[%s] is no regular file.", path.c_str());
        return -1;
    }
    // SQLite takes an empty file for a valid empty database and would answer "ok", so this case
    // must be caught before opening.
    if (st.st_size == 0) {
        LOG_ERROR(kComponent, "DB size = 0.");
        return -1;
    }
    sqlite3* db = nullptr;
    // Read-only: a check must never create or change what it looks at.
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    int result = 1;
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComponent, "Failed to open system database : %s (%d)", sqlite3_errstr(rc), rc);
        result = rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB ? -1 : 1;
    } else {
        result = CheckOpened(db, path);
    }
    // Needed after a failed open too, since SQLite usually hands back a handle even then; closing
    // null does nothing.
    sqlite3_close(db);
    return result;
}

void PrepareSessionEnv(SessionInfo& info, bool change_icon, bool new_task)
{
    const std::string session = SessionFolderPath(info.session_id);
    const std::string db_folder = session + "/db";
    const std::string conf_folder = session + "/conf";
    // Only a negative result removes anything: a database that was merely locked gives 1 and is
    // kept. A task without a db folder skips the check.
    if (QFile::exists(Q(db_folder)) && DBIntegrityCheck(ustring(db_folder + "/event-db.sqlite")) < 0) {
        LOG_ERROR(kComponent, "prepareSessionEnv: DBIntegrityCheck found event-db broken, remove event-db");
        FSRemove(ustring(db_folder), false);
        // The filter entries go together with the event database; the defaults are inserted again
        // at the end.
        CleanUpFilterDB(info.session_id);
    }
    // For an existing task a missing sync folder is not created here.
    if (new_task)
        MakeFolder(std::string(info.sync_folder.c_str(), info.sync_folder.length()));
    SHAPIGetRealPath(info.sync_folder);
    if (change_icon)
        SHAPIChangeFolderIcon(QString::fromUtf8(info.sync_folder.c_str()));
    // Parents come before children, because MakeFolder() creates one level only. This also brings
    // back a db folder removed above.
    for (const std::string& folder : {DataPath() + "/session", session, conf_folder, db_folder})
        MakeFolder(folder);
    for (const char* name : kFilterFiles) {
        // QFile::copy never overwrites: a session's own lists survive.
        QFile::copy(Q(AppPath() + "/conf" + name), Q(conf_folder + name));
    }
    if (InsertWhiteListDBDefaultValue(FilterDBPath(), info.session_id) != 0)
        LOG_ERROR(kComponent, "Failed to InsertWhiteListDBDefaultValue for session '%llu'",
                  static_cast<unsigned long long>(info.session_id));
}

// Failures to clean the filter database do not stop the removal; only a folder that cannot be
// deleted gives -1.
int RemoveSessionEnv(uint64_t session_id)
{
    SystemDB::deleteSession(session_id);
    const std::string session = SessionFolderPath(session_id);
    LOG_INFO(kComponent, "session path to remove:[%s]", session.c_str());
    CleanUpFilterDB(session_id);
    if (FSRemove(ustring(session), false) != 0) {
        LOG_ERROR(kComponent, "Failed to delete share repositry of session:[%llu]",
                  static_cast<unsigned long long>(session_id));
        return -1;
    }
    // Reached only once the folder is gone: after -1 the cache still holds the task's pause state,
    // though its database record was already given up for deletion.
    PauseCache::getInstance()->removeSession(session_id);
    return 0;
}
