/*
 * A process-wide queue of requests, oldest first, whose methods each hold the same mutex so that
 * threads can share it.
 */
#include "iconoverlay/lib/event-pool.h"

#include <utility>

EventPool& EventPool::GetInstance()
{
    static EventPool pool;
    return pool;
}

void EventPool::Push(const PObject& request)
{
    const MutexLock hold(m_mutex);
    m_requests.push_back(request);
}

bool EventPool::Pop(PObject& request)
{
    const MutexLock hold(m_mutex);
    // An empty queue returns at once with request untouched; Pop does not wait for a Push.
    if (m_requests.empty())
        return false;
    request = std::move(m_requests.front());
    m_requests.pop_front();
    return true;
}

void EventPool::Clear()
{
    const MutexLock hold(m_mutex);
    m_requests.clear();
}

size_t EventPool::Size() const
{
    const MutexLock hold(m_mutex);
    return m_requests.size();
}
