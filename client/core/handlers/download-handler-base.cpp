/*
 * Carries a server change onto the local disk and into the local database, as steps shared by the
 * download handlers. A handler first clears the path's parents and tests the sync filter, then
 * HandleServerChange compares the event with the file on disk and the stored record. Those three
 * decide between nothing to fetch, the echo of an own upload, a change of the record alone, and a
 * real download. Just the last runs an exchange, has ContentPlacer put the content in place and
 * commits a record made from the response. The cheaper outcomes are tested first, and the content
 * is placed before the record claims it.
 */
#include "client/core/handlers/internal/download-handler-base.h"

#include <memory>
#include <optional>

#include "client/core/callbacks/create-event-callback.h"
#include "client/core/context/event-context.h"
#include "client/core/handlers/internal/content-placer.h"
#include "client/core/handlers/internal/download-record.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/handlers/internal/local-target.h"
#include "client/core/handlers/internal/received-content.h"
#include "client/core/handlers/sync-gate.h"
#include "client/core/helpers/file-helper.h"
#include "client/core/pobject-helper/pobject-helper.h"
#include "client/core/syncable-path/syncable-path.h"
#include "include/error-code.h"
#include "lib/conflict/conflict-rename.h"
#include "lib/fs/temp-file.h"
#include "lib/log/logger.h"

namespace {

// Lines of a blocked download, by the rule that blocked it.
const SyncGate::Lines kGateLines{
    {"Filtered Event (system): '%s'. (blocked: %d)."},
    {"Filtered Event (session): '%s'. (blocked: %d)."},
    {"Filtered Event (system): '%s'. (blocked: %d)"},
    {"Filtered Event (session): '%s'. (blocked: %d)"},
    {"Filtered Event(server profile): '%s'. (blocked: %d)"},
    {"Filtered Event: '%s'. (file system is not support large file)"},
};

// The context's receipts followed for the scope of an exchange.
class FollowedReceipts {
public:
    // The follower has to outlive this object, since the context holds a plain pointer to it until
    // the destructor runs.
    FollowedReceipts(EventContext& context, ReceivedContent& follower) : context(context)
    {
        context.SetReceiveFollower(&follower);
    }
    // The follower is set to null, not to the one that was there before, so two of these must not
    // be nested on one context.
    ~FollowedReceipts() { context.SetReceiveFollower(nullptr); }
    // A copy would detach the follower when it died, while the first object still counts on it.
    FollowedReceipts(const FollowedReceipts&) = delete;
    FollowedReceipts& operator=(const FollowedReceipts&) = delete;

private:
    EventContext& context;
};

} // namespace

// Returns 0 when the path may be worked on, otherwise ERR_INVAL with the error action already set.
// The path's text is judged first; its parents are looked up on disk only once the text has
// passed.
int DownloadHandlerBase::RefuseUnsafePath(EventHandler& handler)
{
    EventContext& ctx = handler.GetContext();
    const char* why = nullptr;
    if (!IsSyncablePath(ctx.GetPath()))
        why = "it could leave the sync folder";
    else if (LocalTarget::CheckParents(ctx.GetLocalWatch(), ctx.GetPath()) != 0)
        why = "a parent folder is a link or not a folder";
    if (!why)
        return 0;
    LOG_ERROR(kComp, "Worker (%d): Refused server change of '%s': %s.", handler.GetWorkerId(),
              ctx.GetPath().c_str(), why);
    handler.SetErrorAction(ACTION_DONE);
    return ERR_INVAL;
}

// Makes room for the event's path. A parent that FindBlocker reports as ENTRY is renamed as a
// conflict; for the event '/a/b.txt', a plain file standing at '/a' would be such a case. Every
// other finding, including no blocker at all, goes through RefuseUnsafePath, which gives 0 if the
// parents are fine. A nonzero result means the handler must stop.
int DownloadHandlerBase::ClearParents(EventHandler& handler)
{
    EventContext& ctx = handler.GetContext();
    if (!IsSyncablePath(ctx.GetPath()))
        return RefuseUnsafePath(handler);
    const LocalTarget::Blocker blocker = LocalTarget::FindBlocker(ctx.GetLocalWatch(), ctx.GetPath());
    if (blocker.kind != LocalTarget::Blocker::ENTRY)
        return RefuseUnsafePath(handler);
    LOG_INFO(kComp, "Worker (%d): '%s' stands where the server has a folder of '%s', move it aside.",
             handler.GetWorkerId(), blocker.full_path.c_str(), ctx.GetPath().c_str());
    if (ConflictRename(blocker.full_path, ctx.GetConnectionInfo().computer_name, "Conflict") != 0) {
        LOG_ERROR(kComp, "Worker (%d): Cannot move '%s' aside.", handler.GetWorkerId(),
                  blocker.full_path.c_str());
        return ERR_SYS;
    }
    return 0;
}

