/*
 * Exercises Channel over real sockets and checks the exact bytes, return codes, socket options and
 * waiting times. Written bytes collect in a buffer and leave at FlushWrite(0), at Close, or when a
 * read is about to wait for a reply, and many of the tests depend on that order. Where both ends
 * are channels, one of them runs on its own thread, because a large transfer or a handshake needs
 * both sides to move. Tests that need a mount, an IPv6 loopback or a full accept queue skip
 * themselves when the machine does not provide it.
 */
#include "lib/channel/channel.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/lib/channel/channel-pair.h"
#include "tests/libquilcat/lib/io/loopback.h"
#include "tests/support/delayed-abort.h"
#include "tests/support/private-mounts.h"
#include "tests/support/silent-listener.h"
#include "tests/support/small-file-system.h"
#include "tests/support/temp-dir.h"

using DriftvaleApplication::UniqueFd;
using dvtest::SmallFileSystem;

namespace {

// Sums what a transfer reports, as the stream's own reporter does.
class SumReporter : public Channel::ProgressReporter {
public:
    // Takes the size of one chunk, not a running total, so the sum has to equal the length of the
    // region.
    void Report(uint64_t n) override
    {
        total += n;
        ++chunks;
    }
    uint64_t total = 0;
    int chunks = 0;
};

// A channel that shows its descriptor.
class InspectableChannel : public Channel {
public:
    // Gives -1 while no socket is held, so it can be called before Open.
    int fd() const { return m_socket ? m_socket->fd() : -1; }
};

// Gives -1 for a path that cannot be examined, which keeps a missing file apart from an empty one.
off_t SizeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

UniqueFd OpenFile(const std::string& path, int flags = O_RDWR | O_CREAT)
{
    // The mode counts only when O_CREAT makes the file; O_CLOEXEC keeps the descriptor out of
    // programs started later.
    return UniqueFd(open(path.c_str(), flags | O_CLOEXEC, 0644));
}

// Builds a string that may hold zero bytes, at which a string made from a plain literal would end.
std::string Bytes(std::initializer_list<int> list)
{
    std::string s;
    for (const int b : list) {
        s += static_cast<char>(b);
    }
    return s;
}

std::string Pattern(size_t len)
{
    std::string s(len, '\0');
    for (size_t i = 0; i < len; ++i) {
        // The values begin 0, 131, 6, since 2 * 131 = 262 and 262 - 256 = 6. The i / 7 term keeps
        // the sequence from repeating every 256 bytes, so data shifted by a block of that size
        // would show up as different.
        s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    }
    return s;
}

TEST(ChannelTest, ANeverOpenedChannelRefusesEveryTransfer)
{
    Channel ch;
    char buf[4] = {};
    uint32_t value = 7;
    uint64_t received = 99;
    EXPECT_TRUE(ch.IsClosed());
    EXPECT_EQ(ch.Read(buf, sizeof buf), ERR_IO);
    EXPECT_EQ(ch.Write("abcd", 4), ERR_IO);
    // The output variables start with marker values, which shows that a refused call leaves them
    // untouched.
    EXPECT_EQ(ch.ReadInt32(&value), ERR_IO);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(ch.Sendfile(0, 0, 10, nullptr), ERR_IO);
    EXPECT_EQ(ch.Recvfile(0, 0, 10, nullptr, received), ERR_IO);
    EXPECT_EQ(received, 99u);
    EXPECT_EQ(ch.FlushWrite(0), -1);
    EXPECT_EQ(ch.ConvertToSSLChannel(false), ERR_IO);

    std::string ip = "x";
    int port = 5;
    // These two getters report success even without a connection, but treat their outputs
    // differently: the address and port are cleared, the signature is left as it was.
    EXPECT_EQ(ch.GetPeerInfo(ip, port), 0);
    EXPECT_EQ(ip, "");
    EXPECT_EQ(port, 0);
    std::string signature = "kept";
    EXPECT_EQ(ch.GetPeerSSLSignature(signature), 0);
    EXPECT_EQ(signature, "kept");
}

// The width in bytes selects the read and write calls, and wire holds the bytes expected on the
// connection.
struct IntCase {
    int width;
    uint64_t value;
    std::string wire;
};

TEST(ChannelTest, IntegersTravelMostSignificantByteFirst)
{
    // The decimal 16909060 equals 0x01020304, so it travels as 01 02 03 04. The value 256 in eight
    // bytes is six zero bytes, then 01 and 00.
    const std::vector<IntCase> cases = {
        {1, 0xab, Bytes({0xab})},
        {2, 0x0102, Bytes({0x01, 0x02})},
        {4, 16909060, Bytes({0x01, 0x02, 0x03, 0x04})},
        {8, 256, Bytes({0, 0, 0, 0, 0, 0, 0x01, 0x00})},
        {8, 0x8877665544332211ull, Bytes({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11})},
    };
    for (const IntCase& c : cases) {
        // Writing and reading are checked separately against literal bytes. A round trip between
        // two channels would pass even if both used the wrong order.
        dvtest::RawPeer writer;
        switch (c.width) {
        case 1:
            EXPECT_EQ(writer.channel.WriteByte(static_cast<uint8_t>(c.value)), 0);
            break;
        case 2:
            EXPECT_EQ(writer.channel.WriteInt16(static_cast<uint16_t>(c.value)), 0);
            break;
        case 4:
            EXPECT_EQ(writer.channel.WriteInt32(static_cast<uint32_t>(c.value)), 0);
            break;
        default:
            EXPECT_EQ(writer.channel.WriteInt64(c.value), 0);
            break;
        }
        // No flush is needed before this, because Written closes the channel and closing sends the
        // buffer.
        EXPECT_EQ(writer.Written(), c.wire) << c.value;

        dvtest::RawPeer reader;
        reader.Feed(c.wire);
        uint64_t got = 0;
        uint8_t b = 0;
        uint16_t s = 0;
        uint32_t w = 0;
        switch (c.width) {
        case 1:
            EXPECT_EQ(reader.channel.ReadByte(&b), 0);
            got = b;
            break;
        case 2:
            EXPECT_EQ(reader.channel.ReadInt16(&s), 0);
            got = s;
            break;
        case 4:
            EXPECT_EQ(reader.channel.ReadInt32(&w), 0);
            got = w;
            break;
        default:
            EXPECT_EQ(reader.channel.ReadInt64(&got), 0);
            break;
        }
        EXPECT_EQ(got, c.value);
    }
}

TEST(ChannelTest, AShortReadFailsAndStoresNothing)
{
    dvtest::RawPeer peer;
    // Three bytes and then the end of the stream: one too few for a 32-bit integer, so the read
    // fails at once instead of waiting for the time-out.
    peer.Feed(Bytes({1, 2, 3}));
    uint32_t value = 42;
    EXPECT_EQ(peer.channel.ReadInt32(&value), ERR_IO);
    EXPECT_EQ(value, 42u);
    // Reading has ended for good.
    char c = 0;
    EXPECT_EQ(peer.channel.Read(&c, 1), ERR_IO);
    size_t got = 77;
    // A read of zero bytes needs nothing from the peer, so it succeeds even now and sets the count
    // to 0.
    EXPECT_EQ(peer.channel.Read(&c, 0, got), 0);
    EXPECT_EQ(got, 0u);
}

TEST(ChannelTest, WritesWaitInTheBufferUntilFlushed)
{
    dvtest::RawPeer peer;
    ASSERT_EQ(peer.channel.Write("abc", 3), 0);
    // With the argument 1 the call returns -1 and sends nothing; the bytes stay buffered for the
    // FlushWrite(0) below.
    EXPECT_EQ(peer.channel.FlushWrite(1), -1);
    int pending = -1;
    // FIONREAD tells how many bytes lie unread at the far end without consuming them, so the later
    // RecvAll still finds them.
    ASSERT_EQ(ioctl(peer.far.get(), FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(peer.channel.FlushWrite(0), 0);
    EXPECT_EQ(dvtest::RecvAll(peer.far.get(), 3), "abc");
    EXPECT_EQ(peer.channel.Write("de", 2), 0);
    // Closing flushes what is left.
    EXPECT_EQ(peer.Written(), "de");
}

// A small file region waits in the write buffer with the message bytes
// around it and leaves with them at the flush, one write instead of three;
// a larger one is sent at once. Either way the peer gets the same bytes and
// the reporter the whole region.
TEST(ChannelTest, ASmallFileRegionLeavesWithTheMessageAroundIt)
{
    struct Case {
        uint64_t length;
        bool waits;
    };
    // The limit itself belongs to the large side: a region of exactly kSmallRegion bytes is sent
    // at once. The empty region counts as small.
    for (const Case& c : {Case{0, true}, Case{1, true}, Case{4096, true}, Case{Channel::kSmallRegion, false},
                          Case{Channel::kSmallRegion + 1, false}, Case{200000, false}}) {
        SCOPED_TRACE(c.length);
        dvtest::TempDir dir;
        // Ten extra bytes at the front are skipped by the offset of 10 below, so a transfer that
        // ignored its offset would send the wrong data.
        const std::string data = Pattern(c.length + 10);
        dvtest::WriteFile(dir / "src", data);
        const UniqueFd src = OpenFile(dir / "src", O_RDONLY);
        dvtest::RawPeer peer;
        SumReporter sent;
        ASSERT_EQ(peer.channel.Write("head", 4), 0);
        ASSERT_EQ(peer.channel.Sendfile(src.get(), 10, c.length, &sent), 0);
        // The reporter has the full length already, even when the region is still waiting in the
        // buffer.
        EXPECT_EQ(sent.total, c.length);
        int pending = -1;
        ASSERT_EQ(ioctl(peer.far.get(), FIONREAD, &pending), 0);
        // For a large region the check is only for more than zero, as the amount that has arrived
        // by now is not fixed.
        if (c.waits)
            EXPECT_EQ(pending, 0);
        else
            EXPECT_GT(pending, 0);
        ASSERT_EQ(peer.channel.Write("tail", 4), 0);
        EXPECT_EQ(peer.Written(), "head" + data.substr(10) + "tail");
    }
    // A region the file does not hold fails, whatever its size.
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "short", "abc");
    const UniqueFd src = OpenFile(dir / "short", O_RDONLY);
    dvtest::RawPeer peer;
    // The file has three bytes and four are asked for. Such a short region would go through the
    // buffer, so that path has to notice the missing byte too.
    EXPECT_EQ(peer.channel.Sendfile(src.get(), 0, 4, nullptr), ERR_IO);
}

TEST(ChannelTest, AdoptingASecondDescriptorIsRefusedAndChangesNothing)
{
    dvtest::RawPeer peer;
    dvtest::LoopbackPair other;
    // Passed with get(), not release(), because a refused Open does not take ownership and the
    // pair still has to close it.
    EXPECT_EQ(peer.channel.Open(other.near.get(), true), ERR_INVAL);
    // The refused descriptor is still the caller's and still open.
    EXPECT_NE(fcntl(other.near.get(), F_GETFD), -1);
    EXPECT_EQ(peer.channel.Write("ok", 2), 0);
    EXPECT_EQ(peer.Written(), "ok");

    Channel fresh;
    // A negative descriptor is refused as well, and the channel stays closed.
    EXPECT_EQ(fresh.Open(-1, true), ERR_INVAL);
    EXPECT_TRUE(fresh.IsClosed());
}

TEST(ChannelTest, AnAdoptedDescriptorIsNonBlockingAndLingers)
{
    dvtest::LoopbackPair pair;
    const int fd = pair.near.release();
    // Clears the flag first, so that finding it set afterwards proves Open did it.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Channel ch;
    ASSERT_EQ(ch.Open(fd, true), 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    linger l{};
    socklen_t len = sizeof l;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len), 0);
    // Lingering is on with a limit of one second, so closing can wait that long for unsent data.
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 1);
    ch.Close();
    // The channel owned it: Close released it.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(ChannelTest, TcpOpenConnectsAddressTextsOnly)
{
    dvtest::LoopbackListener listener;
    InspectableChannel ch;
    // The connection is completed by the listener's queue, so Open returns before accept is called
    // in this same thread.
    ASSERT_EQ(ch.Open("127.0.0.1", listener.port()), 0);
    const UniqueFd far = listener.accept();
    ASSERT_TRUE(far);

    std::string ip;
    int port = 0;
    EXPECT_EQ(ch.GetPeerInfo(ip, port), 0);
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(port, listener.port());
    EXPECT_EQ(ch.Write("hello", 5), 0);
    EXPECT_EQ(ch.FlushWrite(0), 0);
    EXPECT_EQ(dvtest::RecvAll(far.get(), 5), "hello");
    ASSERT_TRUE(dvtest::SendAll(far.get(), "back"));
    char buf[4];
    ASSERT_EQ(ch.Read(buf, 4), 0);
    EXPECT_EQ(std::string(buf, 4), "back");

    // Keep-alive as the server connections want it.
    const int fd = ch.fd();
    int value = 0;
    socklen_t len = sizeof value;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, &len), 0);
    EXPECT_EQ(value, 1);
    // With these values an idle connection is probed after 150 seconds and then every 10 seconds.
    // Three unanswered probes end it, about 150 + 3 * 10 = 180 seconds after the last traffic.
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &value, &len), 0);
    EXPECT_EQ(value, 150);
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &value, &len), 0);
    EXPECT_EQ(value, 10);
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &value, &len), 0);
    EXPECT_EQ(value, 3);

    // A host name is never resolved, an address with a port or a bad
    // argument is refused.
    Channel other;
    // Text that is not an address fails with ERR_IO like a failed connection, while a null host or
    // a negative port gives ERR_INVAL. A failed Open leaves the channel closed, so the same object
    // can be tried again.
    EXPECT_EQ(other.Open("server.example", 5000), ERR_IO);
    EXPECT_EQ(other.Open(("127.0.0.1:" + std::to_string(listener.port())).c_str(), listener.port()), ERR_IO);
    EXPECT_EQ(other.Open(static_cast<const char*>(nullptr), 5000), ERR_INVAL);
    EXPECT_EQ(other.Open("127.0.0.1", -1), ERR_INVAL);
    EXPECT_TRUE(other.IsClosed());
}

