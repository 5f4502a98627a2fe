/*
 * Brings one local creation or change to the server and records the outcome in the event database.
 * Handle first sorts out paths that cannot or must not be sent, then resumes a cached transfer or
 * starts a new one, and both ways end in FinishUpload. The file may change at any time, so the
 * state recorded is the one the request described, and a later stat is compared with it to find
 * changes made meanwhile. Work that follows, such as another upload, a removal or a parent folder
 * the server lacks, is queued as a new event. Files named by request and reply must be cleared on
 * each way out, unless a cached transfer still needs them.
 */
#include "client/core/handlers/internal/upload-local-handler.h"

#include <ctime>

#include <memory>
#include <optional>

#include "client/core/callbacks/create-event-callback.h"
#include "client/core/context/event-context.h"
#include "client/core/event-generator/event-generator.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/handlers/internal/local-target.h"
#include "client/core/handlers/internal/upload-commit.h"
#include "client/core/handlers/internal/upload-exchange.h"
#include "client/core/handlers/internal/upload-request.h"
#include "client/core/handlers/sync-gate.h"
#include "client/core/helpers/file-helper.h"
#include "client/core/pobject-helper/pobject-helper.h"
#include "include/error-code.h"
#include "lib/conflict/conflict-rename.h"
#include "lib/fs/temp-file.h"
#include "lib/log/logger.h"

namespace {

// Lines of a blocked upload, by the rule that blocked it; the server's size
// limit shares the session's line.
const SyncGate::Lines kUploadGateLines{
    {"Filtered Event (system): '%s' (blocked: %d)"},   {"Filtered Event (session): '%s' (blocked: %d)."},
    {"Filtered Event (system): '%s' (blocked: %d)."},  {"Filtered Event (session): '%s' (blocked: %d)."},
    {"Filtered Event (session): '%s' (blocked: %d)."}, {},
};
// The server's answer when the content it received is not the digest the
// request named.
constexpr unsigned int kUploadContentMismatch = 0x9000;

// The content went out from the file itself, so a change of the file
// during the send can have reached the server.
bool StreamedFromFile(const PObject& request, const ustring& full_path)
{
    // A delta has a path of its own and a referred file has no data, so for both the answer is
    // false.
    const PObject& data = request["file"]["data"];
    return data.isBinary() && data.asBinary().path == full_path;
}

} // namespace

bool UploadLocalHandler::FilterEvent()
{
    return !GetContext().GetEvent().isServerEvent();
}

// Returns 0 also for events that end without an upload, such as a vanished path, an unsupported
// type or a system filter.
int UploadLocalHandler::Handle()
{
    EventContext& ctx = GetContext();
    // Holds the stat of this moment. ResumeUpload checks it against the cached request, while a
    // new upload of a file takes a fresh one just before reading.
    const File file(ctx.GetFullPath(), true);
    SetAbortable(true);
    if (!IsEventTypeMatched(file))
        return 0;
    int filter_code = 0;
    if (!TestUploadLocalFilter(file, filter_code))
        return HandleFilteredEvent(filter_code);
    // Comes after the filters, so a filtered path in a read-only session gets the filter's result
    // and not this error.
    if (SyncGate::IsReadOnly(*this))
        return ERR_PERMISS_READ_ONLY;
    if (!file.CanRead()) {
        LOG_ERROR(kComp, "Worker (%d): unable to handle locked/no permission file '%s'.", GetWorkerId(),
                  file.GetPath().c_str());
        return ERR_LOCKED_FILE;
    }
    SetWorkingType(W_TYPE_UPLOAD);
    const int r = HandleUpload(file, ctx.GetDatabaseInfo());
    if (r < 0)
        return r;
    CheckAndHandleFileRemovedDuringUpload(file);
    return 0;
}

// The parents are looked at first, because below a link the stat would describe something outside
// the tree. On false, Handle ends with 0 and anything still to be done is in the callback set
// here.
bool UploadLocalHandler::IsEventTypeMatched(const File& file)
{
    // Below a link or a file lies nothing of the tree, only what the link
    // leads to: skipped like the link itself.
    if (LocalTarget::FindBlocker(GetContext().GetLocalWatch(), GetContext().GetPath()).kind ==
        LocalTarget::Blocker::ENTRY) {
        LOG_INFO(kComp, "Path '%s' cannot be uploaded. (a parent is no folder)", file.GetPath().c_str());
        return false;
    }
    if (file.Exists() && (file.IsFile() || file.IsDirectory()))
        return true;
    const Event& event = GetContext().GetEvent();
    if (file.Exists()) {
        LOG_INFO(kComp, "Path '%s' cannot be uploaded. (unsupported file type)", file.GetPath().c_str());
        return false;
    }
    LOG_INFO(kComp, "Path '%s' cannot be uploaded. (vanish)", file.GetPath().c_str());
    // The path went away after its event was made, so the event is turned into a local removal.
    auto callback = std::make_unique<CreateEventCallback>();
    callback->SetLocalRemoveEvent(event.m_path, event.isDir());
    SetErrorAction(ACTION_DONE, std::move(callback));
    return false;
}

