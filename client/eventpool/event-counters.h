#pragma once

#include "include/mutex.h"

namespace eventpool {

// The pool's pending-event counts, under their own mutex so that they can be
// read without waiting behind a tree operation.
class EventCounters {
public:
    int Server() const
    {
        MutexLock hold(m_mutex);
        return m_server;
    }
    int Local() const
    {
        MutexLock hold(m_mutex);
        return m_local;
    }
    void Add(bool isServer, int delta)
    {
        MutexLock hold(m_mutex);
        (isServer ? m_server : m_local) += delta;
    }
    void SetLocal(int count)
    {
        MutexLock hold(m_mutex);
        m_local = count;
    }
    void Reset()
    {
        MutexLock hold(m_mutex);
        m_server = 0;
        m_local = 0;
    }

private:
    mutable Mutex m_mutex;
    int m_server GUARDED_BY(m_mutex) = 0;
    int m_local GUARDED_BY(m_mutex) = 0;
};

} // namespace eventpool
