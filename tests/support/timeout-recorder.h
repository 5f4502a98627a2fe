#pragma once

#include <glib.h>

#include <vector>

namespace dvtest {

// Linked into a test program, this module stands in for GLib's
// g_timeout_source_new, so that a test sees which delays the code under
// test asked for and can have a minute's worth of them pass in a second. A
// program that loads libraries at run time exports it (ENABLE_EXPORTS), so
// the loaded code's time-outs come here too. Each call is recorded with the
// interval asked for, and the real function is handed that interval divided
// by the divisor in force (1 unless a TimeoutScale lives). Safe from any
// thread.
std::vector<guint> TimeoutIntervals();
void ClearTimeouts();

// While an object lives, time-outs run divisor times sooner than asked.
class TimeoutScale {
public:
    explicit TimeoutScale(guint divisor);
    ~TimeoutScale();
    TimeoutScale(const TimeoutScale&) = delete;
    TimeoutScale& operator=(const TimeoutScale&) = delete;

private:
    guint m_previous;
};

} // namespace dvtest
