#include "rsapi/background-job.h"

#include <chrono>
#include <system_error>

namespace rsapi {

namespace {

// Below this a portion is cheaper to hash than to hand to another thread.
const size_t kMinBackgroundBytes = 64 * 1024;

void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// How long a side spins before it sleeps: long enough to catch the other
// side finishing at about the same time, far shorter than a chunk's work.
// A thread that finished its part early waits for most of a chunk's time
// (the delta, on the reading thread, takes longest), and spinning all that
// while took the processors from the threads still hashing: on a loaded
// machine (load 30 on 10 processors) a 256 MiB signature took 0.8-1.2 s
// spinning up to 1 ms, 0.47-0.55 s with 50 us (rsapi_bench).
// With fewer than four processors it sleeps at once.
std::chrono::microseconds spinTime()
{
    static const std::chrono::microseconds spin(std::thread::hardware_concurrency() >= 4 ? 50 : 0);
    return spin;
}

} // namespace

BackgroundJob::BackgroundJob(std::function<int()> work) : m_work(std::move(work)) {}

BackgroundJob::~BackgroundJob()
{
    if (!m_thread.joinable())
        return;
    wait();
    setState(STOP);
    m_thread.join();
}

void BackgroundJob::setState(State to)
{
    m_state.store(to);
    if (m_sleepers.load() > 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cond.notify_all();
    }
}

BackgroundJob::State BackgroundJob::awaitState(State a, State b)
{
    const auto matches = [this, a, b] {
        const int s = m_state.load();
        return s == a || s == b;
    };
    const auto deadline = std::chrono::steady_clock::now() + spinTime();
    for (unsigned spins = 1; !matches(); ++spins) {
        if (spins % 64 != 0 || std::chrono::steady_clock::now() < deadline) {
            cpuRelax();
            continue;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_sleepers;
        m_cond.wait(lock, matches);
        --m_sleepers;
    }
    return static_cast<State>(m_state.load());
}

void BackgroundJob::start(size_t bytes)
{
    if (bytes >= kMinBackgroundBytes && !m_thread.joinable()) {
        try {
            m_thread = std::thread(&BackgroundJob::loop, this);
        } catch (const std::system_error&) {
            // No thread to be had: the work still gets done, on this one.
        }
    }
    if (bytes < kMinBackgroundBytes || !m_thread.joinable()) {
        m_result = m_work();
        return;
    }
    setState(QUEUED);
}

int BackgroundJob::wait()
{
    if (m_state.load() == QUEUED)
        awaitState(DONE, DONE);
    m_state.store(IDLE);
    const int result = m_result;
    m_result = 0;
    return result;
}

int BackgroundJob::finished()
{
    if (m_state.load() == QUEUED)
        awaitState(DONE, DONE);
    return m_result;
}

void BackgroundJob::loop()
{
    while (awaitState(QUEUED, STOP) == QUEUED) {
        m_result = m_work();
        setState(DONE);
    }
}

} // namespace rsapi