bool UploadLocalHandler::TestUploadLocalFilter(const File& file, int& filter_code)
{
    // A folder has no size, which differs from an empty file with size 0: without a value there is
    // nothing to hold against a size limit.
    const std::optional<uint64_t> size =
        file.IsDirectory() ? std::nullopt : std::make_optional(file.GetSize());
    return SyncGate::Passes(*this, GetContext(), SyncGate::Mode::kUpload, size, kUploadGateLines,
                            filter_code);
}

// Notifies the user interface in each case, but stores a filtered event only for filter types that
// are valid and not of the system kind.
int UploadLocalHandler::HandleFilteredEvent(int filter_code)
{
    SetUINotification(UI_NOTIFY_FILTERED);
    if (IsSystemFilterType(filter_code))
        return 0;
    if (!FileEventDB::IsValidFilterType(filter_code)) {
        LOG_WARNING(kComp, "filter type %d is not accepted", filter_code);
        return 0;
    }
    EventContext& ctx = GetContext();
    const Event& event = ctx.GetEvent();
    // The row is stored as FILTERED_SELECTIVE_SYNC whatever the filter code was, so the code
    // itself is found only in the log.
    if (ctx.GetEventDatabaseSafe().setLocalFilteredEvent(
            FileEventDB::ToFilteredEvent(event, FilteredEvent::FILTERED_SELECTIVE_SYNC)) < 0) {
        LOG_ERROR(kComp, "Failed to setLocalFilteredEvent for session '%llu', path '%s'.",
                  Ull(event.m_sess_id), event.m_path.c_str());
        return ERR_SYS;
    }
    LOG_INFO(kComp, "Worker (%d): File '%s' cannot pass filter testing.", GetWorkerId(),
             ctx.GetFullPath().c_str());
    return 0;
}

// Looks at the last character alone: "notes " is a white space conflict, "notes." a tail character
// conflict, and "notes. " counts as white space because the space comes last. "a.txt" passes.
UploadLocalHandler::NameConflict UploadLocalHandler::CheckAndHandleBaseNameConflict()
{
    EventContext& ctx = GetContext();
    const ustring path = ctx.GetPath();
    const ustring base_name = FileHelper::GetBaseName(path);
    // An empty name has no last character, and the index below would wrap around.
    if (base_name.empty())
        return NameConflict::kNone;
    const ustring full_path = ctx.GetFullPath();
    const ustring& computer_name = ctx.GetConnectionInfo().computer_name;
    int r = 0;
    const char last = base_name[base_name.length() - 1];
    if (last == ' ') {
        LOG_WARNING(kComp, "TestBaseNameConflict: WhiteSpaceConflict '%s'.", full_path.c_str());
        r = WhiteSpaceConflictRename(full_path, base_name, computer_name);
    } else if (last == '.') {
        LOG_WARNING(kComp, "TestBaseNameConflict: TailCharacterConflict '%s'.", full_path.c_str());
        r = ConflictRename(full_path, computer_name, "TailCharacterConflict");
    } else {
        return NameConflict::kNone;
    }
    return r < 0 ? NameConflict::kRenameFailed : NameConflict::kRenamed;
}

int UploadLocalHandler::HandleUpload(const File& file, const DBFileInfo& stored)
{
    UploadExchange exchange(*this);
    const int r = exchange.IsEventResumable() ? ResumeUpload(file, stored) : StartNewUpload(file, stored);
    return r < 0 ? r : 0;
}

