// Step 13 of the old chain: the move from "Driftvale-data" into "data".
//
// Everything is staged under temporary folder names beside data/db and
// data/session and takes its place by renames, data/db last: the driver
// skips the old chain for good once data/db/sys.sqlite exists, so that
// file must not appear before the whole move is done at release 14. A
// failed or killed move leaves no data/db (what it staged is cleared at the
// next attempt) and the old folder as it was.
#include <sqlite3.h>

#include <list>

#include "lib/client-updater/client-updater-internal.h"
#include "lib/client-updater/client-updater.h"
#include "lib/client-updater/updater-db.h"
#include "lib/fs/fs.h"
#include "lib/fsbase/atomic-file.h"
#include "lib/log/logger.h"

namespace {

// Each name is looked up in the old db folder and copied into the staged one; a database whose
// name is not listed here does not reach data/db.
const char* const kDatabases[] = {"sys.sqlite", "filter.sqlite", "history.sqlite"};
const char* const kFilterFiles[] = {"blacklist.filter", "whitelist.filter", "force-hash-check-list.filter"};

int MakePrivateDir(const ustring& path)
{
    // Mode 0700 closes the new folders to other accounts, and a nonzero result of whatever kind is
    // folded into -1 so that callers need only one test.
    return FSMKDirP(path, nullptr, false, 0700) == 0 ? 0 : -1;
}

} // namespace

// Works in stages, each entered only while result is still 0: clear leftovers, stage copies, edit
// the copies, rename them into place. Must not be called once the move is complete, because the
// first loop deletes data/db and data/session outright.
int ClientUpdater::UpdaterV13()
{
    const ustring data = m_newDVRootPath + "/data";
    const ustring staged_db = data + "/.db.staging";
    const ustring staged_session = data + "/.session.staging";
    // Whatever an interrupted move left behind is incomplete by definition.
    for (const ustring& path : {staged_db, staged_session, data + "/db", data + "/session"}) {
        if (FSRemove(path) != 0) {
            LOG_ERROR(kComp, "Failed to remove [%s]", path.c_str());
            return -1;
        }
    }
    int result = UpdaterV13_UpdateData(staged_db, staged_session);
    if (result != 0) {
        LOG_ERROR(kComp, "Failed to UpdaterV13_UpdateWinMacData");
    } else if ((result = UpdaterV13_UpdateHistoryDB(staged_db + "/history.sqlite")) != 0) {
        LOG_ERROR(kComp, "Failed to UpdaterV13_UpdateHistoryDB");
    } else {
        LOG_INFO(kComp, "Update system db release_version to 14.");
        // The number goes into the staged copy, so sys.sqlite already says 14 at the moment it
        // first appears under data/db.
        if ((result = UpdateSysDBReleaseVer(staged_db + "/sys.sqlite", 14)) != 0)
            LOG_ERROR(kComp, "Failed to UpdateSysDBReleaseVer to 14.");
    }
    // No staged session folder means the old data had none, which is not an error. Sessions are
    // renamed before the databases, so a data/db in place implies that the sessions are in place
    // too.
    if (result == 0 && IsFileExist(staged_session)) {
        if ((result = FSRename(staged_session, data + "/session")) != 0)
            LOG_ERROR(kComp, "Failed to rename [%s]", staged_session.c_str());
        UpdaterPoint("rename");
    }
    if (result == 0) {
        if ((result = FSRename(staged_db, data + "/db")) != 0)
            LOG_ERROR(kComp, "Failed to rename [%s]", staged_db.c_str());
        // Both renames changed entries of this one folder, so a single sync after the second one
        // covers them.
        SyncFolder(data);
        UpdaterPoint("rename");
    }
    // When the second rename fails, data/session has already been put in place and has to go as
    // well. data/db is not in the list because its own rename is the last thing that can set
    // result.
    if (result != 0) {
        FSRemove(staged_db);
        FSRemove(staged_session);
        FSRemove(data + "/session");
        return -1;
    }
    return 0;
}

// Stages the databases first, then the sessions. Either failure removes both staged folders, since
// the databases may be complete by the time the session copy fails.
int ClientUpdater::UpdaterV13_UpdateData(const ustring& staged_db, const ustring& staged_session)
{
    int result = UpdaterV13_ChangeDBLocation(staged_db);
    if (result != 0) {
        LOG_ERROR(kComp, "Failed to UpdaterV13_ChangeDBLocation");
    } else if ((result = UpdaterV13_ChangeSessionLocation(staged_session)) != 0) {
        LOG_ERROR(kComp, "Failed to UpdaterV13_ChangeSessionLocation");
    }
    if (result != 0) {
        FSRemove(staged_db);
        FSRemove(staged_session);
        return -1;
    }
    return 0;
}

