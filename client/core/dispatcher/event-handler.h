#pragma once

#include <memory>

#include "client/core/dispatcher/error-callback.h"
#include "client/core/dispatcher/handler-types.h"
#include "client/core/dispatcher/worker-controller.h"

class EventContext;

// The base of every transfer handler and of every dispatcher filter. The
// dispatcher sets the context and the controller before it asks whether a
// handler takes the event or a filter drops it; the operations below are
// plain forwards to them, valid during a dispatch only. A handler built
// inside another one is given the same context and controller with the
// setters.
class EventHandler {
public:
    EventHandler() = default;
    virtual ~EventHandler() = default;
    EventHandler(const EventHandler&) = delete;
    EventHandler& operator=(const EventHandler&) = delete;

    // Carries out the event: 0 or a negative client error code, read by the
    // worker only when the action stays ACTION_DEFAULT.
    virtual int Handle() = 0;
    // Whether this handler takes the event: the dispatcher runs the first
    // of its list that does.
    bool TakesEvent() { return FilterEvent(); }

    EventContext& GetContext() const { return *context; }
    void SetContext(EventContext& c) { context = &c; }
    WorkerController& GetWorkerController() const { return *controller; }
    void SetWorkerController(WorkerController& c) { controller = &c; }

    int GetWorkerId() const;
    // Polled by long operations: nonzero asks them to stop.
    const int* GetAbortFlag() const;
    // Whether a session or connection abort may interrupt this work.
    bool IsAbortable() const;
    void SetAbortable(bool abortable);
    void SetUINotification(UINotificationType type);
    UINotificationType GetUINotification() const;
    // The controller takes the callback (null allowed); one set before is
    // dropped.
    void SetErrorAction(ErrorAction action, std::unique_ptr<ErrorCallback> callback = nullptr);
    ErrorAction GetErrorAction() const;
    // Replaces the callback and keeps the action.
    void SetCallback(std::unique_ptr<ErrorCallback> callback);
    void SetWorkingType(WorkingType type);
    WorkingType GetWorkingType() const;
    bool IsPaused() const;

    // A filter code in its system form: 0x10000 below.
    static void SetSystemFilterType(int& code);
    static bool IsSystemFilterType(int code);
    // A system filter code whose plain value is -0xA00 or below.
    static bool IsPreserveSystemFilterEvent(int code);

protected:
    // The test behind TakesEvent: true takes the event. The base takes
    // every event.
    virtual bool FilterEvent();

    EventContext* context = nullptr;
    WorkerController* controller = nullptr;
};

// A global filter of the dispatcher, asked before any handler.
class EventFilter : public EventHandler {
public:
    int Handle() override { return 0; }
    // Whether the filter drops the event, having set the action the worker
    // is to take.
    bool DropsEvent() { return FilterEvent(); }
    // A filter takes no event: it only drops some.
    bool TakesEvent() = delete;

protected:
    // The test behind DropsEvent: true drops the event.
    bool FilterEvent() override = 0;
};
