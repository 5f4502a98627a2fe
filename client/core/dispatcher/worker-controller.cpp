/*
 * Keeps the outcome of one dispatch here, while the id, abort flag, abortable state, working type
 * and pause state are asked of the worker on each call. The worker must be non-null and outlive
 * this object.
 */
#include "client/core/dispatcher/worker-controller.h"

#include <utility>

WorkerController::WorkerController(WorkerBase* w) : worker(w) {}

// Without this between dispatches, the next event would inherit the last one's outcome.
void WorkerController::Reset()
{
    error_action = ACTION_DEFAULT;
    notify_type = UI_NOTIFY_NONE;
    error_callback.reset();
}

// The action and the notice survive this.
void WorkerController::ResetErrorCallback()
{
    error_callback.reset();
}

void WorkerController::SetErrorAction(ErrorAction action, std::unique_ptr<ErrorCallback> callback)
{
    error_action = action;
    // Destroys the previous callback, so a pointer obtained earlier from GetErrorCallback is no
    // longer valid.
    error_callback = std::move(callback);
}

void WorkerController::SetCallback(std::unique_ptr<ErrorCallback> callback)
{
    error_callback = std::move(callback);
}

int WorkerController::GetId() const
{
    return worker->GetWorkerId();
}

const int* WorkerController::GetAbortFlag() const
{
    return worker->GetAbortFlag();
}

bool WorkerController::IsAbortable()
{
    return worker->IsAbortable();
}

void WorkerController::SetAbortable(bool abortable)
{
    worker->SetAbortable(abortable);
}

WorkingType WorkerController::GetWorkingType()
{
    return worker->GetWorkingType();
}

void WorkerController::SetWorkingType(WorkingType type)
{
    worker->SetWorkingType(type);
}

bool WorkerController::IsPaused()
{
    return worker->IsPaused();
}
