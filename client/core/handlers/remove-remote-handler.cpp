/*
 * Carries a local deletion to the server and then drops the path's record. Handle first rules out
 * what must not be sent: filtered or read-only paths, a lost sync folder or the sync folder
 * itself, paths without a record and paths that exist again. SendRemoveRequest then asks the
 * server and passes an error reply to HandleRemoveResponseError, whose result decides whether
 * Handle goes on to CommitRemoveDatabase. A negative result ends the run before that commit, while
 * 0 lets the record go, even for some errors the server reported.
 */
#include "client/core/handlers/internal/remove-remote-handler.h"

#include <memory>

#include "client/core/callbacks/create-event-callback.h"
#include "client/core/context/event-context.h"
#include "client/core/dispatcher/handler-helper.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/handlers/internal/local-folder.h"
#include "client/core/handlers/sync-gate.h"
#include "client/eventmgr/event-manager.h"
#include "include/error-code.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-client.h"
#include "lib/server-protocol/proto-common.h"

namespace {

// Error codes of a remove reply that HandleRemoveResponseError treats one by one; other codes go
// through HandlerHelper's conversion.
constexpr unsigned int kRemoveNoFile = 0xA001;
constexpr unsigned int kRemoveModified = 0xA002;
constexpr unsigned int kRemoveNoAccess = 0xA003;
constexpr unsigned int kRemoveNoPerm = 0xA004;
constexpr unsigned int kRemoveFiltered = 0xA005;

} // namespace

// The counterpart of RemoveLocalHandler's test: removals that came from the server go there, the
// rest come here, so no removal event matches both.
bool RemoveRemoteHandler::FilterEvent()
{
    const Event& event = GetContext().GetEvent();
    return event.m_type == Event::EV_REMOVE && !event.isServerEvent();
}

// Returns 0 when the session's folder is in place and the removal may go on, otherwise the error
// that Handle returns unchanged.
int RemoveRemoteHandler::RefuseMissingRoot(EventHandler& handler)
{
    EventContext& ctx = handler.GetContext();
    const int code = LocalFolder::CheckSessionRoot(ctx.GetEntry());
    if (code == 0)
        return 0;
    LOG_WARNING(kComp, "Worker (%d): Removal of '%s' is not sent: the sync folder is lost (%d).",
                handler.GetWorkerId(), ctx.GetPath().c_str(), code);
    // A folder that cannot be examined now may be readable on the next try.
    if (code == ERR_IO)
        return ERR_IO;
    LocalFolder::ReportLostRoot(ctx.GetEntry(), code, handler.GetAbortFlag());
    // Set for a lost folder but not for ERR_IO above, which leaves the error action alone so that
    // the event can be tried again.
    handler.SetErrorAction(ACTION_DONE);
    return code;
}

int RemoveRemoteHandler::Handle()
{
    EventContext& ctx = GetContext();
    const File file(ctx.GetFullPath());
    SetAbortable(true);

    int code = 0;
    if (!SyncGate::Passes(*this, ctx, SyncGate::Mode::kSynced, SyncGate::RecordedSize(ctx),
                          SyncGate::kSyncedLines, code))
        return HandleFilteredEvent(code);
    if (SyncGate::IsReadOnly(*this))
        return ERR_OK;

    // Must come before the existence test in IsEventTypeMatched: with the sync folder gone or
    // unmounted, each path in it looks deleted, and the removals would be sent to the server.
    if (const int refused = RefuseMissingRoot(*this))
        return refused;
    if (ctx.GetPath() == "/") {
        LOG_WARNING(kComp, "Worker (%d): The sync folder itself is never removed on the server.",
                    GetWorkerId());
        return ERR_OK;
    }

    const DBFileInfo record = ctx.GetDatabaseInfo();
    if (IsFakeRemoveRemoteEvent(file))
        return ERR_OK;
    if (!IsEventTypeMatched(file))
        return ERR_OK;

    const int r = SendRemoveRequest(record);
    if (r < 0) {
        LOG_ERROR(kComp, "Worker (%d): Failed to remove remote.", GetWorkerId());
        return r;
    }
    // Reached when the server took the removal or its error was counted as done. Committing
    // earlier would lose the record of a path whose request then failed, and the next try would
    // end in IsFakeRemoveRemoteEvent.
    const int c = ctx.CommitRemoveDatabase();
    if (c != 0) {
        LOG_ERROR(kComp, "Worker (%d): Failed to update local event database. (code: %d)", GetWorkerId(), c);
        return ERR_SYS;
    }
    SetUINotification(UI_NOTIFY_CLIENT_REMOVE);
    return ERR_OK;
}

