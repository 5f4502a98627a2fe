#pragma once

#include "client/core/dispatcher/event-handler.h"

// A server creation or change downloaded into the sync folder.
class DownloadRemoteHandler : public EventHandler {
public:
    int Handle() override;
    bool FilterEvent() override;
};
