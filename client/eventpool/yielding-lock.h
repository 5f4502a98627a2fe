#pragma once

#include <thread>

#include "include/mutex.h"

// Holds a mutex for a scope; its release is followed by a processor yield, so
// that a waiting thread gets the mutex: workers poll, and without the yield
// the thread that just let go could take it again at once.
class SCOPED_CAPABILITY YieldingLock {
public:
    explicit YieldingLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~YieldingLock() RELEASE()
    {
        m_mutex.Unlock();
        std::this_thread::yield();
    }
    YieldingLock(const YieldingLock&) = delete;
    YieldingLock& operator=(const YieldingLock&) = delete;

private:
    Mutex& m_mutex;
};
