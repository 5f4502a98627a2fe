/*
 * Builds a worker's chain of filters and handlers and runs events through it. Each filter or
 * handler is given the context and controller just before it is asked about the event, as it keeps
 * them from one event to the next. The first filter to drop the event or handler to take it ends
 * the run.
 */
#include "client/core/dispatcher/event-dispatcher.h"

#include <utility>

#include "client/core/context/event-context.h"
#include "client/core/dispatcher/dispatcher-internal.h"
#include "client/core/dispatcher/internal/preliminary-filter.h"
#include "lib/log/logger.h"

EventDispatcher::EventDispatcher(const HandlerFactory& factory)
{
    AddFilter(std::make_unique<PreliminaryFilter>());
    for (const HandlerSlot& slot : RegistrationTable())
        Add(slot.type, factory.Create(slot));
}

void EventDispatcher::Add(Event::Type type, std::unique_ptr<EventHandler> handler)
{
    // A null handler is skipped, so the factory may return none for a row; events of a type left
    // without handlers end in the -1 below.
    if (handler)
        handler_mapping[type].push_back(std::move(handler));
}

void EventDispatcher::AddFilter(std::unique_ptr<EventFilter> filter)
{
    if (filter)
        filters.push_back(std::move(filter));
}

int EventDispatcher::Dispatch(EventContext& context, WorkerController& controller)
{
    const Event& event = context.GetEvent();
    for (const auto& filter : filters) {
        filter->SetContext(context);
        filter->SetWorkerController(controller);
        if (filter->DropsEvent()) {
            if (Logger::IsEnabled(Logger::L_DEBUG, kComponent))
                LOG_DEBUG(kComponent, "Global filter filter out event: %s", event.toString().c_str());
            return 0;
        }
    }
    // A handler may put another event into the context: the list is chosen
    // once, by the type the event had on arrival.
    std::vector<EventHandler*> handlers;
    const auto found = handler_mapping.find(event.m_type);
    if (found != handler_mapping.end())
        for (const auto& handler : found->second)
            handlers.push_back(handler.get());
    for (EventHandler* handler : handlers) {
        handler->SetContext(context);
        handler->SetWorkerController(controller);
        // The handler's result is final: later handlers of the type are not tried, even if it
        // failed.
        if (handler->TakesEvent())
            return handler->Handle();
    }
    LOG_CRIT(kComponent, "No handler found for event '%s'.", event.toString().c_str());
    return -1;
}
