#pragma once

namespace DriftvaleApplication {

// A lock whose operations report the system's error number instead of
// throwing, so that callers holding other resources can decide what to do.
class Mutex {
public:
    Mutex() = default;
    virtual ~Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Each returns 0 on success, otherwise the error number of the system call.
    virtual int TryLock() = 0;
    virtual int Lock() = 0;
    virtual int Unlock() = 0;
};

} // namespace DriftvaleApplication
