#pragma once

#include <cstdint>

#include "client/event/event.h"
#include "ustring/ustring.h"

// Follow-up work that rule changes and rescans queue for one session: the
// event generators of the worker pipeline, bound to the session's registry
// entry. Paths are session-relative and begin with "/".
class SessionEventQueue {
public:
    virtual ~SessionEventQueue() = default;
    // A local change, so that a worker uploads the path.
    virtual void PushUploadEvent(const ustring& path, bool is_dir) = 0;
    // A local removal, so that it reaches the server.
    virtual void PushLocalRemoveEvent(const ustring& path, bool is_dir) = 0;
    // A forced download of the version the event database records.
    virtual void PushDownloadEvent(const ustring& path, bool is_dir) = 0;
    // A server change as it is.
    virtual void PushServerEvent(const Event& event) = 0;
    // A rescan of the folder; merge downloads what the disk lacks instead
    // of removing it on the server.
    virtual void IssueRescan(const ustring& path, bool merge) = 0;
    // Whether a local removal or rename away from the path, or from a
    // folder above it, is queued or running: what the user took away is
    // not to be brought back. A queue that keeps nothing pending has none.
    virtual bool HasPendingLocalRemoval(const ustring& path) const
    {
        (void)path;
        return false;
    }
};
