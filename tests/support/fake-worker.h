#pragma once

#include "client/core/dispatcher/worker-base.h"

namespace dvtest {

// A worker as its controller sees it, without a thread: plain fields the
// test sets and reads.
class FakeWorker : public WorkerBase {
public:
    int GetWorkerId() const override { return id; }
    const int* GetAbortFlag() const override { return &abort_flag; }
    bool IsAbortable() override { return abortable; }
    void SetAbortable(bool a) override { abortable = a; }
    WorkingType GetWorkingType() override { return working_type; }
    void SetWorkingType(WorkingType type) override { working_type = type; }
    bool IsPaused() override { return paused; }

    int id = 7;
    int abort_flag = 0;
    bool abortable = false;
    WorkingType working_type = W_TYPE_NONE;
    bool paused = false;
};

} // namespace dvtest
