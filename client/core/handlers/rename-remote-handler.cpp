/*
 * Sends a local rename to the server and then moves the path's record in the event database.
 * Handle first checks the server's build, the filters, the session and record, the disk and the
 * new base name; the first check that objects splits the rename into a create of the destination
 * and a removal of the source. A refusal or a reply without a version takes the same way out. The
 * handler's context stands for the source (m_path) throughout, and the destination is read from
 * the event's m_opt.
 */
#include "client/core/handlers/internal/rename-remote-handler.h"

#include <memory>
#include <optional>

#include "client/core/callbacks/create-event-callback.h"
#include "client/core/context/event-context.h"
#include "client/core/dispatcher/handler-helper.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/handlers/sync-gate.h"
#include "client/eventmgr/event-manager.h"
#include "include/error-code.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-client.h"
#include "lib/server-protocol/proto-common.h"
#include "protocol/secret-mask.h"

namespace {

// Lines of a rename's destination, which an upload of the source's file
// would fill.
const SyncGate::Lines kDestinationLines{
    {"Worker(%d): Filtered Event (system): '%s' (blocked: %d)", true},
    {"Worker(%d): Filtered Event (session): '%s' (blocked: %d).", true},
    {"Worker(%d): Filtered Event (system): '%s' (blocked: %d).", true},
    {"Worker(%d): Filtered Event (session): '%s' (blocked: %d).", true},
    {"Worker(%d): Filtered Event (server): '%s' (blocked: %d).", true},
    {},
};

// The refusals logged with the server's own code; every other one with the
// client code it converts to.
bool IsNamedRefusal(uint64_t code)
{
    switch (code) {
    case 0xA001:
    case 0xA002:
    case 0xA003:
    case 0xA004:
    case 0xA005:
    case 0x7000:
    case 0x9000:
    case 0x9004:
        return true;
    default:
        return false;
    }
}

} // namespace

// A rename that came from the server is left alone, so it is not sent back there.
bool RenameRemoteHandler::FilterEvent()
{
    const Event& event = GetContext().GetEvent();
    return event.m_type == Event::EV_RENAME && !event.isServerEvent();
}

int RenameRemoteHandler::Handle()
{
    EventContext& ctx = GetContext();
    const File file(ctx.GetFullPath());
    // Set ahead of every check, so it covers the fallback's queued events as well as the request.
    SetAbortable(false);

    if (!IsServerSupportRename()) {
        FallbackToDelAndAddEvents();
        return ERR_OK;
    }
    int code = 0;
    if (!TestEventFilter(code))
        return HandleFilteredEvent(code);
    // The checks stop at the first that holds, so one rename logs one reason. They run before
    // anything is sent, while splitting the rename still costs the server nothing.
    if (IsFakeEvent(file) || !IsEventTypeMatched(file) || IsBaseNameConflict()) {
        FallbackToDelAndAddEvents();
        return ERR_OK;
    }

    PObject reply;
    const int r = SendRenameRequest(reply);
    // Without a reply no record is touched and nothing is queued; the code goes to the caller as
    // it is.
    if (r < 0) {
        LOG_ERROR(kComp, "Worker (%d): Failed to send rename rquest. (code: %d)", GetWorkerId(), r);
        return r;
    }
    if (reply.hasMember("error")) {
        // The server renamed nothing, whatever the code converts to: the
        // source's records stay and the destination is uploaded.
        const int e = HandleRenameResponseError(reply["error"]);
        // The fallback is already queued by now, so a conversion to zero or above ends the event
        // as done; a negative result is passed on.
        return e < 0 ? e : ERR_OK;
    }
    // A record with sync_id 0 counts as no record (see IsFakeEvent), so committing such a reply
    // would leave the new path looking unsynced.
    if (!reply.isMap() || reply["sync_id"].asUInt64() == 0) {
        LOG_ERROR(kComp, "Worker (%d): Bad rename reply for '%s' to '%s', no new version: %s", GetWorkerId(),
                  ctx.GetPath().c_str(), ctx.GetEvent().m_opt.c_str(), reply.toString().c_str());
        SetErrorAction(ACTION_DONE);
        FallbackToDelAndAddEvents();
        return ERR_OK;
    }
    const int c = CommitDatabase(reply);
    if (c < 0) {
        LOG_ERROR(kComp, "Worker (%d): Failed to commit rename to DB. (code: %d)", GetWorkerId(), c);
        return c;
    }
    // Reached only once the record has moved, so the user is not told of a rename that the
    // database lacks.
    SetUINotification(UI_NOTIFY_CLIENT_RENAME);
    return ERR_OK;
}

