#pragma once

#include <regex>
#include <string>

namespace dvtest {

// The command port the daemon's log says it listens on, or 0.
inline int LoggedDaemonPort(const std::string& log)
{
    std::smatch m;
    static const std::regex listening("daemon is listening on local port ([0-9]+)");
    return std::regex_search(log, m, listening) ? std::stoi(m[1]) : 0;
}

} // namespace dvtest
