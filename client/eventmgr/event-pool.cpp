/*
 * Sorts pushed events into two stores: path changes enter the tree, while expand and rescan
 * requests for folders line up in a plain deque. A pop drains whatever the tree can release before
 * touching the deque. Nothing here locks the deque, so callers must already hold the manager's
 * lock.
 */
#include "client/eventmgr/event-pool.h"

#include <utility>

#include "client/eventmgr/manager-log.h"

using eventmgr::LogComp;

event_pool::event_pool(const ustring& watch_path)
{
    event_tree.SetWatchPath(watch_path);
}

int event_pool::push(const Event& event, ustring* status_path)
{
    if (event.m_type == Event::EV_EMPTY)
        return 0;
    // The tree reports success as 0, which becomes 1 here because 0 already means ignored.
    if (!event.isExpand())
        return event_tree.Push(event, status_path) == 0 ? 1 : -1;
    if (!event.isDir())
        return 0;
    if (status_path)
        *status_path = EventList2::StatusName(event);
    // A rescan of the whole sync folder covers every expand still queued.
    if (event.isRescan() && event.m_path == "/") {
        LOG_INFO(LogComp(), "Merging expand event.");
        // Clearing comes before the append, so the rescan itself survives: three queued requests
        // become one.
        expand_events.clear();
    }
    expand_events.push_back(event);
    if (Logger::IsEnabled(Logger::L_DEBUG, LogComp()))
        LOG_DEBUG(LogComp(), "Push expand event [%s].", event.toString().c_str());
    return 1;
}

size_t event_pool::pop(Event& out)
{
    // A non-empty tree may still have nothing to release; the failed Pop then falls through to the
    // deque.
    if (!event_tree.IsEmpty() && event_tree.Pop(out) == 0) {
        if (Logger::IsEnabled(Logger::L_DEBUG, LogComp()))
            LOG_DEBUG(LogComp(), "event_pool: Pop an event [%s]", out.toString().c_str());
        return 1;
    }
    if (expand_events.empty())
        return 0;
    out = std::move(expand_events.front());
    expand_events.pop_front();
    if (Logger::IsEnabled(Logger::L_DEBUG, LogComp()))
        LOG_DEBUG(LogComp(), "event_pool: Pop an expand event [%s]", out.toString().c_str());
    return 1;
}

size_t event_pool::size() const
{
    return get_server_event_count() + get_local_event_count() + expand_events.size();
}

bool event_pool::is_empty() const
{
    return event_tree.IsEmpty() && expand_events.empty();
}

size_t event_pool::get_server_event_count() const
{
    return static_cast<size_t>(event_tree.GetServerEventCount());
}

size_t event_pool::get_local_event_count() const
{
    return static_cast<size_t>(event_tree.GetLocalEventCount());
}

void event_pool::clear()
{
    // The ready-queue flag stays as it was, so an emptied pool can still be queued.
    event_tree.Clear();
    expand_events.clear();
}
