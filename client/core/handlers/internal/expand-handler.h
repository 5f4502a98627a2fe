#pragma once

#include "client/core/dispatcher/event-handler.h"

// A folder that appeared in the sync folder: an upload event for each file
// and sub-folder inside it that the session's rules let through, folders
// before their contents. Sends nothing and writes no record itself.
class ExpandHandler : public EventHandler {
public:
    // 0 always: an abort or a folder that cannot be read only ends the walk
    // early, and what was queued stays queued.
    int Handle() override;

protected:
    bool FilterEvent() override;
};