// A host name is looked up only when asked: then each of its addresses is
// tried in turn (here a dead one first), and a name that resolves to
// nothing, or an abort, fails as any failed connection does.
TEST(ChannelTest, HostLookupIsOptInAndTriesEachAddress)
{
    dvtest::TempDir dir;
    const std::string hosts = dir / "hosts";
    // The name several.test has two entries, and nothing listens at the first, so the peer address
    // checked below shows that the second was tried.
    dvtest::WriteFile(hosts, "127.0.0.3 several.test\n127.0.0.1 several.test\n127.0.0.1 localhost\n");
    // The test's file is laid over /etc/hosts, which has to happen before the first lookup.
    // Without the right to mount, the test is skipped.
    if (!dvtest::EnterPrivateMounts() || mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot give the test its own /etc/hosts";
    }
    dvtest::LoopbackListener listener;
    Channel plain;
    // The name is in the hosts file and the port is listening, so this fails only because lookup
    // was not asked for.
    EXPECT_EQ(plain.Open("localhost", listener.port()), ERR_IO);

    for (const char* name : {"localhost", "several.test"}) {
        Channel ch;
        ch.SetHostLookup(true);
        ASSERT_EQ(ch.Open(name, listener.port()), 0) << name;
        std::string ip;
        int port = 0;
        EXPECT_EQ(ch.GetPeerInfo(ip, port), 0);
        EXPECT_EQ(ip, "127.0.0.1") << name;
        EXPECT_TRUE(listener.accept()) << name;
    }

    Channel unknown;
    unknown.SetHostLookup(true);
    // Names under .invalid are reserved and do not resolve.
    EXPECT_EQ(unknown.Open("nowhere.invalid", listener.port()), ERR_IO);
    // Raised before Open, with a name that resolves and a port that listens, so the flag alone
    // accounts for the failure.
    int abort_flag = 1;
    Channel aborted;
    aborted.SetHostLookup(true);
    aborted.SetFlag(&abort_flag);
    EXPECT_EQ(aborted.Open("localhost", listener.port()), ERR_IO);
}

