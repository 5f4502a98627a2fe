/*
 * Obtains the reply for a download event, using what the event and the local disk already provide
 * and asking the server for the rest. StartNewDownload sends a simple request or, for a large
 * file, a resumable one. When a resumable transfer breaks off, its request and partial reply are
 * saved in ResumeTransMgr, and ResumeDownload picks them up later; IsDownloadResumable tells
 * whether there is such a job. Negative results are failures on this side or in transport, whereas
 * an error reported by the server arrives inside the reply with a result of 0, and
 * HandleDownloadResponseError turns its code into an outcome.
 */
#include "client/core/handlers/internal/download-exchange.h"

#include <memory>
#include <utility>

#include "client/core/callbacks/create-event-callback.h"
#include "client/core/context/event-context.h"
#include "client/core/dispatcher/event-handler.h"
#include "client/core/dispatcher/handler-helper.h"
#include "client/core/handlers/internal/download-request.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/pobject-helper/pobject-helper.h"
#include "client/core/resume/resume-trans-mgr.h"
#include "include/error-code.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-client.h"
#include "lib/server-protocol/proto-common.h"
#include "protocol/secret-mask.h"

namespace {

// The server's "error"."code" values a download answers itself.
constexpr unsigned int kDownloadNoFile = 0x8001;
constexpr unsigned int kDownloadNoAccess = 0x8002;
constexpr unsigned int kDownloadFiltered = 0x8003;

const char* ErrorText(int code)
{
    // GetErrorString is asked only for codes from -34 to 0; a code outside that range gets the
    // fixed text.
    return code > -35 && code <= 0 ? GetErrorString(code) : "Unknown error";
}

// A reply that is not an error must say which version it describes; one
// without it is never taken for "up to date" nor placed.
const char* MissingVersionMember(const PObject& reply)
{
    // An error reply describes no version, so it passes here and is judged later by its code.
    if (reply.hasMember("error"))
        return nullptr;
    for (const char* member : {"sync_id", "is_dir"})
        if (!reply.hasMember(member))
            return member;
    return nullptr;
}

} // namespace

DownloadExchange::DownloadExchange(EventHandler& handler, bool with_privileges)
    : handler(handler), context(handler.GetContext()), with_privileges(with_privileges)
{
}

int DownloadExchange::Send(uint8_t command, const PObject& request, PObject& reply)
{
    return SendToServer(handler, transport, command, request, reply, AbortScope::SEND_AND_RECEIVE);
}

ustring DownloadExchange::GetResumeToken() const
{
    // A later attempt must arrive at the same key, so it is built only from the session id, the
    // path and a fixed word, not from anything in the request.
    return ResumeTransMgr::GenToken(context.GetEntry().sess_id, context.GetPath(), "Download");
}

bool DownloadExchange::IsDownloadResumable() const
{
    return ResumeTransMgr::GetInstance().HasToken(GetResumeToken());
}

