#pragma once

#include <ctime>

#include "client/core/daemon-services/ui-ipc.h"

namespace dvtest {

// While an object lives, the notices' "report_time" reads kTime.
class FixedNoticeClock {
public:
    static constexpr time_t kTime = 1700000000;

    FixedNoticeClock() { UI_IPC::SetClock(&Now); }
    ~FixedNoticeClock() { UI_IPC::SetClock(nullptr); }
    FixedNoticeClock(const FixedNoticeClock&) = delete;
    FixedNoticeClock& operator=(const FixedNoticeClock&) = delete;

private:
    static time_t Now() { return kTime; }
};

} // namespace dvtest
