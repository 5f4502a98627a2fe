#include "client/core/handlers/internal/content-placer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/core/context/event-context.h"
#include "client/core/dispatcher/event-handler.h"
#include "client/core/dispatcher/handler-helper.h"
#include "client/core/handlers/internal/attribute-record.h"
#include "client/core/handlers/internal/file-mode.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/handlers/internal/local-target.h"
#include "client/core/handlers/internal/received-content.h"
#include "client/core/pobject-helper/pobject-helper.h"
#include "client/eventmgr/event-manager.h"
#include "include/error-code.h"
#include "lib/conflict/conflict-rename.h"
#include "lib/conflict/no-replace-rename.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "rsapi/delta-file-reader.h"
#include "rsapi/simple-file-reader.h"

namespace {

// The file system cannot place atomically: no exchange or no-replace rename
// (NFS), no hard link for the no-replace fallback (FAT), or a mount between
// the working folder and the target.
bool CannotPlaceAtomically(int r)
{
    return r == -EINVAL || r == -ENOSYS || r == -EPERM || r == -EXDEV;
}

} // namespace

ContentPlacer::ContentPlacer(EventHandler& handler, const DBFileInfo& base, int& patch_err_count)
    : handler(handler), context(handler.GetContext()), base(base), patch_err_count(patch_err_count),
      conflict(handler.GetContext(), handler.GetWorkerId()), umask(FileMode::ProcessUmask())
{
}

int ContentPlacer::Move(const ustring& from, const ustring& to, unsigned flags) const
{
    LocalFs& fs = context.GetFileSystem();
    switch (flags) {
    case RENAME_EXCHANGE:
        return RenameExchange(from, to, fs);
    case RENAME_NOREPLACE:
        return RenameNoReplace(from, to, fs);
    default: {
        const int r = fs.Rename(from, to, 0);
        if (r != -EXDEV)
            return r;
        // The copy is synced under a temporary name beside the target and
        // then takes its name, so the target is never seen in part.
        return FSCopy(from, to, true) < 0 ? -EIO : 0;
    }
    }
}

int* ContentPlacer::AbortFlag() const
{
    // The readers only read the flag; the worker's other threads set it.
    return const_cast<int*>(handler.GetAbortFlag());
}

int ContentPlacer::ProcessDownload(const File& local_file, PObject& reply, TempFile& sign_file)
{
    if (context.GetEntry().isMSDOS)
        AdjustMtimeForMSDOS(reply);
    if (reply["is_dir"].asBool())
        return ProcessDownloadDirectory(local_file, reply);
    return ProcessDownloadFile(local_file, reply, sign_file);
}

void ContentPlacer::AdjustMtimeForMSDOS(PObject& reply)
{
    if (reply.hasMember("mtime")) {
        PObject& record = reply["mtime"];
        record["mtime"] = record["mtime"].asUInt32() & ~1u;
    }
}

int ContentPlacer::ProcessDownloadDirectory(const File& local_file, const PObject& reply)
{
    const int r = conflict.HandleDownloadConflict(local_file, base, reply);
    if (r < 0) {
        LOG_ERROR(kComp, "ProcessDownloadDirectory: HandleDownloadConflict(%s) failed.",
                  local_file.GetPath().c_str());
        return r;
    }
    ustring first_made;
    if (context.GetPath() != "/") {
        first_made = FirstMissing(context.GetFullPath());
        // The folder and its parents, following no link on the way.
        const ustring path = context.GetPath() + "/";
        if (LocalTarget::MakeParents(context.GetLocalWatch(), path, context.GetFileSystem()) != 0) {
            LOG_ERROR(kComp, "ProcessDownloadDirectory: Cannot create '%s'.", context.GetFullPath().c_str());
            return ERR_SYS;
        }
    }
    // A folder keeps the mode it was made with.
    UpdateModifyTime(context.GetFullPath(), reply);
    return first_made.empty() ? 0 : SyncEntries(context.GetFullPath(), first_made);
}

ustring ContentPlacer::FirstMissing(const ustring& path) const
{
    const ustring& root = context.GetLocalWatch();
    ustring missing;
    struct stat st;
    for (ustring at = path; at.length() > root.length() && context.GetFileSystem().Lstat(at, st) != 0;
         at = at.substr(0, at.rfind('/')))
        missing = at;
    return missing;
}

