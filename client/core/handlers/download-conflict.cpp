/*
 * Decides whether what is on disk stands in the way of a downloaded version, and clears the way if
 * it does. TestDownloadConflict weighs the local entry against the database record of the last
 * sync and the server's reply; HandleDownloadConflict acts on the verdict by leaving the entry,
 * removing it or renaming it as a conflict copy. The stamp in checked remembers the entry that was
 * judged. StillAsChecked and IsCheckedEntry compare against it later, so they mean something only
 * after HandleDownloadConflict has run.
 */
#include "client/core/handlers/internal/download-conflict.h"

#include "client/core/context/event-context.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/helpers/file-helper.h"
#include "include/error-code.h"
#include "lib/conflict/conflict-rename.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"

namespace {

// Compares what a folder holds with the records below it.
class RecordMatcher : public WalkHandler {
public:
    RecordMatcher(EventContext& context, size_t root_length) : context(context), root_length(root_length) {}

    // Entries that sync would ignore have to be seen as well, or a folder could be removed along
    // with one of them.
    bool IsIgnored(const DIR_ENTRY&, const ustring&) override { return false; }
    int Handle(const DIR_ENTRY& entry, const ustring& full_path) override
    {
        // Records are keyed by the path below the watch root: with the root "/w", "/w/a/b" is
        // looked up as "/a/b".
        const ustring path = full_path.substr(root_length);
        DBFileInfo record;
        if (entry.type != FT_DIR && entry.type != FT_FILE) {
            LOG_INFO(kComp, "'%s' is neither a file nor a folder, keep its folder.", full_path.c_str());
            return -1;
        }
        // A record whose entry is marked as no longer existing does not vouch for something found
        // on disk.
        if (context.GetEventDatabaseSafe().getEventInfo(path, record) != 1 || !record.isExist) {
            LOG_INFO(kComp, "'%s' has no record, keep its folder.", full_path.c_str());
            return -1;
        }
        const Registry::Entry& session = context.GetEntry();
        if (FileHelper::LocallyModified(path, session.isMSDOS, session.force_hash_check_list.get(), full_path,
                                        record))
            return -1;
        return 0;
    }
    // Nobody can say what an unreadable folder holds, so it counts as unsynced.
    int HandleUnreadable(const ustring&) override { return -1; }

private:
    EventContext& context;
    const size_t root_length;
};

} // namespace

DownloadConflict::DownloadConflict(EventContext& context, int worker_id)
    : context(context), worker_id(worker_id)
{
}

