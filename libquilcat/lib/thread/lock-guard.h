#pragma once

#include "libquilcat/lib/thread/mutex.h"

namespace DriftvaleApplication {

// Holds a Mutex for the life of a scope. A failing Lock() cannot be reported
// from a constructor, and the scopes that use this guard have no better answer
// than going on, so lock errors are ignored.
class SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(Mutex& m) ACQUIRE(m) : mutex(m) { mutex.Lock(); }
    ~LockGuard() RELEASE() { mutex.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Mutex& mutex;
};

} // namespace DriftvaleApplication
