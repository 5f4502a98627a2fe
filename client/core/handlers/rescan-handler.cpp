#include "client/core/handlers/rescan-handler.h"

#include "client/core/context/event-context.h"
#include "client/core/handlers/pending-handler.h"

int RescanHandler::Handle()
{
    return GiveBackUnhandled(*this, "RescanHandler");
}

bool RescanHandler::FilterEvent()
{
    return (GetContext().GetEvent().m_mode & Event::F_RESCAN) != 0;
}
