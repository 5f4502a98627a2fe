/*
 * Exercises sockets over real loopback connections: connecting with and without a time-out,
 * waiting for readiness, setting options, writing to a departed peer, and who closes what. A
 * UniqueFd owns its descriptor and closes it at the end of its scope, while a Socket or File only
 * refers to one until close() is called. Most tests therefore keep the ownership in a UniqueFd and
 * lay a Socket over its number. Leaks show as a difference between two counts of the process's
 * open descriptors.
 */
#include "libquilcat/lib/io/socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "libquilcat/lib/io/file.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "tests/libquilcat/lib/io/loopback.h"
#include "tests/support/scheduling-slack.h"
#include "tests/support/silent-listener.h"

using namespace DriftvaleApplication;

namespace {

// The count includes the entries . and .. and the descriptor that opendir itself holds. This
// surplus is the same each time, so only the difference between two calls means anything.
int OpenDescriptorCount()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr) {
        ++count;
    }
    closedir(dir);
    return count;
}

// A closed number can be handed out again by the next open, so ask before anything else opens a
// descriptor.
bool IsOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

TEST(SocketTest, ConnectsWithAndWithoutTimeout)
{
    dvtest::LoopbackListener listener;
    for (const int timeout : {0, 3}) {
        const UniqueFd fd(Socket::connectIPv4("127.0.0.1", listener.port(), timeout, nullptr));
        ASSERT_GE(fd.get(), 0) << "timeout " << timeout;
        // The kernel completes the handshake from the listen queue, so one thread can connect
        // first and accept afterwards.
        const UniqueFd peer = listener.accept();
        EXPECT_GE(peer.get(), 0);
        // Only a connect with a time-out leaves the socket non-blocking.
        EXPECT_EQ((fcntl(fd.get(), F_GETFL) & O_NONBLOCK) != 0, timeout != 0);
        EXPECT_TRUE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
    }
}