bool RenameRemoteHandler::IsServerSupportRename() const
{
    return GetContext().GetConnectionInfo().version_info.build_number >= kFirstRenameBuild;
}

// Asks the gate twice with the same size: for the source as a synced file, then for the
// destination as an upload. A blocked source ends the test, and code is then the source's. A
// folder, or a source without a record, has no size and meets the path rules alone.
bool RenameRemoteHandler::TestEventFilter(int& code)
{
    EventContext& ctx = GetContext();
    // The destination is to hold the source's file: its size is the
    // source's record's.
    const std::optional<uint64_t> size = SyncGate::RecordedSize(ctx);
    if (!SyncGate::Passes(*this, ctx, SyncGate::Mode::kSynced, size, SyncGate::kSyncedLines, code))
        return false;
    Event moved = ctx.GetEvent();
    moved.m_path = moved.m_opt;
    // The test works on a copy, because the later steps still read the source's path and record
    // from the handler's own context.
    EventContext destination(ctx);
    destination.SetEvent(moved);
    destination.Update();
    return SyncGate::Passes(*this, destination, SyncGate::Mode::kUpload, size, kDestinationLines, code);
}

// A blocked source and a blocked destination are handled alike, so the code is not looked at.
int RenameRemoteHandler::HandleFilteredEvent(int)
{
    SetUINotification(UI_NOTIFY_FILTERED);
    FallbackToDelAndAddEvents();
    return ERR_OK;
}

// True when the rename must not go out as one: the session is read-only, or the source has no
// record. The request takes its sync_id and max_id from that record, so without one there is no
// version to name.
bool RenameRemoteHandler::IsFakeEvent(const File&)
{
    EventContext& ctx = GetContext();
    if (SyncGate::IsReadOnly(*this))
        return true;
    if (ctx.GetDatabaseInfo().syncID == 0) {
        LOG_INFO(kComp, "Worker (%d): Path '%llu:%s' can't be renamed (event db has no record).",
                 GetWorkerId(), Ull(ctx.GetViewId()), ctx.GetPath().c_str());
        return true;
    }
    return false;
}

// After a finished rename nothing is left at the source. If something stands there, renaming on
// the server would take away a path that the disk still has.
bool RenameRemoteHandler::IsEventTypeMatched(const File& file)
{
    if (!file.Exists())
        return true;
    LOG_WARNING(kComp, "Worker (%d): Path '%s' exists, but should be renamed.", GetWorkerId(),
                GetContext().GetFullPath().c_str());
    return false;
}

// Looks at the last part of the destination only: "/docs/a. " and "/docs/a." conflict by their
// last character, while "/docs./a" passes. A text without a slash is tested whole.
bool RenameRemoteHandler::IsBaseNameConflict() const
{
    const ustring& destination = GetContext().GetEvent().m_opt;
    const std::string& text = destination.str();
    const size_t slash = text.find_last_of('/');
    const std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
    // A destination ending in a slash has no base name, and back() must not be called on an empty
    // string.
    if (base.empty())
        return false;
    if (base.back() == ' ') {
        LOG_WARNING(kComp, "TestBaseNameConflict: WhiteSpaceConflict '%s'.", destination.c_str());
        return true;
    }
    if (base.back() == '.') {
        LOG_WARNING(kComp, "TestBaseNameConflict: TailCharacterConflict '%s'.", destination.c_str());
        return true;
    }
    return false;
}

// Returns 0 for any answer, a refusal included: that arrives as the "error" member of reply, which
// Handle looks for. A negative result means that the exchange itself failed.
int RenameRemoteHandler::SendRenameRequest(PObject& reply)
{
    EventContext& ctx = GetContext();
    PObject request;
    InitRecordRequest(request, "rename", ctx, ctx.GetDatabaseInfo());
    request["src_path"] = ServerPath(ctx, ctx.GetPath());
    request["dst_path"] = ServerPath(ctx, ctx.GetEvent().m_opt);
    // The request carries the connection's session, so it goes through MaskSecrets before it is
    // logged.
    LOG_DEBUG(kComp, "Worker (%d): Send rename request: %s", GetWorkerId(),
              MaskSecrets(request).toString().c_str());

    // The worker's abort flag stays off: a rename runs to its reply.
    const int r = SendToServer(*this, transport, SCMD_EVT_RENAME, request, reply, AbortScope::NONE);
    if (r < 0) {
        LOG_ERROR(kComp, "Worker (%d): Failed to send rename request. (code: %d, reason: %s)", GetWorkerId(),
                  r, GetErrorString(r));
        return r;
    }
    return 0;
}

