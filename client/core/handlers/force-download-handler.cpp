/*
 * Fetches the recorded version of an item again when the local file is missing or modified. Handle
 * turns the marked event into an ordinary download of that version and runs a
 * DownloadRemoteHandler on the same context. If that download fails, the context gets its marked
 * event and record back.
 */
#include "client/core/handlers/internal/force-download-handler.h"

#include "client/core/context/event-context.h"
#include "client/core/handlers/internal/download-remote-handler.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/helpers/file-helper.h"
#include "include/error-code.h"
#include "lib/fs/file.h"
#include "lib/log/logger.h"

bool ForceDownloadHandler::FilterEvent()
{
    const Event& event = GetContext().GetEvent();
    return event.isServerEvent() && event.m_sync_id == Event::kForcedSyncId;
}

int ForceDownloadHandler::Handle()
{
    EventContext& ctx = GetContext();
    const Event marked = ctx.GetEvent();
    const DBFileInfo record = ctx.GetDatabaseInfo();
    SetAbortable(true);
    if (const int refused = DownloadHandlerBase::ClearParents(*this))
        return refused;

    const ustring full_path = ctx.GetFullPath();
    const File local_file(full_path, true);
    // Without a record there is no version to ask for, so the event ends as done.
    if (record.syncID == 0) {
        LOG_INFO(kComp, "Force download '%s' but cannot find any record in event DB, skipping.",
                 full_path.c_str());
        return 0;
    }
    // A missing file skips this branch and is downloaded again. An unmodified one needs no
    // transfer, only the removal of its filtered local events.
    if (local_file.Exists() && !FileHelper::LocallyModified(ctx, full_path, record)) {
        LOG_INFO(kComp, "Force download '%s' but NO local modification.", full_path.c_str());
        if (ctx.GetEventDatabaseSafe().rmLocalFilteredEvent(FilteredEvent::FILTERED_ALL, marked.m_path, 0) <
            0) {
            LOG_ERROR(kComp, "RemoveRemote: Failed to remove filtered local event [%s]",
                      marked.m_path.c_str());
            return ERR_SYS;
        }
        return 0;
    }

    Event event = marked;
    // The marker id is replaced by the recorded one: with a record at 42, the download asks for
    // version 42.
    event.m_sync_id = record.syncID;
    event.m_max_id = record.maxSyncID;
    event.m_data_size = record.fileSize;
    LOG_INFO(kComp, "Replace force download sync_id to synic_id in DB [%llu].",
             static_cast<unsigned long long>(record.syncID));
    // With the real record in place, the event's id would equal the recorded one and look like an
    // echo, so the download gets a cleared record.
    DBFileInfo cleared = record;
    cleared.Clear();

    DownloadRemoteHandler download;
    download.SetContext(ctx);
    download.SetWorkerController(GetWorkerController());
    if (transport)
        download.SetTransport(transport);
    // Both must be in the context before Handle runs, since the download reads them from there.
    ctx.SetEvent(event);
    ctx.SetDatabaseInfo(cleared);
    const int r = download.Handle();
    if (r < 0) {
        // Retried or returned, the event must still ask for the recorded
        // version: the rewritten one would be taken for an echo.
        ctx.SetEvent(marked);
        ctx.SetDatabaseInfo(record);
    }
    // Only a negative result restores the context; otherwise the rewritten event and whatever
    // record the download left remain.
    return r;
}
