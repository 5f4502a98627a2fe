/*
 * Accepts a valid event path unless its first component is the shared working directory name in
 * any ASCII case.
 */
#include "client/core/syncable-path/syncable-path.h"

#include <strings.h>

#include <string>

#include "client/core/working-directory/working-directory.h"
#include "client/eventmgr/event-manager.h"

bool IsSyncablePath(const ustring& path)
{
    if (!EventManager::IsValidEventPath(path))
        return false;
    const std::string& p = path.str();
    // Starts behind the leading "/": "/a/b" gives "a", and so does "/a".
    const size_t end = p.find('/', 1);
    const std::string first = p.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    return first.size() != sizeof(kWorkingDirectoryName) - 1 ||
           ::strcasecmp(first.c_str(), kWorkingDirectoryName) != 0;
}
