#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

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

// Sends bytes through a relayed port and reads the echo back whole, all
// within limit, so that a relay that stalls fails the test instead of
// holding it: the failure says how far both directions got.
inline ::testing::AssertionResult EchoThrough(int port, const std::string& bytes,
                                              std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    using Clock = std::chrono::steady_clock;
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        return ::testing::AssertionFailure() << "cannot connect to port " << port;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const Clock::time_point until = Clock::now() + limit;
    size_t sent = 0;
    std::string back;
    back.reserve(bytes.size());
    const char* why = nullptr;
    char buffer[65536];
    while (!why && back.size() < bytes.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            why = "out of time";
            break;
        }
        pollfd ready{fd, static_cast<short>(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
        if (poll(&ready, 1, static_cast<int>(left)) < 0) {
            if (errno != EINTR)
                why = "poll failed";
            continue;
        }
        if (ready.revents & POLLOUT) {
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else if (errno != EAGAIN && errno != EINTR)
                why = "send failed";
        }
        if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                back.append(buffer, static_cast<size_t>(n));
            else if (n == 0)
                why = "the relay closed the connection";
            else if (errno != EAGAIN && errno != EINTR)
                why = "receive failed";
        }
    }
    close(fd);
    if (!why && back == bytes)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (why ? why : "the echo differs") << ": " << sent << " of "
                                         << bytes.size() << " bytes sent, " << back.size() << " echoed";
}

} // namespace dvtest

#define DV_REQUIRE_RELAY_NETWORK()                                                                           \
    do {                                                                                                     \
        if (!dvtest::EnterRelayNetwork())                                                                    \
            GTEST_SKIP() << "no private network here";                                                       \
    } while (0)
