/*
 * Counts registered workers under one mutex; the waiter sleeps until the count is back at zero, or
 * returns at once if none registered.
 */
#include "client/core/abort/barrier.h"

#include "lib/log/logger.h"

namespace {

constexpr char kLog[] = "worker_debug";

} // namespace

void Barrier::Increase(int worker_id)
{
    {
        const MutexLock hold(mutex);
        ++count;
    }
    LOG_INFO(kLog, "Worker (%d): Register barrier.", worker_id);
}

void Barrier::Signal(int worker_id)
{
    {
        const MutexLock hold(mutex);
        --count;
        cond.NotifyOne();
    }
    // Uses only the argument, as the waiter may already have destroyed the barrier.
    LOG_INFO(kLog, "Worker (%d): Reach barrier.", worker_id);
}

void Barrier::Wait()
{
    const MutexLock hold(mutex);
    cond.Wait(mutex, [this]() REQUIRES(mutex) { return count == 0; });
}