int ContentPlacer::SyncEntries(const ustring& path, const ustring& first_made) const
{
    for (ustring entry = path;;) {
        const ustring folder = entry.substr(0, entry.rfind('/'));
        const int r =
            context.GetEventDatabaseSafe().syncFolderBeforeCommit(folder.empty() ? ustring("/") : folder);
        if (r != 0) {
            // In place but perhaps not for good: no record yet, and the
            // retry finds the content where it is.
            LOG_ERROR(kComp, "Cannot sync the folder of '%s': %s", entry.c_str(), std::strerror(-r));
            return ERR_SYS;
        }
        if (first_made.empty() || entry == first_made || folder.empty())
            return 0;
        entry = folder;
    }
}

int ContentPlacer::ProcessDownloadFile(const File& local_file, const PObject& reply, TempFile& sign_file)
{
    const ustring target = context.GetFullPath();
    ustring new_path;
    int r = PrepareDownloadFile(reply, new_path, sign_file);
    if (r >= 0) {
        r = UpdatePermission(new_path, reply, new_path != target);
        if (r < 0)
            LOG_ERROR(kComp, "Failed to apply permission.");
    }
    if (r >= 0 && new_path == target) {
        File current(target);
        if (!current.Exists()) {
            LOG_INFO(kComp, "ProcessDownloadFile: '%s' has already been removed", target.c_str());
            context.RemoveLocalDatabaseInfo();
            return ERR_SYS;
        }
        if (current.GetLastModifiedTime() == local_file.GetLastModifiedTime() &&
            current.GetSize() == local_file.GetSize()) {
            UpdateModifyTime(target, reply);
            return 0;
        }
        LOG_INFO(kComp,
                 "ProcessDownloadFile: file [%s] has been modified, remove db record and retry download. "
                 "current [%d, "
                 "%llu], orginal [%d, %llu]",
                 target.c_str(), current.GetLastModifiedTime(),
                 static_cast<unsigned long long>(current.GetSize()), local_file.GetLastModifiedTime(),
                 static_cast<unsigned long long>(local_file.GetSize()));
        context.RemoveLocalDatabaseInfo();
        return ERR_CONFLICT_DOWNLOAD;
    }
    if (r >= 0) {
        UpdateModifyTime(new_path, reply);
        r = MoveFileToTarget(new_path, reply);
        if (r >= 0)
            return 0;
    }
    if (!new_path.empty() && new_path != target)
        FSRemove(new_path);
    return r;
}

int ContentPlacer::PrepareDownloadFile(const PObject& reply, ustring& new_path, TempFile& sign_file)
{
    const ustring target = context.GetFullPath();
    if (AttributeRecord::IsContentInPlace(reply)) {
        new_path = target;
        return 0;
    }
    const PObject& file = reply["file"];
    const ustring data = file["data"].asBinary().path;
    const ustring hash = file["hash"].asString();
    // Content is taken only from a file of this download in the working
    // folder, and only when there is a digest to check it against.
    if (!PObjectHelper::LiesUnder(context.GetWorkingDirectory(), data) ||
        !AttributeRecord::IsContentHash(hash)) {
        LOG_ERROR(kComp, "PrepareDownloadFile: Bad content record for '%s' (data '%s', hash '%s').",
                  target.c_str(), data.c_str(), hash.c_str());
        return ERR_SYS;
    }
    ustring digest;
    int r = 0;
    const bool whole = !file["is_delta"].asBool();
    // Hashed as it arrived: its digest and signature are ready.
    const bool followed = whole && received != nullptr &&
                          received->Take(data, file["data"].asBinary().length, digest, sign_file);
    // Only the name: the signature is written once, there, unsynced (the
    // upload checks it before it builds a delta against it).
    if (!followed && sign_file.reserve() != 0) {
        LOG_ERROR(kComp, "PrepareDownloadFile: Failed to prepare temporary file.");
        return ERR_SYS;
    }
    if (whole) {
        LOG_DEBUG(kComp, "PrepareDownloadFile: Download whole file.");
        new_path = data;
        if (!followed && ReadWhole(new_path, digest, sign_file) < 0) {
            LOG_ERROR(kComp, "PrepareDownloadFile: Failed to verify new file, try it again.");
            return ERR_SYS;
        }
    } else {
        LOG_DEBUG(kComp, "PrepareDownloadFile: Download patch file.");
        // A fresh name only: the patched copy takes it once complete, so no
        // empty file made for it is replaced.
        new_path = File::CreateTempFilePath(context.GetWorkingDirectory());
        if (new_path.empty()) {
            LOG_ERROR(kComp, "PrepareDownloadFile: Failed to prepare temporary file.");
            return ERR_SYS;
        }
        LOG_DEBUG(kComp, "PrepareDownloadFile: New file will be generated at '%s'.", new_path.c_str());
        // The basis is read only when it is a plain file: never through a
        // link.
        const File basis(target);
        if (basis.IsFile()) {
            DeltaFileReader reader;
            reader.setAbortFlag(AbortFlag());
            reader.setFile(data, target);
            reader.pushCopyFile(new_path);
            reader.setHashString(digest);
            reader.setSignature(sign_file.getPath(), kSignBlock, kSignHash);
            r = reader.readFile();
        } else {
            r = -1;
        }
    }
    if (r >= 0 && digest == hash)
        return 0;
    LOG_WARNING(kComp, "PrepareDownloadFile: Check basis file of (%s) after patching failure.",
                target.c_str());
    switch (HandleDownloadPatchError(reply)) {
    case PatchFailure::kRetry:
        return ERR_SYS;
    case PatchFailure::kReturnEvent:
        return ERR_INT;
    case PatchFailure::kAlreadyNew:
        break;
    }
    LOG_INFO(kComp, "PrepareDownloadFile: Basis file is the same as the new file.");
    if (new_path != data)
        FSRemove(new_path);
    new_path = target;
    return 0;
}

