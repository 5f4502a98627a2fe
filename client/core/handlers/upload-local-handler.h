#pragma once

#include "client/core/dispatcher/event-handler.h"

// A local creation or change sent to the server.
class UploadLocalHandler : public EventHandler {
public:
    int Handle() override;
    bool FilterEvent() override;
};
