#include "client/core/abort/barrier.h"

#include "lib/log/logger.h"

namespace {

constexpr char kLog[] = "worker_debug";

} // namespace

void Barrier::Increase(int worker_id)
{
    {
        const std::lock_guard<std::mutex> hold(mutex);
        ++count;
    }
    LOG_INFO(kLog, "Worker (%d): Register barrier.", worker_id);
}

void Barrier::Signal(int worker_id)
{
    {
        const std::lock_guard<std::mutex> hold(mutex);
        --count;
        cond.notify_one();
    }
    LOG_INFO(kLog, "Worker (%d): Reach barrier.", worker_id);
}

void Barrier::Wait()
{
    std::unique_lock<std::mutex> hold(mutex);
    cond.wait(hold, [this] { return count == 0; });
}
