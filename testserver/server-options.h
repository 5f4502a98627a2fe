#pragma once

#include <string>

#include "testserver/server-settings.h"

// The command line of driftvale-testserver.
struct ServerOptions {
    ServerSettings settings;
    // The logger's level file (component=level lines); empty: warnings only.
    std::string log_levels;
    bool help = false;
};

// Reads argv (options as "--name value" or "--name=value"): 0, or -1 with the
// reason in error.
int ParseServerOptions(int argc, const char* const argv[], ServerOptions& options, std::string& error);

// The text --help prints.
const char* ServerUsage();
