#pragma once

#include <cstdint>
#include <functional>
#include <list>

#include "ustring/ustring.h"

struct sqlite3;
class SqliteConnection;

// Upgrades what client releases 5 to 13 kept in "~/.Driftvale/Driftvale-data"
// and moves it into "~/.Driftvale/data" at release 14. The stored release
// number says where a later start resumes: each step raises it when done.
class ClientUpdater {
public:
    // Whether a folder lies on a FAT file system, whose times step by two
    // seconds.
    typedef std::function<bool(const ustring& path)> FatTest;

    explicit ClientUpdater(FatTest is_fat = FatTest());

    // 0 when done or when there is nothing to upgrade, -1 when the old data
    // cannot be upgraded (left as it was) or a step failed (the steps before
    // it stay done).
    int UpdateClient();

    // 0 when the file is a sound SQLite database that is not empty.
    static int DBIntegrityCheck(const ustring& db_path);
    static int UpdateSysDBReleaseVer(const ustring& db_path, int version);
    static int UpdateEventDBReleaseVer(const ustring& db_path, int version);
    static int UpdateFilterDBReleaseVer(const ustring& db_path, int version);
    // 1 with folder set, 0 when there is no such session (folder unchanged),
    // -1 on a database failure.
    static int GetSessionSyncFolder(sqlite3* db, uint64_t session_id, ustring& folder);
    // Appends the names of the sub-folders the listing reports as folders
    // (links to folders are not); 0 also for a path that is not a folder.
    static int GetSubDirList(const ustring& path, std::list<ustring>& names);
    // The id a session folder is named by: its leading decimal digits, 0
    // when it has none.
    static uint64_t SessionIdOfFolder(const ustring& name);

private:
    int RunStep(int step);
    // Runs edit on the system database of the old data folder through the
    // working copy "sys.sqlite.v<step>_backup" and stores release step + 1
    // in the same transaction: 0, or -1 with the database as it was (also
    // when there is none).
    int EditOldSystemDB(int step, const std::function<int(SqliteConnection&)>& edit);
    int UpdaterV5(const ustring& session_folder);
    int UpdaterV5_UpdateSysDB(const ustring& db_path);
    int UpdaterV6();
    int UpdaterV7();
    int UpdateEnableIconOverlayKey(const ustring& db_path);
    int UpdaterV8(const ustring& session_folder);
    int UpdaterV8_UpdateEventDBMaxSyncID(const ustring& db_path);
    int UpdaterV8_UpdateSysDB(const ustring& db_path);
    int UpdaterV9();
    int UpdaterV9_UpdateScanMode(const ustring& db_path);
    int UpdaterV10();
    int UpdaterV11(const ustring& filter_db, const ustring& session_folder);
    int UpdateV11_UpdateEventInfo(SqliteConnection& db, const ustring& session_folder);
    int UpdateV11_UpdateFilterDB(const ustring& filter_db, const ustring& session_folder);
    int UpdateV11_AddForceHashCheckFilterList(const ustring& session_folder);
    int UpdaterV12();
    int UpdaterV13();
    int UpdaterV13_UpdateData(const ustring& staged_db, const ustring& staged_session);
    int UpdaterV13_ChangeDBLocation(const ustring& staged_db);
    int UpdaterV13_ChangeSessionLocation(const ustring& staged_session);
    int UpdaterV13_UpdateHistoryDB(const ustring& history_db);

    ustring m_2218DVPath;
    ustring m_DVPath;
    ustring m_updaterV2V3WorkingPath;
    ustring m_updaterV4WorkingPath;
    ustring m_UserName;
    ustring m_newDVRootPath;
    FatTest m_is_fat;
};