// Judges in two stages, first by type and size, then by a file's digest. CONFLICT_NONE means the
// entry still is the basis, CONFLICT_IGNORE that it already fits the new version, CONFLICT_REMOVED
// that the basis is gone, and CONFLICT_RETRY that the entry has to be moved aside. Failures come
// back as error codes, which the caller tells from verdicts by their sign.
int DownloadConflict::TestDownloadConflict(const File& local_file, const DBFileInfo& db_info,
                                           const PObject& response)
{
    const uint64_t new_file_size = response["file"]["size"].asUInt64();
    const bool new_file_is_dir = response["is_dir"].asBool();

    FILE_INFO file_info;
    if (FSStat(local_file.GetPath(), file_info) != 0) {
        LOG_ERROR(kComp, "Fail to get file info for '%s' (caseless)", local_file.GetPath().c_str());
        return ERR_INT;
    }
    const ustring event_path = FileHelper::GetBaseName(local_file.GetPath());
    const bool exists = file_info.isExist;
    const bool is_dir = exists && file_info.type == FT_DIR;
    const bool is_file = exists && file_info.type == FT_FILE;

    // A link is in the way whatever its target: a plain conflict. Only a
    // link could give the entry another resolved name (the path's
    // components are plain names), so no name check follows.
    if (exists && file_info.type == FT_SLINK) {
        LOG_INFO(kComp, "TestDownloadConflict: '%s' is a symbolic link.", event_path.c_str());
        return CONFLICT_RETRY;
    }

    // Whether the basis is still on disk (go on to the content check) or
    // has changed (compare with the new state first).
    bool base_unchanged = false;
    // A syncID of 0 stands for no record. Then an empty place is the expected state, while an
    // entry found there is unknown to sync and is compared with the new version.
    if (db_info.syncID == 0) {
        if (!exists) {
            LOG_INFO(kComp, "TestDownloadConflict: '%s' Base is not changed.", event_path.c_str());
            base_unchanged = true;
        } else {
            LOG_INFO(kComp, "TestDownloadConflict: '%s' Base doesn't appear in database.",
                     event_path.c_str());
        }
    } else if (!exists) {
        LOG_INFO(kComp, "TestDownloadConflict: Base is vanished.");
    } else if (is_dir) {
        if (db_info.fileType != 0) {
            LOG_INFO(kComp, "TestDownloadConflict: Base is unchanged.");
            base_unchanged = true;
        } else {
            LOG_INFO(kComp,
                     "TestDownloadConflict: Base appears a FILE in database, but now it's a directory.");
        }
    } else if (db_info.fileType == 1) {
        LOG_INFO(kComp, "TestDownloadConflict: Base appears a DIR in database, but now it is a file.");
    } else if (!is_file || file_info.size == db_info.fileSize) {
        // An equal size is only a first sieve: a 10-byte file edited in place to 10 other bytes
        // passes here and is caught by its digest below.
        base_unchanged = true;
    } else {
        LOG_INFO(kComp, "TestDownloadConflict: Base file is modified. (size not match)");
    }

    bool modified = false;
    if (!base_unchanged) {
        if (!exists) {
            LOG_DEBUG(kComp, "Path does not exist: '%s'", local_file.GetPath().c_str());
            return CONFLICT_REMOVED;
        }
        // Two folders have nothing to compare, so a local one already serves as the new one.
        if (is_dir)
            return new_file_is_dir ? CONFLICT_IGNORE : CONFLICT_RETRY;
        // A size other than the new one settles the matter without reading the file.
        if (new_file_is_dir || file_info.size != new_file_size)
            return CONFLICT_RETRY;
        // Not the basis, but as large as the new version: with 10 bytes on record and 20 both on
        // disk and in the reply, only the digests can tell whether the two are the same.
        modified = true;
    }

    // The content: a file that still has the basis's digest is the basis.
    const ustring new_file_hash = response["file"]["hash"].asString();
    ustring basis_file_hash;
    if (is_file) {
        if (FileHelper::CalculateMd4FromFile(local_file.GetPath(), basis_file_hash, nullptr) != 0) {
            LOG_ERROR(kComp, "CheckBasisFile: Failed to calculate checksum for basis file");
            return ERR_SYS;
        }
        // Without a record there is no digest to compare with, but modified was already set above
        // for such a file.
        if (db_info.syncID != 0 && basis_file_hash != db_info.fileCheckSum) {
            LOG_INFO(kComp, "CheckBasisFile: Basis file is locally modified");
            modified = true;
        }
    }
    if (!modified)
        return CONFLICT_NONE;

    if (!exists)
        return CONFLICT_RETRY;
    if (new_file_is_dir) {
        if (is_dir) {
            LOG_INFO(kComp, "CheckBasisFile: Basis is now directory, ignore modification.");
            return CONFLICT_IGNORE;
        }
        return CONFLICT_RETRY;
    }
    if (!is_file)
        return CONFLICT_RETRY;
    // The same change was made on both sides, so a conflict copy would only duplicate the file.
    if (basis_file_hash == new_file_hash) {
        LOG_INFO(
            kComp,
            "CheckBasisFile: Basis file is the same as the remote file, we are done. Basis [%s], New [%s]",
            basis_file_hash.c_str(), new_file_hash.c_str());
        return CONFLICT_IGNORE;
    }
    return CONFLICT_RETRY;
}

