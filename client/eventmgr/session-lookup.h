#pragma once

#include <cstdint>

#include "ustring/ustring.h"

// What the event manager needs of the daemon's session registry: the local
// sync folder of a session, which becomes the watch path of its event pool.
// The manager asks with its own lock held, so an implementation takes only
// locks that come after it (the registry's mutex) and never calls back into
// the event manager.
class SessionLookup {
public:
    virtual ~SessionLookup() = default;
    // true with `local_path` set when the session exists; false, with
    // `local_path` unchanged, when no session has that id.
    virtual bool FindLocalPath(uint64_t sess_id, ustring& local_path) const = 0;
};
