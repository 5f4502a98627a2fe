/*
 * Reads the stored release number of a system database, empties a session folder down to a keep
 * list, and finds the per-user root folder. The three functions stand alone: they share a log tag,
 * hold no state and need no order of calls. Each reports failure through its return value, as -1,
 * false or an empty string.
 */
#include "lib/client-updater/client-updater-util.h"

#include <sqlite3.h>

#include <cstdlib>

#include "lib/client-updater/updater-db.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-statement.h"
#include "lib/util/home-dir.h"

namespace {
const char kClientUpdaterUtilLog[] = "client_updater_util";
}

int GetSystemDBVersion(const ustring& db_path)
{
    SqliteConnection db;
    const int open_rc = UpdaterOpenDatabase(db_path, db);
    if (open_rc != SQLITE_OK) {
        LOG_ERROR(kClientUpdaterUtilLog, "GetSystemDBVersion: Open database: %s (%d)", db.openError().c_str(),
                  open_rc);
        return -1;
    }
    SqliteStatement stmt(db.get(), "SELECT value FROM system_table WHERE key = 'release_version';");
    if (stmt.status() != SQLITE_OK) {
        LOG_ERROR(kClientUpdaterUtilLog, "GetSystemDBVersion: sqlite3_prepare_v2: %s (%d)", db.errorMessage(),
                  stmt.status());
        return -1;
    }
    const int rc = stmt.step();
    if (rc == SQLITE_ROW)
        return stmt.int32At(0);
    // SQLITE_DONE means the query ran but found no such key, which gives -1 without an error line.
    if (rc != SQLITE_DONE)
        LOG_ERROR(kClientUpdaterUtilLog, "GetSystemDBVersion: sqlite3_step: %s (%d)", db.errorMessage(), rc);
    return -1;
}

bool RemoveTrashedSessionEnv(const ustring& session_path, const std::set<ustring>& keep)
{
    FILE_INFO info;
    // Only a stat that succeeds and finds nothing counts as done; a failed stat goes on to the
    // open below, which decides.
    if (FSStat(session_path, info) == 0 && !info.isExist)
        return true;
    DIR_HANDLE dir;
    if (FSOpenDir(session_path, 0, dir) != 0)
        return false;
    DIR_ENTRY entry;
    int rc;
    while ((rc = FSReadDir(dir, entry)) == 1) {
        if (entry.name == "." || entry.name == ".." || keep.count(entry.name) != 0)
            continue;
        const ustring path = session_path + "/" + entry.name;
        if (FSRemove(path) != 0) {
            LOG_ERROR(kClientUpdaterUtilLog, "Cannot remove path = %s", path.c_str());
            FSCloseDir(dir);
            return false;
        }
        LOG_INFO(kClientUpdaterUtilLog, "Remove trashed session folder (path: %s)", path.c_str());
    }
    FSCloseDir(dir);
    // FSReadDir gives 1 for an entry; 0 is taken as the end of the list, any other value as a read
    // failure.
    return rc == 0;
}

ustring UpdaterRootFolder()
{
    const char* env = std::getenv("HOME");
    ustring home = env != nullptr ? env : "";
    if (home.empty() || home[0] != '/') {
        // A relative HOME such as 'data/me' is dropped first, so that it cannot pass the empty
        // check after the lookup.
        home.clear();
        if (GetCurrentUserHomePath(home) != 0 || home.empty())
            return ustring();
    }
    return home + "/.Driftvale";
}