// The path "/" alone does not decide: expand and rescan events on it give false and are handled
// like other events.
bool DownloadHandlerBase::IsRootFolderEvent(const Event& event)
{
    return !event.isExpand() && !event.isRescan() && !event.isSubDirRescan() && event.isDir() &&
           event.m_path == "/";
}

int DownloadHandlerBase::HandleServerChange()
{
    EventContext& ctx = GetContext();
    const ustring full_path = ctx.GetFullPath();
    const File local_file(full_path, true);
    // Reading is needed by all that follows, since the file is compared with its record; the right
    // to write is asked for only before a download.
    if (!local_file.CanRead()) {
        LOG_ERROR(kComp, "Worker (%d): Unable to handle locked/no permission file '%s'.", GetWorkerId(),
                  full_path.c_str());
        return ERR_LOCKED_FILE;
    }
    SetWorkingType(W_TYPE_DOWNLOAD);

    const Event event = ctx.GetEvent();
    DBFileInfo db_finfo = ctx.GetDatabaseInfo();
    // A missing file is fetched as a new one, but its stored record stays
    // until the download's commit replaces it: for a file the restart's
    // rescan brings back, the record is all that remembers the work, and a
    // daemon killed mid-download would otherwise leave nothing to fetch.
    if (!local_file.Exists()) {
        // The context gets the emptied copy as well, so that code asking it later in this event
        // sees the same state as db_finfo.
        db_finfo.Clear();
        ctx.SetDatabaseInfo(db_finfo);
    }

    // With 42 recorded, events 41 and 42 bring nothing new and end here, while 43 goes on.
    if (event.m_sync_id <= db_finfo.syncID) {
        LOG_INFO(kComp, "Worker (%d): File '%s' is already up-to-date (server echo).", GetWorkerId(),
                 full_path.c_str());
        QueueLocalChangeBehindEcho(local_file, db_finfo);
        // The recorded version covers this event, so an entry that still lists the path as
        // filtered is dropped too.
        if (ctx.GetEventDatabaseSafe().rmServerFilteredEvent(FilteredEvent::FILTERED_ALL, event.m_path, 0) <
            0) {
            LOG_ERROR(kComp, "Worker (%d): Failed to remove server filtered entry path [%s]", GetWorkerId(),
                      event.m_path.c_str());
            return ERR_SYS;
        }
        return 0;
    }

    FileEventDB::UploadInFlight upload;
    // This has to come before the fake-event test. That one fails as soon as the file was modified
    // locally, so an own upload edited again since would fall through to a download.
    if (IsOwnUploadEcho(event, local_file, db_finfo, upload))
        return CommitOwnUploadEcho(event, local_file, db_finfo, upload);

    if (IsFakeDownloadRemoteEvent(event, local_file, db_finfo)) {
        LOG_INFO(kComp, "Worker (%d): Fake download event merged for '%s'.", GetWorkerId(),
                 full_path.c_str());
        return CommitDatabaseForFakeEvent(event, db_finfo) != 0 ? ERR_SYS : 0;
    }

    // The outcomes above write only to the database and leave the file alone, so a file that can
    // be read but not written still gets them.
    if (!local_file.CanReadAndWrite()) {
        LOG_ERROR(kComp, "Worker (%d): Unable to handle locked/no permission file '%s'.", GetWorkerId(),
                  full_path.c_str());
        return ERR_LOCKED_FILE;
    }
    const int r = HandleDownload(local_file, db_finfo);
    if (r < 0)
        return r;
    // The count is handed to ContentPlacer by HandleDownload; clearing it after a success keeps
    // old failures from weighing on the next download.
    patch_err_count = 0;
    return 0;
}

// The echo of an upload may take the place of a change made to the file
// during that upload (the store merges a path's events); the server holds
// the recorded version, so what differs on disk still has to go up.
void DownloadHandlerBase::QueueLocalChangeBehindEcho(const File& local_file, const DBFileInfo& stored)
{
    EventContext& ctx = GetContext();
    // Folders, a path that no longer holds a regular file, and a path with no recorded version
    // (sync id 0) have nothing to compare or send.
    if (!ctx.GetEvent().isFile() || !local_file.IsFile() || stored.syncID == 0 ||
        !FileHelper::LocallyModified(ctx, local_file.GetPath(), stored))
        return;
    LOG_INFO(kComp, "Worker (%d): '%s' changed after the version the server echoes, upload it.",
             GetWorkerId(), local_file.GetPath().c_str());
    // The upload is left to a callback, so this handler itself sends nothing and can finish the
    // server event first.
    auto callback = std::make_unique<CreateEventCallback>();
    callback->SetUploadEvent(ctx.GetPath(), false);
    SetCallback(std::move(callback));
}

