#pragma once

#include "client/core/dispatcher/event-handler.h"

// A server removal carried out on the disk.
class RemoveLocalHandler : public EventHandler {
public:
    int Handle() override;
    bool FilterEvent() override;
};
