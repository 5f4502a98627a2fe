#include "client/core/handlers/internal/upload-request.h"

#include <ctime>

#include "client/core/context/event-context.h"
#include "client/core/dispatcher/event-handler.h"
#include "client/core/handlers/internal/attribute-record.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/handlers/internal/server-transport.h"
#include "client/core/helpers/file-helper.h"
#include "client/core/helpers/unix-permission-helper.h"
#include "include/error-code.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-client.h"
#include "rsapi/simple-file-reader.h"

namespace {

// The signature every stored version gets: rdiff's -b 2048 -S 8.
constexpr uint32_t kSignatureBlock = 2048;
constexpr uint32_t kSignatureStrongSum = 8;

// A record of the request tells the server a new value.
bool CarriesValue(const PObject& request, const char* record)
{
    return request.hasMember(record) && !request[record]["refer"].asBool();
}

} // namespace

UploadRequest::UploadRequest(EventHandler& handler)
    : handler(handler), context(handler.GetContext()), described(ustring())
{
}

uint32_t UploadRequest::AdjustMtime(const Registry::Entry& entry, uint32_t mtime)
{
    return entry.isMSDOS ? mtime & ~1u : mtime;
}

uint32_t UploadRequest::RecordedLocalMtime(const Registry::Entry& entry, const File& described,
                                           time_t described_at)
{
    const uint32_t mtime = AdjustMtime(entry, described.GetLastModifiedTime());
    // A file modified in the second its stat was taken (or the one before,
    // the file system's clock lagging a tick) can be written again with the
    // same size and the same time in seconds: recorded, that time would
    // let the next look at the file take such an edit for no change. No
    // time is recorded then, so the next look reads the content.
    if (described.IsFile() && int64_t{mtime} + 1 >= int64_t{described_at})
        return 0;
    return mtime;
}

int UploadRequest::PrepareUploadRequest(bool resumable, const File& local, const DBFileInfo& stored,
                                        PObject& request, TempFile& signature)
{
    InitRecordRequest(request, resumable ? "resume_upload" : "upload", context, stored);
    request["path"] = ServerPath(context, context.GetPath());
    described = local;
    if (local.IsDirectory()) {
        request["is_dir"] = Flag(true);
    } else {
        request["is_dir"] = Flag(false);
        const int r = PrepareFileBlock(request, signature);
        if (r < 0) {
            LOG_ERROR(kComp, "Failed to prepare file block for '%s'. %s.", context.GetFullPath().c_str(),
                      GetErrorString(r));
            return r;
        }
    }
    PrepareMtime(described, stored, request);
    PrepareExecBit(described, stored, request);
    return 0;
}

int UploadRequest::PrepareFileBlock(PObject& request, TempFile& signature)
{
    const DBFileInfo stored = context.GetDatabaseInfo();
    const ustring full_path = context.GetFullPath();
    described_at = std::time(nullptr);
    FileStamp read_from;
    FSStamp(full_path, read_from);
    const File local(full_path, true);
    described = local;
    bool refer = false;
    ustring hash;
    bool is_delta = false;
    TempFile delta(context.GetWorkingDirectory());

    if (stored.syncID != 0 && !FileHelper::LocallyModified(context, full_path, stored)) {
        LOG_INFO(kComp, "PrepareFileBlock: File '%s' is not modified. (weak check)", full_path.c_str());
        hash = stored.fileCheckSum;
        refer = true;
    } else {
        if (signature.reserve() != 0) {
            LOG_ERROR(kComp, "PrepareFileBlock: Failed to create signature.");
            return ERR_SYS;
        }
        // Signatures are not synced: one a crash cut short, or one of
        // another version of the file, is no basis for a delta. The content
        // goes whole, and its new signature replaces that one.
        const bool recorded = stored.syncID != 0 && stored.fileType == 0 && stored.fileSize != 0 &&
                              !stored.signaturePath.empty();
        const bool has_base = recorded && IsWholeSignature(stored.signaturePath, stored.fileSize,
                                                           kSignatureBlock, kSignatureStrongSum);
        if (recorded && !has_base && IsFileExist(stored.signaturePath))
            LOG_WARNING(kComp, "PrepareFileBlock: the signature '%s' of '%s' is not whole, sending it whole",
                        stored.signaturePath.c_str(), full_path.c_str());
        if (has_base && delta.reserve() != 0) {
            LOG_ERROR(kComp, "PrepareFileBlock: Failed to create temporary delta file, try it again");
            return ERR_SYS;
        }
        if (!has_base)
            LOG_DEBUG(kComp, "PrepareFileBlock: Cannot retrieve base event info for file '%s'",
                      full_path.c_str());
        int r = ReadContent(full_path, signature, has_base ? delta.getPath() : ustring(),
                            stored.signaturePath, hash);
        is_delta = has_base;
        if (r == FileReader::ERROR_HANDLER_CALL && has_base) {
            // A stored signature that cannot be loaded (empty, cut short,
            // unreadable) would fail every retry the same way: the content
            // goes whole instead, and its new signature replaces that one.
            LOG_WARNING(kComp, "PrepareFileBlock: no delta of '%s' against '%s', sending it whole",
                        full_path.c_str(), stored.signaturePath.c_str());
            r = ReadContent(full_path, signature, ustring(), ustring(), hash);
            is_delta = false;
        }
        if (r < 0) {
            LOG_ERROR(kComp, "PrepareFileBlock: Failed to read file for '%s', try it again",
                      full_path.c_str());
            return ERR_SYS;
        }
        if (hash == stored.fileCheckSum) {
            LOG_INFO(kComp, "PrepareFileBlock: File content of '%s' is not changed, do refer",
                     full_path.c_str());
            refer = true;
        } else if (FileStamp read_to; FSStamp(full_path, read_to) != 0 || read_to != read_from) {
            // Seconds would not show a rewrite of the same size within the
            // second of the read, and a digest of a half-rewritten file would
            // let the server take a content that never existed here.
            LOG_INFO(
                kComp,
                "PrepareFileBlock: File '%s' is modified while preparing upload (file system), try it again",
                full_path.c_str());
            return ERR_INT;
        }
    }

    PObject& file = request["file"];
    file["size"] = local.GetSize();
    file["hash"] = hash;
    if (refer) {
        file["refer"] = Flag(true);
        return 0;
    }
    PObject::binary_type data;
    data.offset = 0;
    if (is_delta) {
        FILE_INFO info;
        const int r = FSStat(delta.getPath(), info);
        if (r != 0) {
            LOG_ERROR(kComp, "PrepareFileBlock: FSStat(%s) returns %d", delta.getPath().c_str(), r);
            return ERR_SYS;
        }
        // From here on the delta belongs to the request, which deletes it.
        delta.convert_permanent();
        data.length = info.size;
        data.path = delta.getPath();
    } else {
        data.length = local.GetSize();
        data.path = full_path;
    }
    file["refer"] = Flag(false);
    file["is_delta"] = Flag(is_delta);
    file["data"] = data;
    return 0;
}

