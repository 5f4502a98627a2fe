#pragma once

#include <pthread.h>

// A scope over a mutex (not owned) or over an exclusive flock on a
// descriptor (not owned, not closed). Nothing is locked until start();
// start() and end() are idempotent, and the destructor ends. Used by one
// thread per object; other threads and processes contend for the lock.
class CriticalSection {
public:
    explicit CriticalSection(pthread_mutex_t* mutex);
    explicit CriticalSection(int fd);
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // Waits for the lock. A lock that cannot be taken (a bad descriptor) is
    // logged and leaves the section not entered.
    void start();
    void end();
    bool entered() const { return in_lock; }

private:
    pthread_mutex_t* lock_mutex;
    int lock_fd;
    bool in_lock;
};
