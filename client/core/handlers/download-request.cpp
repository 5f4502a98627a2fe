/*
 * Works out how much of a server version the local side can already supply, and builds the request
 * for the rest. PrepareDownloadResponseFromEvent fills a reply from the event, the database record
 * and the local file; PrepareDownloadResponseFromLocal then searches the recycle bin and the sync
 * folder for content if none is in place. GetUnsatisfiedAttributes lists what is still lacking, so
 * it belongs after both. All of them read the event and the session entry from the handler's
 * context.
 */
#include "client/core/handlers/internal/download-request.h"

#include "client/core/context/event-context.h"
#include "client/core/dispatcher/event-handler.h"
#include "client/core/handlers/internal/attribute-record.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/handlers/internal/local-target.h"
#include "client/core/handlers/internal/server-transport.h"
#include "client/core/helpers/file-helper.h"
#include "client/core/helpers/unix-permission-helper.h"
#include "client/core/pobject-helper/pobject-helper.h"
#include "client/core/syncable-path/syncable-path.h"
#include "lib/fs/temp-file.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-client.h"
#include "rsapi/simple-file-reader.h"

DownloadRequest::DownloadRequest(EventHandler& handler, bool with_privileges)
    : handler(handler), context(handler.GetContext()), with_privileges(with_privileges)
{
}

bool DownloadRequest::CanMergeFilePart(const File& local, const Event& event)
{
    // Size is compared before the digest, so a file of another length is not read through: 10
    // bytes on disk against 12 in the event ends here.
    if (!local.Exists() || !local.IsFile() || event.isDir() || local.GetSize() != event.m_data_size)
        return false;
    ustring hash;
    // The digest only reads the flag the worker's other threads raise.
    if (FileHelper::CalculateMd4FromFile(local.GetPath(), hash, const_cast<int*>(handler.GetAbortFlag())) !=
        0) {
        LOG_ERROR(kComp, "Failed to calculate file hash of '%s'", local.GetPath().c_str());
        // A digest that cannot be calculated counts as no match, so the content is looked for
        // elsewhere instead of being taken as present.
        return false;
    }
    return hash == event.m_data_hash;
}

bool DownloadRequest::CanMergeMtime(const File& local, const Event& event, const Registry::Entry& entry)
{
    // FAT keeps modification times in steps of two seconds, so for an isMSDOS entry the event's
    // time is rounded down to an even number: 1001 matches a local time of 1000. Other entries
    // need the exact time.
    const uint32_t time = entry.isMSDOS ? event.m_time & ~1u : event.m_time;
    return local.Exists() && local.GetLastModifiedTime() == time;
}

bool DownloadRequest::CanMergeExecBit(const File& local, const Event& event)
{
    return local.Exists() &&
           static_cast<uint32_t>(UnixPermissionHelper::UnixModeToExecBit(local.GetMode())) ==
               event.m_exec_bit;
}

// Time and execute bit get a record in every case, from the first source that fits: the local
// file, the base version, then the event's own value. Content gets one only when the local file
// already matches.
void DownloadRequest::PrepareDownloadResponseFromEvent(const File& local, PObject& prepared)
{
    const Event event = context.GetEvent();
    const DBFileInfo base = context.GetDatabaseInfo();
    // A sync id of 0 means that there is no database record, so its time and execute bit must not
    // be offered as base values.
    const bool has_base = base.syncID != 0;
    prepared["path"] = event.m_path;
    prepared["is_dir"] = Flag(event.isDir());
    prepared["sync_id"] = event.m_sync_id;
    prepared["max_id"] = event.m_max_id;

    // Without a match the "file" key stays out altogether. PrepareDownloadResponseFromLocal tests
    // for that gap, so an empty record must not be left here.
    if (event.isFile() && CanMergeFilePart(local, event)) {
        PObject& file = prepared["file"];
        file["refer_local"] = Flag(true);
        file["size"] = event.m_data_size;
        file["hash"] = event.m_data_hash;
    }

    PObject& mtime = prepared["mtime"];
    // With an event time of 700 and a local time of 500, a base time of 700 gives a reference to
    // the base, while a base time of 600 makes the record carry 700 itself.
    if (CanMergeMtime(local, event, context.GetEntry())) {
        mtime["refer_local"] = Flag(true);
        // The event's exact time is stored, even where the local file matched only after rounding.
        mtime["mtime"] = event.m_time;
    } else if (has_base && base.fileModTime == event.m_time) {
        mtime = AttributeRecord::ReferToBase();
    } else {
        mtime["refer"] = Flag(false);
        mtime["mtime"] = event.m_time;
    }

    PObject& exec_bit = prepared["exec_bit"];
    if (CanMergeExecBit(local, event)) {
        exec_bit["refer_local"] = Flag(true);
        exec_bit["exec_bit"] = Flag(event.m_exec_bit == 1);
    } else if (has_base && base.execBit == event.m_exec_bit) {
        exec_bit = AttributeRecord::ReferToBase();
    } else {
        exec_bit["refer"] = Flag(false);
        exec_bit["exec_bit"] = Flag(event.m_exec_bit == 1);
    }

    // The privilege records are written only for a handler constructed with privileges. Their
    // values come from the event, with no comparison against the disk.
    if (!with_privileges)
        return;
    const Event::PrivilegeAttr& priv = event.m_privilege;
    PObject& unix_perm = prepared["unix_perm"];
    unix_perm["refer_local"] = Flag(true);
    unix_perm["uid"] = priv.unix_mode.uid;
    unix_perm["gid"] = priv.unix_mode.gid;
    unix_perm["mode"] = priv.unix_mode.mode;
    PObject& acl = prepared["quillmar_acl"];
    acl["refer_local"] = Flag(true);
    acl["acl"] = priv.quil_acl.quil_acl;
    acl["hash"] = priv.quil_acl.quil_acl_hash;
    PObject& share = prepared["share_priv"];
    share["refer_local"] = Flag(true);
    share["disabled"] = static_cast<uint64_t>(priv.share_priv.share_priv_disabled);
    share["deny_list"] = priv.share_priv.share_priv_deny_list;
    share["ro_list"] = priv.share_priv.share_priv_ro_list;
    share["rw_list"] = priv.share_priv.share_priv_rw_list;
    share["hash"] = priv.share_priv.share_priv_hash;
}

