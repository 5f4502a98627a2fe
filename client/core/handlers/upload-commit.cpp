/*
 * Finishes an upload after the server's answer. For an accepted one, CommitDatabase stores the
 * record that BuildRecord puts together from three sources: the request for what was sent, the
 * reply for the new ids and the server's own attributes, and the stored record for the rest. For a
 * refusal, HandleUploadResponseError decides by code whether to drop the record, queue a new
 * upload, rename the local file or mark the event as filtered, and what to return.
 */
#include "client/core/handlers/internal/upload-commit.h"

#include <memory>

#include "client/core/callbacks/create-event-callback.h"
#include "client/core/context/event-context.h"
#include "client/core/dispatcher/event-handler.h"
#include "client/core/dispatcher/handler-helper.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/privilege-reader/privilege-reader.h"
#include "include/error-code.h"
#include "lib/conflict/conflict-rename.h"
#include "lib/log/logger.h"

namespace {

// The mask keeps the digit that names a code's family: 0x6001 & 0xF000 is 0x6000.
constexpr unsigned int kFamilyMask = 0xF000;
constexpr unsigned int kConflictFamily = 0x6000;
constexpr unsigned int kConflictMacAttr = 0x6001;
constexpr unsigned int kInternal = 0x7000;
constexpr unsigned int kUploadNoBase = 0x9001;
constexpr unsigned int kUploadBaseChanged = 0x9002;
constexpr unsigned int kUploadNoAccess = 0x9003;
constexpr unsigned int kUploadNoPermission = 0x9004;
constexpr unsigned int kUploadFiltered = 0x9005;

// The record of the request that tells a new value, or null when the
// request leaves the attribute as the base has it.
const PObject* SentValue(const PObject& request, const char* record)
{
    // A true "refer" says that the attribute is the same as in the base. Membership is tested
    // first, so an absent record is not indexed.
    if (!request.hasMember(record) || request[record]["refer"].asBool())
        return nullptr;
    // Points into request, so it is valid only as long as request is.
    return &request[record];
}

} // namespace

UploadCommit::UploadCommit(EventHandler& handler) : handler(handler), context(handler.GetContext()) {}

// Starts as a copy of stored and overwrites only what this upload tells, so an attribute that was
// not sent keeps its recorded value.
DBFileInfo UploadCommit::BuildRecord(const PObject& request, const PObject& reply, const DBFileInfo& stored,
                                     const ustring& path, const ustring& signature, uint32_t local_mtime)
{
    DBFileInfo record = stored;
    record.isExist = 1;
    record.syncID = reply["sync_id"].asUInt64();
    record.maxSyncID = reply["max_id"].asUInt64();
    record.fileType = reply["is_dir"].asBool() ? 1 : 0;
    record.path = path;
    // A folder has no content, and the size and checksum of a file once recorded here must not
    // survive in its record.
    if (record.fileType) {
        record.fileSize = 0;
        record.fileCheckSum = ustring();
    } else if (request.hasMember("file")) {
        const PObject& answered = reply["file"];
        // A reply that refers to the base and names no file id kept the content it had, so the
        // stored size and checksum remain true. With refer set and file_id 7, the request's size
        // and hash are recorded instead.
        const bool kept = answered["refer"].asBool() && answered["file_id"].asUInt64() == 0;
        if (!kept) {
            record.fileSize = request["file"]["size"].asUInt64();
            record.fileCheckSum = request["file"]["hash"].asString();
        }
    }
    if (const PObject* mtime = SentValue(request, "mtime"))
        record.fileModTime = (*mtime)["mtime"].asUInt32();
    // Taken on every commit, unlike fileModTime, which changes only when the request sent a new
    // time.
    record.localFileModTime = local_mtime;
    if (const PObject* mac = SentValue(request, "mac_attribute"))
        record.macHash = (*mac)["hash"].asString();
    if (const PObject* exec_bit = SentValue(request, "exec_bit"))
        record.execBit = (*exec_bit)["exec_bit"].asUInt32();
    if (const PObject* unix_perm = SentValue(request, "unix_perm")) {
        record.privilege.unix_mode = PrivilegeReader::ReadUnixMode(*unix_perm);
        record.unixHash = (*unix_perm)["local_hash"].asString();
    }
    if (const PObject* acl = SentValue(request, "quillmar_acl"))
        record.privilege.quil_acl = PrivilegeReader::ReadQuilACL(*acl, "local_hash");
    if (const PObject* share = SentValue(request, "share_priv"))
        record.privilege.share_priv = PrivilegeReader::ReadSharePrivilege(*share, "local_hash");
    // The server's attributes come from the reply even when the request sent none, and are kept
    // apart from the local ones above.
    record.serverExecBit = reply["exec_bit"]["exec_bit"].asUInt32();
    record.serverPrivilege = PrivilegeReader::Read(reply);
    // The server names the hash of its share lists apart from the lists.
    record.serverPrivilege.share_priv.share_priv_hash = reply["share_privilege"]["hash"].asString();
    // Without a new signature the record keeps the path it had.
    if (!signature.empty())
        record.signaturePath = signature;
    return record;
}

