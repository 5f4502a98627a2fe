#pragma once

#include "client/core/dispatcher/handler-types.h"

// What a worker's controller forwards to its worker. The worker thread
// implements it; tests of the dispatcher put a plain object in its place.
// The abortable flag and the working type live in the worker's status,
// which other threads read: the worker guards them with its status lock.
class WorkerBase {
public:
    virtual ~WorkerBase() = default;

    // The task id, for log lines.
    virtual int GetWorkerId() const = 0;
    // Nonzero asks the running work to stop; read with IsAbortSet.
    virtual const int* GetAbortFlag() const = 0;
    virtual bool IsAbortable() = 0;
    virtual void SetAbortable(bool abortable) = 0;
    virtual WorkingType GetWorkingType() = 0;
    virtual void SetWorkingType(WorkingType type) = 0;
    // The worker's task is paused.
    virtual bool IsPaused() = 0;
};