int ContentPlacer::ReadWhole(const ustring& path, ustring& digest, const TempFile& sign_file) const
{
    SimpleFileReader reader;
    reader.setAbortFlag(AbortFlag());
    reader.setFile(path);
    reader.setHashString(digest);
    reader.setSignature(sign_file.getPath(), kSignBlock, kSignHash);
    return reader.readFile();
}

ContentPlacer::PatchFailure ContentPlacer::HandleDownloadPatchError(const PObject& reply)
{
    const ustring target = context.GetFullPath();
    const File local(target);
    FILE_INFO info;
    if (FSStat(target, info) != 0 || !info.isExist) {
        LOG_ERROR(kComp,
                  "Worker (%d): HandleDownloadPatchError: Basis unchanged but cannot prepare file. (basis "
                  "removed) '%s'",
                  handler.GetWorkerId(), target.c_str());
        return PatchFailure::kReturnEvent;
    }
    const int t = conflict.TestDownloadConflict(local, base, reply);
    if (t < 0)
        return t == ERR_SYS ? PatchFailure::kRetry : PatchFailure::kReturnEvent;
    switch (t) {
    case DownloadConflict::CONFLICT_NONE:
        LOG_ERROR(
            kComp,
            "Worker(%d): HandleDownloadPatchError: Basis unchanged but cannot prepare file. (incorrect patch "
            "file) '%s'",
            handler.GetWorkerId(), target.c_str());
        if (++patch_err_count > 3) {
            patch_err_count = 0;
            handler.SetErrorAction(ACTION_DONE);
        }
        return PatchFailure::kRetry;
    case DownloadConflict::CONFLICT_IGNORE:
    case DownloadConflict::CONFLICT_REMOVED:
        return PatchFailure::kAlreadyNew;
    default:
        LOG_INFO(kComp,
                 "Worker (%d): HandleDownloadPatchError: Basis changed, try to resolve conflict (Conflict).",
                 handler.GetWorkerId());
        return ConflictRename(target, context.GetConnectionInfo().computer_name, "Conflict") == 0
                   ? PatchFailure::kReturnEvent
                   : PatchFailure::kRetry;
    }
}

