#include "ui-client/ui-client2/model/model-clock.h"

#include <chrono>
#include <memory>

#include "include/mutex.h"

namespace {

Mutex g_clock_mutex;
// Empty: the steady clock.
std::function<int64_t()> g_clock GUARDED_BY(g_clock_mutex);

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int64_t ModelClockNow()
{
    {
        const MutexLock hold(g_clock_mutex);
        if (g_clock)
            return g_clock();
    }
    return SteadyMs();
}

void SetModelClock(std::function<int64_t()> clock)
{
    const MutexLock hold(g_clock_mutex);
    g_clock = std::move(clock);
}

void SetModelClockRate(int rate)
{
    if (rate <= 1) {
        SetModelClock({});
        return;
    }
    // From the start on, so that the clock goes on from where it stood.
    const int64_t start = SteadyMs();
    SetModelClock([start, rate] { return start + (SteadyMs() - start) * rate; });
}
