#pragma once

#include <string>
#include <vector>

#include "tests/support/wait-for.h"

namespace dvtest {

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