// Prepares, records and sends a request made from scratch. The steps depend on their order: the
// name is settled before the request takes it up, and the in-flight record is made before anything
// is sent.
int UploadLocalHandler::StartNewUpload(const File& file, const DBFileInfo& stored)
{
    EventContext& ctx = GetContext();
    LOG_DEBUG(kComp, "Start new upload for '%s'", file.GetPath().c_str());
    const NameConflict conflict = CheckAndHandleBaseNameConflict();
    // After a rename nothing is sent under the old name. Handle then finds the old path gone and
    // queues a local removal for it through CheckAndHandleFileRemovedDuringUpload.
    if (conflict != NameConflict::kNone)
        return conflict == NameConflict::kRenamed ? 0 : ERR_SYS;

    PObject request, reply;
    // The file goes with this object unless it is made permanent, which happens when the transfer
    // is cached for a resume or when the upload was committed.
    TempFile signature(ctx.GetSignatureDirectory());
    // A file of exactly kSimpleUploadLimit bytes still goes in one request, as does a folder.
    const bool resumable = !file.IsDirectory() && file.GetSize() > UploadRequest::kSimpleUploadLimit;
    UploadRequest preparer(*this);
    int r = preparer.PrepareUploadRequest(resumable, file, stored, request, signature);
    if (r < 0) {
        ClearMessages(request, reply);
        return r;
    }
    // The preparer's stat replaces the one passed in: it was taken right before the content was
    // read, so it belongs to the hash in the request.
    const File described = preparer.Described();
    // Nothing but the modification time can differ here, so the server is not asked. The request
    // refers to the stored version and has no delta to delete.
    if (UploadRequest::IsFakeUploadRequest(stored, request)) {
        CheckAndHandleOnlyMtimeChange(described, preparer.DescribedAt(), stored);
        CarryOutServerRemoval(stored);
        return 0;
    }

    // The row has to exist before the send, so that it is there if the process ends between the
    // server taking the file and the local commit. If it cannot be written, nothing is sent.
    if (described.IsFile() && RecordInFlight(request, stored, described, preparer.DescribedAt()) != 0) {
        ClearMessages(request, reply);
        return ERR_SYS;
    }
    UploadExchange exchange(*this);
    exchange.SetTransport(transport);
    r = resumable ? exchange.StartNewResumeUpload(request, reply, signature)
                  : exchange.SimpleUpload(request, reply);
    if (r < 0) {
        // A cached transfer keeps its files for the next attempt.
        if (!exchange.IsEventResumable())
            ClearMessages(request, reply);
        return r;
    }
    bool committed = false;
    r = FinishUpload(request, reply, stored, signature.getPath(), described, preparer.DescribedAt(),
                     committed);
    // The flag decides and not r, since a server error may also have been dealt with as 0. Only
    // after a commit is the signature needed further; a folder has none.
    if (committed && described.IsFile())
        signature.convert_permanent();
    return r;
}

// Continues a cached transfer if the file is still the one it was made for. The job must be
// cleared on each way out except two: when it is saved again, and when its signature was
// committed.
int UploadLocalHandler::ResumeUpload(const File& file, const DBFileInfo& stored)
{
    EventContext& ctx = GetContext();
    // The file was stated just before the handler ran, and is checked below
    // against the stat its cached request was made under.
    const time_t described_at = std::time(nullptr);
    LOG_DEBUG(kComp, "Continue resume upload for '%s'", file.GetPath().c_str());
    UploadExchange exchange(*this);
    exchange.SetTransport(transport);
    ResumeTransMgr::CachedJob job;
    if (exchange.TakeJob(job) != 0)
        return ERR_INT;
    const PObject& cached = job.cached_req;
    // Both sides must be rounded alike: on an entry with isMSDOS set, an mtime of 1001 went into
    // the request as 1000. A different time or size means that the part already sent belongs to
    // other content.
    if (UploadRequest::AdjustMtime(ctx.GetEntry(), file.GetLastModifiedTime()) !=
            cached["mtime"]["mtime"].asUInt32() ||
        file.GetSize() != cached["file"]["size"].asUInt64()) {
        LOG_ERROR(kComp, "Cached_request is differ from local file system for file '%s'.",
                  file.GetPath().c_str());
        job.Clear();
        return ERR_INT;
    }
    PObject request = job.cached_req;
    // The cached session may come from an earlier connection, so the current one takes its place.
    if (request.hasMember("session"))
        request["session"] = ctx.GetConnectionInfo().session;
    PObject reply;
    int r = exchange.GetResumeUploadStatus(request, reply);
    if (r == UploadExchange::STATUS_BEYOND_REGION) {
        // What the server holds is not a prefix of what is to be sent: only
        // a fresh upload under a new token is sure to end in this content.
        job.Clear();
        return StartNewUpload(file, stored);
    }
    // A 0 skips the transfer: reply then holds the server's error, which FinishUpload deals with.
    if (r == 1)
        r = exchange.ContinueResumeUpload(request, reply);
    if (r < 0) {
        // What is saved is the request with its region already moved on, under the same signature
        // file. Clearing the job here would take away files the new cached job needs.
        if (exchange.KeepsForResume(r))
            exchange.SaveResumeInformation(request, reply, job.upload_sign_file);
        else
            job.Clear();
        return r;
    }
    bool committed = false;
    r = FinishUpload(request, reply, stored, job.upload_sign_file, file, described_at, committed);
    // After a commit the signature file was handed to CommitDatabase and has to stay.
    if (!committed)
        job.Clear();
    return r;
}