// Matches the event with the upload noted for its path. Say version 41 was recorded when the
// upload began: if the record still says 41 and the event has the hash and size that were sent, it
// is the echo. A record that has moved on to another version makes it false.
bool DownloadHandlerBase::IsOwnUploadEcho(const Event& event, const File& local_file,
                                          const DBFileInfo& stored, FileEventDB::UploadInFlight& upload)
{
    if (!event.isFile() || event.m_sync_id == Event::kForcedSyncId || !local_file.IsFile())
        return false;
    // Only a result of 1 counts as a note found; a failed lookup is treated like none, and the
    // event takes the ordinary way.
    if (GetContext().GetEventDatabaseSafe().getUploadInFlight(event.m_path, upload) != 1)
        return false;
    // The version the upload replaced is still the one recorded, and the
    // server's new one is what it sent.
    return upload.base_sync_id == stored.syncID && upload.hash == event.m_data_hash &&
           upload.size == event.m_data_size;
}

// The server took the upload, and the daemon was stopped before it recorded
// that: its record now, as the upload would have left it, with the local
// time of what was sent, so that a change made to the file since still goes
// up, over this version, and not aside as a conflict with it.
int DownloadHandlerBase::CommitOwnUploadEcho(const Event& event, const File& local_file,
                                             const DBFileInfo& stored,
                                             const FileEventDB::UploadInFlight& upload)
{
    EventContext& ctx = GetContext();
    LOG_INFO(kComp, "Worker (%d): '%s' on the server is the upload in flight when the daemon stopped.",
             GetWorkerId(), ctx.GetFullPath().c_str());
    DBFileInfo record = DownloadRecord::ForFakeEvent(event, stored);
    // ForFakeEvent keeps both times of the stored record, so they are replaced here. The local one
    // is the time noted at the upload, not the file's present one, which would hide a later edit.
    record.fileModTime = event.m_time;
    record.localFileModTime = upload.local_mtime;
    // The signature of what was sent went with the stopped daemon: an empty
    // one in its place has the next upload send the content whole.
    TempFile signature(ctx.GetSignatureDirectory());
    if (signature.create() != 0)
        return ERR_SYS;
    record.signaturePath = signature.getPath();
    if (CommitDatabase(record) != 0)
        return ERR_SYS;
    // The file is kept only once a committed record names it; the returns above leave it
    // temporary.
    signature.convert_permanent();
    // The comparison is with the new record, because against the old one the uploaded content
    // itself could pass for a fresh local change.
    QueueLocalChangeBehindEcho(local_file, record);
    return 0;
}

// Gives false when a rule blocks the event, with the rule's number in filter_type. A file is
// judged by the size the event states, before anything is transferred; a folder has no size to
// judge.
bool DownloadHandlerBase::TestDownloadRemoteFilter(int& filter_type)
{
    EventContext& ctx = GetContext();
    const Event& event = ctx.GetEvent();
    const std::optional<uint64_t> size = event.isDir() ? std::nullopt : std::make_optional(event.m_data_size);
    return SyncGate::Passes(*this, ctx, SyncGate::Mode::kDownload, size, kGateLines, filter_type);
}

// An unaccepted type is only logged and gives 0, so the event counts as handled. For an accepted
// one the number serves the check and the log alone: the stored entry is marked as selective sync
// whichever type it was.
int DownloadHandlerBase::RecordFilteredEvent(int filter_type)
{
    if (!FileEventDB::IsValidFilterType(filter_type)) {
        LOG_WARNING(kComp, "filter type %d is not accepted", filter_type);
        return 0;
    }
    EventContext& ctx = GetContext();
    if (ctx.GetEventDatabaseSafe().setServerFilteredEvent(
            FileEventDB::ToFilteredEvent(ctx.GetEvent(), FilteredEvent::FILTERED_SELECTIVE_SYNC)) < 0) {
        LOG_ERROR(kComp, "setFilteredEvent: failed to update server filtered database");
        return ERR_SYS;
    }
    LOG_WARNING(kComp, "Worker (%d): File '%s' cannot pass filter testing '%d'.", GetWorkerId(),
                ctx.GetFullPath().c_str(), filter_type);
    return 0;
}

// Tells whether the event changes nothing that a download would have to bring. With version 40
// recorded and the file untouched, an event 45 of the same kind, size, hash, time and exec bit is
// true, and the caller just records 45. A path without a record, a missing file or a forced event
// is false.
bool DownloadHandlerBase::IsFakeDownloadRemoteEvent(const Event& event, const File& local_file,
                                                    const DBFileInfo& db_info)
{
    if (db_info.syncID == 0 || event.m_sync_id == Event::kForcedSyncId || !local_file.Exists())
        return false;
    if (FileHelper::LocallyModified(GetContext(), local_file.GetPath(), db_info))
        return false;
    // A stored type of 0 is a file and any other value a folder; a change of kind needs the real
    // download.
    if ((db_info.fileType != 0) != event.isDir())
        return false;
    if (db_info.fileType == 0 &&
        (event.m_data_size != db_info.fileSize || event.m_data_hash != db_info.fileCheckSum))
        return false;
    return event.m_time == db_info.fileModTime && event.m_exec_bit == db_info.execBit;
}