// A database error goes to the log with its own code; the caller only sees -1.
int UploadCommit::CommitDatabase(const PObject& request, const PObject& reply, const DBFileInfo& stored,
                                 const ustring& signature, uint32_t local_mtime)
{
    const DBFileInfo record = BuildRecord(request, reply, stored, context.GetPath(), signature, local_mtime);
    LOG_DEBUG(kComp, "Commit Database: %s", record.ToPObject().toString().c_str());
    const int r = context.UpdateDatabaseInfo(record);
    if (r != 0) {
        LOG_ERROR(kComp, "CommitDatabase: Failed to update local event database. Error code = %d", r);
        return -1;
    }
    return 0;
}

// The order of the tests matters: 0x6001 belongs to the conflict family and must be caught before
// it, or a file that only has to wait would be renamed.
int UploadCommit::HandleUploadResponseError(unsigned int code)
{
    const ustring full_path = context.GetFullPath();
    const unsigned int family = code & kFamilyMask;
    if (code == kUploadNoBase) {
        LOG_INFO(kComp, "File is removed during transfer, try it again.");
        // The record goes before the new upload is set up, so that the upload does not start from
        // the base the server no longer has. If it cannot be removed, no upload is set.
        if (context.RemoveLocalDatabaseInfo() != 0)
            return ERR_INT;
        // Without its base the path is new work, with tries of its own: the
        // refusals that went before, a server that turned uploads away for a
        // while say, are not this upload's.
        auto callback = std::make_unique<CreateEventCallback>();
        callback->SetUploadEvent(context.GetPath(), context.GetEvent().isDir());
        handler.SetCallback(std::move(callback));
        return ERR_OK;
    }
    if (code == kUploadBaseChanged) {
        LOG_INFO(kComp, "'%s' is changed on the server side, wait.", full_path.c_str());
        return ERR_OK;
    }
    if (code == kConflictMacAttr) {
        LOG_INFO(kComp, "Wait until '%s' is synced with server.", full_path.c_str());
        return ERR_OK;
    }
    // Takes the codes of the family other than 0x6001. The local file is renamed out of the way,
    // and ERR_INT is returned even so, as this upload did not go through.
    if (family == kConflictFamily) {
        LOG_INFO(kComp, "Pathname '%s' conflict.", full_path.c_str());
        if (ConflictRename(full_path, context.GetConnectionInfo().computer_name, "Conflict") < 0) {
            LOG_ERROR(kComp, "Fail to conflict rename '%s'", full_path.c_str());
            return ERR_SYS;
        }
        return ERR_INT;
    }
    if (code == kInternal) {
        LOG_ERROR(kComp, "Bad response: %s",
                  GetErrorString(HandlerHelper::ConvertResponseErrorToHandlerError(code)));
        context.RemoveLocalDatabaseInfo();
        return ERR_INT;
    }
    // These refusals leave the record and the file as they are and are not logged here.
    if (family == kResumeFamily)
        return ERR_INT;
    if (code == kUploadNoAccess || code == kUploadNoPermission || code == kUploadFiltered) {
        LOG_ERROR(kComp, "UploadFile: path [%s] has no access permission", full_path.c_str());
        // 0x9005 is stored as filtered by selective sync, 0x9003 and 0x9004 as filtered by access
        // rights.
        const FilteredEvent::FilterType type =
            code == kUploadFiltered ? FilteredEvent::FILTERED_SELECTIVE_SYNC : FilteredEvent::FILTERED_ACL;
        // The event is stored as filtered before the refusal is returned; if that fails, the
        // caller gets ERR_SYS in place of the converted code.
        if (context.GetEventDatabaseSafe().setLocalFilteredEvent(
                FileEventDB::ToFilteredEvent(context.GetEvent(), type)) < 0) {
            LOG_ERROR(kComp, "setLocalAclFilteredEvent failed for path '%s'", context.GetPath().c_str());
            return ERR_SYS;
        }
        return HandlerHelper::ConvertResponseErrorToHandlerError(code);
    }
    // Codes that no test above took, such as 0x9000, are only converted and logged; the database
    // is not changed.
    const int r = HandlerHelper::ConvertResponseErrorToHandlerError(code);
    LOG_ERROR(kComp, "Bad response: %s", GetErrorString(r));
    return r;
}