// Turns the server's answer into local state. committed becomes true only once the database holds
// the new version, and it tells the caller whether to keep the signature.
int UploadLocalHandler::FinishUpload(PObject& request, PObject& reply, const DBFileInfo& stored,
                                     const ustring& signature, const File& described, time_t described_at,
                                     bool& committed)
{
    EventContext& ctx = GetContext();
    committed = false;
    const ustring full_path = ctx.GetFullPath();
    const File now(full_path, true);
    const bool changed = now != described;
    if (reply.hasMember("error")) {
        const unsigned int code = reply["error"]["code"].asUInt32();
        int r = 0;
        // All three conditions are needed for a plain retry. If the file is unchanged, or a delta
        // was sent, the mismatch cannot be put down to an edit during the send and is handled like
        // other server errors.
        if (code == kUploadContentMismatch && changed && StreamedFromFile(request, full_path)) {
            LOG_INFO(kComp, "Worker (%d): '%s' changed while it was sent, try it again.", GetWorkerId(),
                     full_path.c_str());
            r = ERR_INT;
        } else {
            r = UploadCommit(*this).HandleUploadResponseError(code);
        }
        ClearMessages(request, reply);
        return r;
    }
    // A missing sync_id and one of 0 are treated alike, since 0 stands in the database for a
    // version the server does not have.
    if (reply["sync_id"].asUInt64() == 0) {
        LOG_ERROR(kComp, "Worker (%d): Bad upload reply for '%s': neither \"error\" nor a \"sync_id\".",
                  GetWorkerId(), full_path.c_str());
        ClearMessages(request, reply);
        return ERR_SYS;
    }
    // The server holds what the request described (it checks the content
    // against its digest), so that is what gets recorded, with the stat it
    // was described under: a change made meanwhile stays a change.
    const uint32_t local_mtime = UploadRequest::RecordedLocalMtime(ctx.GetEntry(), described, described_at);
    if (UploadCommit(*this).CommitDatabase(request, reply, stored, signature, local_mtime) < 0) {
        LOG_ERROR(kComp, "Failed to update local event database.");
        ClearMessages(request, reply);
        return ERR_SYS;
    }
    committed = true;
    QueueFoldersNotSent();
    // A file that is gone by now is left to CheckAndHandleFileRemovedDuringUpload, which Handle
    // calls after this returns 0. The type is taken from the new stat, so a file replaced by a
    // folder is queued as a folder.
    if (changed && now.Exists()) {
        LOG_INFO(kComp, "Worker (%d): '%s' changed during its upload, upload it again.", GetWorkerId(),
                 full_path.c_str());
        auto callback = std::make_unique<CreateEventCallback>();
        callback->SetUploadEvent(ctx.GetPath(), now.IsDirectory());
        SetCallback(std::move(callback));
    }
    // Has to wait until here, as the commit still reads both messages.
    ClearMessages(request, reply);
    SetUINotification(UI_NOTIFY_CLIENT_MODIFY);
    return 0;
}

// Notes which content is on its way and which version it was based on; base_sync_id is 0 for a
// file without a synced version.
int UploadLocalHandler::RecordInFlight(const PObject& request, const DBFileInfo& stored,
                                       const File& described, time_t described_at)
{
    EventContext& ctx = GetContext();
    FileEventDB::UploadInFlight upload;
    upload.path = ctx.GetPath();
    upload.base_sync_id = stored.syncID;
    upload.size = request["file"]["size"].asUInt64();
    upload.hash = request["file"]["hash"].asString();
    // FinishUpload derives the time to commit from the same inputs, so both agree. For an mtime of
    // 1000 and a stat at 1001 it is 0, at 1002 it is 1000.
    upload.local_mtime = UploadRequest::RecordedLocalMtime(ctx.GetEntry(), described, described_at);
    return ctx.GetEventDatabaseSafe().recordUploadInFlight(upload) == 0 ? 0 : -1;
}