int ContentPlacer::MoveFileToTarget(const ustring& new_path, const PObject& reply)
{
    const ustring target = context.GetFullPath();
    int r = conflict.HandleDownloadConflict(File(target), base, reply);
    if (r < 0) {
        LOG_ERROR(kComp, "MoveFileToTarget: HandleDownloadConflict(%s) failed.", target.c_str());
        return r;
    }
    const ustring parent = target.substr(0, target.rfind('/'));
    const ustring first_made = FirstMissing(parent);
    if (!HandlerHelper::IsDriveRoot(parent) &&
        LocalTarget::MakeParents(context.GetLocalWatch(), context.GetPath(), context.GetFileSystem()) != 0) {
        LOG_ERROR(kComp, "MoveFileToTarget: Cannot create parent directory '%s' of '%s'.", parent.c_str(),
                  target.c_str());
        KeepForTheRetry(new_path, reply);
        return ERR_SYS;
    }
    if (after_check)
        after_check();
    // The bytes reach the disk before the name, and the name before the
    // record that says the file is synced: a crash then leaves either the
    // old file or the whole new one, never a record over a file a rescan
    // would take for the user's change. Synced ahead of the last
    // comparison, so that nothing slow lies between it and the move.
    const int synced = context.GetFileSystem().SyncFile(new_path);
    if (synced != 0) {
        LOG_ERROR(kComp, "MoveFileToTarget: Cannot sync '%s': %s", new_path.c_str(), std::strerror(-synced));
        r = ERR_SYS;
    } else if (!conflict.StillAsChecked()) {
        // The check hashed what it judged; what is there now may be newer
        // work of the user's. Then the new content waits in the recycle
        // bin and the retry judges the path again.
        LOG_INFO(kComp, "MoveFileToTarget: '%s' changed since its conflict check, keep it and retry.",
                 target.c_str());
        r = ERR_CONFLICT_DOWNLOAD;
    } else {
        r = PlaceOverTarget(new_path, target);
        if (r == 0)
            return SyncEntries(target, first_made);
    }
    KeepForTheRetry(new_path, reply);
    return r;
}

void ContentPlacer::KeepForTheRetry(const ustring& new_path, const PObject& reply)
{
    const PObject& file = reply["file"];
    MoveFileToRecycleBin(new_path, file["size"].asUInt64(), file["hash"].asString(),
                         reply.hasMember("mac_attribute") ? reply["mac_attribute"]["hash"].asString()
                                                          : ustring());
}

int ContentPlacer::PlaceOverTarget(const ustring& new_path, const ustring& target)
{
    if (before_placement)
        before_placement();
    // The placement itself tells what it displaced, so that a write landing
    // after the last comparison is never replaced unseen: an entry the check
    // left is exchanged with the new content, and an empty path only taken
    // while still empty.
    const bool exchange = conflict.LeftAnEntry();
    LOG_DEBUG(kComp, "MoveFileToTarget: %s '%s' -> '%s'", exchange ? "Exchange" : "Rename", new_path.c_str(),
              target.c_str());
    int r = Move(new_path, target, exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE);
    if (r == 0)
        return exchange ? SettleDisplaced(new_path, target) : 0;
    if (r == -EEXIST || (exchange && r == -ENOENT)) {
        LOG_INFO(kComp, "MoveFileToTarget: '%s' changed since its conflict check, keep it and retry.",
                 target.c_str());
        return ERR_CONFLICT_DOWNLOAD;
    }
    if (CannotPlaceAtomically(r)) {
        // Only the comparison just made guards the rename here.
        LOG_DEBUG(kComp, "MoveFileToTarget: No atomic placement for '%s' (%s), rename over it.",
                  target.c_str(), std::strerror(-r));
        r = Move(new_path, target, 0);
        if (r == 0)
            return 0;
    }
    LOG_ERROR(kComp, "MoveFileToTarget: Cannot rename from '%s' -> '%s': %s", new_path.c_str(),
              target.c_str(), std::strerror(-r));
    return ERR_SYS;
}

int ContentPlacer::SettleDisplaced(const ustring& displaced, const ustring& target)
{
    if (conflict.IsCheckedEntry(displaced)) {
        if (context.GetFileSystem().Remove(displaced, false) != 0)
            LOG_WARNING(kComp, "MoveFileToTarget: Cannot remove the replaced '%s'.", displaced.c_str());
        return 0;
    }
    // Written or replaced after the last comparison: the user's newer work,
    // kept beside the server's version and uploaded as a new file. The
    // watcher takes a move out of the working folder for the daemon's own,
    // so the upload is queued here.
    LOG_INFO(kComp, "MoveFileToTarget: '%s' changed just before its placement, keep it as a conflict copy.",
             target.c_str());
    ustring copy;
    if (ConflictRenameAs(displaced, target, context.GetConnectionInfo().computer_name, "Conflict", copy) ==
        0) {
        Event created;
        created.m_type = Event::EV_CREATE;
        created.m_sess_id = context.GetEntry().sess_id;
        created.m_path = copy.substr(context.GetLocalWatch().length());
        EventManager::getInstance().PushLocalEvent(created);
        return 0;
    }
    // No name for it beside the target: it goes back, and the new content
    // waits for the retry.
    if (Move(displaced, target, RENAME_EXCHANGE) == 0)
        return ERR_CONFLICT_DOWNLOAD;
    // Left where it is rather than removed with the working files of a
    // failed download.
    LOG_ERROR(kComp, "MoveFileToTarget: Cannot keep the newer '%s', it lies at '%s'.", target.c_str(),
              displaced.c_str());
    return 0;
}

