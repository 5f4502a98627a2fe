/*
 * Passes a handler's questions and settings on to its worker's controller, so the state lives
 * there and not in the handler. The controller must be set before these calls, as EventDispatcher
 * does ahead of TakesEvent.
 */
#include "client/core/dispatcher/event-handler.h"

#include <utility>

bool EventHandler::FilterEvent()
{
    return true;
}

int EventHandler::GetWorkerId() const
{
    return controller->GetId();
}

const int* EventHandler::GetAbortFlag() const
{
    return controller->GetAbortFlag();
}

bool EventHandler::IsAbortable() const
{
    return controller->IsAbortable();
}

void EventHandler::SetAbortable(bool abortable)
{
    controller->SetAbortable(abortable);
}

void EventHandler::SetUINotification(UINotificationType type)
{
    controller->SetUINotification(type);
}

UINotificationType EventHandler::GetUINotification() const
{
    return controller->GetUINotification();
}

void EventHandler::SetErrorAction(ErrorAction action, std::unique_ptr<ErrorCallback> callback)
{
    controller->SetErrorAction(action, std::move(callback));
}

ErrorAction EventHandler::GetErrorAction() const
{
    return controller->GetErrorAction();
}

void EventHandler::SetCallback(std::unique_ptr<ErrorCallback> callback)
{
    controller->SetCallback(std::move(callback));
}

void EventHandler::SetWorkingType(WorkingType type)
{
    controller->SetWorkingType(type);
}

WorkingType EventHandler::GetWorkingType() const
{
    return controller->GetWorkingType();
}

bool EventHandler::IsPaused() const
{
    return controller->IsPaused();
}

// Shifts a code of 0 or below out of the plain range, so -1 becomes -65537. Apply it once per
// code, since a second call shifts it again.
void EventHandler::SetSystemFilterType(int& code)
{
    code -= 0x10000;
}

// True from -65536 down, which is where a shifted 0 lands.
bool EventHandler::IsSystemFilterType(int code)
{
    return code < -65535;
}

// True from -68096 down, that is, for codes that were -2560 or lower before the shift.
bool EventHandler::IsPreserveSystemFilterEvent(int code)
{
    return code < -68095;
}
