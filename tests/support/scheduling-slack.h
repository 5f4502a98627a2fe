#pragma once

#include <chrono>

namespace dvtest {

// How long a loaded machine may keep a thread that is ready to run from
// running: CI runs three tests per core, under the address checker too. A
// bound that says "this ended soon after X" is X plus this, and stays well
// below the longer wait that would mean a fault.
constexpr std::chrono::milliseconds kSchedulingSlack{2000};

} // namespace dvtest
