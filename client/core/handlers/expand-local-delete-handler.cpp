#include "client/core/handlers/expand-local-delete-handler.h"

#include "client/core/context/event-context.h"
#include "client/core/handlers/pending-handler.h"

int ExpandLocalDeleteHandler::Handle()
{
    return GiveBackUnhandled(*this, "ExpandLocalDeleteHandler");
}

bool ExpandLocalDeleteHandler::FilterEvent()
{
    return (GetContext().GetEvent().m_mode &
            (Event::F_LOCAL_SUBDIR_RESCAN | Event::F_LOCAL_SUBDIR_RESCAN_STAT)) != 0;
}
