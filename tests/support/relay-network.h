#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A TCP connection to 127.0.0.1:port, such as a relayed port, or -1.
inline int ConnectLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace dvtest

#define DV_REQUIRE_RELAY_NETWORK()                                                                           \
    do {                                                                                                     \
        if (!dvtest::EnterRelayNetwork())                                                                    \
            GTEST_SKIP() << "no private network here";                                                       \
    } while (0)
