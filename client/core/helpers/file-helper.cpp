/*
 * Walks local folder trees and tells whether a local file still matches its database record. Walk
 * lists a folder through ListFolder and passes each entry to Visit, which asks the handler and
 * calls Walk again for a sub-folder, so a negative answer at any depth unwinds the whole
 * recursion. The modification checks go from cheap to costly: kind, size and mtime, the
 * forced-hash list, and for ContentChanged a digest of the file.
 */
#include "client/core/helpers/file-helper.h"

#include <sys/stat.h>

#include <cerrno>

#include "client/core/helpers/helpers-internal.h"
#include "client/eventdb/db-file-info.h"
#include "lib/filterlist/force-hash-check-list-cpp.h"
#include "lib/fs/file.h"
#include "lib/log/logger.h"
#include "rsapi/simple-file-reader.h"

namespace {

// A folder that cannot be opened because it is no longer there, or is no
// longer a folder.
bool Vanished(const ustring& path)
{
    struct stat st;
    // Other errors, such as a refused permission, do not prove the folder gone, so they lead to
    // kUnreadable.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    // lstat does not follow links, so a link that took the folder's place counts as vanished too.
    return !S_ISDIR(st.st_mode);
}

FileHelper::Listing Unlisted(const ustring& path)
{
    if (Vanished(path))
        return FileHelper::Listing::kVanished;
    LOG_WARNING(kComp, "Walk: cannot read folder '%s'; nothing below it counts as removed", path.c_str());
    return FileHelper::Listing::kUnreadable;
}

// One entry of a walk: handed to the handler, and walked into when it is a
// folder; -1 stops the walk.
int Visit(const DIR_ENTRY& entry, const ustring& path, WalkHandler& handler, int flag, const int* abort_flag)
{
    // Asked before anything else, so an ignored folder is neither handled nor opened.
    if (handler.IsIgnored(entry, path))
        return 0;
    if (entry.type != FT_DIR)
        return handler.Handle(entry, path) < 0 ? -1 : 0;
    // Parent first by default: the handler sees a folder before its contents and can stop the walk
    // before it is opened.
    if ((flag & FileHelper::WALK_CHILDREN_FIRST) == 0 && handler.Handle(entry, path) < 0)
        return -1;
    if (FileHelper::Walk(path, handler, flag, abort_flag) < 0)
        return -1;
    // Reached only when the walk below succeeded, so with WALK_CHILDREN_FIRST a stopped walk never
    // hands over the folder it stopped in.
    return (flag & FileHelper::WALK_CHILDREN_FIRST) != 0 && handler.Handle(entry, path) < 0 ? -1 : 0;
}

} // namespace

FileHelper::Listing FileHelper::ListFolder(const ustring& path, int flag,
                                           const std::function<bool(const DIR_ENTRY&)>& each)
{
    DIR_HANDLE dh;
    if (FSOpenTreeDir(path, (flag & WALK_STAT) != 0 ? 1 : 0, dh) != 0)
        return Unlisted(path);
    DIR_ENTRY entry;
    int read;
    while ((read = FSReadDir(dh, entry)) > 0) {
        if (entry.name == "." || entry.name == "..")
            continue;
        // Clearing the lowest bit turns 1001 into 1000, the same rounding LocallyModified applies
        // before it compares.
        if ((flag & WALK_EVEN_MTIME) != 0)
            entry.mtime &= ~1u;
        // An early stop by the callback still reports kRead; a caller that must tell the two apart
        // keeps its own flag, as Walk does.
        if (!each(entry))
            return Listing::kRead;
    }
    // A read error can come after entries were already handed over, so the caller may have seen
    // part of the folder.
    return read < 0 ? Unlisted(path) : Listing::kRead;
}

int FileHelper::Walk(const ustring& path, WalkHandler& handler, int flag, const int* abort_flag)
{
    // One buffer for the path of every entry: the folder's path and its
    // slash stay and each name takes the last one's place, rather than two
    // strings made and freed per entry of a large tree.
    ustring child = path;
    child.append('/');
    const size_t name_at = child.length();
    bool stopped = false;
    const Listing listing = ListFolder(path, flag, [&](const DIR_ENTRY& entry) {
        // Cuts the buffer back to the folder and its slash: with name_at 3, "/a/x" becomes "/a/"
        // and then "/a/y". A nested Walk copies the path it is given, so it does not disturb this
        // buffer.
        child.assign(child.c_str(), name_at);
        child.append(entry.name);
        stopped =
            (abort_flag != nullptr && *abort_flag != 0) || Visit(entry, child, handler, flag, abort_flag) < 0;
        return !stopped;
    });
    if (stopped)
        return -1;
    // A vanished folder gives 0, so one deleted during the walk does not stop the rest.
    return listing == Listing::kUnreadable && handler.HandleUnreadable(path) < 0 ? -1 : 0;
}

