/*
 * Checks how IPCListener acquires, replaces and gives up its socket. The TCP tests occupy ports
 * with plain bound sockets and watch which port prepare settles on, partly through the captured
 * log. The Unix tests watch the socket file: when it is created, replaced, left alone or removed.
 * Connections made from the same thread show that the listener is reachable.
 */
#include "lib/ipc/ipc-listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "libquilcat/lib/io/unique-fd.h"
#include "tests/lib/ipc/ipc-test-support.h"
#include "tests/support/temp-dir.h"

using DriftvaleApplication::UniqueFd;
using dvtest::IpcLog;

namespace {

// A TCP socket bound to 127.0.0.1:port (0: any), which keeps the port taken;
// empty when the port cannot be had.
UniqueFd HoldPort(int port)
{
    // Binding without listening is enough to make another bind to the port fail, and the port is
    // free again once the returned object is gone.
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return UniqueFd();
    }
    return fd;
}

// Needed after binding to port 0, where the kernel picks the number and only getsockname reveals
// it.
int BoundPort(const UniqueFd& fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A socket file with no listener behind it, as a crashed run leaves it.
void MakeStaleSocket(const std::string& path)
{
    const UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the zeroed structure then supplies the
    // terminator.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    // Binding creates the file, and closing the descriptor on return does not remove it, which is
    // what makes it stale.
    ASSERT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
}

TEST(IPCListenerTcp, ProbesPastTakenPortsToTheFirstFreeOne)
{
    // Two taken ports with a free one above them.
    UniqueFd first;
    UniqueFd second;
    int base = 0;
    // Takes any port and its neighbour, then checks that the one above is free by binding it for a
    // moment. If that fails, second is emptied so that the loop tries elsewhere. With 40000 and
    // 40001 held, prepare(40000) should return 40002.
    for (int attempt = 0; attempt < 50 && !second; ++attempt) {
        first = HoldPort(0);
        base = BoundPort(first);
        second = HoldPort(base + 1);
        if (second && !HoldPort(base + 2)) {
            second.reset();
        }
    }
    ASSERT_TRUE(second) << "no run of three free ports found";

    IpcLog log;
    IPCListener listener;
    ASSERT_EQ(listener.prepare(base), base + 2);
    EXPECT_EQ(log.count("Bind port " + std::to_string(base) + " failed, try next one"), 1u);
    EXPECT_EQ(log.count("Bind port " + std::to_string(base + 1) + " failed, try next one"), 1u);
    EXPECT_EQ(log.count("Bind port " + std::to_string(base + 2) + " success"), 1u);
    EXPECT_EQ(log.count("listening on port " + std::to_string(base + 2)), 1u);

    const UniqueFd client(dvtest::ConnectLoopback(base + 2));
    EXPECT_TRUE(client);
    EXPECT_TRUE(listener.isReady());
}

TEST(IPCListenerTcp, FailsPastTheLastPort)
{
    // Taken by us or by someone else: either way the bind fails.
    const UniqueFd top = HoldPort(65535);
    IpcLog log;
    IPCListener listener;
    EXPECT_EQ(listener.prepare(65535), -1);
    EXPECT_EQ(log.count("Bind port 65535 failed, try next one"), 1u);
    EXPECT_EQ(log.count("Port number exceeds 65536"), 1u);
    EXPECT_EQ(log.count("find available port failed."), 1u);
    EXPECT_FALSE(listener.isReady());
}

TEST(IPCListenerTcp, RefusesStartPortsOutOfRange)
{
    IpcLog log;
    IPCListener listener;
    EXPECT_EQ(listener.prepare(65536), -1);
    EXPECT_EQ(log.count("Port number exceeds 65536"), 1u);
    // No bind line in the log means that the number was rejected before a socket call could cut it
    // down to 16 bits.
    EXPECT_EQ(log.count("bind:"), 0u);
    // Port 0 would let the system choose, which is not the port returned.
    EXPECT_EQ(listener.prepare(0), -1);
    EXPECT_EQ(listener.prepare(-7), -1);
}

TEST(IPCListenerTcp, PrepareAgainReplacesTheOpenSocket)
{
    int free_port = 0;
    {
        // Finds a port that is free now and releases it at the end of the block. Another process
        // may take it in the meantime, so the tests check only that prepare returns some port, not
        // this one.
        const UniqueFd probe = HoldPort(0);
        free_port = BoundPort(probe);
    }
    IPCListener listener;
    const int first = listener.prepare(free_port);
    ASSERT_GT(first, 0);
    // Starting one above the first port ensures that the two differ, so the first can be tested
    // for release while the second is in use.
    const int second = listener.prepare(first + 1);
    ASSERT_GT(second, first);
    // The first port is free again.
    EXPECT_TRUE(HoldPort(first));
    listener.close();
    EXPECT_TRUE(HoldPort(second));
}

TEST(IPCListenerTcp, IsReadyOnlyWithAConnectionWaiting)
{
    IPCListener listener;
    // Closed: false without waiting for the time-out.
    listener.setTimeout({600, 0});
    EXPECT_FALSE(listener.isReady());
    EXPECT_EQ(listener.accept(), -1);

    int free_port = 0;
    {
        const UniqueFd probe = HoldPort(0);
        free_port = BoundPort(probe);
    }
    const int port = listener.prepare(free_port);
    ASSERT_GT(port, 0);
    // With nobody connecting, a short time-out is enough to see isReady give up and return false.
    listener.setTimeout({0, 20000});
    EXPECT_FALSE(listener.isReady());

    listener.setTimeout({10, 0});
    // The kernel completes the connection before anyone accepts it, so one thread can play both
    // sides.
    const UniqueFd client(dvtest::ConnectLoopback(port));
    ASSERT_TRUE(client);
    ASSERT_TRUE(listener.isReady());
    const UniqueFd served(listener.accept());
    EXPECT_TRUE(served);
}

class IPCListenerUnix : public ::testing::Test {
protected:
    dvtest::TempDir dir;
};

TEST_F(IPCListenerUnix, ReplacesAStaleSocketFileAndRemovesItsOwnOnClose)
{
    const std::string path = dir / "ipc-socket";
    MakeStaleSocket(path);
    ASSERT_TRUE(Exists(path));

    IPCListener listener;
    ASSERT_EQ(listener.prepare(path), 0);
    // Reaching the path proves that a live listener is behind it now, since connecting to the
    // stale file would be refused.
    const UniqueFd client(dvtest::ConnectUnix(path));
    ASSERT_TRUE(client);
    listener.setTimeout({10, 0});
    ASSERT_TRUE(listener.isReady());
    // The temporary object closes the accepted descriptor at once.
    EXPECT_TRUE(UniqueFd(listener.accept()));

    listener.close();
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(listener.isReady());

    // The destructor closes the same way.
    {
        IPCListener scoped;
        ASSERT_EQ(scoped.prepare(path), 0);
        EXPECT_TRUE(Exists(path));
    }
    EXPECT_FALSE(Exists(path));
}

TEST_F(IPCListenerUnix, LeavesAFileThatIsNotASocket)
{
    const std::string path = dir / "ipc-socket";
    dvtest::WriteFile(path, "someone's data");
    // Only a socket file may be replaced. Here prepare must fail before it removes or changes the
    // existing file.
    IPCListener listener;
    EXPECT_EQ(listener.prepare(path), -1);
    EXPECT_EQ(dvtest::ReadFile(path), "someone's data");
}

TEST_F(IPCListenerUnix, CannotBePreparedTwice)
{
    IPCListener listener;
    ASSERT_EQ(listener.prepare(dir / "one"), 0);
    // Unlike the TCP form, a second Unix prepare does not replace the first. It fails without
    // creating "two", and the listener keeps "one".
    EXPECT_EQ(listener.prepare(dir / "two"), -1);
    EXPECT_FALSE(Exists(dir / "two"));
    EXPECT_TRUE(Exists(dir / "one"));

    // The TCP form replaces it, and the socket file goes with it.
    int free_port = 0;
    {
        const UniqueFd probe = HoldPort(0);
        free_port = BoundPort(probe);
    }
    EXPECT_GT(listener.prepare(free_port), 0);
    EXPECT_FALSE(Exists(dir / "one"));
}

TEST_F(IPCListenerUnix, PathMustFitTheSocketAddress)
{
    const std::string prefix = dir.path() + "/";
    // Keeps the subtractions below from wrapping around, as the sizes are unsigned.
    ASSERT_LT(prefix.size(), 100u);
    // On Linux the address holds 108 bytes with the terminating zero, so 107 is the longest usable
    // path. With a prefix of 20 bytes, 88 letters make 108 and are refused, while 87 make 107 and
    // fit.
    const struct {
        std::string path;
        int expected;
    } cases[] = {
        {"", -1},
        {prefix + std::string(108 - prefix.size(), 'p'), -1},
        {prefix + std::string(107 - prefix.size(), 'q'), 0},
    };
    for (const auto& c : cases) {
        IPCListener listener;
        EXPECT_EQ(listener.prepare(c.path), c.expected) << c.path.size() << " bytes";
        // An accepted path must exist under its full name, which would not be so if it had been
        // cut short.
        if (c.expected == 0) {
            EXPECT_TRUE(Exists(c.path));
        }
    }
}

} // namespace
