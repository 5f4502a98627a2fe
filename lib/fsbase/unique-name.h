#pragma once

#include <functional>
#include <sys/types.h>

#include "ustring/ustring.h"

// Supplies candidate names; the default is TmpNameGen. Tests pass their own
// to force a clash.
using NameSource = std::function<ustring()>;

// The folder part of a path: everything before its last "/", "/" for a path
// directly under the root, "." for a bare name.
ustring FolderOf(const ustring& path);

// Calls make(dir + "/" + prefix + name) with fresh names until it does not
// answer -EEXIST (at most 100 tries). On success path holds the name used and
// make's result (>= 0) is returned; otherwise -errno.
int MakeUnique(const ustring& dir, const char* prefix, const std::function<int(const ustring&)>& make,
               ustring& path, const NameSource& next_name = NameSource());

// Creates a new file under a fresh name in dir with O_CREAT|O_EXCL|O_NOFOLLOW,
// so that a name someone else placed there (a file or a link) is never
// opened. Returns the open descriptor (read and write) or -errno.
int CreateUniqueFile(const ustring& dir, const char* prefix, mode_t mode, ustring& path,
                     const NameSource& next_name = NameSource());
