/*
 * Decides from the files and folders present whether old client data can be upgraded, then runs
 * the numbered steps in order from the release stored in the system database. UpdateClient makes
 * the checks first, passes each step to RunStep and stops at the first one that fails. A step that
 * edits the system database through EditOldSystemDB has its content and its new release number
 * committed together, so the stored number tells which work is complete. The static helpers need
 * no instance: they check a database, stamp its version, look up a session or list folders.
 */
#include "lib/client-updater/client-updater.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "lib/client-updater/client-updater-internal.h"
#include "lib/client-updater/client-updater-util.h"
#include "lib/client-updater/updater-db.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-statement.h"

namespace {

// Both bounds belong together with kSteps and the switch in RunStep: the table holds one row for
// each number from kFirstStep to kLastStep, so a new step needs a change in all three places.
const int kFirstStep = 5;
const int kLastStep = 13;

// A step with needs_session_folder set counts as failed, without being run, when the session
// folder is missing. The failure text is logged in either case.
struct StepInfo {
    bool needs_session_folder;
    const char* failure;
};

// Indexed by step - kFirstStep, so the rows must stay in step order: step 8 reads row 8 - 5 = 3,
// the last one that needs the session folder, and step 9 reads row 4.
const StepInfo kSteps[] = {
    {true, "====== Failed to Exec Client Updater UpdaterV5. ======"},
    {true, "====== Failed to Exec Client Updater UpdaterV6. ======"},
    {true, "====== Failed to Exec Client Updater UpdaterV7. ======"},
    {true, "====== Failed to Exec Client Updater UpdaterV8. ======"},
    {false, "====== Failed to Exec Client Updater UpdaterV9. ======"},
    {false, "====== Failed to Exec Client Updater UpdaterV10. ====="},
    {false, "====== Failed to Exec Client Updater UpdaterV11. ====="},
    {false, "====== Failed to Exec Client Updater UpdaterV12. ====="},
    {false, "====== Failed to Exec Client Updater UpdaterV13. ====="},
};

// Stamps a version outside any working copy, straight into the database at db_path. The statement
// must have one placeholder, which takes the version. The database is opened through
// UpdaterOpenDatabase, so a missing file is an error and not a reason to create one.
int WriteVersion(const ustring& db_path, const char* sql, int version, const char* open_failure,
                 const char* exec_failure)
{
    SqliteConnection db;
    const int rc = UpdaterOpenDatabase(db_path, db);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "%s: %s (%d)", open_failure, db.openError().c_str(), rc);
        return -1;
    }
    const int exec_rc = SqliteRun(db.get(), sql, version);
    if (exec_rc != SQLITE_OK) {
        LOG_ERROR(kComp, "%s: %s (%d)", exec_failure, db.errorMessage(), exec_rc);
        return -1;
    }
    UpdaterPoint("batch");
    return 0;
}

} // namespace

// An empty FatTest falls back to IsMSDOS, so m_is_fat can be called without testing it first.
ClientUpdater::ClientUpdater(FatTest is_fat) : m_is_fat(is_fat ? std::move(is_fat) : FatTest(IsMSDOS))
{
    // getenv gives null when USER is not set, and a string must not be built from null, hence the
    // test where m_UserName is assigned.
    const char* user = std::getenv("USER");
    m_newDVRootPath = UpdaterRootFolder();
    m_DVPath = m_newDVRootPath + "/Driftvale-data";
    m_2218DVPath = m_DVPath;
    m_updaterV2V3WorkingPath = m_DVPath + "/UpdaterV2V3WorkingDirectory";
    m_updaterV4WorkingPath = m_DVPath + "/UpdaterV4WorkingDirectory";
    m_UserName = user != nullptr ? user : "";
}