TEST(SocketTest, ConnectsOverIPv6Loopback)
{
    UniqueFd server(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof addr;
    if (!server || bind(server.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(server.get(), 4) != 0) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    // The zeroed address asked for port 0, which lets the system choose, so the real port has to
    // be read back.
    getsockname(server.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    const UniqueFd fd(Socket::connectIPv6("::1", ntohs(addr.sin6_port), 3, nullptr));
    EXPECT_GE(fd.get(), 0);
}

TEST(SocketTest, FailedConnectsLeaveNothingOpen)
{
    // The listener closes at the end of the inner scope and leaves a port number on which nobody
    // listens any more.
    int closedPort = 0;
    {
        dvtest::LoopbackListener gone;
        closedPort = gone.port();
    }
    // Opened before the first count, so that its own descriptor is in both counts.
    dvtest::LoopbackListener listener;
    const int abort = 1;
    const int before = OpenDescriptorCount();
    EXPECT_EQ(Socket::connectIPv4("127.0.0.1", closedPort, 3, nullptr), -1);
    EXPECT_EQ(Socket::connectIPv4("127.0.0.1", closedPort, 0, nullptr), -1);
    // An abort flag already set stops even a connect that would succeed.
    EXPECT_EQ(Socket::connectIPv4("127.0.0.1", listener.port(), 3, &abort), -1);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(SocketTest, StalledConnectEndsOnTimeoutOrAbort)
{
    dvtest::StalledListener server;
    if (!server.stalled()) {
        GTEST_SKIP() << "the loopback accept queue did not fill";
    }
    const int before = OpenDescriptorCount();
    EXPECT_EQ(Socket::connectIPv4("127.0.0.1", server.port(), 1, nullptr), -1);

    int abort = 0;
    // The delay lets the connect get into its wait before the flag rises, unlike the flag set
    // beforehand in the test above.
    std::thread setter([&abort] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        __atomic_store_n(&abort, 1, __ATOMIC_RELAXED);
    });
    // Taken after the thread was made, so the flag may rise a little less than 200 ms from here;
    // that only makes the limit below more generous.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Socket::connectIPv4("127.0.0.1", server.port(), 600, &abort), -1);
    setter.join();
    // The flag ended the wait within a step or two of its raise, far below
    // the 600 s time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(200) + dvtest::kSchedulingSlack);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(SocketTest, SelectReportsReadinessAndTimeOut)
{
    dvtest::LoopbackPair pair;
    Socket s(pair.near.get());
    EXPECT_EQ(s.select(IOBase::MODE_READ, 0), 0);
    EXPECT_EQ(s.select(IOBase::MODE_READ, std::chrono::milliseconds(20)), 0);
    EXPECT_EQ(s.select(IOBase::MODE_WRITE, 0), 1);
    ASSERT_TRUE(dvtest::SendAll(pair.far.get(), "x"));
    EXPECT_EQ(s.select(IOBase::MODE_READ, 3), 1);
    EXPECT_EQ(s.select(IOBase::MODE_READ, std::chrono::milliseconds(20)), 1);
    // Both directions are ready here, yet the result is 1: it says that the descriptor is ready,
    // not in how many ways.
    EXPECT_EQ(s.select(IOBase::MODE_READ_WRITE, 0), 1);
    char c = 0;
    EXPECT_EQ(s.read(&c, 1), 1);
    EXPECT_EQ(c, 'x');
    // A peer that has gone counts as readable: the next read returns 0.
    pair.far.reset();
    EXPECT_EQ(s.select(IOBase::MODE_READ, 3), 1);
    EXPECT_EQ(s.read(&c, 1), 0);

    // Unlike a socket with nothing to read, a File counts as ready in each mode, even one made
    // without a descriptor.
    File file;
    for (const IOBase::Mode mode : {IOBase::MODE_READ, IOBase::MODE_WRITE, IOBase::MODE_READ_WRITE}) {
        EXPECT_EQ(file.select(mode, 5), 1);
    }
}

TEST(SocketTest, DescriptorObjectsNeverCloseOnDestruction)
{
    dvtest::LoopbackPair pair;
    const int fd = pair.near.get();
    {
        Socket s(fd);
        // The clone carries the same number, not a duplicate, so a close by either destructor
        // would show in the check after the scope.
        const std::unique_ptr<IOBase> clone = s.clone();
        EXPECT_EQ(dynamic_cast<Socket&>(*clone).fd(), fd);
    }
    EXPECT_TRUE(IsOpen(fd));
    {
        File f(fd);
        const std::unique_ptr<IOBase> clone = f.clone();
        EXPECT_EQ(dynamic_cast<File&>(*clone).fd(), fd);
    }
    EXPECT_TRUE(IsOpen(fd));

    // The pair has to give the number up first, or its UniqueFd would close it a second time after
    // owner.close().
    Socket owner(pair.near.release());
    EXPECT_TRUE(owner.isValid());
    owner.close();
    EXPECT_FALSE(owner.isValid());
    EXPECT_EQ(owner.fd(), -1);
    EXPECT_FALSE(IsOpen(fd));
}

TEST(SocketTest, OptionsChangeOnlyWhatTheySay)
{
    dvtest::LoopbackPair pair;
    Socket s(pair.far.get());
    // Kept to show that switching O_NONBLOCK on and off leaves the access mode alone.
    const int access = fcntl(s.fd(), F_GETFL) & O_ACCMODE;
    ASSERT_EQ(s.setBlocking(false), 0);
    EXPECT_TRUE(fcntl(s.fd(), F_GETFL) & O_NONBLOCK);
    ASSERT_EQ(s.setBlocking(true), 0);
    EXPECT_FALSE(fcntl(s.fd(), F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(fcntl(s.fd(), F_GETFL) & O_ACCMODE, access);

    ASSERT_EQ(s.setLinger(1), 0);
    linger l{};
    socklen_t len = sizeof l;
    getsockopt(s.fd(), SOL_SOCKET, SO_LINGER, &l, &len);
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 1);

    Socket none;
    EXPECT_EQ(none.setBlocking(false), -1);
    EXPECT_EQ(s.sync(), -1);
}

// A failing getsockopt also gives false, so false alone does not prove that Nagle is on.
bool NoDelay(int fd)
{
    int on = 0;
    socklen_t len = sizeof on;
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on != 0;
}

// Nagle would hold each small write of a request until the peer acknowledged
// the previous one, a delayed acknowledgement (tens of ms) per message.
TEST(SocketTest, ConnectedSocketsSendSmallWritesAtOnce)
{
    dvtest::LoopbackListener listener;
    for (const int timeout : {0, 3}) {
        const UniqueFd fd(Socket::connectIPv4("127.0.0.1", listener.port(), timeout, nullptr));
        ASSERT_GE(fd.get(), 0);
        EXPECT_TRUE(NoDelay(fd.get())) << "timeout " << timeout;
        // The accepted end is a temporary that closes at once; this only takes the connection off
        // the queue.
        listener.accept();
    }

    dvtest::LoopbackPair pair;
    // This end came from accept and not from connectIPv4, so it starts without the option, and the
    // call below must be what sets it.
    ASSERT_FALSE(NoDelay(pair.far.get()));
    EXPECT_EQ(Socket(pair.far.get()).setNoDelay(), 0);
    EXPECT_TRUE(NoDelay(pair.far.get()));

    // A Unix domain socket has no such option and nothing to do.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const UniqueFd a(fds[0]);
    const UniqueFd b(fds[1]);
    EXPECT_EQ(Socket(a.get()).setNoDelay(), 0);
    EXPECT_EQ(Socket().setNoDelay(), -1);
}

// A write to a peer that went away fails with EPIPE and raises no SIGPIPE,
// which would end a program that did not ignore it. Blocked, the signal
// would stay pending if it were raised, so the test sees it either way.
TEST(SocketTest, AWriteToAGonePeerRaisesNoSignal)
{
    dvtest::LoopbackPair pair;
    pair.far.reset();
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t old;
    // The pair's listener has set SIGPIPE to be ignored, but Linux still keeps a blocked signal
    // pending in that state, which the check relies on.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe, &old), 0);
    Socket s(pair.near.get());
    ssize_t r = 0;
    int err = 0;
    // The first sends are still taken until the peer's reset comes back.
    for (int i = 0; i < 100 && err != EPIPE; ++i) {
        r = s.write("x", 1);
        // errno is saved before the sleep can change it. An error other than EPIPE leads to
        // another try, up to 100 in all.
        err = r < 0 ? errno : 0;
        if (r >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    sigset_t pending;
    sigpending(&pending);
    const bool raised = sigismember(&pending, SIGPIPE) == 1;
    if (raised) {
        // The zero time-out takes the pending signal without waiting, so that none is left when
        // the old mask returns.
        const timespec none{0, 0};
        sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(err, EPIPE);
    EXPECT_FALSE(raised);
}

TEST(SocketTest, UniqueFdClosesWhatItStillOwns)
{
    int kept = -1;
    int closed = -1;
    {
        UniqueFd a(dup(STDERR_FILENO));
        UniqueFd b(dup(STDERR_FILENO));
        closed = a.get();
        // After release the number is the test's own to close, which the last line does.
        kept = b.release();
        // The move must empty a, or both objects would close the same number.
        UniqueFd moved(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(moved.get(), closed);
    }
    EXPECT_FALSE(IsOpen(closed));
    EXPECT_TRUE(IsOpen(kept));
    close(kept);
}

} // namespace
