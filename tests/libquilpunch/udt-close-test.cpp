// Closing UDT sockets at every moment of a rendezvous: UDT completes a
// connection on a thread of its own and ends the process when the socket it
// completes is gone, so a close must never race that completion.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "libquilpunch/socket.h"
#include "libquilpunch/udt.h"
#include "tests/libquilpunch/relay-test-env.h"

using namespace LibPunch;

namespace {

// Two rendezvous sockets of 127.0.0.1 connecting to each other, as the punch
// race has them: they meet within milliseconds.
struct RendezvousPair {
    RendezvousPair()
    {
        const int pa = Socket::get_unused_udp_port();
        a = Socket::create_udt_channel_socket(pa);
        // Asked once a holds its port, so that the two never share one.
        const int pb = Socket::get_unused_udp_port();
        b = Socket::create_udt_channel_socket(pb);
        sockaddr_in to_a;
        sockaddr_in to_b;
        Socket::initial_sockaddr(to_a, AF_INET, pa, "127.0.0.1");
        Socket::initial_sockaddr(to_b, AF_INET, pb, "127.0.0.1");
        started = a >= 0 && b >= 0 && Udt::Connect(a, to_b) == 0 && Udt::Connect(b, to_a) == 0;
    }

    int a = -1;
    int b = -1;
    bool started = false;
};

// Closed before it meets its peer: the close waits, the socket still
// meets the peer, and then it is closed.
TEST(UdtCloseTest, AConnectingSocketIsClosedOnceItsConnectHasDecided)
{
    REQUIRE_PRIVATE_NETWORK();
    Udt::CloseDecided();
    const size_t before = Udt::DeferredCloses();
    RendezvousPair pair;
    ASSERT_TRUE(pair.started);
    EXPECT_EQ(Udt::Close(pair.a), 0);
    // Nothing carries out the waiting close meanwhile: the peer meets it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!Udt::IsConnected(pair.b) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(Udt::IsConnected(pair.b)) << "the peer met the socket whose close waited";
    while (Udt::DeferredCloses() > before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Udt::CloseDecided();
    }
    EXPECT_EQ(Udt::DeferredCloses(), before);
    EXPECT_TRUE(Udt::IsBroken(pair.a)) << "closed";
    // A connected socket closes at once.
    EXPECT_EQ(Udt::Close(pair.b), 0);
    EXPECT_EQ(Udt::DeferredCloses(), before);
}

// Many rounds, each closing both sockets at another moment around the
// completion; before the closes waited, the process ended within a few.
TEST(UdtCloseTest, ClosingARendezvousAsItConnectsNeverEndsTheProcess)
{
    REQUIRE_PRIVATE_NETWORK();
    Udt::CloseDecided();
    const size_t before = Udt::DeferredCloses();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delay_us(0, 3000);
    for (int round = 0; round < 300; ++round) {
        RendezvousPair pair;
        ASSERT_TRUE(pair.started) << "round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        EXPECT_EQ(Udt::Close(pair.a), 0);
        EXPECT_EQ(Udt::Close(pair.b), 0);
    }
    // The closes still waiting are carried out here, each once its connect
    // decided: the program's clean-up gives them only a moment before it
    // forces them, and on a slow machine (the address checker's) a forced
    // close met a completion and ended the process after the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (Udt::DeferredCloses() > before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Udt::CloseDecided();
    }
    EXPECT_EQ(Udt::DeferredCloses(), before);
}

} // namespace
