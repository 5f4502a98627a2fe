#include "client/core/handlers/download-remote-handler-v0.h"

#include "client/core/context/event-context.h"
#include "client/core/handlers/pending-handler.h"

int DownloadRemoteHandlerV0::Handle()
{
    return GiveBackUnhandled(*this, "DownloadRemoteHandlerV0");
}

bool DownloadRemoteHandlerV0::FilterEvent()
{
    return GetContext().GetEvent().isServerEvent() &&
           GetContext().GetConnectionInfo().version_info.build_number < kFirstBuild;
}