int DownloadExchange::StartNewDownload(const File& local, PObject& request, PObject& reply)
{
    const Event& event = context.GetEvent();
    LOG_DEBUG(kComp, "Worker (%d): Start new download for '%s'.", handler.GetWorkerId(),
              event.m_path.c_str());
    DownloadRequest preparer(handler, with_privileges);
    PObject prepared;
    preparer.PrepareDownloadResponseFromEvent(local, prepared);
    preparer.PrepareDownloadResponseFromLocal(local, prepared);
    LOG_DEBUG(kComp, "Worker (%d): Prepare response from event and local: %s", handler.GetWorkerId(),
              prepared.toString().c_str());

    PObject missing;
    const int count = DownloadRequest::GetUnsatisfiedAttributes(prepared, missing);
    // Nothing is missing, so the prepared data is the reply and the server is not contacted.
    if (count == 0) {
        LOG_INFO(kComp, "Worker (%d): Prepare download from loacl successfully.", handler.GetWorkerId());
        reply = prepared;
        return 0;
    }
    LOG_INFO(kComp, "Worker (%d): Ready to prepare download from remote. (%d unsatisfield information)",
             handler.GetWorkerId(), count);
    LOG_DEBUG(kComp, "Worker (%d): Unsatisfied information: %s", handler.GetWorkerId(),
              missing.toString().c_str());
    // The request starts out as the list of missing attributes, so that the server is asked for no
    // more than these.
    request = missing;
    // The limit itself still counts as simple: only a file larger than kSimpleDownloadLimit is
    // worth a resume token, and a folder never is.
    const bool resumable = event.isFile() && event.m_data_size > DownloadRequest::kSimpleDownloadLimit;
    preparer.PrepareDownloadRequest(resumable, request);
    int r = Download(resumable, request, reply);
    if (r < 0)
        LOG_ERROR(kComp, "Worker (%d): failed to download '%s'. (code: %d, reason: %s)",
                  handler.GetWorkerId(), context.GetFullPath().c_str(), r, ErrorText(r));
    else
        r = CheckReply(reply);
    // Covers both a failed transfer and a reply that CheckReply turned down.
    if (r < 0) {
        // A local copy made for the prepared reply is not needed any more.
        PObjectHelper::ClearPObject(prepared, context.GetWorkingDirectory());
        return r;
    }
    // A local copy the server's own "file" record replaced is not needed;
    // one it did not replace moves into the reply with the rest.
    const PObject& local_copy = prepared;
    const PObject& received = reply;
    // Worked out before the merge, because afterwards reply can have a "file" from either side. If
    // the server sent none, the local copy becomes part of the reply, and clearing it would delete
    // data still needed.
    const bool replaced = received.hasMember("file") && received["file"] != local_copy["file"];
    reply = PObjectHelper::MergeIfNotExist(std::move(reply), std::move(prepared));
    if (replaced)
        PObjectHelper::ClearPObject(prepared, context.GetWorkingDirectory());
    return 0;
}

int DownloadExchange::CheckReply(const PObject& reply)
{
    const char* missing = MissingVersionMember(reply);
    if (!missing)
        return 0;
    LOG_ERROR(kComp, "Worker (%d): Bad download reply for '%s': no \"%s\".", handler.GetWorkerId(),
              context.GetFullPath().c_str(), missing);
    return ERR_SYS;
}

int DownloadExchange::Download(bool resumable, PObject& request, PObject& reply)
{
    return resumable ? ResumableDownload(request, reply) : SimpleDownload(request, reply);
}

int DownloadExchange::SimpleDownload(const PObject& request, PObject& reply)
{
    // Requests can carry the session, so they are masked before they are logged.
    LOG_DEBUG(kComp, "Simple Download send request: %s", MaskSecrets(request).toString().c_str());
    const int r = Send(SCMD_EVT_SEND_2, request, reply);
    if (r < 0)
        return r;
    LOG_DEBUG(kComp, "Simple Download recv response: %s", reply.toString().c_str());
    return 0;
}

int DownloadExchange::ResumableDownload(PObject& request, PObject& reply)
{
    // A request from a saved job already has its token and goes on with that transfer; only a
    // fresh one asks for a token. A value in refused ends the download with that result, and no
    // value means go on.
    if (!request.hasMember("_resume_token"))
        if (const std::optional<int> refused = GetResumeDownloadToken(request, reply))
            return *refused;
    const int r = ContinueResumeDownload(request, reply);
    if (r >= 0)
        return 0;
    // Only a timeout, an I/O error or a pause is worth saving, since the transfer can go on later.
    // After other failures no job is kept.
    if (r != ERR_TIMEOUT && r != ERR_IO && !handler.IsPaused())
        return r;
    const ustring key = GetResumeToken();
    // The request is saved with its token and the reply with the part received so far. The error
    // is still returned, so the caller knows that the download is not complete.
    ResumeTransMgr::CachedJob job;
    ResumeTransMgr::InitialCachedJob(key, ustring(), context.GetWorkingDirectory(), request, reply, job);
    ResumeTransMgr::GetInstance().Push(job);
    LOG_INFO(kComp, "Resumable download error, save request and response with local resume_token: %s.",
             key.c_str());
    return r;
}

std::optional<int> DownloadExchange::GetResumeDownloadToken(PObject& request, PObject& reply)
{
    PObject token_request;
    InitRequest(token_request, "resume_get_token");
    token_request["session"] = context.GetConnectionInfo().session;
    token_request["view_id"] = context.GetViewId();
    PObject token_reply;
    const int r = Send(SCMD_RESUME_TRANSFER, token_request, token_reply);
    if (r < 0)
        return r;
    // The server's refusal is passed on as the download's own reply with a result of 0, so the
    // caller handles it like any other error reply.
    if (token_reply.hasMember("error")) {
        reply = token_reply;
        return 0;
    }
    LOG_DEBUG(kComp, "Get download resume token: '%s'.", token_reply["resume_token"].asString().c_str());
    // Kept in the request itself, so that a job saved after a break takes the token along.
    request["_resume_token"] = token_reply["resume_token"];
    return std::nullopt;
}