// Both branches end in the fallback and differ in the log line and the result. 0xA003 is named, so
// it is logged as it came and returns ERR_INT; 0x9001 is not, so its converted code is logged and
// returned.
int RenameRemoteHandler::HandleRenameResponseError(const PObject& error)
{
    EventContext& ctx = GetContext();
    const uint64_t code = error["code"].asUInt64();
    const ustring reason = error["reason"].asString();
    int result = ERR_INT;
    if (IsNamedRefusal(code)) {
        LOG_ERROR(kComp,
                  "Worker (%d): Failed to rename remote object from path '%s' to '%s'. (sproto code: %llu, "
                  "reason: %s)",
                  GetWorkerId(), ctx.GetPath().c_str(), ctx.GetEvent().m_opt.c_str(), Ull(code),
                  reason.c_str());
    } else {
        result = HandlerHelper::ConvertResponseErrorToHandlerError(static_cast<unsigned int>(code));
        LOG_ERROR(
            kComp,
            "Worker (%d): Failed to rename remote object from path '%s' to '%s'. (code: %d, reason: %s)",
            GetWorkerId(), ctx.GetPath().c_str(), ctx.GetEvent().m_opt.c_str(), result, reason.c_str());
    }
    SetErrorAction(ACTION_DONE);
    FallbackToDelAndAddEvents();
    return result;
}

// Clears the new path first and moves the record second. If the clearing fails the move is not
// tried, and the source's record stays as it was.
int RenameRemoteHandler::CommitDatabase(const PObject& reply)
{
    EventContext& ctx = GetContext();
    const uint64_t sync_id = reply["sync_id"].asUInt64();
    const uint64_t max_id = reply["max_id"].asUInt64();
    LOG_DEBUG(
        kComp,
        "Worker (%d): Rename remote object from '%s' to '%s' successed. (new sync_id: %llu, max_id: %llu)",
        GetWorkerId(), ctx.GetPath().c_str(), ctx.GetEvent().m_opt.c_str(), Ull(sync_id), Ull(max_id));
    // A pull may have recorded the server's result of this very rename at
    // the new path before its reply came back: the move supersedes it.
    const ustring& new_path = ctx.GetEvent().m_opt;
    FileEventDB& db = ctx.GetEventDatabaseSafe();
    DBFileInfo recorded;
    // Only a result of 1 counts as a record found; with any other there is nothing to drop and the
    // move goes ahead.
    if (db.getEventInfo(new_path, recorded) == 1 && db.rmLocalEventInfo(new_path) != 0) {
        LOG_ERROR(kComp, "Worker (%d): Failed to drop the record at '%s' before the rename.", GetWorkerId(),
                  new_path.c_str());
        return ERR_SYS;
    }
    const int r = ctx.RenameDatabaseInfo(ctx.GetPath(), new_path, sync_id, max_id);
    if (r != 0) {
        LOG_ERROR(kComp, "Worker (%d): Failed to rename database information. (code: %d)", GetWorkerId(), r);
        return ERR_SYS;
    }
    return 0;
}

// For a rename of /a to /b, a create of /b is queued at once, and the removal of /a is left to a
// callback of this event.
void RenameRemoteHandler::FallbackToDelAndAddEvents()
{
    EventContext& ctx = GetContext();
    const Event& event = ctx.GetEvent();
    LOG_WARNING(kComp, "Worker (%d): Fallback rename event to delete and add events for path '%s' to '%s'.",
                GetWorkerId(), event.m_path.c_str(), event.m_opt.c_str());
    Event created = event;
    created.m_type = Event::EV_CREATE;
    created.m_path = event.m_opt;
    // A create has a single path, so the destination copied from the rename is cleared.
    created.m_opt = ustring();
    EventManager::getInstance().PushLocalEvent(created);
    // The create names only the folder itself, so its contents are asked for separately.
    if (event.isDir())
        EventManager::getInstance().IssueExpand(ctx.GetEntry().sess_id, created.m_path);
    // The pool's split of the rename may leave a folder's source standing
    // (as a change of it): its removal follows once this event is over,
    // and finds nothing to do when the split removed it already.
    auto removal = std::make_unique<CreateEventCallback>();
    removal->SetLocalRemoveEvent(event.m_path, event.isDir());
    SetCallback(std::move(removal));
}
