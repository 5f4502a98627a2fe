#pragma once

#include "client/core/dispatcher/event-handler.h"

// What a folder removed locally leaves below it.
class ExpandLocalDeleteHandler : public EventHandler {
public:
    int Handle() override;
    bool FilterEvent() override;
};
