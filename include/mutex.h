#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "include/thread-annotations.h"

// The project's lock types: std::mutex and std::condition_variable wrapped
// so that clang's thread-safety analysis knows what each call takes and lets
// go of (include/thread-annotations.h). A member a Mutex guards is marked
// GUARDED_BY(that mutex); a function that needs it held, REQUIRES(it).
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() { m_mutex.lock(); }
    void Unlock() RELEASE() { m_mutex.unlock(); }
    bool TryLock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

    // For the analysis only: tells it the caller holds the mutex where it
    // cannot follow, such as a callback the owner runs under its lock.
    void AssertHeld() const ASSERT_CAPABILITY(this) {}

private:
    friend class CondVar;
    friend class MutexPairLock;
    std::mutex m_mutex;
};

// Holds a Mutex from construction to destruction; Unlock and Lock let it go
// for a while in between (the destructor lets go only when held).
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~MutexLock() RELEASE()
    {
        if (m_held)
            m_mutex.Unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() RELEASE()
    {
        m_mutex.Unlock();
        m_held = false;
    }
    void Lock() ACQUIRE()
    {
        m_mutex.Lock();
        m_held = true;
    }

private:
    Mutex& m_mutex;
    bool m_held = true;
};

// Holds two Mutexes for a scope, taken as std::lock takes them, so that two
// threads locking the same pair in opposite orders cannot deadlock.
class SCOPED_CAPABILITY MutexPairLock {
public:
    MutexPairLock(Mutex& first, Mutex& second) ACQUIRE(first, second) : m_first(first), m_second(second)
    {
        std::lock(m_first.m_mutex, m_second.m_mutex);
    }
    ~MutexPairLock() RELEASE()
    {
        m_second.m_mutex.unlock();
        m_first.m_mutex.unlock();
    }
    MutexPairLock(const MutexPairLock&) = delete;
    MutexPairLock& operator=(const MutexPairLock&) = delete;

private:
    Mutex& m_first;
    Mutex& m_second;
};

// A condition variable waited on with its Mutex held, as std's is with a
// unique_lock. A predicate reads what the mutex guards, so its lambda is
// marked REQUIRES(that mutex): [&]() REQUIRES(m_mutex) { return m_done; }.
class CondVar {
public:
    void Wait(Mutex& mutex) REQUIRES(mutex)
    {
        Adopted(mutex, [this](auto& hold) {
            m_cond.wait(hold);
            return true;
        });
    }
    template <typename Predicate>
    void Wait(Mutex& mutex, Predicate done) REQUIRES(mutex)
    {
        Adopted(mutex, [&](auto& hold) {
            m_cond.wait(hold, done);
            return true;
        });
    }
    // What done() gives at the end, as std's wait_for.
    template <typename Rep, typename Period, typename Predicate>
    bool WaitFor(Mutex& mutex, const std::chrono::duration<Rep, Period>& limit, Predicate done)
        REQUIRES(mutex)
    {
        return Adopted(mutex, [&](auto& hold) { return m_cond.wait_for(hold, limit, done); });
    }
    // false when the deadline passed first.
    template <typename Clock, typename Duration>
    bool WaitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline) REQUIRES(mutex)
    {
        return Adopted(mutex, [&](auto& hold) {
            return m_cond.wait_until(hold, deadline) == std::cv_status::no_timeout;
        });
    }

    void NotifyOne() { m_cond.notify_one(); }
    void NotifyAll() { m_cond.notify_all(); }

private:
    // Runs wait(hold) on a unique_lock that adopts the held mutex, and
    // leaves the mutex held as it found it.
    template <typename WaitFn>
    static bool Adopted(Mutex& mutex, WaitFn&& wait)
    {
        std::unique_lock<std::mutex> hold(mutex.m_mutex, std::adopt_lock);
        const bool result = wait(hold);
        hold.release();
        return result;
    }

    std::condition_variable m_cond;
};
