#pragma once

#include <cstdio>

#include "libquilpunch/udt.h"
#include "tests/support/private-network.h"

// Where the relay benchmarks' mains begin: a network of the process's own
// and UDT started. False, with the reason on standard error, where no
// private network can be made.
inline bool StartUdtInPrivateNetwork()
{
    if (!dvtest::EnterPrivateNetwork()) {
        std::fprintf(stderr, "no private network\n");
        return false;
    }
    LibPunch::Udt::Startup();
    return true;
}
