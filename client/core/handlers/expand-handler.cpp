#include "client/core/handlers/expand-handler.h"

#include "client/core/context/event-context.h"
#include "client/core/handlers/pending-handler.h"

int ExpandHandler::Handle()
{
    return GiveBackUnhandled(*this, "ExpandHandler");
}

bool ExpandHandler::FilterEvent()
{
    return (GetContext().GetEvent().m_mode & Event::F_EXPAND) != 0;
}