// Climbs from the uploaded path towards the root: "/a/b/c.txt" gives "/a/b", then "/a", and the
// slash at position 0 ends the loop. Events are thus pushed from the deepest folder up, and the
// first folder that needs none ends the climb.
void UploadLocalHandler::QueueFoldersNotSent()
{
    EventContext& ctx = GetContext();
    FileEventDB& db = ctx.GetEventDatabaseSafe();
    const ustring watch = ctx.GetLocalWatch();
    ustring path = ctx.GetPath();
    size_t slash = 0;
    while ((slash = path.rfind('/')) != 0 && slash != ustring::npos) {
        path = path.substr(0, slash);
        DBFileInfo folder;
        // A folder's own upload or download gives it a sync id; a row
        // without one was made only for what lies inside it.
        if (db.getEventInfo(path, folder) != 1 || !folder.IsDir() || folder.syncID != 0)
            return;
        // A row may outlive its folder, and a path that is no longer a folder on disk must not be
        // queued as one.
        if (!File(watch + path, true).IsDirectory())
            return;
        LOG_INFO(kComp, "Worker (%d): folder '%s' of '%s' has not reached the server, upload it.",
                 GetWorkerId(), path.c_str(), ctx.GetPath().c_str());
        PushUploadEvent(ctx.GetEntry(), path, true);
    }
}

// The working directory is passed along because request data can name the user's own file, which
// must stay, as well as a temporary delta.
void UploadLocalHandler::ClearMessages(PObject& request, PObject& reply)
{
    const ustring working = GetContext().GetWorkingDirectory();
    PObjectHelper::ClearPObject(request, working);
    PObjectHelper::ClearPObject(reply, working);
}

// Keeps the stored local time in step when the content proved unchanged, so that the same file is
// not taken for modified again. A time of 0, given for a file modified right before its stat, is
// stored too and makes the next look read the content.
void UploadLocalHandler::CheckAndHandleOnlyMtimeChange(const File& file, time_t described_at,
                                                       const DBFileInfo& stored)
{
    EventContext& ctx = GetContext();
    const uint32_t mtime = UploadRequest::RecordedLocalMtime(ctx.GetEntry(), file, described_at);
    if (mtime == stored.localFileModTime)
        return;
    LOG_INFO(kComp, "UploadLocal: Dir attr of '%s' is not changed, adjust db local mtime.(%u:%u)",
             ctx.GetPath().c_str(), mtime, stored.localFileModTime);
    ctx.GetEventDatabaseSafe().updateEventRecordLocalMtime(stored.path, mtime);
}

void UploadLocalHandler::CarryOutServerRemoval(const DBFileInfo& stored)
{
    // A server removal gave way to this local change in the pool, and the
    // change proved to be none: the removal stands, or it would be lost,
    // the pull having gone past it.
    const Event& event = GetContext().GetEvent();
    // A removal no newer than the stored version is already covered by it: with a stored id of 7,
    // an event id of 9 is carried out and one of 7 is not.
    if (event.isServerEvent() || !event.isConflict() || event.m_sync_id <= stored.syncID)
        return;
    LOG_INFO(kComp,
             "Worker (%d): '%s' is as it was synced: the server's removal (sync id %llu) is carried out.",
             GetWorkerId(), event.m_path.c_str(), Ull(event.m_sync_id));
    auto callback = std::make_unique<CreateEventCallback>();
    // Both ids of the original event go along, so the removal keeps its place in the server's
    // order.
    callback->SetServerRemoveEvent(event.m_path, event.isDir(), event.m_sync_id, event.m_max_id);
    SetCallback(std::move(callback));
}

// Runs after any result that is not negative, so it also covers a file that was renamed for its
// name and never sent.
void UploadLocalHandler::CheckAndHandleFileRemovedDuringUpload(const File& file)
{
    // The path is stated anew, since the object passed in still shows the file as it was when
    // Handle began.
    if (File(file.GetPath(), true).Exists())
        return;
    EventContext& ctx = GetContext();
    LOG_INFO(kComp, "File removed during upload progress, add event remove for '%s'.",
             ctx.GetFullPath().c_str());
    auto callback = std::make_unique<CreateEventCallback>();
    callback->SetLocalRemoveEvent(ctx.GetPath(), ctx.GetEvent().isDir());
    SetCallback(std::move(callback));
}
