#pragma once

#include "client/core/dispatcher/event-handler.h"

// A rescan of a folder tree: the disk against the event database's records
// below the same folder, an upload, a local removal (a forced download when
// the event asks for a merge) or nothing per path.
//
// Nothing is concluded from what could not be seen: a sub-folder that
// exists but cannot be read keeps its recorded entries out of the diff, and
// a session folder that is gone or whose file system was unmounted queues
// nothing at all and is reported to the desktop client.
class RescanHandler : public EventHandler {
public:
    // 0 always, an interrupted rescan included; the event is done.
    int Handle() override;

protected:
    bool FilterEvent() override;
};
