/*
 * Decides which local paths may be synchronised, by comparing text and asking the file system. One
 * record, filled on first need, holds the client's own folder; setting it and testing a path
 * against it take the same mutex. A folder set before the first test keeps HOME from being read.
 */
#include "lib/policy/policy.h"

#include <sys/stat.h>

#include <cstdlib>

#include "include/mutex.h"
#include "lib/log/logger.h"

namespace {

struct ClientFolder {
    Mutex lock;
    bool known GUARDED_BY(lock) = false;
    ustring path GUARDED_BY(lock);
};

ClientFolder& Folder()
{
    static ClientFolder folder;
    return folder;
}

// The folder's path, read from HOME the first time.
const ustring& KnownPath(ClientFolder& folder) REQUIRES(folder.lock)
{
    if (!folder.known) {
        const char* home = std::getenv("HOME");
        // With HOME unset the path becomes "/.Driftvale"; later changes of HOME are not noticed.
        folder.path = ustring(home != nullptr ? home : "") + "/.Driftvale";
        folder.known = true;
    }
    return folder.path;
}

} // namespace

void SetPolicyHomeFolder(const ustring& home)
{
    ClientFolder& folder = Folder();
    const MutexLock hold(folder.lock);
    folder.path = home + "/.Driftvale";
    folder.known = true;
}

bool IsValidNode(const ustring& /*local_watch*/, const ustring& path)
{
    // Compared under the lock rather than copied: a walk asks this of every
    // entry it lists.
    ClientFolder& folder = Folder();
    const MutexLock hold(folder.lock);
    const ustring& client = KnownPath(folder);
    // Plain text prefix: under HOME=/home/u, "/home/u/.Driftvale/x" gives false and "/home/u/docs"
    // gives true.
    return !(path.length() >= client.length() && path.view().compare(0, client.length(), client.view()) == 0);
}

bool IsValidSyncFolder(const ustring& path)
{
    if (path.str().find('\\') != std::string::npos) {
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        LOG_DEBUG("policy_debug", "fail to lstat file on [%s]", path.c_str());
        return false;
    }
    return S_ISDIR(st.st_mode);
}
