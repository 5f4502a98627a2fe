#include "client/core/handlers/remove-remote-handler.h"

#include "client/core/context/event-context.h"
#include "client/core/handlers/pending-handler.h"

int RemoveRemoteHandler::Handle()
{
    return GiveBackUnhandled(*this, "RemoveRemoteHandler");
}

bool RemoveRemoteHandler::FilterEvent()
{
    const Event& event = GetContext().GetEvent();
    return event.m_type == Event::EV_REMOVE && !event.isServerEvent();
}