int ClientUpdater::UpdateClient()
{
    LOG_INFO(kComp, "====== ClientUpdater v2-v13 Starting ======");
    // Every path below is built on this root. With an empty one they would start at
    // "/Driftvale-data", so nothing may be touched before this test.
    if (m_newDVRootPath.empty()) {
        LOG_ERROR(kComp, "no home folder is known for this user");
        return -1;
    }
    const ustring sys_db = m_DVPath + "/db/sys.sqlite";
    const ustring filter_db = m_DVPath + "/db/filter.sqlite";
    // The process id keeps the name apart from that of a database set aside by another running
    // process: for pid 4321 it ends in "sys.sqlite.4321".
    const ustring set_aside = sys_db + "." + std::to_string(getpid());
    const ustring session_folder = m_DVPath + "/session";
    const ustring conf_folder = m_2218DVPath + "/conf";

    LOG_DEBUG(kComp, "2218DVPath = [%s]", m_2218DVPath.c_str());
    LOG_DEBUG(kComp, "CurrentDVPath = [%s]", m_DVPath.c_str());
    LOG_INFO(kComp, "NewDVRootPath = [%s]", m_newDVRootPath.c_str());
    LOG_DEBUG(kComp, "UpdaterV2V3WorkingPath = [%s]", m_updaterV2V3WorkingPath.c_str());
    LOG_DEBUG(kComp, "UpdaterV4WorkingPath = [%s]", m_updaterV4WorkingPath.c_str());
    LOG_DEBUG(kComp, "SysDBPath = [%s]", sys_db.c_str());
    LOG_DEBUG(kComp, "SessionFolderPath = [%s]", session_folder.c_str());

    const bool has_sys_db = IsFileExist(sys_db);
    const bool has_sessions = IsFileExist(session_folder);
    // This comes before the first removal or rename, so a damaged system database ends the upgrade
    // with the old data still in place.
    if (has_sys_db && DBIntegrityCheck(sys_db) != 0) {
        LOG_ERROR(kComp, "Failed to DBIntegrityCheck at [%s]", sys_db.c_str());
        return -1;
    }

    bool has_conf = IsFileExist(conf_folder);
    // With both the system database and the sessions present, the conf folder is not needed to
    // tell the layout. A failed removal is only logged, and has_conf is cleared regardless, so a
    // leftover folder cannot make the next test refuse the upgrade.
    if (has_sys_db && has_sessions && has_conf) {
        LOG_INFO(kComp, "Remove ~/.Driftvale/conf folder.");
        if (FSRemove(conf_folder) != 0)
            LOG_ERROR(kComp, "Failed to remove [%s]", conf_folder.c_str());
        has_conf = false;
    }
    // Conf, both old databases and one of the client.conf names together mark a layout that only
    // updaters 2 and 3 could read. Refusing it here keeps the later tests from taking it for
    // something else.
    if (has_conf && IsFileExist(m_2218DVPath + "/db/event-db.sqlite") &&
        IsFileExist(m_2218DVPath + "/db/file-status.sqlite") &&
        (IsFileExist(conf_folder + "/client.conf") || IsFileExist(conf_folder + "/client.conf.old"))) {
        LOG_ERROR(kComp, "====== Updater v2 and v3 have been removed! ======");
        return -1;
    }

    // A system database without sessions has nothing for the steps to work on. It is renamed, not
    // deleted, and the result is success, so the next start finds neither and ends in the branch
    // below.
    if (has_sys_db && !has_sessions) {
        LOG_INFO(kComp, "Rename System DB from '%s' to '%s'", sys_db.c_str(), set_aside.c_str());
        if (FSRename(sys_db, set_aside) != 0) {
            LOG_ERROR(kComp, "rename from '%s' to '%s' failed", sys_db.c_str(), set_aside.c_str());
            return -1;
        }
        return 0;
    }
    if (!has_sys_db && !has_sessions) {
        LOG_INFO(kComp,
                 "ClientUpdater: System DB and Session folder does not exist, terminating upgrade progress.");
        return 0;
    }

    const int version = GetSystemDBVersion(sys_db);
    if (version < 0) {
        LOG_ERROR(kComp, "Failed to get release_version from system DB.");
        return -1;
    }
    // Looked up once before the loop, so steps 5 to 8 are all judged by the same answer.
    const bool has_sessions_now = IsFileExist(session_folder);
    if (version < kFirstStep) {
        LOG_ERROR(kComp, "====== Updater v4 has been removed! ======");
        return -1;
    }
    // The stored number names the next step to run, not the last one done: a database at 11 runs
    // 11, 12 and 13. At 14 or above the loop body never runs and the result is success.
    for (int step = version; step <= kLastStep; ++step) {
        LOG_INFO(kComp, "Need to run updaterv%d", step);
        const StepInfo& info = kSteps[step - kFirstStep];
        // The folder test comes first, so a step that needs the folder is not started without it.
        // Only a negative result counts as failure.
        if ((info.needs_session_folder && !has_sessions_now) || RunStep(step) < 0) {
            LOG_ERROR(kComp, "%s", info.failure);
            return -1;
        }
    }
    LOG_INFO(kComp, "====== Finished Client Update Progress ======");
    return 0;
}

