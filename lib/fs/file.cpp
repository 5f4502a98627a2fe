/*
 * Keeps a path and a snapshot of its status together by passing each operation to the FS functions
 * and then taking a new stat. The getters answer from that snapshot, so changes made elsewhere
 * show only after Stat.
 */
#include "lib/fs/file.h"

#include <unistd.h>

File::File(const ustring& path, bool is_case_sensitive) : path(path), is_case_sensitive(is_case_sensitive)
{
    Stat();
}

bool File::Stat()
{
    if (path.empty())
        return false;
    return FSStat(path, file_info, is_case_sensitive) == 0;
}

bool File::CanRead() const
{
    return !isFileLocked(path, R_OK);
}

bool File::CanWrite() const
{
    return !isFileLocked(path, W_OK);
}

bool File::CanReadAndWrite() const
{
    return !isFileLocked(path, R_OK | W_OK);
}

bool File::Rename(const ustring& dest_path)
{
    if (FSRename(path, dest_path, is_case_sensitive) < 0)
        return false;
    // Set before the stat, which must look at the new place; the old path is kept when the rename
    // fails.
    path = dest_path;
    return Stat();
}

bool File::MakeDir()
{
    if (FSMKDir(path, true) < 0)
        return false;
    Stat();
    return Exists();
}

bool File::Delete()
{
    if (FSRemove(path) < 0)
        return false;
    Stat();
    return true;
}

bool File::SetLastModifiedTime(uint32_t time)
{
    if (FSUTime(path, time, time) < 0)
        return false;
    return Stat();
}

File File::CreateTempFile(const ustring& prefix)
{
    ustring created;
    if (FSMktemp(prefix, created) < 0)
        created.clear();
    return File(created);
}

ustring File::CreateTempFilePath(const ustring& prefix)
{
    ustring created;
    if (FSCreateTempPath(prefix, created) < 0)
        created.clear();
    return created;
}