int DownloadExchange::ContinueResumeDownload(const PObject& request, PObject& reply)
{
    LOG_DEBUG(kComp, "Resumable Download send request: %s", MaskSecrets(request).toString().c_str());
    const int r = Send(SCMD_RESUME_TRANSFER, request, reply);
    if (r < 0)
        return r;
    LOG_DEBUG(kComp, "Resumable Download recv response: %s", reply.toString().c_str());
    return 0;
}

int DownloadExchange::ResumeDownload(const File& local, PObject& request, PObject& reply)
{
    const ustring key = GetResumeToken();
    LOG_DEBUG(kComp, "Worker (%d): Resume download for '%s'.", handler.GetWorkerId(),
              local.GetPath().c_str());
    ResumeTransMgr::CachedJob job;
    // Without a saved job there is nothing to continue, so IsDownloadResumable should be asked
    // first.
    if (ResumeTransMgr::GetInstance().Take(key, job) != 0)
        return ERR_INT;
    request = job.cached_req;
    // The session may have changed since the job was saved, so the current one replaces the saved
    // one.
    if (request.hasMember("session"))
        request["session"] = context.GetConnectionInfo().session;
    const PObject& held = job.cached_resp["file"]["data"];
    // Only a partial file of the working folder is continued.
    if (held.isBinary() && !held.isEmpty() &&
        PObjectHelper::LiesUnder(context.GetWorkingDirectory(), held.asBinary().path)) {
        // With 4096 bytes already held, the server is asked to go on at offset 4096, and the reply
        // names the same partial file for the rest. When no partial file qualifies, this step is
        // skipped and reply gets no data beforehand.
        const PObject::binary_type data = held.asBinary();
        request["file"]["offset"] = data.length;
        reply["file"]["data"] = data;
        LOG_DEBUG(kComp, "Worker (%d): Continue download file to %s, offset %llu", handler.GetWorkerId(),
                  data.path.c_str(), static_cast<unsigned long long>(data.length));
    }
    // Goes through ResumableDownload again, so that another break saves the job anew.
    const int r = ResumableDownload(request, reply);
    if (r >= 0)
        return CheckReply(reply);
    LOG_ERROR(kComp, "Worker (%d): Failed to download '%s'. (code: %d, reason: %s)", handler.GetWorkerId(),
              context.GetFullPath().c_str(), r, ErrorText(r));
    return r;
}

int DownloadExchange::HandleDownloadResponseError(unsigned int code)
{
    const Event& event = context.GetEvent();
    if (code == kDownloadNoFile) {
        LOG_INFO(kComp, "DownloadRemote: Object %s is removed, fake event, abort anyway.",
                 context.GetFullPath().c_str());
        // The object no longer exists on the server. The event is closed as done, with a callback
        // that carries a removal of the same path and sync id, so that the local side can follow.
        // ERR_INT stops the handler, whose action is already set.
        auto callback = std::make_unique<CreateEventCallback>();
        callback->SetServerRemoveEvent(event.m_path, event.isDir(), event.m_sync_id, event.m_max_id);
        handler.SetErrorAction(ACTION_DONE, std::move(callback));
        return ERR_INT;
    }
    // Without access there is nothing to fetch and trying again would not help, so the event is
    // closed as done without a follow-up event.
    if (code == kDownloadNoAccess || code == kDownloadFiltered) {
        LOG_ERROR(kComp, "DownloadRemote: Object %s has no access permission, ignore event.",
                  context.GetFullPath().c_str());
        handler.SetErrorAction(ACTION_DONE);
        return ERR_INT;
    }
    // The mask keeps the top hex digit of a four-digit code, as 0x8002 becomes 0x8000, so one test
    // covers a whole family. Unlike the cases above, no error action is set here.
    if ((code & 0xF000) == kResumeFamily)
        return ERR_INT;
    const int r = HandlerHelper::ConvertResponseErrorToHandlerError(code);
    LOG_ERROR(kComp, "DownloadRemote: Bad response: %s", ErrorText(r));
    return r;
}
