#pragma once

#include <memory>

#include "client/core/dispatcher/error-callback.h"
#include "client/core/dispatcher/handler-types.h"
#include "client/core/dispatcher/worker-base.h"

// The handler's view of its worker: what to do with the event afterwards
// (action and follow-up callback), which notice to send, and the worker's
// status fields a handler may change. One per worker, used by its thread;
// the status fields go through the worker's lock.
class WorkerController {
public:
    // worker is not owned.
    explicit WorkerController(WorkerBase* worker);
    WorkerController(const WorkerController&) = delete;
    WorkerController& operator=(const WorkerController&) = delete;

    // Default action, no notice, no callback: before each dispatch.
    void Reset();
    void ResetErrorCallback();

    // Takes the callback (null allowed) and drops the one held before.
    void SetErrorAction(ErrorAction action, std::unique_ptr<ErrorCallback> callback);
    // Replaces the callback and keeps the action.
    void SetCallback(std::unique_ptr<ErrorCallback> callback);
    ErrorAction GetErrorAction() const { return error_action; }
    // Owned here until the next reset.
    ErrorCallback* GetErrorCallback() const { return error_callback.get(); }
    void SetUINotification(UINotificationType type) { notify_type = type; }
    UINotificationType GetUINotification() const { return notify_type; }

    int GetId() const;
    const int* GetAbortFlag() const;
    bool IsAbortable();
    void SetAbortable(bool abortable);
    WorkingType GetWorkingType();
    void SetWorkingType(WorkingType type);
    bool IsPaused();

private:
    WorkerBase* const worker;
    ErrorAction error_action = ACTION_DEFAULT;
    std::unique_ptr<ErrorCallback> error_callback;
    UINotificationType notify_type = UI_NOTIFY_NONE;
};
