/*
 * Keeps the sync status of paths in memory and works out which paths need a new emblem after a
 * change. The message functions at the end first extend the caller's refresh list through
 * GenRefreshList, then change the one shared cache. Inside the cache a hash map answers for whole
 * paths, and an ordered set of the syncing ones answers for folders; UpdateLocked, Remove and
 * Clear change both under one lock, so readers see them agree.
 */
#include "iconoverlay/lib/path-cache.h"

namespace {

bool StartsWith(const std::string& s, const std::string& prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::string WithoutTrailingSlashes(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

PathCache& PathCache::GetInstance()
{
    static PathCache cache;
    return cache;
}

int PathCache::Find(const std::string& path, Entry& entry) const
{
    const MutexLock hold(m_mutex);
    const auto it = m_cache.find(path);
    if (it == m_cache.end())
        return -1;
    // Copied out under the lock, so the entry stays usable after another thread changes or removes
    // the key.
    entry.path = it->first;
    entry.file_status = it->second;
    return 0;
}

void PathCache::Update(const std::string& path, int status)
{
    const MutexLock hold(m_mutex);
    UpdateLocked(std::string(path), status);
}

void PathCache::UpdateLocked(std::string path, int status)
{
    // try_emplace leaves path alone when the key is there already.
    const auto [it, inserted] = m_cache.try_emplace(std::move(path), status);
    if (!inserted) {
        // Only a path that was syncing is in the ordered set.
        if (it->second == FSTAT_SYNCING && status != FSTAT_SYNCING)
            m_syncing.erase(it->first);
        it->second = status;
    }
    // Uses the map's own key, since path may have been moved from. Inserting a path already in the
    // set changes nothing.
    if (status == FSTAT_SYNCING)
        m_syncing.insert(it->first);
}

// Moves the paths out of rows, so the caller must not rely on them afterwards. When a path occurs
// twice, the later row's status stays.
void PathCache::UpdateAll(std::vector<Entry>& rows)
{
    const MutexLock hold(m_mutex);
    m_cache.reserve(m_cache.size() + rows.size());
    for (Entry& row : rows)
        UpdateLocked(std::move(row.path), row.file_status);
}

void PathCache::Remove(const std::string& path)
{
    const MutexLock hold(m_mutex);
    // Only this exact key goes; entries below the path stay cached.
    m_cache.erase(path);
    m_syncing.erase(path);
}

void PathCache::Clear()
{
    const MutexLock hold(m_mutex);
    m_cache.clear();
    m_syncing.clear();
}

size_t PathCache::Size() const
{
    const MutexLock hold(m_mutex);
    return m_cache.size();
}

int PathCache::GetSyncingStatusByPrefix(const std::string& path) const
{
    const MutexLock hold(m_mutex);
    if (m_syncing.count(path) != 0)
        return FSTAT_SYNCING;
    // Every key below the path sorts from path + "/" on, in one run.
    const std::string below = path + "/";
    // For "/s/a" the search starts at "/s/a/": "/s/a.txt" sorts before that and is passed over,
    // and "/s/ab" sorts after it but fails the prefix test. The first key found is therefore
    // enough to decide.
    const auto it = m_syncing.lower_bound(below);
    return it != m_syncing.end() && StartsWith(*it, below) ? FSTAT_SYNCING : FSTAT_SYNCED;
}

void GenRefreshList(const std::string& path, const std::string& sync_folder, std::vector<std::string>& list)
{
    // root ends with exactly one "/", so a sibling such as "/sx" is not taken for something below
    // "/s".
    const std::string root = WithoutTrailingSlashes(sync_folder) + "/";
    std::string current = WithoutTrailingSlashes(path);
    // Outside the folder, or the folder itself however many "/" follow it.
    if (!StartsWith(path, root) || current.size() < root.size()) {
        list.push_back(path);
        return;
    }
    // Path "/s/a/b" under "/s" lists "/s/a/b" and "/s/a"; the next parent, "/s", is shorter than
    // root "/s/" and ends the loop.
    while (current.size() >= root.size()) {
        list.push_back(current);
        const size_t slash = current.rfind('/');
        if (slash == std::string::npos || slash + 1 < root.size())
            break;
        // Trimming again keeps doubled separators out of the parents: "/s/a//b" is followed by
        // "/s/a".
        current = WithoutTrailingSlashes(current.substr(0, slash));
    }
}

namespace {

// Only the path itself gets a status. Its parents are just listed, as GetSyncingStatusByPrefix
// derives a folder's state from the syncing paths below it.
void Record(const std::string& path, const std::string& sync_folder, std::vector<std::string>& list,
            int status)
{
    GenRefreshList(path, sync_folder, list);
    PathCache::GetInstance().Update(path, status);
}

} // namespace

void AddPathAsSync(const std::string& path, const std::string& sync_folder, std::vector<std::string>& list)
{
    Record(path, sync_folder, list, FSTAT_SYNCING);
}

void AddPathAsReadOnly(const std::string& path, const std::string& sync_folder,
                       std::vector<std::string>& list)
{
    Record(path, sync_folder, list, FSTAT_READ_ONLY);
}

void AddPathAsNoPerm(const std::string& path, const std::string& sync_folder, std::vector<std::string>& list)
{
    Record(path, sync_folder, list, FSTAT_NO_PERM);
}

// Removing the entry is what marks the path up to date.
void RemovePathFromSync(const std::string& path, const std::string& sync_folder,
                        std::vector<std::string>& list)
{
    GenRefreshList(path, sync_folder, list);
    PathCache::GetInstance().Remove(path);
}

// Produces no refresh list, unlike the functions above.
void ClearSyncPath()
{
    PathCache::GetInstance().Clear();
}