TEST(ChannelTest, TcpOpenConnectsIPv6Addresses)
{
    const UniqueFd listener(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof addr;
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listener.get(), 4) != 0) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    // The socket was bound with port 0, so the number that the system picked has to be read back.
    getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin6_port);
    // Both the bare and the bracketed form are accepted; GetPeerInfo reports the address without
    // brackets either way.
    for (const char* host : {"::1", "[::1]"}) {
        Channel ch;
        EXPECT_EQ(ch.Open(host, port), 0) << host;
        const UniqueFd far(accept(listener.get(), nullptr, nullptr));
        std::string ip;
        int peer_port = 0;
        EXPECT_EQ(ch.GetPeerInfo(ip, peer_port), 0);
        EXPECT_EQ(ip, "::1");
        EXPECT_EQ(peer_port, port);
    }
}

TEST(ChannelTest, UnixSocketOpenConnectsToThePath)
{
    dvtest::TempDir dir;
    const std::string path = dir / "sock";
    const UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener.get(), 4), 0);

    Channel ch;
    ASSERT_EQ(ch.Open(path.c_str()), 0);
    const UniqueFd far(accept(listener.get(), nullptr, nullptr));
    // 0x4142 goes out high byte first, as the letters A and B.
    EXPECT_EQ(ch.WriteInt16(0x4142), 0);
    EXPECT_EQ(ch.FlushWrite(0), 0);
    EXPECT_EQ(dvtest::RecvAll(far.get(), 2), "AB");

    Channel missing;
    EXPECT_EQ(missing.Open((dir / "nothing").c_str()), ERR_IO);
    EXPECT_TRUE(missing.IsClosed());
    // A path cut to fit the socket address would name another socket: the
    // listener's own path with junk after the 107th byte must not reach it.
    std::string longer = path + "/";
    // On Linux sun_path holds 108 bytes, so this pads the path to 113 characters. It has to be
    // refused with ERR_INVAL, not shortened.
    longer.resize(sizeof addr.sun_path + 5, 'x');
    EXPECT_EQ(missing.Open(longer.c_str()), ERR_INVAL);
    EXPECT_EQ(missing.Open(""), ERR_INVAL);
}

