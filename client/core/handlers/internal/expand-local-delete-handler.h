#pragma once

#include "client/core/dispatcher/event-handler.h"
#include "client/filelist/file-list.h"
#include "ustring/ustring.h"

// One folder level brought back in step with the event database: uploads
// for what is new or changed on the disk, local removals for recorded
// children that are gone; then the folder's own event is queued again.
class ExpandLocalDeleteHandler : public EventHandler {
public:
    // 0 once the diff is queued (also when the session's folder is lost:
    // then nothing is queued and the desktop client is told); ERR_INT when
    // the worker's abort flag stopped it; ERR_SYS, to be tried again, when
    // the folder exists but cannot be listed to its end.
    int Handle() override;

    enum class Listing {
        // Listed, or the folder is gone (an empty or partial list then).
        kListed,
        // The abort flag was found set.
        kAborted,
        // The folder exists but could not be opened or read to its end.
        kUnreadable,
    };
    // The folder's direct files and sub-folders, with mtime and size, the
    // working folder left out.
    Listing BuildLocalFileListWithoutResursive(const ustring& dir_full_path, FileList& list);

protected:
    bool FilterEvent() override;
};
