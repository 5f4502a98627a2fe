#pragma once

#include "include/thread-annotations.h"

namespace DriftvaleApplication {

// A lock whose operations report the system's error number instead of
// throwing, so that callers holding other resources can decide what to do.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    virtual ~Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Each returns 0 on success, otherwise the error number of the system call.
    virtual int TryLock() TRY_ACQUIRE(0) = 0;
    virtual int Lock() ACQUIRE() = 0;
    virtual int Unlock() RELEASE() = 0;
};

} // namespace DriftvaleApplication