// The parameter picks the transport, so each TEST_P below runs once over plain TCP and once over
// TLS.
class ChannelTransportTest : public ::testing::TestWithParam<dvtest::Transport> {};

// The message bytes written before a region and a request written before its
// answer arrives do not count as the region's progress.
TEST_P(ChannelTransportTest, FileRegionsRoundTripWithProgress)
{
    dvtest::TempDir dir;
    const std::string data = Pattern(3 << 20);
    dvtest::WriteFile(dir / "src", data);
    const UniqueFd src = OpenFile(dir / "src", O_RDONLY);
    const UniqueFd dst = OpenFile(dir / "dst");
    const uint64_t offset = 1000;
    // The file has 3145728 bytes, so the region is 3145728 - 1000 - 7 = 3144721 bytes long. It
    // neither starts nor ends with the file, which tests both the offset and the length.
    const uint64_t length = data.size() - offset - 7;

    dvtest::ChannelPair pair(GetParam());
    // The time-outs make a lost message fail the test after some seconds instead of hanging it.
    pair.client.SetTimeout(5);
    pair.server.SetTimeout(5);
    SumReporter sent;
    std::thread sender([&] {
        char ask[3];
        EXPECT_EQ(pair.server.Read(ask, sizeof ask), 0);
        EXPECT_EQ(pair.server.WriteInt64(length), 0);
        EXPECT_EQ(pair.server.Sendfile(src.get(), offset, length, &sent), 0);
        EXPECT_EQ(pair.server.FlushWrite(0), 0);
    });
    SumReporter got;
    uint64_t received = 0;
    uint64_t announced = 0;
    EXPECT_EQ(pair.client.Write("get", 3), 0);
    // Also sends the waiting "get", which the server thread needs before it writes the length.
    EXPECT_EQ(pair.client.ReadInt64(&announced), 0);
    EXPECT_EQ(announced, length);
    // Still in the write buffer when Recvfile starts; its three bytes must not show up in the
    // totals checked below.
    EXPECT_EQ(pair.client.Write("ack", 3), 0);
    EXPECT_EQ(pair.client.Recvfile(dst.get(), offset, length, &got, received), 0);
    // The sender thread writes to the reporter, so it has to be finished before sent.total is
    // read.
    sender.join();
    EXPECT_EQ(received, length);
    EXPECT_EQ(got.total, length);
    EXPECT_EQ(sent.total, length);
    // More than one chunk shows that progress is reported during the transfer, not once at its
    // end.
    EXPECT_GT(got.chunks, 1);
    const std::string stored = dvtest::ReadFile(dir / "dst");
    // The region is stored at the same offset as in the source, so the new file is 1000 + 3144721
    // = 3145721 bytes long, with a gap in front.
    ASSERT_EQ(stored.size(), offset + length);
    EXPECT_EQ(stored.substr(offset), data.substr(offset, length));

    // The base reporter keeps only the size of the latest chunk.
    Channel::ProgressReporter base;
    base.Report(5);
    base.Report(3);
    EXPECT_EQ(base.GetProgress(), 3u);
}

