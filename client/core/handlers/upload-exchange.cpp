/*
 * Carries out the exchanges of an upload with the server, either as one request or as the
 * resumable sequence of token, dry run and transfer. One request object runs through that sequence
 * and gains what the transfer needs: the resume token, or a reference to content the server
 * already has. Failures come in two kinds: a negative result means the exchange itself failed,
 * while an error answered by the server is left in reply and returned as 0, so callers must look
 * for "error" even on success. A transfer that breaks off can be cached in ResumeTransMgr by
 * session id and path, and a later attempt asks the server how much arrived before sending the
 * rest.
 */
#include "client/core/handlers/internal/upload-exchange.h"

#include "client/core/context/event-context.h"
#include "client/core/dispatcher/event-handler.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/pobject-helper/pobject-helper.h"
#include "include/error-code.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-client.h"
#include "lib/server-protocol/proto-common.h"
#include "protocol/secret-mask.h"

namespace {

// A request or reply as a log line: never the session token.
std::string ForLog(const PObject& message)
{
    return MaskSecrets(message).toString().str();
}

} // namespace

UploadExchange::UploadExchange(EventHandler& handler) : handler(handler), context(handler.GetContext()) {}

// The exchanges of this class all pass here, so the transport in use applies to token, status and
// dry-run requests as well as to the transfer.
int UploadExchange::Send(uint8_t command, const PObject& request, PObject& reply, AbortScope scope)
{
    return SendToServer(handler, transport, command, request, reply, scope);
}

// This is the local cache key, not the "_resume_token" the server hands out. It has to come out
// the same for a later event on the same session and path, or the cached job would not be found.
ustring UploadExchange::GetResumeToken() const
{
    return ResumeTransMgr::GenToken(context.GetEntry().sess_id, context.GetPath(), "Upload");
}

bool UploadExchange::IsEventResumable() const
{
    return ResumeTransMgr::GetInstance().HasToken(GetResumeToken());
}

int UploadExchange::SimpleUpload(const PObject& request, PObject& reply)
{
    LOG_DEBUG(kComp, "Simple Upload send request: %s", ForLog(request).c_str());
    // The requests that carry content, here and in ContinueResumeUpload, pass SEND_ONLY; the
    // preparing ones pass SEND_AND_RECEIVE.
    const int r = Send(SCMD_EVT_RECV_4, request, reply, AbortScope::SEND_ONLY);
    if (r < 0)
        return r;
    LOG_DEBUG(kComp, "Simple Upload recv response: %s", ForLog(reply).c_str());
    return 0;
}

int UploadExchange::ContinueResumeUpload(const PObject& request, PObject& reply)
{
    LOG_DEBUG(kComp, "Resumable Upload send request: %s", ForLog(request).c_str());
    const int r = Send(SCMD_RESUME_TRANSFER, request, reply, AbortScope::SEND_ONLY);
    if (r < 0)
        return r;
    LOG_DEBUG(kComp, "Resumable Upload recv response: %s", ForLog(reply).c_str());
    return 0;
}

// An empty optional from a step means go on. A value ends the upload with that result, and 0 then
// means that reply holds the server's error.
int UploadExchange::StartNewResumeUpload(PObject& request, PObject& reply, TempFile& signature)
{
    if (const std::optional<int> refused = GetResumeUploadToken(request, reply))
        return *refused;
    if (const std::optional<int> refused = DryRunResumeUpload(request, reply))
        return *refused;
    const int r = ContinueResumeUpload(request, reply);
    if (r >= 0)
        return 0;
    // The request is saved with its token and any reference set by the dry run, so a resume
    // repeats neither step. The cached job names the signature by path, so the file must be made
    // permanent or it would go when the TempFile does.
    if (KeepsForResume(r)) {
        SaveResumeInformation(request, reply, signature.getPath());
        signature.convert_permanent();
    }
    return r;
}

std::optional<int> UploadExchange::GetResumeUploadToken(PObject& request, PObject& reply)
{
    PObject token_request;
    InitRequest(token_request, "resume_get_token");
    token_request["session"] = context.GetConnectionInfo().session;
    token_request["view_id"] = context.GetEntry().view_id;
    PObject token_reply;
    const int r = Send(SCMD_RESUME_TRANSFER, token_request, token_reply, AbortScope::SEND_AND_RECEIVE);
    if (r < 0)
        return r;
    // The answer goes to the caller as the upload's own reply, so it is handled like an error to
    // the transfer itself.
    if (token_reply.hasMember("error")) {
        reply = token_reply;
        return 0;
    }
    LOG_DEBUG(kComp, "Get upload resume token: %s", ForLog(token_reply).c_str());
    request["_resume_token"] = token_reply["resume_token"];
    return std::nullopt;
}

