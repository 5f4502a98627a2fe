#pragma once

#include <cstddef>
#include <deque>

#include "client/event/event.h"
#include "client/eventpool/event-list2.h"
#include "ustring/ustring.h"

// The pending work of one sync session inside the event manager: the merged
// tree of path events and, beside it, the folder expand requests in arrival
// order. The manager's lock guards the expand list and the queue flag; the
// tree takes its own locks as well.
class event_pool {
public:
    // The session's local sync folder becomes the tree's watch path.
    explicit event_pool(const ustring& watch_path);
    event_pool(const event_pool&) = delete;
    event_pool& operator=(const event_pool&) = delete;

    // 1 when the event was taken, 0 when it is ignored (an empty event, or an
    // expand request for something that is not a folder), -1 when the tree
    // refuses its path. A taken event's status path, relative to the sync
    // folder, goes to `status_path` when given (EventList2::Push).
    int push(const Event& event, ustring* status_path = nullptr);
    // 1 with the next event in `out`, 0 when nothing can be handed out now.
    // Tree events go first; an expand request only when the tree has nothing
    // ready.
    size_t pop(Event& out);

    // Tree events not yet done plus queued expand requests.
    size_t size() const;
    bool is_empty() const;
    size_t get_server_event_count() const;
    size_t get_local_event_count() const;
    void clear();

    EventList2 event_tree;
    std::deque<Event> expand_events;
    bool is_in_ready_queue = false;
};
