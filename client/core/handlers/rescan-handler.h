#pragma once

#include "client/core/dispatcher/event-handler.h"

// A rescan of a folder: the disk against the event database.
class RescanHandler : public EventHandler {
public:
    int Handle() override;
    bool FilterEvent() override;
};
