/*
 * Wraps the socket calls on one descriptor and opens client connections. The member functions act
 * on _fd and mostly hand back the system's result, with the cause in errno. The static path starts
 * in connectIPv4 or connectIPv6 and runs through connectFamily, which owns the new descriptor
 * until it succeeds, and connect, which sets the blocking mode, resolves the host and tries its
 * addresses in turn. waitConnect finishes an attempt that is still under way, watching the clock
 * and the abort flag.
 */
#include "libquilcat/lib/io/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>

#include "libquilcat/lib/io/unique-fd.h"

namespace DriftvaleApplication {

namespace {

// Lets a unique_ptr free the whole getaddrinfo chain on every way out of connect.
struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

} // namespace

ssize_t Socket::read(void* buf, size_t len)
{
    return ::recv(_fd, buf, len, 0);
}

ssize_t Socket::write(const void* buf, size_t len)
{
    return ::send(_fd, buf, len, MSG_NOSIGNAL);
}

int Socket::sync()
{
    return ::fsync(_fd);
}

void Socket::close()
{
    _close();
}

void Socket::_close()
{
    if (_fd != -1) {
        ::close(_fd);
        // Without this a second close could hit an unrelated descriptor that has since been given
        // the same number.
        _fd = -1;
    }
}

// poll() gives select()'s answers without select()'s limit on descriptor
// numbers: an error or hang-up counts as readable and writable, as select()
// reports them, and urgent data is the exceptional condition.
int Socket::select(Mode mode, std::chrono::milliseconds wait)
{
    pollfd p{};
    p.fd = _fd;
    // Errors, hang-ups and invalid descriptors are reported by poll without being asked for; only
    // urgent data has to be requested.
    p.events = POLLPRI;
    if (mode & MODE_READ) {
        p.events |= POLLIN;
    }
    if (mode & MODE_WRITE) {
        p.events |= POLLOUT;
    }
    // Kept within poll's int, so that no long wait turns into an endless one;
    // a negative wait is endless, as poll has it.
    const int ms = wait.count() < 0 ? -1 : static_cast<int>(std::min<int64_t>(wait.count(), INT_MAX));
    const int r = ::poll(&p, 1, ms);
    if (r <= 0) {
        return r;
    }
    if (p.revents & (POLLPRI | POLLNVAL)) {
        // An errno of 0 marks urgent data, so that a caller can tell it from a real system error
        // such as EBADF.
        errno = p.revents & POLLNVAL ? EBADF : 0;
        return -1;
    }
    const short failed = POLLERR | POLLHUP;
    // A failed connection counts as ready so that the caller goes on to its recv or send, which
    // then reports the end or the error itself.
    if ((mode & MODE_READ) && (p.revents & (POLLIN | failed))) {
        return 1;
    }
    if ((mode & MODE_WRITE) && (p.revents & (POLLOUT | failed))) {
        return 1;
    }
    errno = 0;
    return -1;
}

std::unique_ptr<IOBase> Socket::clone() const
{
    return std::make_unique<Socket>(_fd);
}

int Socket::shutdown()
{
    return ::shutdown(_fd, SHUT_RDWR);
}

int Socket::setBlocking(bool blocking)
{
    return _setBlocking(_fd, blocking);
}

int Socket::_setBlocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1) {
        return -1;
    }
    // Starts from the current flags, because F_SETFL replaces the whole set and would otherwise
    // drop the others.
    const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return fcntl(fd, F_SETFL, wanted) == -1 ? -1 : 0;
}

int Socket::setLinger(int seconds)
{
    linger l{};
    l.l_onoff = 1;
    l.l_linger = seconds;
    return setsockopt(_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : -1;
}

int Socket::setNoDelay()
{
    int protocol = 0;
    socklen_t size = sizeof protocol;
    // Asks the socket for its protocol first, since setting a TCP option on, say, a Unix socket
    // would fail where the contract wants 0.
    if (getsockopt(_fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0) {
        return -1;
    }
    if (protocol != IPPROTO_TCP) {
        return 0;
    }
    const int on = 1;
    return setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : -1;
}

int Socket::error() const
{
    return errno;
}

int Socket::connectIPv4(const std::string& host, int port, int timeout, const int* abort)
{
    return connectFamily(AF_INET, host, port, timeout, abort);
}

int Socket::connectIPv6(const std::string& host, int port, int timeout, const int* abort)
{
    return connectFamily(AF_INET6, host, port, timeout, abort);
}

int Socket::connectFamily(int family, const std::string& host, int port, int timeout, const int* abort)
{
    // Close-on-exec, so that a program started by this one never holds a
    // server connection open.
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return -1;
    }
    // Each non-zero result ends as -1 here, getaddrinfo's own codes included, and fd closes the
    // socket as it leaves scope.
    if (connect(fd.get(), host, port, timeout, abort) != 0) {
        return -1;
    }
    // A connection that cannot take the option still works, only slower.
    Socket(fd.get()).setNoDelay();
    // Gives up ownership, as fd would otherwise close the connected socket on return.
    return fd.release();
}

int Socket::connect(int fd, const std::string& host, int port, int timeout, const int* abort)
{
    // With a time-out the socket must not block, so that ::connect returns at once with
    // EINPROGRESS and waitConnect does the waiting; with 0 the system call itself blocks.
    if (_setBlocking(fd, timeout == 0) != 0) {
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0) {
        return resolved;
    }
    const std::unique_ptr<addrinfo, AddrInfoFree> list(found);

    int result = -1;
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        // Also needed after a wait that was aborted: waitConnect's -1 looks like any failed
        // address, and without this test the loop would go on to the next one.
        if (IsAbortSet(abort)) {
            return -1;
        }
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            return 0;
        }
        // An interrupted connect goes on in the background like one in progress.
        if (errno == EINPROGRESS || errno == EINTR) {
            result = waitConnect(fd, timeout, abort);
            if (result == 0) {
                return 0;
            }
        } else {
            result = -1;
        }
    }
    return result;
}

int Socket::waitConnect(int fd, int timeout, const int* abort)
{
    using Clock = std::chrono::steady_clock;
    // Kept in 64 bits, so that no time-out overflows into an instant failure.
    const std::chrono::microseconds limit(static_cast<int64_t>(timeout) * 1000000);
    if (limit.count() <= 0) {
        return -1;
    }
    const Clock::time_point start = Clock::now();
    for (;;) {
        if (IsAbortSet(abort)) {
            return -1;
        }
        // Measured from the fixed start, so neither the short steps nor interrupted polls stretch
        // the limit. With a timeout of 3 and 2950 ms gone, left is 50 and the next poll waits 50
        // ms instead of the full 100.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - (Clock::now() - start));
        if (left.count() <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd p{};
        p.fd = fd;
        p.events = POLLOUT | POLLPRI;
        const int r =
            ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), kAbortPollStep.count())));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (r == 0) {
            // Only one step has passed; the top of the loop looks at the flag and the remaining
            // time again.
            continue;
        }
        if ((p.revents & (POLLPRI | POLLNVAL)) || !(p.revents & (POLLOUT | POLLERR | POLLHUP))) {
            return -1;
        }
        // Readiness says only that the attempt is over, not that it worked. SO_ERROR holds the
        // outcome: 0 for connected, otherwise the error, which is put into errno just as a
        // blocking connect would have left it.
        int pending = 0;
        socklen_t size = sizeof pending;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) {
            return -1;
        }
        if (pending != 0) {
            errno = pending;
            return -1;
        }
        return 0;
    }
}

} // namespace DriftvaleApplication
