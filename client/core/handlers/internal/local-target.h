#pragma once

#include "lib/localfs/local-fs.h"
#include "ustring/ustring.h"

// The checks a handler makes before it touches the local side of a server
// path. A path from the server is only ever joined to the sync folder after
// IsSyncablePath, and no operation may reach outside the folder through a
// symbolic link, neither at the path itself nor in one of its parents.
// Each examines and makes through fs, the process's file system unless the
// caller gives its context's.
namespace LocalTarget {

// 0 when every parent folder of path (relative, IsSyncablePath) below root that
// exists is a folder and not a link; -1 when one is a link or not a folder.
// A missing parent ends the walk: nothing below it exists either.
int CheckParents(const ustring& root, const ustring& path, LocalFs& fs = LocalFs::Process());

// What stands in a parent's place of path (relative, IsSyncablePath) below
// root: the outermost existing parent that is not a real folder.
struct Blocker {
    enum Kind {
        // Every existing parent is a folder.
        NONE,
        // A symbolic link, a file or any other kind of entry.
        ENTRY,
        // A parent that cannot be examined.
        UNKNOWN,
    } kind = NONE;
    // Its full path, for ENTRY and UNKNOWN.
    ustring full_path;
};
Blocker FindBlocker(const ustring& root, const ustring& path, LocalFs& fs = LocalFs::Process());

// The entry at full_path is itself a symbolic link (not followed).
bool IsLink(const ustring& full_path, LocalFs& fs = LocalFs::Process());

// Creates the missing parent folders of path below root one by one, with
// the mode mkdir gives (0777 less the umask), following no link: 0, or -1
// when a parent is a link or not a folder, or cannot be made.
int MakeParents(const ustring& root, const ustring& path, LocalFs& fs = LocalFs::Process());

} // namespace LocalTarget
