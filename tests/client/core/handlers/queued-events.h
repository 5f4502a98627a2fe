#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/daemon-services/registry.h"
#include "client/core/daemon/registry-session-lookup.h"
#include "client/event/event.h"
#include "client/eventmgr/event-manager.h"
#include "client/task/task.h"

namespace dvtest {

// A fixture's session in the real registry and event store, so that what a
// handler queues can be taken out again as a worker would pull it.
class QueuedEvents {
public:
    explicit QueuedEvents(const Registry::Entry& entry)
    {
        Registry::getInstance().Set(entry);
        EventManager::getInstance().SetSessionLookup(
            std::make_shared<RegistrySessionLookup>(Registry::getInstance()));
    }
    ~QueuedEvents()
    {
        EventManager::getInstance().Clear();
        Registry::getInstance().Clear();
    }
    QueuedEvents(const QueuedEvents&) = delete;
    QueuedEvents& operator=(const QueuedEvents&) = delete;

    // Every queued event, taken out and done.
    std::vector<Event> Drain()
    {
        std::vector<Event> events;
        Event event;
        while (EventManager::getInstance().PullEvent(&puller, event) == 0) {
            events.push_back(event);
            Event next;
            while (EventManager::getInstance().DoneEvent(&puller, next) == -1)
                events.push_back(next);
        }
        return events;
    }

    // "<type> <mode> <path>" of each queued event, in the order pulled.
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        for (const Event& e : Drain())
            lines.push_back(std::to_string(e.m_type) + " " + std::to_string(e.m_mode) + " " +
                            e.m_path.c_str());
        return lines;
    }

private:
    Task puller{nullptr, nullptr};
};

} // namespace dvtest
