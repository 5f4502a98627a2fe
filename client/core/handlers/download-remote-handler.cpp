#include "client/core/handlers/download-remote-handler.h"

#include "client/core/context/event-context.h"
#include "client/core/handlers/pending-handler.h"

int DownloadRemoteHandler::Handle()
{
    return GiveBackUnhandled(*this, "DownloadRemoteHandler");
}

bool DownloadRemoteHandler::FilterEvent()
{
    return GetContext().GetEvent().isServerEvent();
}