int ClientUpdater::UpdaterV13_ChangeDBLocation(const ustring& staged_db)
{
    // The data folder may not exist yet on a first move, so it is made before the staging folder
    // inside it.
    if (MakePrivateDir(m_newDVRootPath + "/data") != 0 || MakePrivateDir(staged_db) != 0) {
        LOG_ERROR(kComp, "UpdaterV13_ChangeDBLocation: Failed to Create folder at [%s].", staged_db.c_str());
        return -1;
    }
    for (const char* name : kDatabases) {
        const ustring from = m_DVPath + "/db/" + name;
        const ustring to = staged_db + "/" + name;
        // An old profile need not have all the databases; a missing one is passed over and its
        // staged file is simply absent, which UpdaterV13_UpdateHistoryDB checks for.
        if (!IsFileExist(from))
            continue;
        if (CopyDatabase(from, to, kComp) != 0) {
            LOG_ERROR(kComp, "UpdaterV13_ChangeDBLocation: Failed to copy [%s] -> [%s]", from.c_str(),
                      to.c_str());
            FSRemove(staged_db);
            return -1;
        }
    }
    return 0;
}

// Carries over only the filter files of each session's conf folder; nothing else below the old
// session folder is copied. Returns 0 without creating the staged folder when there are no old
// sessions, and the caller relies on that to skip the rename.
int ClientUpdater::UpdaterV13_ChangeSessionLocation(const ustring& staged_session)
{
    const ustring old_sessions = m_DVPath + "/session";
    if (!IsFileExist(old_sessions)) {
        LOG_INFO(
            kComp,
            "UpdaterV13_ChangeSessionLocation: session folder path '%s' does not exist, no need to upgrade "
            "Event db",
            old_sessions.c_str());
        return 0;
    }
    std::list<ustring> names;
    if (GetSubDirList(old_sessions, names) != 0) {
        LOG_ERROR(kComp, "UpdaterV13_ChangeSessionLocation: Failed to GetSubDirList at [%s].",
                  old_sessions.c_str());
        return -1;
    }
    if (MakePrivateDir(staged_session) != 0) {
        LOG_ERROR(kComp, "UpdaterV13_ChangeSessionLocation: Failed to Create folder at [%s].",
                  staged_session.c_str());
        return -1;
    }
    for (const ustring& name : names) {
        const ustring old_conf = old_sessions + "/" + name + "/conf";
        // The black list decides whether a session comes over: without it no folder is made for
        // that session, and its other filter files are not copied either.
        if (!IsFileExist(old_conf + "/blacklist.filter")) {
            LOG_INFO(kComp, "black list '%s' does not exist", (old_conf + "/blacklist.filter").c_str());
            continue;
        }
        const ustring new_conf = staged_session + "/" + name + "/conf";
        // Neither the session's own folder nor conf exists yet, so this one call has to create
        // both levels.
        if (MakePrivateDir(new_conf) != 0) {
            LOG_ERROR(kComp, "Failed to Create folder at [%s].", new_conf.c_str());
            FSRemove(staged_session);
            return -1;
        }
        for (const char* file : kFilterFiles) {
            const ustring from = old_conf + "/" + file;
            const ustring to = new_conf + "/" + file;
            // Only a file that exists and cannot be copied is an error; a session with a black
            // list but no white list passes.
            if (IsFileExist(from) && CopyPrivateFile(from, to) != 0) {
                LOG_ERROR(kComp, "Failed to copy [%s] -> [%s]", from.c_str(), to.c_str());
                FSRemove(staged_session);
                return -1;
            }
        }
        UpdaterPoint("copy");
    }
    return 0;
}

// Writes the release number into the history database's own config_table, apart from the one in
// sys.sqlite. A missing history file counts as success.
int ClientUpdater::UpdaterV13_UpdateHistoryDB(const ustring& history_db)
{
    if (!IsFileExist(history_db)) {
        LOG_INFO(kComp, "UpdaterV13_UpdateHistoryDB: history  db is not exist at %s, finish update",
                 history_db.c_str());
        return 0;
    }
    // The file is a staged copy already: it is edited in place.
    SqliteConnection db;
    const int rc = UpdaterOpenDatabase(history_db, db);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "Driftvale: Open database: %s (%d)", db.openError().c_str(), rc);
        return -1;
    }
    // With a unique key column, an update_cnt of 5 stays 5 and a missing one starts at 0, while
    // release_version is overwritten in either case. Both inserts share one transaction, so the
    // number 14 is not stored without the counter.
    if (db.exec(
            "BEGIN TRANSACTION;INSERT OR IGNORE INTO config_table (key, value) VALUES ('update_cnt', '0');"
            "INSERT OR REPLACE INTO config_table VALUES ('release_version', 14);END TRANSACTION;") !=
        SQLITE_OK) {
        LOG_ERROR(kComp, "update history db update_cnt failed: %s (%d)", db.errorMessage(),
                  sqlite3_errcode(db.get()));
        return -1;
    }
    UpdaterPoint("batch");
    return 0;
}
