#pragma once

#include "client/core/dispatcher/event-handler.h"

// A walk of a folder's contents, queueing an event per entry.
class ExpandHandler : public EventHandler {
public:
    int Handle() override;
    bool FilterEvent() override;
};