int RemoveRemoteHandler::HandleFilteredEvent(int code)
{
    SetUINotification(UI_NOTIFY_FILTERED);
    // System filter types end here without an entry in the database; the other valid types are
    // stored below as local filtered events.
    if (IsSystemFilterType(code))
        return ERR_OK;
    if (!FileEventDB::IsValidFilterType(code)) {
        LOG_WARNING(kComp, "filter type %d is not accepted", code);
        return ERR_OK;
    }
    EventContext& ctx = GetContext();
    const Event& event = ctx.GetEvent();
    if (ctx.GetEventDatabaseSafe().setLocalFilteredEvent(
            FileEventDB::ToFilteredEvent(event, FilteredEvent::FILTERED_SELECTIVE_SYNC)) < 0) {
        LOG_ERROR(kComp, "Worker(%d): Failed to setFilteredEvent for session '%llu', path '%s' .",
                  GetWorkerId(), Ull(event.m_sess_id), event.m_path.c_str());
        return ERR_SYS;
    }
    LOG_INFO(kComp, "Worker (%d): File '%s' cannot pass filter testing.", GetWorkerId(),
             ctx.GetFullPath().c_str());
    return ERR_OK;
}

// True when there is nothing to send because the path has no record (syncID 0). Filtered events
// stored for the path and for what lies below it are cleared on the way; a failure there is logged
// and does not change the answer.
bool RemoveRemoteHandler::IsFakeRemoveRemoteEvent(const File&)
{
    EventContext& ctx = GetContext();
    if (ctx.GetDatabaseInfo().syncID != 0)
        return false;
    LOG_INFO(kComp, "Worker (%d): Path '%llu:%s' can't be removed (event db has no record).", GetWorkerId(),
             Ull(ctx.GetViewId()), ctx.GetPath().c_str());
    if (ctx.GetEventDatabaseSafe().rmLocalFilteredEvent(FilteredEvent::FILTERED_ALL, ctx.GetPath(),
                                                        FileEventDB::FILTER_FLAG_INCLUDE_CHILD) < 0)
        LOG_ERROR(kComp, "RemoveRemote: Failed to remove ACL filtered local event [%s]",
                  ctx.GetPath().c_str());
    return true;
}

// A removal is sent only if the path is still absent. A folder deleted and created again before
// its event ran, for instance, is not removed as a whole: the callback expands the deletion, so
// that its contents are looked at instead. For a file the event just ends.
bool RemoveRemoteHandler::IsEventTypeMatched(const File& file)
{
    if (!file.Exists())
        return true;
    EventContext& ctx = GetContext();
    LOG_WARNING(kComp, "Worker (%d): Path '%s' exists, but should be deleted.", GetWorkerId(),
                ctx.GetFullPath().c_str());
    if (ctx.GetEvent().isDir()) {
        LOG_INFO(kComp, "Worker (%d): Expand local delete event for '%s'.", GetWorkerId(),
                 ctx.GetFullPath().c_str());
        auto callback = std::make_unique<CreateEventCallback>();
        callback->SetExpandLocalDeleteEvent(ctx.GetPath());
        SetErrorAction(ACTION_DONE, std::move(callback));
    }
    return false;
}

