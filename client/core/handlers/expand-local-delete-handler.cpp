/*
 * Compares the direct children of one folder on disk with those in the event database and has
 * EventHelper queue events for the differences. Handle first makes sure that the session root and
 * the folder can be judged at all, then fills the two lists, runs the diff and sets a callback for
 * the folder itself. The main rule is that a folder which cannot be read must not look like an
 * empty one, since its recorded children would then seem removed. Subfolders are listed but not
 * entered.
 */
#include "client/core/handlers/internal/expand-local-delete-handler.h"

#include <memory>

#include "client/core/callbacks/create-dir-self-event-callback.h"
#include "client/core/context/event-context.h"
#include "client/core/event-generator/event-generator.h"
#include "client/core/event-helper/event-helper.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/handlers/internal/local-folder.h"
#include "client/core/helpers/file-helper.h"
#include "include/error-code.h"
#include "lib/log/logger.h"

namespace {

// A listing that failed is usable only when the folder is gone.
ExpandLocalDeleteHandler::Listing ListingEnd(const ustring& dir, const char* what)
{
    // The state is asked again after the failure, because the folder may have vanished between the
    // first check and the open or read. Only then may the names missing from the list count as
    // gone.
    if (LocalFolder::State(dir) == LocalFolder::Found::kGone) {
        LOG_DEBUG(kComp, "BuildLocalFileListWithoutResursive: Failed to %s directory '%s'.", what,
                  dir.c_str());
        return ExpandLocalDeleteHandler::Listing::kListed;
    }
    LOG_WARNING(kComp, "BuildLocalFileListWithoutResursive: cannot %s directory '%s'; its entries are kept",
                what, dir.c_str());
    return ExpandLocalDeleteHandler::Listing::kUnreadable;
}

} // namespace

int ExpandLocalDeleteHandler::Handle()
{
    EventContext& ctx = GetContext();
    Registry::Entry& entry = ctx.GetEntry();
    const ustring path = ctx.GetEvent().m_path;
    LOG_INFO(kComp, "Worker (%d): Expand local delete event for '%s'.", GetWorkerId(),
             ctx.GetFullPath().c_str());
    SetAbortable(true);
    // The root is checked before anything below it: with the whole sync folder missing, each
    // recorded child would look deleted. An I/O error says nothing certain and ends in ERR_SYS;
    // another failure is reported as a lost root and the event is finished without a diff.
    const int root = LocalFolder::CheckSessionRoot(entry);
    if (root == ERR_IO)
        return ERR_SYS;
    if (root != 0) {
        LocalFolder::ReportLostRoot(entry, root, GetAbortFlag());
        SetErrorAction(ACTION_DONE);
        return ERR_OK;
    }
    // The root path "/" adds nothing, so the folder is local_path itself; "/a" under "/data/sync"
    // gives "/data/sync/a".
    ustring dir = entry.local_path;
    if (path != "/")
        dir += path;
    // Both lists are built on this buffer. It is declared first so that it is destroyed last.
    StringBuffer names;
    FileList disk_list(names);
    FileList db_list(names);
    // A folder reached through a link is no part of the tree: as gone.
    const LocalFolder::Found state = LocalFolder::State(entry.local_path, path);
    // A folder whose state cannot be told is treated like an unreadable one: no diff is made.
    if (state == LocalFolder::Found::kUnknown)
        return ERR_SYS;
    // For a folder that is gone the disk list stays empty, so the diff sets the recorded children
    // against nothing.
    const Listing listed = state == LocalFolder::Found::kGone
                               ? Listing::kListed
                               : BuildLocalFileListWithoutResursive(dir, disk_list);
    if (listed == Listing::kUnreadable) {
        // A folder we may not read says nothing of what it holds: no
        // removal may come of it, and a later try may see it again.
        return ERR_SYS;
    }
    if (listed == Listing::kAborted) {
        LOG_NOTE(kComp, "Worker (%d): Interrupted while expanding local delete event for '%s'.",
                 GetWorkerId(), path.c_str());
        return ERR_INT;
    }
    // Without an event database this list stays empty.
    if (entry.event_db)
        entry.event_db->getFileListWithoutRecursive(&db_list, path);
    EntryEventQueue queue(entry);
    // The session borrows plain pointers to the queue, the filter and the database; their owners,
    // queue and entry, outlive the call.
    EventHelper::Session session{&queue, entry.black_list.get(), entry.event_db.get()};
    if (EventHelper::GenerateEventByDiff(session, path, disk_list, db_list, false, GetAbortFlag()) < 0) {
        LOG_NOTE(kComp, "Worker (%d): Interrupted while expanding local delete event for '%s'.",
                 GetWorkerId(), path.c_str());
        return ERR_INT;
    }
    // Reached only when the diff has run to its end, so an interrupted or failed expansion leaves
    // this callback unset.
    SetCallback(std::make_unique<CreateDirSelfEventCallback>());
    return ERR_OK;
}

bool ExpandLocalDeleteHandler::FilterEvent()
{
    // Either flag is enough, whatever other mode bits are set.
    return (GetContext().GetEvent().m_mode &
            (Event::F_LOCAL_SUBDIR_RESCAN | Event::F_LOCAL_SUBDIR_RESCAN_STAT)) != 0;
}

ExpandLocalDeleteHandler::Listing
ExpandLocalDeleteHandler::BuildLocalFileListWithoutResursive(const ustring& dir, FileList& list)
{
    LOG_DEBUG(kComp, "BuildLocalFileListWithoutResursive: Start for path '%s'.", dir.c_str());
    DIR_HANDLE handle;
    // A folder that vanished before this open is reported as listed with no entries, not as an
    // error.
    if (FSOpenTreeDir(dir, 1, handle) != 0)
        return ListingEnd(dir, "open");
    const int* abort_flag = GetAbortFlag();
    DIR_ENTRY item;
    int read;
    while ((read = FSReadDir(handle, item)) == 1) {
        // The flag is tested per entry, so a large folder can be interrupted midway. The partial
        // list is then useless for a diff, and Handle stops on kAborted.
        if (abort_flag != nullptr && *abort_flag != 0) {
            LOG_NOTE(kComp, "BuildLocalFileListWithoutResursive: User stopped.");
            return Listing::kAborted;
        }
        // The session's working folder lies inside the tree but is no content of it, so it must
        // not enter the diff.
        if (item.name == "." || item.name == ".." || item.name == EventContext::WORKING_DIRECTORY)
            continue;
        ustring name;
        FileList::Attribute attr;
        FileHelper::GetNameAndAttribute(item, dir + "/" + item.name, name, attr);
        // Entries that are neither file nor folder, symbolic links for example, are left out, so a
        // recorded name that now belongs to one is absent from the disk list.
        if (item.type == FT_FILE) {
            LOG_DEBUG(kComp, "BuildLocalFileListWithoutResursive: Add file '%s'. (%u, %llu, %s)",
                      name.c_str(), attr.mtime, static_cast<unsigned long long>(attr.size),
                      attr.acl_hash.c_str());
            list.AddFile(0, name.c_str(), attr);
        } else if (item.type == FT_DIR) {
            LOG_DEBUG(kComp, "BuildLocalFileListWithoutResursive: Add dir '%s'. (%u, %s)", name.c_str(),
                      attr.mtime, attr.acl_hash.c_str());
            list.AddDirectory(0, name.c_str(), attr);
        }
    }
    FSCloseDir(handle);
    // A negative result is a read error and 0 the normal end. Taking an error for the end would
    // pass off a partial list as complete.
    return read < 0 ? ListingEnd(dir, "read") : Listing::kListed;
}
