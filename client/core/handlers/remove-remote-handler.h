#pragma once

#include "client/core/dispatcher/event-handler.h"

// A local removal sent to the server.
class RemoveRemoteHandler : public EventHandler {
public:
    int Handle() override;
    bool FilterEvent() override;
};
