#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace dvtest {

// Polls the condition every 20 ms until it holds or the limit runs out;
// generous, for a loaded machine.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The lines of a test server's request log for requests of that action.
inline std::vector<std::string> RequestsNamed(const std::string& log, const std::string& name)
{
    std::vector<std::string> lines;
    const std::string tag = " name=" + name + " ";
    size_t start = 0;
    for (size_t nl = log.find('\n'); nl != std::string::npos; nl = log.find('\n', start)) {
        const std::string line = log.substr(start, nl - start);
        if (line.find(tag) != std::string::npos)
            lines.push_back(line);
        start = nl + 1;
    }
    return lines;
}

} // namespace dvtest