// Every exchange is a request and its reply: a request left waiting in the
// buffer while its writer waits for the reply would leave both ends waiting.
TEST_P(ChannelTransportTest, AReadWaitingForTheReplySendsTheRequestFirst)
{
    dvtest::ChannelPair pair(GetParam());
    pair.client.SetTimeout(5);
    pair.server.SetTimeout(5);
    std::thread server([&] {
        uint32_t request = 0;
        EXPECT_EQ(pair.server.ReadInt32(&request), 0);
        EXPECT_EQ(pair.server.WriteInt32(request + 1), 0);
        EXPECT_EQ(pair.server.FlushWrite(0), 0);
    });
    // The two halves arrive as one 32-bit request, 0x01020304, to which the server adds 1. There
    // is deliberately no FlushWrite here: ReadInt32 has to send them.
    EXPECT_EQ(pair.client.WriteInt16(0x0102), 0);
    EXPECT_EQ(pair.client.WriteInt16(0x0304), 0);
    uint32_t reply = 0;
    EXPECT_EQ(pair.client.ReadInt32(&reply), 0);
    server.join();
    EXPECT_EQ(reply, 0x01020305u);
}

INSTANTIATE_TEST_SUITE_P(BothTransports, ChannelTransportTest,
                         ::testing::Values(dvtest::Transport::Plain, dvtest::Transport::Tls),
                         dvtest::TransportName);

