#include "client/core/handlers/upload-local-handler.h"

#include "client/core/context/event-context.h"
#include "client/core/handlers/pending-handler.h"

int UploadLocalHandler::Handle()
{
    return GiveBackUnhandled(*this, "UploadLocalHandler");
}

bool UploadLocalHandler::FilterEvent()
{
    return !GetContext().GetEvent().isServerEvent();
}
