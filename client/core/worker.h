#pragma once

#include "client/core/call-record.h"
#include "client/core/idle-task.h"

// A worker's slot in the task table. Pausing keeps it from taking new
// events; it is steered by the command thread alone.
class Worker : public IdleTask {
public:
    Worker();

    int Pause() override;
    int Resume() override;

    const CallRecord& calls() const { return m_calls; }

private:
    CallRecord m_calls;
};