int DownloadConflict::HandleDownloadConflict(const File& local_file, const DBFileInfo& db_info,
                                             const PObject& response)
{
    // Stamped first, so that a change during the reads below also shows.
    if (FSStamp(local_file.GetPath(), checked) != 0)
        checked = FileStamp();
    // Not followed: a dangling link is in the way as much as any entry.
    FILE_INFO info;
    // A failed stat does not end here: the test below looks again and reports the error. A missing
    // entry leaves nothing to judge.
    if (FSStat(local_file.GetPath(), info) == 0 && !info.isExist) {
        LOG_INFO(kComp, "Path '%s' does not exist, no need check conflict", local_file.GetPath().c_str());
        return 0;
    }
    const int verdict = TestDownloadConflict(local_file, db_info, response);
    if (verdict < 0)
        return verdict;

    switch (verdict) {
    case CONFLICT_NONE: {
        const bool new_is_dir = response["is_dir"].asBool();
        const bool local_is_dir = info.type == FT_DIR;
        // The entry is the basis, so a new version of the same type can take its place directly.
        // Only a change between file and folder needs the old entry out of the way first.
        if (new_is_dir == local_is_dir || (new_is_dir && info.type != FT_FILE))
            return 0;
        LOG_DEBUG(kComp, "Worker (%d): HandleDownloadConflict: no conflict with type jump", worker_id);
        // A folder goes only when the last sync saw all it holds.
        if (local_is_dir && !MatchesRecords(local_file.GetPath())) {
            LOG_INFO(kComp,
                     "Worker (%d): HandleDownloadConflict: folder '%s' holds unsynced entries, keep it.",
                     worker_id, local_file.GetPath().c_str());
            return MoveAside();
        }
        if (!FileHelper::RemoveByRename(local_file.GetPath(), context.GetWorkingDirectory())) {
            LOG_ERROR(kComp, "RemoveDirectory: Failed to remove '%s'", local_file.GetPath().c_str());
            return ERR_SYS;
        }
        // The judged entry has left the path, so its old stamp could no longer match what
        // StillAsChecked finds there.
        checked = FileStamp();
        return 0;
    }
    case CONFLICT_IGNORE:
    case CONFLICT_REMOVED:
        LOG_DEBUG(kComp, "Worker (%d): HandleDownloadConflict: no conflict, keep going.", worker_id);
        return 0;
    default:
        // Whatever is not known to be replaceable is kept under another name, so that local
        // changes survive beside the new version.
        return MoveAside();
    }
}

int DownloadConflict::MoveAside()
{
    // Works on the event's own path, the same one StillAsChecked looks at.
    const ustring full_path = context.GetFullPath();
    FILE_INFO file_info;
    if (FSStat(full_path, file_info) != 0) {
        LOG_ERROR(kComp, "Fail to get file stat info for '%s'", full_path.c_str());
        return ERR_SYS;
    }
    LOG_INFO(kComp,
             "Worker (%d): HandleDownloadConflict: conflict occurs, resolve conflict first. (Conflict)",
             worker_id);
    if (ConflictRename(full_path, context.GetConnectionInfo().computer_name, "Conflict") != 0)
        return ERR_SYS;
    checked = FileStamp();
    return 0;
}

bool DownloadConflict::StillAsChecked() const
{
    // A stamp that cannot be taken counts as a change, so that doubt never passes for "as
    // checked".
    FileStamp now;
    return FSStamp(context.GetFullPath(), now) == 0 && now == checked;
}

bool DownloadConflict::IsCheckedEntry(const ustring& path) const
{
    // Recognises the judged entry at another path. A rename within a file system keeps device,
    // inode, size and modification time; the inode alone would not show an edit made in place.
    FileStamp moved;
    return FSStamp(path, moved) == 0 && moved.exists && checked.exists && moved.dev == checked.dev &&
           moved.ino == checked.ino && moved.size == checked.size && moved.mtime_ns == checked.mtime_ns;
}

bool DownloadConflict::MatchesRecords(const ustring& full_path)
{
    // One entry that is unknown, changed or unreadable is enough to answer false, and the caller
    // then keeps the folder as a conflict copy.
    RecordMatcher matcher(context, context.GetLocalWatch().length());
    return FileHelper::Walk(full_path, matcher, FileHelper::WALK_STAT, nullptr) == 0;
}
