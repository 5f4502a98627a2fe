#pragma once

#include "client/core/dispatcher/event-handler.h"

// What a folder removed on the server leaves below it.
class ExpandServerDeleteHandler : public EventHandler {
public:
    int Handle() override;
    bool FilterEvent() override;
};
