#pragma once

#include <mutex>
#include <thread>

// Holds a mutex for a scope; its release is followed by a processor yield, so
// that a waiting thread gets the mutex: workers poll, and without the yield
// the thread that just let go could take it again at once.
class YieldingLock {
public:
    explicit YieldingLock(std::mutex& mutex) : m_hold(mutex) {}
    ~YieldingLock()
    {
        m_hold.unlock();
        std::this_thread::yield();
    }
    YieldingLock(const YieldingLock&) = delete;
    YieldingLock& operator=(const YieldingLock&) = delete;

private:
    std::unique_lock<std::mutex> m_hold;
};
