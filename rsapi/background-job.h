#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace rsapi {

// Runs a handler's work for one chunk on a thread of its own, so that the
// whole-file digest, the signature and the delta of the same chunk are
// computed side by side while the reader fetches the next one. Small portions
// of work run at once on the caller's thread: handing them over would cost
// more than it saves. The thread starts with the first large portion.
class BackgroundJob {
public:
    explicit BackgroundJob(std::function<int()> work);
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // Starts the work for a portion of `bytes` bytes; wait() must come before
    // the next start.
    void start(size_t bytes);
    // The result of the work last started, once it has finished; 0 when none
    // is outstanding.
    int wait();
    // The same result, once the work has finished, kept for wait().
    int finished();

private:
    enum State { IDLE, QUEUED, DONE, STOP };

    void loop();
    // Waits until the state is one of the two given.
    State awaitState(State a, State b);
    void setState(State to);

    std::function<int()> m_work;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::atomic<int> m_state{IDLE};
    std::atomic<int> m_sleepers{0};
    std::thread m_thread;
    int m_result = 0;
};

} // namespace rsapi
