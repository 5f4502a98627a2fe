/*
 * Exercises the Socket helpers against the real kernel: checksums on fixed bytes, options read
 * back with getsockopt and fcntl, and the TCP, UDP and UDT creators on loopback ports. Tests that
 * bind or connect first require the private network and are skipped without it. Ports are chosen
 * by the kernel and read back, so no test depends on a fixed number being free. Descriptors are
 * closed by hand, which the leak test relies on when it compares two counts.
 */
#include "libquilpunch/socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "libquilpunch/udt.h"
#include "tests/libquilpunch/relay-test-env.h"

using namespace LibPunch;

namespace {

// The count includes the entries "." and ".." and the descriptor opendir itself holds, so it is
// not the true number. These extras are the same in each call, so two counts can be compared.
int OpenDescriptors()
{
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir && readdir(dir))
        ++n;
    if (dir)
        closedir(dir);
    return n;
}

// A plain UDP socket holding the port, without SO_REUSEADDR, so nobody else binds it.
int HoldUdpPort(int& port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a;
    Socket::initial_sockaddr(a, AF_INET, 0, nullptr);
    // Port 0 makes the kernel pick a free port, which the next line reads back for the caller. The
    // caller owns the returned descriptor and must close it to free the port.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    port = Socket::get_socket_port(fd);
    return fd;
}

TEST(SocketTest, Checksums)
{
    const uint8_t header[] = {0x45, 0x00, 0x00, 0x1C};
    // 0x4500 + 0x001C = 0x451C, whose complement is 0xBAE3. Looking at the stored bytes, BA then
    // E3, checks network order whatever the host's byte order is.
    const uint16_t sum = Socket::ip_checksum(header, 4);
    const uint8_t* stored = reinterpret_cast<const uint8_t*>(&sum);
    EXPECT_EQ(stored[0], 0xBA);
    EXPECT_EQ(stored[1], 0xE3);
    EXPECT_EQ(Socket::ip_checksum(header, 0), 0xFFFF);
    // An odd last byte counts as the high half of a word in network order.
    const uint8_t odd[] = {0x45, 0x00, 0x01};
    const uint16_t odd_sum = ntohs(Socket::ip_checksum(odd, 3));
    // The words 0x4500 and 0x0100 add up to 0x4600, so the expected value is 0xB9FF.
    EXPECT_EQ(odd_sum, static_cast<uint16_t>(~(0x4500 + 0x0100)));

    // RFC 768: a datagram with its checksum in place sums to zero.
    uint8_t udp[] = {0x30, 0x39, 0x00, 0x35, 0x00, 0x0b, 0x00, 0x00, 'a', 'b', 'c'};
    uint32_t source, destination;
    inet_pton(AF_INET, "10.0.0.1", &source);
    inet_pton(AF_INET, "192.168.1.20", &destination);
    const uint16_t udp_sum = Socket::udp_checksum(udp, sizeof udp, source, destination);
    // The checksum field is bytes 6 and 7 of the UDP header. The value is copied as it stands,
    // since the function already returns it in network order.
    std::memcpy(udp + 6, &udp_sum, 2);
    EXPECT_EQ(Socket::udp_checksum(udp, sizeof udp, source, destination), 0);
}

TEST(SocketTest, OptionsReadBack)
{
    const int fd = Socket::create_udp_socket(0, true);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Socket::set_recv_timeout(fd, 2500), 0);
    timeval tv{};
    socklen_t length = sizeof tv;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &length), 0);
    // 2500 ms must be split into 2 s and 500,000 us; a tv_usec of a million or more would be
    // refused by the kernel.
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 500000);
    ASSERT_EQ(Socket::set_ip_ttl(fd, 3), 0);
    int ttl = 0;
    length = sizeof ttl;
    getsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, &length);
    EXPECT_EQ(ttl, 3);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ASSERT_EQ(Socket::set_blocking(fd, false), 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(Socket::set_nosignal(fd), -1);
    EXPECT_EQ(Socket::close_socket(fd), 0);
    // The descriptor was closed one line above, so the failure shows that a bad descriptor is
    // reported as -1.
    EXPECT_EQ(Socket::set_blocking(fd, true), -1);
    EXPECT_EQ(Socket::get_socket_port(-1), -1);
}

