/*
 * Compares a folder on the disk with its records in the event database and queues events for the
 * differences. Handle first rules out the cases where a missing entry proves nothing: a lost
 * session folder, a path that cannot be examined, a folder that cannot be read. Both sides then go
 * as streams into GenerateEventByDiff, which works with the queue made here. The result is ERR_OK
 * on every path, so a rescan that was skipped or cut short does not count as a failure.
 */
#include "client/core/handlers/internal/rescan-handler.h"

#include <optional>

#include "client/core/context/event-context.h"
#include "client/core/event-generator/event-generator.h"
#include "client/core/event-helper/event-helper.h"
#include "client/core/handlers/internal/disk-entries.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/handlers/internal/local-folder.h"
#include "client/core/helpers/file-helper.h"
#include "client/eventdb/recorded-entries.h"
#include "include/error-code.h"
#include "lib/filterlist/black-list2.h"
#include "lib/log/logger.h"

int RescanHandler::Handle()
{
    EventContext& ctx = GetContext();
    Registry::Entry& entry = ctx.GetEntry();
    const Event& event = ctx.GetEvent();
    const ustring path = ctx.GetPath();
    const ustring full_path = ctx.GetFullPath();
    const bool merge = (event.m_mode & Event::F_MERGE) != 0;
    const bool is_dir = (event.m_mode & Event::F_DIR) != 0;
    const int* abort_flag = GetAbortFlag();
    LOG_INFO(kComp, "Worker (%d): Rescan directory '%s'.", GetWorkerId(), full_path.c_str());
    // Only a stop of the worker ends a rescan: a session abort would leave
    // the tree out of step until the next one.
    SetAbortable(false);

    // Comes before the folder itself is looked at: with the session's root gone, everything below
    // it would seem deleted. ERR_IO does not prove a loss, so it only skips the rescan.
    const int root = LocalFolder::CheckSessionRoot(entry);
    if (root != 0) {
        if (root == ERR_IO)
            LOG_WARNING(kComp, "Worker (%d): Rescan of '%s' skipped: the sync folder cannot be examined.",
                        GetWorkerId(), full_path.c_str());
        else
            LocalFolder::ReportLostRoot(entry, root, abort_flag);
        return ERR_OK;
    }
    const LocalFolder::Found state = LocalFolder::State(ctx.GetLocalWatch(), path);
    if (state == LocalFolder::Found::kUnknown) {
        LOG_WARNING(kComp, "Worker (%d): Rescan of '%s' skipped: it cannot be examined.", GetWorkerId(),
                    full_path.c_str());
        return ERR_OK;
    }

    // Read as it is compared, as the recorded side is: neither is ever
    // held whole.
    DiskEntries disk(entry, path, full_path, ctx.GetLocalWatch().length(), GetWorkerId(), entry.isMSDOS,
                     abort_flag);
    // A filtered folder does not end the rescan; it is just not listed here.
    if (entry.black_list && ctx.GetBlackList().TestDirectoryPath(path) != 0) {
        LOG_INFO(kComp, "Rescan root path '%s' is filtered.", full_path.c_str());
    } else if (state == LocalFolder::Found::kFolder && disk.List() == FileHelper::Listing::kUnreadable) {
        LOG_WARNING(kComp, "Worker (%d): Rescan of '%s' skipped: it cannot be read.", GetWorkerId(),
                    full_path.c_str());
        return ERR_OK;
    }

    EntryEventQueue queue(entry);
    if (state == LocalFolder::Found::kGone) {
        // Without merge a missing folder is one removal and needs no comparison. Its kind comes
        // from the event's flag, since the disk can no longer tell.
        if (!merge) {
            queue.PushLocalRemoveEvent(path, is_dir);
            return ERR_OK;
        }
        // A merge fetches the missing path back, unless its local removal is still waiting in the
        // queue, which the download would work against.
        if (!queue.HasPendingLocalRemoval(path))
            queue.PushDownloadEvent(path, is_dir);
    }
    StringBuffer names;
    FileList no_records(names);
    FileListStream none(no_records);
    // Stays empty for a session without an event database; the comparison then gets the empty
    // stream as its recorded side.
    std::optional<RecordedEntries> recorded;
    if (entry.event_db)
        recorded.emplace(*entry.event_db, path);
    EventHelper::Session session{&queue, entry.black_list.get(), entry.event_db.get()};
    if (EventHelper::GenerateEventByDiff(session, path, disk,
                                         recorded ? static_cast<EntryStream&>(*recorded) : none, merge,
                                         abort_flag) >= 0)
        return ERR_OK;
    // The session's folder may have gone during the walk, which then saw
    // only part of the tree: nothing was queued.
    const int lost = disk.LostRoot();
    // As at the start, ERR_IO is no proof that the root is gone and is not reported as a loss.
    if (lost != 0) {
        if (lost != ERR_IO)
            LocalFolder::ReportLostRoot(entry, lost, abort_flag);
        return ERR_OK;
    }
    LOG_NOTE(kComp, "Worker (%d): Rescan of '%s' interrupted or its records unreadable: nothing queued.",
             GetWorkerId(), full_path.c_str());
    return ERR_OK;
}

bool RescanHandler::FilterEvent()
{
    return (GetContext().GetEvent().m_mode & Event::F_RESCAN) != 0;
}
