#pragma once

#include <chrono>
#include <thread>

namespace dvtest {

// Polls the condition every poll until it holds or the limit runs out;
// generous, for a loaded machine.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30),
             std::chrono::milliseconds poll = std::chrono::milliseconds(20))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

} // namespace dvtest
