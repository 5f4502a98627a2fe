#pragma once

#include "client/core/dispatcher/event-handler.h"

// A server change downloaded from a server older than build 3112.
class DownloadRemoteHandlerV0 : public EventHandler {
public:
    // The first server build the current download exchange serves.
    static constexpr long kFirstBuild = 3112;

    int Handle() override;
    bool FilterEvent() override;
};
