#pragma once

#include "lib/localfs/local-fs.h"
#include "ustring/ustring.h"

// Each moves through fs, the process's file system unless a caller gives
// its own.

// Renames from to to only while nothing is at to (a file, a folder or a
// link, dangling or not); the test and the rename are one step, so an entry
// that appears at to meanwhile is never replaced. 0, or -errno: -EEXIST
// when to is taken. A file system without a no-replace rename (NFS) moves a
// non-folder through LinkNoReplace instead.
int RenameNoReplace(const ustring& from, const ustring& to, LocalFs& fs = LocalFs::Process());

// The same through link and unlink, which refuse a taken to just as well
// but cannot move a folder. 0 or -errno.
int LinkNoReplace(const ustring& from, const ustring& to, LocalFs& fs = LocalFs::Process());

// Swaps the entries at a and b in one step; both must exist. What was at b
// is at a afterwards, so nothing that reached b meanwhile is lost. 0, or
// -errno: -EINVAL or -ENOSYS where the file system has no exchange (NFS),
// which has no fallback: the caller decides how to place without it.
int RenameExchange(const ustring& a, const ustring& b, LocalFs& fs = LocalFs::Process());
