#pragma once

#include "client/core/dispatcher/event-handler.h"

// A folder removed on the server, applied child by child: a server removal
// for each direct child the event database recorded at or before the
// event's sync id, so that what changed locally since is judged on its own;
// then the folder's own event is queued again. Touches neither the disk nor
// the server.
class ExpandServerDeleteHandler : public EventHandler {
public:
    // 0 once every child is queued; ERR_INT when the worker's abort flag
    // stopped the loop (the removals queued before stay).
    int Handle() override;

protected:
    bool FilterEvent() override;
};
