#pragma once

#include <cstdint>

#include "client/core/call-record.h"
#include "client/core/idle-task.h"

// The syncer's slot in the task table. Its requests only queue work for its
// thread.
class Syncer : public IdleTask {
public:
    Syncer();

    // A pull of the session's server changes.
    void AddPullEventJob(uint64_t sess_id);
    // The session's first rescan of "/", issued once it is up to date.
    void AddRescanEvent(uint64_t sess_id, bool merge);

    const CallRecord& calls() const { return m_calls; }

private:
    CallRecord m_calls;
};