bool NoDelay(int fd)
{
    int on = 0;
    socklen_t len = sizeof on;
    // An option that cannot be read, as on a socket that is not TCP, counts as not set.
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
}

// Without TCP_NODELAY the small segments of a message wait for the peer's
// delayed acknowledgement: tens of milliseconds per request.
TEST(ChannelTest, TcpChannelsSendSmallSegmentsAtOnce)
{
    // The option has to be set whichever value the second argument of Open has.
    for (const bool set_options : {true, false}) {
        dvtest::LoopbackPair pair;
        // The number is noted before release() hands the descriptor over, so that the socket can
        // be examined while the channel owns it.
        const int fd = pair.far.get();
        // Off beforehand, so finding it on later proves that Open turned it on.
        ASSERT_FALSE(NoDelay(fd));
        Channel ch;
        ASSERT_EQ(ch.Open(pair.far.release(), set_options), 0);
        EXPECT_TRUE(NoDelay(fd)) << set_options;
    }

    dvtest::LoopbackListener listener;
    InspectableChannel connected;
    ASSERT_EQ(connected.Open("127.0.0.1", listener.port()), 0);
    EXPECT_TRUE(NoDelay(connected.fd()));

    // A Unix domain socket has no such option, and is adopted all the same.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const UniqueFd far(fds[1]);
    Channel local;
    EXPECT_EQ(local.Open(fds[0], true), 0);
}