void DownloadRequest::PrepareDownloadResponseFromLocal(const File& /*local*/, PObject& prepared)
{
    // The result of the search is dropped on purpose of the flow: a failed copy leaves "file" out,
    // and the content is then requested like content that was not found.
    if (context.GetEvent().isFile() && !prepared.hasMember("file"))
        PrepareFilePartFromLocal(prepared);
}

// Returns 0 both when a record was prepared and when no usable source exists, so only the "file"
// key tells the two apart. A temp file or copy that fails gives -1.
int DownloadRequest::PrepareFilePartFromLocal(PObject& prepared)
{
    const Event& event = context.GetEvent();
    // Both lookups go by digest in the event database, so without a database or a well-formed
    // digest there is nothing to search with.
    if (!context.GetEntry().event_db || !AttributeRecord::IsContentHash(event.m_data_hash))
        return 0;
    FileEventDB& db = context.GetEventDatabase();
    ustring found, source;
    // The recycle bin comes before the sync folder. The recorded path is joined to the bin's
    // directory and must still lie under it, so a record cannot lead to a file outside the bin.
    if (db.getFilePathByHashFromRecycle(event.m_data_hash, found) == 1 &&
        PObjectHelper::LiesUnder(context.GetRecycleBinDir(), context.GetRecycleBinDir() + found)) {
        source = context.GetRecycleBinDir() + found;
        LOG_INFO(kComp, "Copy file from recycle bin '%s'.", found.c_str());
    } else if (db.getFilePathByHash(event.m_data_hash, found) == 1 && IsSyncablePath(found) && found != "/" &&
               found != context.GetPath()) {
        // Not the path's own record: that names the very file being fetched.
        source = context.GetLocalWatch() + found;
        LOG_INFO(kComp, "Copy file from syncfolder '%s'.", found.c_str());
    } else {
        return 0;
    }

    // The name only: the copy takes it once complete and synced.
    TempFile copy(context.GetWorkingDirectory());
    if (copy.reserve() != 0) {
        LOG_ERROR(kComp, "PreparFileFromLocal: Failed to create temp file.");
        return -1;
    }
    ustring digest;
    // One pass makes the copy and its digest, so the digest describes the bytes that were copied
    // even if the source changes later.
    SimpleFileReader reader;
    reader.setFile(source);
    reader.pushCopyFile(copy.getPath());
    reader.setHashString(digest);
    const int r = reader.readFile();
    if (r < 0) {
        LOG_ERROR(kComp, "PreparFileFromLocal: Failed to prepare file [%d].", r);
        return -1;
    }
    // The source may have changed since it was recorded.
    if (digest != event.m_data_hash)
        return 0;
    // The copy is kept only after its digest has matched. It has to outlive this object, because
    // the reply refers to it by path.
    copy.convert_permanent();
    PObject& file = prepared["file"];
    // Unlike the local match above, this content is not at the target yet: "refer" set to false
    // makes the record a value still to be placed.
    file["refer"] = Flag(false);
    file["size"] = event.m_data_size;
    file["hash"] = event.m_data_hash;
    PObject::binary_type data;
    data.offset = data.length = event.m_data_size;
    data.path = copy.getPath();
    file["data"] = data;
    return 0;
}

int DownloadRequest::GetUnsatisfiedAttributes(const PObject& prepared, PObject& missing)
{
    // Time and execute bit are already answered from the event, so usually only content can be
    // lacking: a file found nowhere adds "file" with offset 0 and returns 1, while a folder
    // returns 0.
    return AttributeRecord::AddMissingRecords(prepared, missing);
}

void DownloadRequest::PrepareDownloadRequest(bool resumable, PObject& request)
{
    // Resuming changes the action name only; the remaining keys are filled in the same way.
    InitRecordRequest(request, resumable ? "resume_download" : "download", context,
                      context.GetDatabaseInfo());
    // The version wanted is the event's, while the database record passed above describes the
    // version held now.
    request["target_sync_id"] = context.GetEvent().m_sync_id;
    request["path"] = ServerPath(context, context.GetPath());
    request["force_current_version"] = Flag(false);
}
