#pragma once

#include <map>
#include <memory>
#include <vector>

#include "client/core/dispatcher/event-handler.h"
#include "client/core/dispatcher/handler-factory.h"
#include "client/event/event.h"

class EventContext;

// One per worker: runs the global filters over each event, then hands it to
// the first handler of its type, in registration order, that takes it.
// Used by its worker's thread alone.
class EventDispatcher {
public:
    // One PreliminaryFilter, then a handler from the factory for every row
    // of the registration table, in its order.
    explicit EventDispatcher(const HandlerFactory& factory);
    EventDispatcher(const EventDispatcher&) = delete;
    EventDispatcher& operator=(const EventDispatcher&) = delete;

    void Add(Event::Type type, std::unique_ptr<EventHandler> handler);
    void AddFilter(std::unique_ptr<EventFilter> filter);

    // 0 when a filter dropped the event (having set the action), the
    // handler's result when one took it, -1 (CRIT) when none did.
    int Dispatch(EventContext& context, WorkerController& controller);

private:
    std::map<Event::Type, std::vector<std::unique_ptr<EventHandler>>> handler_mapping;
    std::vector<std::unique_ptr<EventFilter>> filters;
};