bool FileHelper::LocallyModified(const ustring& path, bool is_msdos, ForceHashCheckListCpp* force_hash,
                                 const ustring& current_file, const DBFileInfo& base_info)
{
    FILE_INFO info;
    FSStat(current_file, info);
    const bool is_dir = info.type == FT_DIR;
    // The record's fileType is 0 for a file and 1 for a folder; a change of kind settles the
    // matter before size or mtime are looked at.
    if (is_dir && base_info.fileType == 0) {
        LOG_INFO(kComp, "ModificationCheck: '%s' appears as FILE in database, but now it is a directory",
                 current_file.c_str());
        return true;
    }
    if (!is_dir && base_info.fileType == 1) {
        LOG_INFO(kComp, "ModificationCheck: '%s' appears as DIR in database, but now it is a file",
                 current_file.c_str());
        return true;
    }
    uint32_t mtime = info.mtime;
    if (is_msdos)
        mtime &= ~1u;
    // A folder recorded as a folder has nothing more to compare.
    if (info.type != FT_FILE)
        return false;
    if (info.size != base_info.fileSize || mtime != base_info.localFileModTime) {
        LOG_INFO(kComp, "ModificationCheck: '%s' is modified (size and mtime not match)",
                 current_file.c_str());
        return true;
    }
    // Only a positive answer forces the hash; the -1 for an empty path or "/" counts as not
    // forced.
    if (TestForceHash(path, force_hash) > 0) {
        LOG_INFO(kComp, "ModificationCheck: '%s' is modified (force hash check needed)",
                 current_file.c_str());
        return true;
    }
    return false;
}

bool FileHelper::ContentChanged(const ustring& path, bool is_msdos, ForceHashCheckListCpp* force_hash,
                                const ustring& current_file, const DBFileInfo& base_info,
                                const int* abort_flag)
{
    if (!LocallyModified(path, is_msdos, force_hash, current_file, base_info))
        return false;
    FILE_INFO info;
    // Reading the file can overturn the first verdict only when it is a plain file of the recorded
    // size and the record has a digest. In the other cases the item stays modified without being
    // read.
    if (FSStat(current_file, info) != 0 || info.type != FT_FILE || base_info.fileType != 0 ||
        info.size != base_info.fileSize || base_info.fileCheckSum.empty())
        return true;
    ustring hash;
    // The reader only looks at the flag.
    if (CalculateMd4FromFile(current_file, hash, const_cast<int*>(abort_flag)) != 0)
        return true;
    // A file whose mtime moved from 100 to 200 at the same size ends here as unchanged if its
    // digest is the recorded one. A failed read returned true above, so doubt counts as a change.
    const bool changed = hash != base_info.fileCheckSum;
    LOG_INFO(kComp, "ModificationCheck: '%s' %s by its content", current_file.c_str(),
             changed ? "is modified" : "is not modified");
    return changed;
}

int FileHelper::TestForceHash(const ustring& path, ForceHashCheckListCpp* force_hash)
{
    if (path.empty() || path == "/")
        return -1;
    return force_hash != nullptr ? force_hash->Test(GetBaseName(path)) : 0;
}

int FileHelper::CalculateMd4FromFile(const ustring& full_path, ustring& hash, int* abort_flag)
{
    SimpleFileReader reader;
    reader.setFile(full_path);
    reader.setMD4HashHandler(hash);
    reader.setAbortFlag(abort_flag);
    if (reader.readFile() < 0) {
        LOG_ERROR(kComp, "Failed to calculate checksum for '%s'", full_path.c_str());
        return -1;
    }
    return 0;
}

bool FileHelper::RemoveByRename(const ustring& file, const ustring& temp_path_prefix)
{
    const ustring temp = File::CreateTempFilePath(temp_path_prefix);
    // An empty temp means that no temporary path could be made; the file then stays where it is.
    if (temp.empty() || FSRename(file, temp) != 0) {
        LOG_ERROR(kComp, "Failed to remove '%s' by renaming to '%s'.", file.c_str(), temp.c_str());
        return false;
    }
    // The result is not checked: the file has left its folder already, which is what true reports.
    FSRemove(temp);
    return true;
}

int FileHelper::GetNameAndAttribute(const DIR_ENTRY& entry, const ustring& /*path*/, ustring& name,
                                    FileList::Attribute& attr)
{
    name = entry.name;
    GetAttribute(entry, attr);
    return 0;
}

void FileHelper::GetAttribute(const DIR_ENTRY& entry, FileList::Attribute& attr)
{
    attr.mtime = entry.mtime;
    attr.size = entry.type == FT_FILE ? entry.size : 0;
}

ustring FileHelper::GetBaseName(const ustring& path)
{
    const size_t slash = path.rfind('/');
    // A path without a slash is its own base name, and one that ends in a slash gives an empty
    // name.
    return slash == ustring::npos ? path : path.substr(slash + 1);
}

int FileHelper::CreateMacAttrFile(const ustring& /*file_path*/, const ustring& /*temp_path*/,
                                  ustring& /*mac_attr_file*/, uint64_t& /*mac_attr_size*/,
                                  ustring& /*mac_attr_hash*/)
{
    return -1;
}
