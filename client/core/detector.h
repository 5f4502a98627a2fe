#pragma once

#include <cstdint>

#include "client/core/call-record.h"
#include "client/core/idle-task.h"
#include "ustring/ustring.h"

// The change detector's slot in the task table. Watch requests only queue
// work for its thread and cannot fail.
class Detector : public IdleTask {
public:
    Detector();

    void AddWatch(const ustring& local_path, uint64_t sess_id);
    void RemoveWatch(uint64_t sess_id);

    const CallRecord& calls() const { return m_calls; }

private:
    CallRecord m_calls;
};