// Wraps edit in a second function that also writes the release, and hands that to
// EditThroughWorkingCopy. For step 9 the copy is "sys.sqlite.v9_backup" and the stored release
// becomes 10.
int ClientUpdater::EditOldSystemDB(int step, const std::function<int(SqliteConnection&)>& edit)
{
    const std::string name = "UpdaterV" + std::to_string(step);
    const ustring sys_db = m_DVPath + "/db/sys.sqlite";
    if (!IsFileExist(sys_db)) {
        LOG_ERROR(kComp, "%s: system db is not exist at %s", name.c_str(), sys_db.c_str());
        return -1;
    }
    // messages keeps bare pointers into these three strings, so they must stay alive and unchanged
    // until EditThroughWorkingCopy returns. Their placeholders must match what it passes: two
    // paths for copy and rename, an error text and a code for open.
    const std::string copy_failed = name + ": FSCopy from %s to %s fail";
    const std::string open_failed = name + " open db fail: %s (%d).";
    const std::string rename_failed = name + ": Fail to rename %s to %s";
    const WorkingCopyMessages messages{copy_failed.c_str(), open_failed.c_str(), nullptr,
                                       rename_failed.c_str()};
    const auto edit_and_stamp = [&](SqliteConnection& db) {
        // Returning before the stamp makes the caller skip the commit, so neither a partial edit
        // nor a new release number reaches the real database.
        if (edit(db) != 0)
            return -1;
        const int release = step + 1;
        LOG_INFO(kComp, "Update system db release_version to %d.", release);
        // The release changes with the content, or the step is not done.
        if (SqliteRun(db.get(), "insert or replace into system_table values ('release_version', ?);",
                      release) != SQLITE_OK) {
            LOG_ERROR(kComp, "Failed to UpdateSysDBReleaseVer to %d.", release);
            return -1;
        }
        LOG_INFO(kComp, "====== Execute ClientUpdater v%d Success ======", step);
        return 0;
    };
    return EditThroughWorkingCopy(sys_db, sys_db + ".v" + std::to_string(step) + "_backup", messages,
                                  edit_and_stamp, kComp);
}

// Step 13 falls to the default branch, so this relies on the loop in UpdateClient never passing a
// number outside 5 to 13.
int ClientUpdater::RunStep(int step)
{
    const ustring session_folder = m_DVPath + "/session";
    switch (step) {
    case 5:
        return UpdaterV5(session_folder);
    case 6:
        return UpdaterV6();
    case 7:
        return UpdaterV7();
    case 8:
        return UpdaterV8(session_folder);
    case 9:
        return UpdaterV9();
    case 10:
        return UpdaterV10();
    case 11:
        return UpdaterV11(m_DVPath + "/db/filter.sqlite", session_folder);
    case 12:
        return UpdaterV12();
    default:
        return UpdaterV13();
    }
}

int ClientUpdater::DBIntegrityCheck(const ustring& db_path)
{
    FILE_INFO info;
    if (FSStat(db_path, info) != 0) {
        LOG_ERROR(kComp, "Failed to FSStat [%s] ", db_path.c_str());
        return -1;
    }
    // SQLite opens a file of zero bytes as a valid database without tables, and integrity_check
    // would answer "ok" for it, so the size has to be tested separately.
    if (info.size == 0) {
        LOG_ERROR(kComp, "DB size = 0.");
        return -1;
    }
    SqliteConnection db;
    const int rc = UpdaterOpenDatabase(db_path, db);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kComp, "Failed to open system database : %s (%d)", db.openError().c_str(), rc);
        return -1;
    }
    SqliteStatement stmt(db.get(), "PRAGMA integrity_check");
    if (stmt.status() != SQLITE_OK) {
        LOG_ERROR(kComp, "Driftvale: sqlite3_prepare_v2: %s (%d)", db.errorMessage(), stmt.status());
        return -1;
    }
    // A sound database gives a single row "ok"; a damaged one gives rows that describe the
    // problems. The first row is therefore enough to decide, and ending without any row counts as
    // failure too.
    const int step = stmt.step();
    if (step == SQLITE_ROW) {
        if (stmt.textAt(0) == "ok")
            return 0;
        LOG_ERROR(kComp, "Found prombles on integrity_check in db [%s].", db_path.c_str());
        return -1;
    }
    if (step != SQLITE_DONE)
        LOG_ERROR(kComp, "sqlite3_step: [%d] %s", step, db.errorMessage());
    return -1;
}

