/*
 * Queues a server removal for each child that the event database returns for a folder, then sets a
 * callback for the folder itself. The children are read from the records, not from disk, and each
 * removal carries the sync id of the folder's own event. The callback is set only after the whole
 * list has been queued.
 */
#include "client/core/handlers/internal/expand-server-delete-handler.h"

#include <memory>

#include "client/core/callbacks/create-dir-self-event-callback.h"
#include "client/core/context/event-context.h"
#include "client/core/event-generator/event-generator.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/filelist/file-list.h"
#include "include/error-code.h"
#include "lib/log/logger.h"

int ExpandServerDeleteHandler::Handle()
{
    EventContext& ctx = GetContext();
    // A copy, so that the path reference below stays valid whatever happens to the context's
    // event.
    const Event event = ctx.GetEvent();
    const ustring& path = event.m_path;
    const uint64_t sync_id = event.m_sync_id;
    const int* abort_flag = GetAbortFlag();
    SetAbortable(true);
    Registry::Entry& entry = ctx.GetEntry();
    StringBuffer names;
    FileList children(names);
    if (entry.event_db)
        entry.event_db->getFileListWithoutRecursive(&children, path, sync_id);
    // Listed paths begin with their own slash: for "/" an empty prefix keeps "/a" from becoming
    // "//a".
    const ustring prefix = path == "/" ? ustring() : path;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        // The walk ends with the list's root, the folder itself.
        if (it->path.empty())
            continue;
        if (abort_flag != nullptr && *abort_flag != 0) {
            LOG_NOTE(kComp, "Worker (%d): Interrupted while expanding server delete event (%s).",
                     GetWorkerId(), path.c_str());
            // Removals queued so far are not taken back here, and the callback is not set.
            return ERR_INT;
        }
        // The folder event's sync id serves as both the sync id and the max id of the removal.
        PushServerRemoveEvent(entry, prefix + it->path, it->is_dir(), sync_id, sync_id);
    }
    SetErrorAction(ACTION_DEFAULT, std::make_unique<CreateDirSelfEventCallback>());
    return ERR_OK;
}

bool ExpandServerDeleteHandler::FilterEvent()
{
    return (GetContext().GetEvent().m_mode &
            (Event::F_SERVER_SUBDIR_RESCAN | Event::F_SERVER_SUBDIR_RESCAN_STAT)) != 0;
}
