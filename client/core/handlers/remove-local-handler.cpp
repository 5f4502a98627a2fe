#include "client/core/handlers/remove-local-handler.h"

#include "client/core/context/event-context.h"
#include "client/core/handlers/pending-handler.h"

int RemoveLocalHandler::Handle()
{
    return GiveBackUnhandled(*this, "RemoveLocalHandler");
}

bool RemoveLocalHandler::FilterEvent()
{
    const Event& event = GetContext().GetEvent();
    return event.m_type == Event::EV_REMOVE && event.isServerEvent();
}
