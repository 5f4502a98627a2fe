#pragma once

#include "client/core/registry.h"
#include "ustring/ustring.h"

// What a listing that failed or came out empty means. A folder that is
// gone has lost its contents; one that exists but cannot be read, or a
// session folder that was moved away or whose file system was unmounted,
// says nothing about them, and must not turn into removals on the server.
class LocalFolder {
public:
    // 1 a folder; 0 gone (missing, or no longer a folder); -1 cannot be
    // examined (WARNING line).
    static int State(const ustring& path);
    // 0 when the session's folder is there with its working folder inside;
    // ERR_SYNCFOLDER_MISS when the folder is gone; ERR_WATCH_VOL_UMOUNT when
    // it is there without its working folder, which lived on the file
    // system that held the session's tree; ERR_IO when either cannot be
    // examined.
    static int CheckSessionRoot(const Registry::Entry& entry);
    // Tells the desktop client that the session's folder is lost (code from
    // CheckSessionRoot), with a WARNING line.
    static void ReportLostRoot(const Registry::Entry& entry, int code, const int* abort_flag);
};