// Runs one exchange, new or resumed, and acts on the reply. The record is written only if the
// content was placed, and the signature file is kept only if that record was committed.
int DownloadHandlerBase::HandleDownload(const File& local_file, const DBFileInfo& db_finfo)
{
    EventContext& ctx = GetContext();
    const ustring working = ctx.GetWorkingDirectory();
    TempFile sign_file(ctx.GetSignatureDirectory());
    PObject request, response;
    DownloadExchange exchange(*this, with_privileges);
    if (transport)
        exchange.SetTransport(transport);
    ReceivedContent received(ctx.GetSignatureDirectory(), ContentPlacer::kSignBlock, ContentPlacer::kSignHash,
                             const_cast<int*>(GetAbortFlag()));
    int r = 0;
    {
        // The inner scope detaches the follower as soon as the exchange ends, before ContentPlacer
        // is given what was received.
        const FollowedReceipts following(ctx, received);
        r = exchange.IsDownloadResumable() ? exchange.ResumeDownload(local_file, request, response)
                                           : exchange.StartNewDownload(local_file, request, response);
    }
    if (r < 0) {
        if (r == ERR_FILE_TOO_BIG)
            LOG_ERROR(kComp, "abort syncing of '%s', file too big", ctx.GetFullPath().c_str());
        // A cached transfer keeps its partial file for the next attempt.
        if (!exchange.IsDownloadResumable()) {
            PObjectHelper::ClearPObject(response, working);
            PObjectHelper::ClearPObject(request, working);
        }
        return r;
    }

    // A reply is one of three: an error whose code decides the result, the very version named in
    // the request, which needs no placing, or a newer state to place.
    if (response.hasMember("error")) {
        r = exchange.HandleDownloadResponseError(response["error"]["code"].asUInt32());
    } else if (response["sync_id"].asUInt64() == request["sync_id"].asUInt64()) {
        LOG_INFO(kComp, "Worker (%d): DownloadRemote '%s' is already up to date.", GetWorkerId(),
                 ctx.GetFullPath().c_str());
        SetUINotification(UI_NOTIFY_SERVER_MODIFY);
        r = 0;
    } else {
        ContentPlacer placer(*this, db_finfo, patch_err_count);
        placer.UseReceived(&received);
        r = placer.ProcessDownload(local_file, response, sign_file);
        if (r >= 0) {
            // The commit must follow the placing. Were the new sync id recorded first and the
            // placing to fail, the next try would find the event's id already stored and end as an
            // echo.
            const int c = CommitDatabaseDownload(response, db_finfo, sign_file.getPath());
            if (c != 0) {
                LOG_ERROR(kComp,
                          "Worker (%d): Failed to commit changes to '%s' into local database. (code: %d)",
                          GetWorkerId(), ctx.GetPath().c_str(), c);
                r = ERR_SYS;
            } else {
                if (ctx.GetEvent().isFile())
                    sign_file.convert_permanent();
                SetUINotification(UI_NOTIFY_SERVER_MODIFY);
                r = 0;
            }
        }
    }
    PObjectHelper::ClearPObject(response, working);
    PObjectHelper::ClearPObject(request, working);
    return r;
}

// Gives -1 on failure, which the callers in this class turn into ERR_SYS.
int DownloadHandlerBase::CommitDatabase(const DBFileInfo& record)
{
    if (GetContext().UpdateDatabaseInfo(record) != 0) {
        LOG_ERROR(kComp, "CommitDatabase: Failed to update local event database.");
        return -1;
    }
    return 0;
}

int DownloadHandlerBase::CommitDatabaseForFakeEvent(const Event& server_event, const DBFileInfo& db_info)
{
    return CommitDatabase(DownloadRecord::ForFakeEvent(server_event, db_info));
}

// The path comes from the context, not from the response, and fields the response leaves out keep
// their value from dbinfo.
int DownloadHandlerBase::CommitDatabaseDownload(const PObject& response, const DBFileInfo& dbinfo,
                                                const ustring& sign_file)
{
    const DBFileInfo commit_info =
        DownloadRecord::ForDownload(response, dbinfo, GetContext().GetPath(), sign_file);
    LOG_DEBUG(kComp, "Worker (%d): Commit Database: %s", GetWorkerId(),
              commit_info.ToPObject().toString().c_str());
    return CommitDatabase(commit_info);
}