int ContentPlacer::MoveFileToRecycleBin(const ustring& path, uint64_t size, const ustring& hash,
                                        const ustring& mac_hash)
{
    if (!context.GetEntry().event_db) {
        LOG_ERROR(kComp, "moveFileToRecycleBin: Missing databasehandle.");
        FSRemove(path);
        return ERR_INT;
    }
    const ustring name = File::CreateTempFilePath("");
    if (name.empty()) {
        FSRemove(path);
        return ERR_INT;
    }
    const ustring destination = context.GetRecycleBinDir() + name;
    // Both in the working folder, on one file system.
    if (const int r = context.GetFileSystem().Rename(path, destination, 0); r != 0) {
        LOG_ERROR(kComp, "moveFileToRecycleBin: Failed to move from '%s' to '%s': %s", path.c_str(),
                  destination.c_str(), std::strerror(-r));
        FSRemove(path);
        return ERR_INT;
    }
    if (context.GetEventDatabase().addFileToRecycleBin(name, context.GetPath(), size, hash, mac_hash) < 0) {
        LOG_ERROR(kComp, "moveFileToRecycleBin: Failed to addFileToRecycleBin '%s'.", name.c_str());
        FSRemove(destination);
        return ERR_INT;
    }
    return 0;
}

int ContentPlacer::UpdatePermission(const ustring& path, const PObject& reply, bool placed_new)
{
    if (UpdateExecBit(path, reply, placed_new) < 0) {
        LOG_ERROR(kComp, "Failed to update execution bit, system error.");
        return ERR_SYS;
    }
    return 0;
}

int ContentPlacer::UpdateExecBit(const ustring& path, const PObject& reply, bool placed_new)
{
    if (context.GetPath() == "/" || reply["is_dir"].asBool())
        return 0;
    bool executable = false;
    const bool has_record = AttributeRecord::ResolveExecBit(reply, base, executable);
    if (!has_record && !placed_new) {
        LOG_DEBUG(kComp, "Server does not send exec bit.");
        return 0;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // Never through a link: an entry that is not a plain file keeps
        // its mode.
        LOG_WARNING(kComp, "The execution bit of '%s' might get out of sync.", path.c_str());
        return placed_new ? -1 : 0;
    }
    const uint32_t mode = placed_new ? FileMode::PlacedFileMode(umask, executable)
                                     : FileMode::WithExecBits(st.st_mode & 07777, executable);
    LOG_DEBUG(kComp, "UpdateExecBit: Changing mode to (%o).", mode);
    if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        LOG_ERROR(kComp, "Fail to chmod '%s' to %o. (code: %d, reason: %s)", path.c_str(), mode, err,
                  std::strerror(err));
        LOG_WARNING(kComp, "The execution bit of '%s' might get out of sync.", path.c_str());
        return -1;
    }
    return 0;
}

int ContentPlacer::UpdateModifyTime(const ustring& path, const PObject& reply)
{
    uint32_t mtime = 0;
    if (!AttributeRecord::ResolveMtime(reply, base, mtime)) {
        LOG_DEBUG(kComp, "UpdateModifyTime: Last motify time is not provided.");
        return 0;
    }
    if (AttributeRecord::GetSource(reply, "mtime") == AttributeRecord::SOURCE_BASE)
        LOG_DEBUG(kComp, "UpdateModifyTime: Last motify time is not changed.");
    const struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        LOG_ERROR(kComp, "Failed to write mtime for '%s'.", path.c_str());
        return -1;
    }
    return 0;
}
