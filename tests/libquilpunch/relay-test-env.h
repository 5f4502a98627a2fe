#pragma once

#include <gtest/gtest.h>

namespace relaytest {

// Set by main: the process has a network of its own with loopback up.
extern bool g_private_network;

} // namespace relaytest

#define REQUIRE_PRIVATE_NETWORK()                                                                            \
    do {                                                                                                     \
        if (!relaytest::g_private_network)                                                                   \
            GTEST_SKIP() << "no private network";                                                            \
    } while (0)
