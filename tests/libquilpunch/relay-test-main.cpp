// The relay suites run in a network of their own: the UDT creators bind
// 0.0.0.0, which must reach nothing but this process's loopback.
#include <cstdio>

#include <gtest/gtest.h>

#include "libquilpunch/udt.h"
#include "tests/libquilpunch/relay-test-env.h"
#include "tests/support/private-network.h"

namespace relaytest {
bool g_private_network = false;
}

int main(int argc, char** argv)
{
    relaytest::g_private_network = dvtest::EnterPrivateNetwork();
    if (!relaytest::g_private_network)
        std::fprintf(stderr, "no private network: the socket tests are skipped\n");
    ::testing::InitGoogleTest(&argc, argv);
    LibPunch::Udt::Startup();
    const int rc = RUN_ALL_TESTS();
    LibPunch::Udt::Cleanup();
    return rc;
}
