#pragma once

#include <deque>

#include "include/mutex.h"
#include "protocol/pobject.h"

// The refresh requests received and not yet executed, oldest first. One
// process-wide queue, made on first use, shared by every extension instance;
// the listener pushes, the worker pops, each under the pool's mutex.
class EventPool {
public:
    static EventPool& GetInstance();

    void Push(const PObject& request);
    // false when the pool is empty.
    bool Pop(PObject& request);
    void Clear();
    size_t Size() const;

private:
    mutable Mutex m_mutex;
    std::deque<PObject> m_requests GUARDED_BY(m_mutex);
};
