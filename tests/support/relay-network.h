#pragma once

#include <curl/curl.h>

#include <gtest/gtest.h>

#include "libquilpunch/udt.h"
#include "tests/support/private-network.h"

namespace dvtest {

// Once per test process, before any thread: a network of the test's own
// (only loopback, so 127.0.0.x all reach the stand-ins and nothing else),
// and the process-wide start of UDT and libcurl that relay sessions need.
// False where no private network can be made; the test should then skip.
inline bool EnterRelayNetwork()
{
    static const bool entered = [] {
        if (!EnterPrivateNetwork())
            return false;
        LibPunch::Udt::Startup();
        curl_global_init(CURL_GLOBAL_ALL);
        return true;
    }();
    return entered;
}

} // namespace dvtest

#define DV_REQUIRE_RELAY_NETWORK()                                                                           \
    do {                                                                                                     \
        if (!dvtest::EnterRelayNetwork())                                                                    \
            GTEST_SKIP() << "no private network here";                                                       \
    } while (0)
