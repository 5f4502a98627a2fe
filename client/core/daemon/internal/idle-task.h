#pragma once

#include "client/task/task.h"

// A task slot whose work is still to come: its thread only waits, paused or
// not, until it is stopped.
class IdleTask : public Task {
public:
    IdleTask();
    // Stops and joins first, so the thread never sees a half-destroyed task.
    ~IdleTask() override;

protected:
    void DoTask() override;
};
