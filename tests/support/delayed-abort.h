#pragma once

#include <chrono>
#include <thread>

#include "libquilcat/lib/io/io-base.h"
#include "tests/support/scheduling-slack.h"

namespace dvtest {

// Raises a caller's abort flag after a delay from a thread of its own, as an
// owner that stops does while its call waits. Late() tells how long after
// the raise a call that waited ended.
class DelayedAbort {
public:
    using Clock = std::chrono::steady_clock;

    DelayedAbort(int* flag, std::chrono::milliseconds delay)
        : m_thread([this, flag, delay] {
              std::this_thread::sleep_for(delay);
              m_raised = Clock::now();
              DriftvaleApplication::StoreAbortFlag(flag, 1);
          })
    {
    }
    ~DelayedAbort()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    DelayedAbort(const DelayedAbort&) = delete;
    DelayedAbort& operator=(const DelayedAbort&) = delete;

    // How late a wait that honours the flag may end: a fraction of a second
    // on a quiet machine, far below any time-out the tests give, with room
    // for a loaded one.
    static constexpr std::chrono::milliseconds kMostLate = kSchedulingSlack;

    // The time from the raise to ended (now, when the call has just returned).
    Clock::duration Late(Clock::time_point ended = Clock::now())
    {
        m_thread.join();
        return ended - m_raised;
    }

private:
    Clock::time_point m_raised;
    std::thread m_thread;
};

} // namespace dvtest
