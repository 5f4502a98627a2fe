#pragma once

#include <cstdint>
#include <functional>

// The clock of the server model: milliseconds on a clock that never goes
// back (a change of the time of day or a midnight does not move it), so
// that "30 s without a connected report" means 30 s.
int64_t ModelClockNow();
// Tests put a clock of their own; an empty function restores the steady
// clock.
void SetModelClock(std::function<int64_t()> clock);
// The steady clock run rate times as fast (1: as it is), for runs of the
// whole program whose tests cannot wait the model's minutes.
void SetModelClockRate(int rate);
