#include "client/core/handlers/rename-remote-handler.h"

#include "client/core/context/event-context.h"
#include "client/core/handlers/pending-handler.h"

int RenameRemoteHandler::Handle()
{
    return GiveBackUnhandled(*this, "RenameRemoteHandler");
}

bool RenameRemoteHandler::FilterEvent()
{
    const Event& event = GetContext().GetEvent();
    return event.m_type == Event::EV_RENAME && !event.isServerEvent();
}
