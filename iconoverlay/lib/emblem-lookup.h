#pragma once

#include <cstdint>
#include <string>

// Which sync emblem a local path gets, on the file manager's main thread.
// The answer combines "sys.sqlite" (are emblems on, which session owns the
// path, is it usable), the session's filters and server profiles, and the
// path cache (iconoverlay/lib/path-cache.h). Every per-user file is found
// under the home folder of GetCurrentUserHomePath and only read: a missing
// database is never created.

// GetIconOverlayInfoByPath's results besides 0.
constexpr int EMBLEM_LOOKUP_FAILED = -1;
// The system database was locked by a writer for longer than the main
// thread may wait (kBusyWaitMs): no emblem this time, ask again later.
constexpr int EMBLEM_LOOKUP_BUSY = -2;

// How long a lookup waits for a database a writer holds locked.
constexpr int kBusyWaitMs = 200;

struct IconOverlayInfo {
    int enable = 0;      // 1 when an emblem is to be drawn
    int file_status = 0; // a FileSyncStatus, set only when enable is 1
};

// What the system database says about a path.
struct SystemDbInfo {
    int enable = 0; // "enable_iconoverlay"
    struct {
        int sess_status = 0; // 0 stop, 1 up to date, 2 syncing, 3 pause, 4 unknown
        int sess_error = 0;
        uint64_t sess_rowid = 0;
        std::string sync_folder; // ends with "/", as stored
    } sess_info;
    struct {
        int conn_status = 0; // 0 connected
        int conn_error = 0;
        int package_version = 0;
    } conn_info;
};

// 0 with info filled; EMBLEM_LOOKUP_FAILED (no emblem) or EMBLEM_LOOKUP_BUSY,
// info untouched.
int GetIconOverlayInfoByPath(const std::string& path, IconOverlayInfo& info);

// The FileSyncStatus of a path of the session in record, into status: 0, or
// EMBLEM_LOOKUP_BUSY when the system database stayed locked.
int get_file_status_by_path(const std::string& path, const SystemDbInfo& record, int& status);

// Whether a file of that size at the path relative to its sync folder
// passes the profile filter file; a file that cannot be read lets it pass.
bool is_pass_one_filter(const std::string& profile_file, uint64_t size, const std::string& relative_path);

// Fills the path cache from "file-status.sqlite", every row with its
// status as stored; rows without a path are skipped.
void PrepareCacheTable();

// The emblem of a FileSyncStatus, or nullptr for none.
const char* EmblemName(int file_status);

// "/.Driftvale/data/db/sys.sqlite" under the home folder: 0, or -1 when
// the home folder is unknown.
int get_system_db_path(std::string& path);
