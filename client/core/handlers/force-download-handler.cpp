#include "client/core/handlers/force-download-handler.h"

#include "client/core/context/event-context.h"
#include "client/core/handlers/pending-handler.h"

int ForceDownloadHandler::Handle()
{
    return GiveBackUnhandled(*this, "ForceDownloadHandler");
}

bool ForceDownloadHandler::FilterEvent()
{
    const Event& event = GetContext().GetEvent();
    return event.isServerEvent() && event.m_sync_id == Event::kForcedSyncId;
}
