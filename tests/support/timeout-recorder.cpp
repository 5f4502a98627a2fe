/*
 * Records each interval asked of g_timeout_source_new, then passes a shortened one to the real
 * function. One process-wide Recorder holds the state. Its mutex guards the list, while the
 * divisor is atomic and swapped by TimeoutScale.
 */
#include "tests/support/timeout-recorder.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace {

struct Recorder {
    std::mutex lock;
    std::vector<guint> intervals;
    std::atomic<guint> divisor{1};
};

Recorder& TheRecorder()
{
    static Recorder* recorder = new Recorder; // outlives the static destructors that may still ask
    return *recorder;
}

using TimeoutSourceNew = GSource* (*)(guint);

TimeoutSourceNew RealTimeoutSourceNew()
{
    // RTLD_NEXT looks past the object holding this code, so the replacement does not find itself
    // and recurse.
    static const auto real = reinterpret_cast<TimeoutSourceNew>(dlsym(RTLD_NEXT, "g_timeout_source_new"));
    return real;
}

} // namespace

namespace dvtest {

std::vector<guint> TimeoutIntervals()
{
    Recorder& r = TheRecorder();
    const std::lock_guard<std::mutex> hold(r.lock);
    return r.intervals;
}

void ClearTimeouts()
{
    Recorder& r = TheRecorder();
    const std::lock_guard<std::mutex> hold(r.lock);
    r.intervals.clear();
}

// A divisor of 0 becomes 1 to avoid dividing by zero; nested scales must end in reverse order.
TimeoutScale::TimeoutScale(guint divisor)
    : m_previous(TheRecorder().divisor.exchange(divisor > 0 ? divisor : 1))
{
}

TimeoutScale::~TimeoutScale()
{
    TheRecorder().divisor.store(m_previous);
}

} // namespace dvtest

extern "C" GSource* g_timeout_source_new(guint interval)
{
    Recorder& r = TheRecorder();
    {
        const std::lock_guard<std::mutex> hold(r.lock);
        r.intervals.push_back(interval);
    }
    // Integer division: 60000 by 60 gives 1000, 5 by 10 gives 0.
    return RealTimeoutSourceNew()(interval / r.divisor.load());
}