TEST(ChannelTest, ARegionPastTheLargestFileOffsetIsRefused)
{
    dvtest::ChannelPair pair(dvtest::Transport::Plain);
    uint64_t received = 0;
    // An offset of 2^63 is one more than the largest signed 64-bit file offset.
    EXPECT_EQ(pair.client.Recvfile(0, 1ull << 63, 1, nullptr, received), ERR_INVAL);
    // Here 1 plus the largest 64-bit length wraps around to 0, so a check of the plain sum would
    // let the region through.
    EXPECT_EQ(pair.client.Sendfile(0, 1, ~0ull, nullptr), ERR_INVAL);
}

TEST(ChannelTest, APeerThatClosesMidwayLeavesTheCountStored)
{
    dvtest::TempDir dir;
    dvtest::RawPeer peer;
    peer.Feed(Pattern(300));
    const UniqueFd dst = OpenFile(dir / "dst");
    uint64_t received = 0;
    // The end of the stream comes after 300 of the 1000 bytes. The call fails, yet the count and
    // the file both keep what was stored.
    EXPECT_EQ(peer.channel.Recvfile(dst.get(), 0, 1000, nullptr, received), ERR_IO);
    EXPECT_EQ(received, 300u);
    EXPECT_EQ(SizeOf(dir / "dst"), 300);
}

TEST(ChannelTest, FileSystemLimitsMapToTheirOwnCodes)
{
    dvtest::TempDir dir;
    const std::string data = Pattern(4 << 20);
    {
        dvtest::ChannelPair pair(dvtest::Transport::Plain);
        // The four MiB are written from a thread, as the writer may block until the other end
        // reads. Its results are not checked, because the client closes midway.
        std::thread sender([&] {
            pair.server.Write(data.data(), data.size());
            pair.server.FlushWrite(0);
        });
        const UniqueFd dst = OpenFile(dir / "big");
        // A write past the limit raises SIGXFSZ, which by default ends the process. With the
        // signal ignored, the write fails with an error that the channel can report.
        const sighandler_t old = signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        // Lowers the soft limit only, to 1 MiB for a 4 MiB transfer; the hard limit stays, so the
        // saved value can be restored.
        limited.rlim_cur = 1 << 20;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        uint64_t received = 0;
        const int r = pair.client.Recvfile(dst.get(), 0, data.size(), nullptr, received);
        // Restored before the result is checked, so that the limit does not affect files written
        // later in the process.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, old);
        EXPECT_EQ(r, ERR_FILE_TOO_BIG);
        // Closed before the join: the sender may be blocked on bytes that are no longer read, and
        // the close makes its write fail so that the thread ends.
        pair.client.Close();
        sender.join();
    }
    {
        const SmallFileSystem small(dir / "small");
        if (!small.mounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs here";
        }
        dvtest::ChannelPair pair(dvtest::Transport::Plain);
        std::thread sender([&] {
            pair.server.Write(data.data(), data.size());
            pair.server.FlushWrite(0);
        });
        const UniqueFd dst = OpenFile(dir / "small/dst");
        uint64_t received = 12345;
        EXPECT_EQ(pair.client.Recvfile(dst.get(), 0, data.size(), nullptr, received), ERR_DISKFULL);
        // The count is not known when the file refused bytes.
        EXPECT_EQ(received, 12345u);
        pair.client.Close();
        sender.join();
    }
}

