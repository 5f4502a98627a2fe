/*
 * Tells a folder that is really gone from one that merely could not be examined, so that callers
 * do not take a failed look for a removal. The session root check builds on the single-path test
 * and turns its answer into an error code.
 */
#include "client/core/handlers/internal/local-folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "client/core/context/event-context.h"
#include "client/core/daemon-services/ui-ipc.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/handlers/internal/local-target.h"
#include "include/error-code.h"
#include "lib/log/logger.h"

LocalFolder::Found LocalFolder::State(const ustring& path)
{
    struct stat st;
    // lstat does not follow a final link, so a link to a folder counts as gone, like a plain file.
    if (::lstat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? Found::kFolder : Found::kGone;
    const int error = errno;
    // ENOTDIR means a parent is no folder, so nothing can exist here; other errors, such as
    // EACCES, prove nothing.
    if (error == ENOENT || error == ENOTDIR)
        return Found::kGone;
    LOG_WARNING(kComp, "cannot examine '%s': %s", path.c_str(), strerror(error));
    return Found::kUnknown;
}

LocalFolder::Found LocalFolder::State(const ustring& root, const ustring& path)
{
    // Parents are examined first because lstat would follow a link in the middle of the path.
    const LocalTarget::Blocker blocker = LocalTarget::FindBlocker(root, path);
    if (blocker.kind == LocalTarget::Blocker::UNKNOWN) {
        LOG_WARNING(kComp, "cannot examine '%s'", blocker.full_path.c_str());
        return Found::kUnknown;
    }
    if (blocker.kind == LocalTarget::Blocker::ENTRY) {
        LOG_INFO(kComp, "'%s' lies below '%s', which is no folder: not part of the tree", path.c_str(),
                 blocker.full_path.c_str());
        return Found::kGone;
    }
    return State(path == "/" ? root : root + path);
}

int LocalFolder::CheckSessionRoot(const Registry::Entry& entry)
{
    const Found root = State(entry.local_path);
    if (root != Found::kFolder)
        return root == Found::kGone ? ERR_SYNCFOLDER_MISS : ERR_IO;
    // Both zero means no identity was recorded, and the comparison is skipped.
    if (entry.root_device != 0 || entry.root_inode != 0) {
        struct stat st;
        if (::lstat(entry.local_path.c_str(), &st) != 0)
            return ERR_IO;
        // Device goes before inode, since inode numbers are unique only within one file system:
        // recorded 40/2 and found 41/2 is an unmount despite equal inodes.
        if (static_cast<uint64_t>(st.st_dev) != entry.root_device)
            return ERR_WATCH_VOL_UMOUNT;
        if (static_cast<uint64_t>(st.st_ino) != entry.root_inode)
            return ERR_SYNCFOLDER_MISS;
    }
    // Catches a folder that exists at the right path but lacks the session's working folder.
    const Found working = State(entry.local_path + "/" + EventContext::WORKING_DIRECTORY);
    if (working != Found::kFolder)
        return working == Found::kGone ? ERR_WATCH_VOL_UMOUNT : ERR_IO;
    return 0;
}

void LocalFolder::ReportLostRoot(const Registry::Entry& entry, int code, const int* abort_flag)
{
    LOG_WARNING(kComp, "sync folder '%s' of session %llu is lost (%d): nothing below it is taken as removed",
                entry.local_path.c_str(), static_cast<unsigned long long>(entry.sess_id), code);
    UI_IPC::ReportSessionErrorToUI(entry.conn_id, entry.sess_id, code, abort_flag);
}