TEST(SocketTest, ALocalListenerOnThePortItReports)
{
    REQUIRE_PRIVATE_NETWORK();
    const int listener = Socket::create_tcp_listen_socket(0, "127.0.0.1");
    ASSERT_GE(listener, 0);
    const int port = Socket::get_socket_port(listener);
    ASSERT_GT(port, 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_NE(fcntl(listener, F_GETFL) & O_NONBLOCK, 0);

    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to;
    Socket::initial_sockaddr(to, AF_INET, port, "127.0.0.1");
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    close(client);
    close(listener);

    const int everywhere = Socket::create_tcp_listen_socket(0, "");
    ASSERT_GE(everywhere, 0);
    getsockname(everywhere, reinterpret_cast<sockaddr*>(&bound), &length);
    EXPECT_EQ(bound.sin_addr.s_addr, INADDR_ANY);
    close(everywhere);
    EXPECT_EQ(Socket::create_tcp_listen_socket(0, "not an address"), -1);
}

TEST(SocketTest, CreatorsLeaveNothingOpenWhenTheBindFails)
{
    REQUIRE_PRIVATE_NETWORK();
    int port = 0;
    // The holder is opened before the first count and closed after the second, so it is part of
    // both and cancels out.
    const int holder = HoldUdpPort(port);
    ASSERT_GT(port, 0);
    const int before = OpenDescriptors();
    EXPECT_EQ(Socket::create_udt_channel_socket(port), -1);
    EXPECT_EQ(Socket::create_udt_listen_socket(port), -1);
    EXPECT_EQ(Socket::create_udp_socket(port, true), -1);
    const int tcp = Socket::create_tcp_listen_socket(0, "127.0.0.1");
    const int tcp_port = Socket::get_socket_port(tcp);
    // The port already has a listener on the same address, so this bind must fail. The first
    // listener is then closed before the descriptors are counted again.
    EXPECT_EQ(Socket::create_tcp_listen_socket(tcp_port, "127.0.0.1"), -1);
    close(tcp);
    EXPECT_EQ(OpenDescriptors(), before);
    close(holder);

    // Free again: the UDT creators bind it and report it.
    const int channel = Socket::create_udt_channel_socket(port);
    ASSERT_GE(channel, 0);
    EXPECT_EQ(Socket::get_udt_channel_port(channel), port);
    EXPECT_EQ(Socket::get_remote_udt_ip(channel), 0u); // not connected
    EXPECT_EQ(Socket::get_remote_udt_port(channel), 0);
    Udt::Close(channel);
    EXPECT_EQ(Socket::get_udt_channel_port(channel), -1);
}

TEST(SocketTest, AnUnusedUdpPortCanBeBoundAgain)
{
    REQUIRE_PRIVATE_NETWORK();
    const int port = Socket::get_unused_udp_port();
    ASSERT_GT(port, 0);
    const int fd = Socket::create_udp_socket(port, false);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Socket::get_socket_port(fd), port);
    close(fd);
}

TEST(SocketTest, SendingToAClosedPeerFailsWithoutASignal)
{
    REQUIRE_PRIVATE_NETWORK();
    // signal returns the previous handler, so this also fails if earlier code in the process had
    // already ignored SIGPIPE, which would hide the effect under test.
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL); // a SIGPIPE would end the test program
    const int listener = Socket::create_tcp_listen_socket(0, "127.0.0.1");
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to;
    Socket::initial_sockaddr(to, AF_INET, Socket::get_socket_port(listener), "127.0.0.1");
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    int accepted = -1;
    // The listener is non-blocking, so accept returns -1 until the connection is queued; the loop
    // polls for it.
    while (accepted < 0)
        accepted = accept(listener, nullptr, nullptr);
    close(accepted);
    close(listener);
    int rc = 0;
    // The first send usually succeeds, because the peer's close only ended its own direction. That
    // byte draws a reset, and a later send then fails with EPIPE; the pause gives the reset time
    // to arrive.
    for (int i = 0; i < 100 && rc >= 0; ++i) {
        rc = Socket::my_send(client, "x", 1, 0);
        usleep(1000);
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, EPIPE);
    close(client);
}

} // namespace
