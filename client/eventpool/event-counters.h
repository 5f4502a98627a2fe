#pragma once

#include <mutex>

namespace eventpool {

// The pool's pending-event counts, under their own mutex so that they can be
// read without waiting behind a tree operation.
class EventCounters {
public:
    int Server() const
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        return m_server;
    }
    int Local() const
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        return m_local;
    }
    void Add(bool isServer, int delta)
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        (isServer ? m_server : m_local) += delta;
    }
    void SetLocal(int count)
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_local = count;
    }
    void Reset()
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_server = 0;
        m_local = 0;
    }

private:
    mutable std::mutex m_mutex;
    int m_server = 0;
    int m_local = 0;
};

} // namespace eventpool
