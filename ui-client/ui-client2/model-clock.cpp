#include "ui-client/ui-client2/model-clock.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace {

std::mutex g_clock_mutex;
// Guarded by g_clock_mutex; empty: the steady clock.
std::function<int64_t()> g_clock;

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
        const std::lock_guard<std::mutex> hold(g_clock_mutex);
        if (g_clock)
            return g_clock();
    }
    return SteadyMs();
}

void SetModelClock(std::function<int64_t()> clock)
{
    const std::lock_guard<std::mutex> hold(g_clock_mutex);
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
