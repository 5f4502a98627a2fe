#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "iconoverlay/lib/path-cache.h"
#include "iconoverlay/lib/refresh-request.h"
#include "protocol/pobject.h"

namespace dvtest {

// {"command": "refresh_path_single"} with its three members.
inline PObject RefreshRequest(const char* status, const std::string& path, const std::string& folder)
{
    PObject r;
    r["command"] = "refresh_path_single";
    r["sync_status"] = status;
    r["refresh_path"] = path;
    r["sync_folder"] = folder;
    return r;
}

// The status the path cache holds for path, -1 when it holds none.
inline int CachedStatus(const std::string& path)
{
    PathCache::Entry entry;
    return PathCache::GetInstance().Find(path, entry) == 0 ? entry.file_status : -1;
}

// What the worker asked of the file manager, in order ("*" for every
// file); safe from any thread.
class RecordingTarget : public RefreshTarget {
public:
    void RefreshAll() override { Add("*"); }
    void RefreshPath(const std::string& path) override { Add(path); }
    std::vector<std::string> Refreshed()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_refreshed;
    }
    void Clear()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_refreshed.clear();
    }

private:
    void Add(const std::string& what)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_refreshed.push_back(what);
    }
    std::mutex m_lock;
    std::vector<std::string> m_refreshed;
};

} // namespace dvtest