// Lets the server judge the description of the upload before any content is sent, and learns
// whether it already has that content.
std::optional<int> UploadExchange::DryRunResumeUpload(PObject& request, PObject& reply)
{
    PObject dry_run = request;
    InitRequest(dry_run, "upload");
    dry_run["dry_run"] = static_cast<uint64_t>(1);
    // Without the data the dry run still names size and hash. The check for presence keeps it from
    // gaining a record the request does not have.
    for (const char* record : {"file", "mac_attribute"})
        if (dry_run.hasMember(record))
            dry_run[record].asMap().erase("data");
    PObject dry_reply;
    const int r = Send(SCMD_EVT_RECV_4, dry_run, dry_reply, AbortScope::SEND_AND_RECEIVE);
    if (r < 0)
        return r;
    if (dry_reply.hasMember("error")) {
        LOG_ERROR(kComp, "DryRunResumeUpload: Fail to dry run upload, server response error. (reason: %s)",
                  dry_reply["error"].toString().c_str());
        reply = dry_reply;
        return 0;
    }
    const uint64_t file_id = dry_reply["file"]["file_id"].asUInt64();
    // An id of 0 means no match, and the content is sent. With an id of 42, say, the file record
    // becomes refer 1 and file_id 42 without data, so the transfer carries no content.
    if (file_id != 0) {
        LOG_INFO(kComp, "Server side has same file hash '%s' in file_id '%llu'.",
                 request["file"]["hash"].asString().c_str(), static_cast<unsigned long long>(file_id));
        PObject& file = request["file"];
        file["refer"] = static_cast<uint64_t>(1);
        file["file_id"] = file_id;
        // A delta made for this upload is not sent any more.
        const PObject& data = static_cast<const PObject&>(file)["data"];
        // When the content was to go whole, this path is the user's own file. Only a path under
        // the working directory, such as a delta, may be deleted.
        if (data.isBinary() && PObjectHelper::LiesUnder(context.GetWorkingDirectory(), data.asBinary().path))
            FSRemove(data.asBinary().path);
        file.asMap().erase("data");
    }
    return std::nullopt;
}

// Moves the data region of a cached request to where the server stopped. Returns 1 to go on with
// the transfer, 0 when reply holds a server error, STATUS_BEYOND_REGION when the upload has to
// start anew, and a negative value when the exchange failed.
int UploadExchange::GetResumeUploadStatus(PObject& request, PObject& reply)
{
    PObject status_request;
    InitRequest(status_request, "resume_get_status");
    status_request["session"] = context.GetConnectionInfo().session;
    status_request["view_id"] = context.GetEntry().view_id;
    status_request["_resume_token"] = request["_resume_token"];
    PObject status_reply;
    const int r = Send(SCMD_RESUME_TRANSFER, status_request, status_reply, AbortScope::SEND_AND_RECEIVE);
    if (r < 0)
        return r;
    if (status_reply.hasMember("error")) {
        LOG_ERROR(
            kComp,
            "GetResumeUploadStatus: Fail to get resume upload status, server response error. (reason: %s)",
            status_reply["error"].toString().c_str());
        reply = status_reply;
        return 0;
    }
    const PObject& data = static_cast<const PObject&>(request)["file"]["data"];
    // A request turned into a reference by the dry run has no data, so there is nothing to adjust
    // and it is sent as it stands.
    if (!status_reply.hasMember("file") || !data.isBinary())
        return 1;
    const uint64_t offset = status_reply["file"]["offset"].asUInt64();
    PObject::binary_type region = data.asBinary();
    const uint64_t end = region.offset + region.length;
    // Without this check the unsigned subtraction below would wrap to a huge length. An offset
    // equal to end passes and leaves a length of 0.
    if (offset > end) {
        LOG_WARNING(kComp, "GetResumeUploadStatus: the server holds %llu bytes, more than the %llu to send",
                    static_cast<unsigned long long>(offset), static_cast<unsigned long long>(end));
        return STATUS_BEYOND_REGION;
    }
    LOG_DEBUG(kComp, "GetResumeUploadStatus: adjust upload file offset to %llu",
              static_cast<unsigned long long>(offset));
    // The end stays fixed while the start moves: offset 0 and length 1000 with 400 bytes held
    // become 400 and 600. If that breaks off at 700, the saved region still ends at 1000 and
    // becomes 700 and 300.
    region.offset = offset;
    region.length = end - offset;
    request["file"]["data"] = region;
    return 1;
}

// Meant for a result that is already a failure: while the handler is paused, any value of r counts
// as worth resuming.
bool UploadExchange::KeepsForResume(int r) const
{
    return r == ERR_TIMEOUT || r == ERR_IO || handler.IsPaused();
}

// The signature is passed as a path, so the caller must see to it that the file outlives its own
// use of it.
void UploadExchange::SaveResumeInformation(const PObject& request, const PObject& reply,
                                           const ustring& signature_path)
{
    const ustring key = GetResumeToken();
    ResumeTransMgr::CachedJob job;
    ResumeTransMgr::InitialCachedJob(key, signature_path, context.GetWorkingDirectory(), request, reply, job);
    ResumeTransMgr::GetInstance().Push(job);
    LOG_INFO(kComp, "Resumable upload error, save reuqest with local resume_token: %s.", key.c_str());
}

// A result other than 0 means there is no job to use. After a success the caller has to push the
// job again, clear it or commit its signature.
int UploadExchange::TakeJob(ResumeTransMgr::CachedJob& job)
{
    return ResumeTransMgr::GetInstance().Take(GetResumeToken(), job);
}