int UploadRequest::ReadContent(const ustring& full_path, const TempFile& signature, const ustring& delta,
                               const ustring& base_signature, ustring& hash) const
{
    SimpleFileReader reader;
    // The reader only polls the flag the worker's other threads raise.
    reader.setAbortFlag(const_cast<int*>(handler.GetAbortFlag()));
    reader.setFile(full_path);
    reader.setHashString(hash);
    reader.setSignature(signature.getPath(), kSignatureBlock, kSignatureStrongSum);
    if (!delta.empty()) {
        LOG_DEBUG(kComp, "PrepareFileBlock: prepare delta file at '%s'", delta.c_str());
        reader.setDelta(delta, base_signature);
    }
    return reader.readFile();
}

void UploadRequest::PrepareMtime(const File& local, const DBFileInfo& stored, PObject& request)
{
    const uint32_t mtime = AdjustMtime(context.GetEntry(), local.GetLastModifiedTime());
    if (stored.syncID != 0 && mtime == stored.fileModTime) {
        request["mtime"] = AttributeRecord::ReferToBase();
        LOG_DEBUG(kComp, "PrepareMtime: same mtime as the base version.");
        return;
    }
    PObject& record = request["mtime"];
    record["refer"] = Flag(false);
    record["mtime"] = mtime;
    LOG_DEBUG(kComp, "PrepareMtime: new mtime: %u", mtime);
}

void UploadRequest::PrepareExecBit(const File& local, const DBFileInfo& stored, PObject& request)
{
    const uint32_t exec_bit =
        request["is_dir"].asBool()
            ? 1u
            : static_cast<uint32_t>(UnixPermissionHelper::UnixModeToExecBit(local.GetMode()));
    if (stored.syncID != 0 && stored.execBit == exec_bit) {
        request["exec_bit"] = AttributeRecord::ReferToBase();
        LOG_DEBUG(kComp, "PrepareExecBit: same as the base version.");
        return;
    }
    PObject& record = request["exec_bit"];
    record["refer"] = Flag(false);
    record["exec_bit"] = exec_bit;
    LOG_DEBUG(kComp, "PrepareExecBit: new execution bit: %u.", exec_bit);
}

bool UploadRequest::IsFakeUploadRequest(const DBFileInfo& stored, const PObject& request)
{
    if (stored.syncID == 0)
        return false;
    const bool is_dir = request["is_dir"].asBool();
    if (is_dir != (stored.fileType != 0)) {
        LOG_INFO(kComp, "local file type does not match db record: '%s'", stored.path.c_str());
        return false;
    }
    if (!is_dir && CarriesValue(request, "file"))
        return false;
    for (const char* record : {"mac_attribute", "quillmar_acl", "exec_bit", "unix_perm", "share_priv"})
        if (CarriesValue(request, record))
            return false;
    LOG_INFO(kComp, "Fake upload request.");
    return true;
}
