#pragma once

#include "client/core/dispatcher/event-handler.h"

// A download of the version the event database records, whatever the disk holds.
class ForceDownloadHandler : public EventHandler {
public:
    int Handle() override;
    bool FilterEvent() override;
};
