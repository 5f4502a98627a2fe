#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace dvtest {

// What a shell command line prints on its standard output; empty when it
// cannot be run.
inline std::string CommandOutput(const std::string& command)
{
    std::string out;
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[256];
    while (pipe && fgets(buffer, sizeof(buffer), pipe.get()))
        out += buffer;
    return out;
}

} // namespace dvtest
