#pragma once

class EventContext;

// Follow-up work a handler hands to its worker together with the error
// action: the worker runs Exec with the event's context once it has
// finished, retried or given back the event. The worker's controller owns
// the callback from then on.
class ErrorCallback {
public:
    virtual ~ErrorCallback() = default;
    virtual void Exec(EventContext& context) = 0;
};