// The CPU time this thread has used.
std::chrono::microseconds ThreadCpuTime()
{
    // RUSAGE_THREAD leaves out the other threads; user and system time are added, since a wait
    // that spins spends both.
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Each step a server that never answers can hold: a flag raised while the
// channel waits ends the step within a fraction of a second, long before
// the minute's time-out, and the wait sleeps meanwhile.
TEST(ChannelTest, ARaisedFlagEndsEveryBlockingStepAtOnce)
{
    struct Step {
        const char* name;
        // Marks the step in which Open itself has to block; run is empty there and is not called.
        bool stalled_connect;
        std::function<int(Channel&)> run;
    };
    const auto send_and_read = [](Channel& ch) {
        char buf[16] = {};
        // Sixteen bytes fit in the buffer, so the write succeeds, and the wait takes place in the
        // read after it has sent them.
        const int r = ch.Write(buf, sizeof buf);
        return r != 0 ? r : ch.Read(buf, sizeof buf);
    };
    const Step steps[] = {
        {"connect", true, nullptr},
        {"TLS handshake", false, [](Channel& ch) { return ch.ConvertToSSLChannel(false); }},
        {"reply", false, send_and_read},
    };
    // The first listener leaves a connect pending; the second lets it complete but sends nothing,
    // which holds up the handshake and the reply.
    dvtest::StalledListener stalled;
    dvtest::SilentListener silent;
    if (!stalled.stalled()) {
        GTEST_SKIP() << "the loopback accept queue did not fill";
    }
    {
        // A process makes its TLS client context once, reading the system's
        // authorities: made here, outside the measured waits.
        Channel warm;
        ASSERT_EQ(warm.Open("127.0.0.1", silent.port()), ERR_OK);
        // The flag is raised after Open, which it would make fail, and ends the handshake without
        // a wait. The result is ignored, as this call is made for its side effect.
        int raised = 1;
        warm.SetFlag(&raised);
        warm.ConvertToSSLChannel(false);
    }
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Channel ch;
        ch.SetTimeout(60);
        int flag = 0;
        ch.SetFlag(&flag);
        // Started before Open, because the connect step does its waiting inside that call.
        dvtest::DelayedAbort abort(&flag, std::chrono::milliseconds(300));
        const auto cpu = ThreadCpuTime();
        int r = ch.Open("127.0.0.1", step.stalled_connect ? stalled.port() : silent.port());
        if (!step.stalled_connect) {
            // The connection has to succeed first, or the step under test would not be reached.
            ASSERT_EQ(r, ERR_OK);
            r = step.run(ch);
        }
        EXPECT_EQ(r, ERR_IO);
        // Taken directly after the step; a negative value means that the step ended before the
        // flag was raised.
        const auto late = abort.Late();
        EXPECT_GE(late, std::chrono::milliseconds(0)) << "ended before the flag was raised";
        EXPECT_LT(late, dvtest::DelayedAbort::kMostLate);
        const auto used = ThreadCpuTime() - cpu;
        // The step waits for about 300 milliseconds, so a loop that polled without sleeping would
        // use well over this 100.
        EXPECT_LT(used, std::chrono::milliseconds(100)) << "the wait spins";
    }
}

TEST(ChannelTest, ARaisedFlagStopsWhatHasNotStarted)
{
    int flag = 1;
    // Already set: nothing waits at all; the flag outlives Close.
    dvtest::RawPeer stalled;
    stalled.channel.SetFlag(&flag);
    // Closes the connection made by RawPeer so that the same channel can adopt another; the flag
    // is not set again, which shows that Close keeps it.
    stalled.channel.Close();
    dvtest::LoopbackPair pair;
    ASSERT_EQ(stalled.channel.Open(pair.near.release(), true), 0);
    uint8_t b = 0;
    // The far end stays open and silent, so without the flag this read would wait.
    EXPECT_EQ(stalled.channel.ReadByte(&b), ERR_IO);

    // A connect is aborted too.
    dvtest::LoopbackListener listener;
    Channel connecting;
    connecting.SetFlag(&flag);
    // The listener would accept this connection, so the raised flag is what makes it fail.
    EXPECT_EQ(connecting.Open("127.0.0.1", listener.port()), ERR_IO);
}

TEST(ChannelTest, AStalledReadFailsAfterTheTimeOut)
{
    dvtest::RawPeer peer;
    // In seconds. The far end stays open without sending, so the read ends by its time-out and not
    // by the end of the stream.
    peer.channel.SetTimeout(1);
    char buf[16];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(peer.channel.Read(buf, sizeof buf), ERR_IO);
    // A lower bound only: it shows that the read did wait for its second before failing.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

} // namespace
