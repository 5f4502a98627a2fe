#pragma once

#include "client/core/dispatcher/event-handler.h"

// A local rename sent to the server.
class RenameRemoteHandler : public EventHandler {
public:
    int Handle() override;
    bool FilterEvent() override;
};
