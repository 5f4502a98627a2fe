#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "include/mutex.h"
#include "lib/filestatus/file-status-info.h"

// The extension's memory of the sync status of paths, keyed by the full
// local path (compared byte for byte). Filled once from "file-status.sqlite"
// when the extension starts, then kept current by the refresh messages; a
// path it does not hold counts as up to date.
//
// One process-wide cache, safe from any thread: every operation takes the
// one mutex once and no other lock inside it.
class PathCache {
public:
    struct Entry {
        std::string path;
        int file_status = FSTAT_UNKNOWN;
    };

    static PathCache& GetInstance();

    // 0 with the entry filled when the path is cached, else -1.
    int Find(const std::string& path, Entry& entry) const;
    // Sets the status of the path, inserting it when absent.
    void Update(const std::string& path, int status);
    // Update for each row in order, under one lock.
    void UpdateAll(std::vector<Entry>& rows);
    void Remove(const std::string& path);
    void Clear();
    size_t Size() const;
    // FSTAT_SYNCING when the path itself or a path below it ("/" after it)
    // is cached as syncing, else FSTAT_SYNCED. Costs a lookup, not a walk
    // of what lies below the path.
    int GetSyncingStatusByPrefix(const std::string& path) const;

private:
    void UpdateLocked(std::string path, int status) REQUIRES(m_mutex);

    mutable Mutex m_mutex;
    // Lookups are by whole path; only the syncing paths, which folders are
    // tested against, are kept in order: m_syncing holds exactly the keys of
    // m_cache whose status is FSTAT_SYNCING.
    std::unordered_map<std::string, int> m_cache GUARDED_BY(m_mutex);
    std::set<std::string> m_syncing GUARDED_BY(m_mutex);
};

// The paths whose emblem a status change of path can alter, in order: the
// path, its parent, the parent's parent... up to, not including, the sync
// folder. A path that is not below the folder is refreshed alone; nothing
// above the root is ever listed.
void GenRefreshList(const std::string& path, const std::string& sync_folder, std::vector<std::string>& list);

// The cache changes of the refresh messages: each appends the refresh list
// of the path to list, then records the path's new status (Remove: it is up
// to date again).
void AddPathAsSync(const std::string& path, const std::string& sync_folder, std::vector<std::string>& list);
void AddPathAsReadOnly(const std::string& path, const std::string& sync_folder,
                       std::vector<std::string>& list);
void AddPathAsNoPerm(const std::string& path, const std::string& sync_folder, std::vector<std::string>& list);
void RemovePathFromSync(const std::string& path, const std::string& sync_folder,
                        std::vector<std::string>& list);
void ClearSyncPath();