// "insert or replace" overwrites the old value only through a unique key on the table; the three
// version writers differ in table, key and log text.
int ClientUpdater::UpdateSysDBReleaseVer(const ustring& db_path, int version)
{
    return WriteVersion(db_path, "insert or replace into system_table values ('release_version', ?);",
                        version, "Driftvale: Open database", "update system db version failed");
}

int ClientUpdater::UpdateEventDBReleaseVer(const ustring& db_path, int version)
{
    return WriteVersion(db_path, "insert or replace into config_table values ('version', ?);", version,
                        "Driftvale: Open database", "update file event db version failed");
}

int ClientUpdater::UpdateFilterDBReleaseVer(const ustring& db_path, int version)
{
    return WriteVersion(db_path, "insert or replace into config_table values ('version', ?);", version,
                        "ClientUpdater: Open database", "update filter db version failed");
}

int ClientUpdater::GetSessionSyncFolder(sqlite3* db, uint64_t session_id, ustring& folder)
{
    SqliteStatement stmt(db, "SELECT sync_folder FROM session_table WHERE id = ?;");
    if (stmt.status() != SQLITE_OK) {
        LOG_ERROR(kComp, "sqlite3_prepare_v2: %s (%d)", sqlite3_errmsg(db), stmt.status());
        return -1;
    }
    // SQLite integers are signed, so an id of 2^63 or more is bound as a negative number. It
    // matches a row only if it was stored with the same conversion.
    const int bind_rc = stmt.bindInt64(1, static_cast<int64_t>(session_id));
    if (bind_rc != SQLITE_OK) {
        LOG_ERROR(kComp, "sqlite3_bind_int64: %s (%d)", sqlite3_errmsg(db), bind_rc);
        return -1;
    }
    const int rc = stmt.step();
    if (rc == SQLITE_ROW) {
        folder = stmt.textAt(0);
        return 1;
    }
    if (rc == SQLITE_DONE)
        return 0;
    LOG_ERROR(kComp, "sqlite3_step: %s (%d)", sqlite3_errmsg(db), rc);
    return -1;
}

// Builds the number digit by digit and stops at the first other character: "42_old" goes 0, 4, 42
// and gives 42, while "a42" gives 0. A value beyond 64 bits wraps around without an error.
uint64_t ClientUpdater::SessionIdOfFolder(const ustring& name)
{
    uint64_t id = 0;
    for (size_t i = 0; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
        id = id * 10 + static_cast<uint64_t>(name[i] - '0');
    return id;
}

// Names are added behind what the list already holds, and those read before a failure stay in it,
// so a caller should ignore the list on -1.
int ClientUpdater::GetSubDirList(const ustring& path, std::list<ustring>& names)
{
    if (path.empty())
        return -1;
    FILE_INFO info;
    if (FSStat(path, info) != 0 || !info.isExist || info.type != FT_DIR) {
        LOG_DEBUG(kComp, "TraverseDir: '%s' is not directory, stop here", path.c_str());
        return 0;
    }
    DIR_HANDLE dir;
    if (FSOpenDir(path, 0, dir) != 0) {
        LOG_ERROR(kComp, "Failed to opendir [%s]", path.c_str());
        return -1;
    }
    DIR_ENTRY entry;
    int rc;
    // FSReadDir gives 1 for each entry and 0 at the end. Any other value ends the loop as well and
    // is turned into -1 after the handle is closed.
    while ((rc = FSReadDir(dir, entry)) == 1) {
        if (entry.name == "." || entry.name == ".." || entry.type != FT_DIR)
            continue;
        LOG_DEBUG(kComp, "got a dir named = [%s]", entry.name.c_str());
        names.push_back(entry.name);
    }
    FSCloseDir(dir);
    return rc == 0 ? 0 : -1;
}
