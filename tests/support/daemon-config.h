#pragma once

#include <string>

#include <gtest/gtest.h>

#include "testclient/client-conf.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// The folder comes first, so that it exists before the file takes its path.
struct OwnedTempDir {
    TempDir dir;
};

// A client.conf (ClientConf) in a temporary folder whose every path lies in
// that folder; the daemon logs at DEBUG.
class DaemonConfig : private OwnedTempDir, public ClientConf {
public:
    // The tests read the daemon's own account of what it did.
    DaemonConfig() : ClientConf(dir.path())
    {
        log_level = Logger::L_DEBUG;
        EXPECT_EQ(Prepare(), 0) << folder();
    }

    // Writes the file and gives its path.
    std::string Write() const
    {
        EXPECT_EQ(ClientConf::Write(), 0) << path();
        return path();
    }
    std::string Log() const { return ReadFile(LogPath()); }
};

// How often needle occurs in text.
inline size_t CountOf(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

} // namespace dvtest
