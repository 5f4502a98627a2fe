/*
 * Accepts a valid event path unless its first component is the working directory's name in any
 * ASCII case.
 */
#include "client/core/syncable-path.h"

#include <strings.h>

#include <string>

#include "client/eventmgr/event-manager.h"

namespace {

constexpr char kWorkingDir[] = ".QuillmarWorkingDirectory";

} // namespace

bool IsSyncablePath(const ustring& path)
{
    if (!EventManager::IsValidEventPath(path))
        return false;
    const std::string& p = path.str();
    const size_t end = p.find('/', 1);
    const std::string first = p.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    // sizeof counts the closing NUL, hence the - 1.
    return first.size() != sizeof(kWorkingDir) - 1 || ::strcasecmp(first.c_str(), kWorkingDir) != 0;
}
