#include "client/core/handlers/expand-server-delete-handler.h"

#include "client/core/context/event-context.h"
#include "client/core/handlers/pending-handler.h"

int ExpandServerDeleteHandler::Handle()
{
    return GiveBackUnhandled(*this, "ExpandServerDeleteHandler");
}

bool ExpandServerDeleteHandler::FilterEvent()
{
    return (GetContext().GetEvent().m_mode &
            (Event::F_SERVER_SUBDIR_RESCAN | Event::F_SERVER_SUBDIR_RESCAN_STAT)) != 0;
}