int RemoveRemoteHandler::SendRemoveRequest(const DBFileInfo& record)
{
    EventContext& ctx = GetContext();
    PObject request;
    InitRecordRequest(request, "remove", ctx, record);
    request["path"] = ServerPath(ctx, ctx.GetPath());

    PObject reply;
    const int r =
        SendToServer(*this, transport, SCMD_EVT_REMOVE, request, reply, AbortScope::SEND_AND_RECEIVE);
    if (r < 0) {
        LOG_ERROR(kComp, "Worker (%d): Failed to remove remote object (%s). %s.", GetWorkerId(),
                  ctx.GetFullPath().c_str(), GetErrorString(r));
        return r;
    }
    // Anything but a map says nothing of the removal: the record stays
    // and the request is made again.
    if (!reply.isMap()) {
        LOG_ERROR(kComp, "Worker (%d): Bad remove reply for '%s': %s", GetWorkerId(),
                  ctx.GetFullPath().c_str(), reply.toString().c_str());
        return ERR_SERVER;
    }
    if (!reply.hasMember("error"))
        return 0;
    // Only a negative result stops Handle; anything else is passed on as 0, and the record is
    // dropped.
    const int e = HandleRemoveResponseError(reply["error"]["code"].asUInt32(), record);
    return e < 0 ? e : 0;
}

// Decides what an error reply means for the local record: 0 lets Handle remove it, a negative
// value keeps it.
int RemoveRemoteHandler::HandleRemoveResponseError(unsigned int code, const DBFileInfo& record)
{
    EventContext& ctx = GetContext();
    const Event& event = ctx.GetEvent();
    const ustring full_path_text = ctx.GetFullPath();
    const char* full_path = full_path_text.c_str();
    switch (code) {
    case kRemoveNoFile:
        LOG_ERROR(kComp,
                  "Worker (%d): Fake event on '%s' ... how did you do that? remove local entry anyway.",
                  GetWorkerId(), full_path);
        // The server has no such object, so the removal's aim is already met and the record can
        // go.
        return 0;
    case kRemoveModified:
        LOG_WARNING(kComp, "Worker (%d): Object '%s' on the server is modified, abort anyway.", GetWorkerId(),
                    full_path);
        // For a record with fileType 0 the deletion ends here and its record is dropped. A folder
        // keeps its record, since ERR_INT returns before the commit, and is rescanned to find out
        // what differs.
        if (record.fileType == 0)
            return 0;
        LOG_INFO(kComp, "Worker (%d): Fail to remove directory '%s', rescan directory it.", GetWorkerId(),
                 full_path);
        EventManager::getInstance().IssueRescan(event.m_sess_id, ctx.GetPath(), true);
        SetErrorAction(ACTION_DONE);
        return ERR_INT;
    case kRemoveNoAccess:
    case kRemoveNoPerm:
    case kRemoveFiltered: {
        LOG_INFO(kComp, "RemoveRemote: no permission to remove path '%s'", ctx.GetPath().c_str());
        // The refusal is remembered with its cause: kRemoveFiltered as selective sync, the two
        // permission codes as ACL.
        const FilteredEvent::FilterType type =
            code == kRemoveFiltered ? FilteredEvent::FILTERED_SELECTIVE_SYNC : FilteredEvent::FILTERED_ACL;
        FileEventDB& db = ctx.GetEventDatabaseSafe();
        if (db.setLocalFilteredEvent(FileEventDB::ToFilteredEvent(event, type)) < 0) {
            LOG_ERROR(kComp, "setLocalFilteredEvent failed for path '%s'", ctx.GetPath().c_str());
            return ERR_SYS;
        }
        // The folder's own entry is stored first, then expanded by path. If either step fails,
        // ERR_SYS is returned without ACTION_DONE being set.
        if (event.isDir() && db.expandLocalFilteredEvent(ctx.GetPath()) < 0) {
            LOG_ERROR(kComp, "expandLocalAclFilteredEvent failed for path '%s'", ctx.GetPath().c_str());
            return ERR_SYS;
        }
        SetErrorAction(ACTION_DONE);
        return ERR_INT;
    }
    default: {
        const int converted = HandlerHelper::ConvertResponseErrorToHandlerError(code);
        LOG_ERROR(kComp, "Worker (%d): Failed to remove '%s'. %s", GetWorkerId(), full_path,
                  GetErrorString(converted));
        return converted;
    }
    }
}
