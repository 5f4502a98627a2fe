#pragma once

#include "client/core/daemon-services/registry.h"
#include "ustring/ustring.h"

// What a listing that failed or came out empty means. A folder that is
// gone has lost its contents; one that exists but cannot be read, or a
// session folder that was moved away or whose file system was unmounted,
// says nothing about them, and must not turn into removals on the server.
class LocalFolder {
public:
    enum class Found {
        kFolder,
        // Missing, or no longer a folder.
        kGone,
        // Cannot be examined (WARNING line).
        kUnknown,
    };
    static Found State(const ustring& path);
    // The same for the folder at path (relative) below the sync folder
    // root, which is gone too when a parent of it is a link or a file: the
    // tree holds nothing reached through a link.
    static Found State(const ustring& root, const ustring& path);
    // 0 when the session's folder is there, the one it was set up on, with
    // its working folder inside. ERR_SYNCFOLDER_MISS when the folder is gone
    // or another one stands in its place on the same file system;
    // ERR_WATCH_VOL_UMOUNT when the folder found is on another file system
    // than at set-up (the one that held the tree was unmounted) or has no
    // working folder, which lived on that file system; ERR_IO when either
    // cannot be examined.
    static int CheckSessionRoot(const Registry::Entry& entry);
    // Tells the desktop client that the session's folder is lost (code from
    // CheckSessionRoot), with a WARNING line.
    static void ReportLostRoot(const Registry::Entry& entry, int code, const int* abort_flag);
};
