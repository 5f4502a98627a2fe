/*
 * Turns one request into calls on the path cache and the refresh target. handle_request picks the
 * action by command; for a single path, ChangeOf maps the status to a cache function, both paths
 * are checked, and that function fills the list of paths that the target then refreshes. The
 * checks come before the cache call, so a refused request changes nothing.
 */
#include "iconoverlay/lib/refresh-request.h"

#include <vector>

#include "iconoverlay/lib/extension-log.h"
#include "iconoverlay/lib/path-cache.h"

namespace {

std::string Member(const PObject& request, const char* key)
{
    const ustring value = request[key].asString();
    return std::string(value.c_str(), value.length());
}

// Absolute, without "." or ".." names: the walk of the refresh list then
// never climbs out of what the path says.
bool IsPlainAbsolute(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return false;
    size_t start = 1;
    // With <= a closing slash gives one last empty name: "/a/" has size 3, start reaches 3, the
    // empty name passes, and start becomes 4. Doubled slashes pass the same way, while "/a/../b"
    // fails at its second name.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(start, end - start);
        if (name == "." || name == "..")
            return false;
        start = end + 1;
    }
    return true;
}

bool IsRoot(const std::string& folder)
{
    // Holds for "/" and "//" alike, and for an empty string.
    return folder.find_first_not_of('/') == std::string::npos;
}

typedef void (*CacheChange)(const std::string&, const std::string&, std::vector<std::string>&);

CacheChange ChangeOf(const std::string& status)
{
    if (status == "syncing")
        return AddPathAsSync;
    if (status == "read-only")
        return AddPathAsReadOnly;
    if (status == "uptodate")
        return RemovePathFromSync;
    if (status == "no-perm")
        return AddPathAsNoPerm;
    // The caller takes null as a status to ignore and returns before the paths are checked or
    // logged.
    return nullptr;
}

void RefreshPathSingle(const PObject& request, RefreshTarget& target)
{
    const std::string folder = Member(request, "sync_folder");
    const std::string path = Member(request, "refresh_path");
    const CacheChange change = ChangeOf(Member(request, "sync_status"));
    if (change == nullptr)
        return;
    if (!IsPlainAbsolute(path) || !IsPlainAbsolute(folder) || IsRoot(folder)) {
        DFVL_LOG(LOG_ERR, "Invalid path '%s' or sync folder '%s'\n", path.c_str(), folder.c_str());
        return;
    }
    std::vector<std::string> list;
    change(path, folder, list);
    for (const std::string& p : list)
        target.RefreshPath(p);
}

} // namespace

void handle_request(const PObject& request, RefreshTarget& target)
{
    const std::string command = Member(request, "command");
    if (command == "refresh_file_browser") {
        target.RefreshAll();
    } else if (command == "refresh_path_single") {
        RefreshPathSingle(request, target);
    } else if (command == "stop") {
        ClearSyncPath();
    } else if (IsDebugEnabled()) {
        DFVL_LOG(LOG_ERR, "Unknown command: '%s'\n", request.toString().c_str());
    }
}
