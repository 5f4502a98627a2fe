/*
 * Opens a listening stream socket on loopback TCP or at a Unix path, waits for connections and
 * hands out those that pass the peer check. Either prepare form leaves a bound, listening socket
 * in fd, which isReady and accept use until close. An fd of -1 means closed, and a non-empty
 * socket_path marks a Unix socket, whose file close must remove. Once a socket exists, a failing
 * prepare goes through Fail, which resets both fields so that prepare can be called again.
 */
#include "lib/ipc/ipc-listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "lib/ipc/ipc-internal.h"
#include "lib/ipc/peer-check.h"
#include "lib/log/logger.h"

namespace {

constexpr int kBacklog = 8;
// The socket address holds the path with its terminating NUL.
constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;
// Past this the cast to uint16_t in BindLoopback would wrap: 65536 becomes 0, which asks the
// kernel for a port of its choosing.
constexpr int kMaxPort = 65535;

} // namespace

IPCListener::IPCListener() : timeout{3, 0}, fd(-1) {}

IPCListener::~IPCListener()
{
    close();
}

void IPCListener::setTimeout(timeval t)
{
    timeout = t;
}

bool IPCListener::BindLoopback(int sock, int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        LOG_ERROR(kComponent, "%s: %s (%d)", "bind", std::strerror(errno), errno);
        return false;
    }
    return true;
}

int IPCListener::Fail()
{
    close();
    return -1;
}

int IPCListener::prepare(int port)
{
    // Also clears socket_path, so that a later close does not take the new TCP socket for a Unix
    // one.
    close();
    if (port < 1) {
        LOG_ERROR(kComponent, "Port number %d is out of range", port);
        return -1;
    }
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LOG_ERROR(kComponent, "%s: %s (%d)", "socket", std::strerror(errno), errno);
        fd = -1;
        return -1;
    }
    // No SO_REUSEADDR: a port still in TIME_WAIT counts as taken, so a
    // restarted program never shares a port with the connections of the
    // program it replaces.
    int bound = -1;
    // A failed bind leaves the socket unbound, so the same descriptor serves for the next port,
    // whatever the error was. With 65534 and 65535 both taken, a start at 65534 tries each, stops
    // at 65536 and leaves bound at -1.
    for (int p = port;; ++p) {
        LOG_INFO(kComponent, "Try to bind port: %d", p);
        if (p > kMaxPort) {
            LOG_ERROR(kComponent, "Port number exceeds 65536");
            break;
        }
        if (BindLoopback(fd, p)) {
            bound = p;
            LOG_INFO(kComponent, "Bind port %d success", p);
            break;
        }
        LOG_INFO(kComponent, "Bind port %d failed, try next one", p);
    }
    if (bound < 0) {
        LOG_ERROR(kComponent, "find available port failed.");
        return Fail();
    }
    if (listen(fd, kBacklog) != 0) {
        LOG_ERROR(kComponent, "%s: %s (%d)", "listen", std::strerror(errno), errno);
        return Fail();
    }
    LOG_INFO(kComponent, "listening on port %d", bound);
    return bound;
}

int IPCListener::prepare(const std::string& path)
{
    if (fd != -1) {
        LOG_ERROR(kComponent, "already listening; cannot listen on '%s'", path.c_str());
        return -1;
    }
    if (path.empty() || path.size() > kMaxSocketPath) {
        LOG_ERROR(kComponent, "invalid domain socket path '%s'", path.c_str());
        return -1;
    }
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LOG_ERROR(kComponent, "socket: %s (%d)", std::strerror(errno), errno);
        fd = -1;
        return -1;
    }
    // From here on close() treats the socket as a domain socket, which
    // removes only a path that this socket has bound.
    socket_path = path;
    // Only a socket file is stale; anything else at the path is someone's
    // data and stays.
    struct stat st {};
    // lstat looks at the path itself, so a symbolic link is refused even when it points to a
    // socket. A leftover socket file has to go because bind fails on a path that exists.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            LOG_ERROR(kComponent, "'%s' exists and is not a socket", path.c_str());
            return Fail();
        }
        unlink(path.c_str());
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        LOG_ERROR(kComponent, "bind: %s (%d)", std::strerror(errno), errno);
        return Fail();
    }
    if (listen(fd, kBacklog) != 0) {
        LOG_ERROR(kComponent, "listen: %s (%d)", std::strerror(errno), errno);
        return Fail();
    }
    LOG_DEBUG(kComponent, "listening on domain socket '%s'", path.c_str());
    return 0;
}

int IPCListener::setNonBlocking()
{
    if (fd == -1) {
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        LOG_ERROR(kComponent, "%s: %s (%d)", "fcntl", std::strerror(errno), errno);
        return -1;
    }
    return 0;
}

// The time-out is rounded up to whole milliseconds, so 1 microsecond waits 1 ms instead of not at
// all. A poll that fails, for instance when a signal interrupts it, also yields false, so false
// can come before the time-out.
bool IPCListener::isReady()
{
    if (fd == -1) {
        return false;
    }
    // poll, not select: select cannot watch descriptor numbers of 1024 and
    // above, which a busy program reaches.
    const long long ms = static_cast<long long>(timeout.tv_sec) * 1000 + (timeout.tv_usec + 999) / 1000;
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    return poll(&p, 1, static_cast<int>(ms)) > 0 && (p.revents & POLLIN);
}

int IPCListener::accept()
{
    if (fd == -1) {
        return -1;
    }
    // On Linux the new descriptor does not inherit O_NONBLOCK, so it blocks even after
    // setNonBlocking.
    const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            LOG_ERROR(kComponent, "%s: %s (%d)", "accept", std::strerror(errno), errno);
        return -1;
    }
    if (PeerCheck::RequireSameUser(conn) != 0) {
        ::close(conn);
        return -1;
    }
    return conn;
}

void IPCListener::close()
{
    if (fd == -1) {
        return;
    }
    if (!socket_path.empty()) {
        sockaddr_un addr{};
        socklen_t len = sizeof addr;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            LOG_ERROR(kComponent, "getsockname: %s (%d).", std::strerror(errno), errno);
            ::close(fd);
        } else {
            ::close(fd);
            // A socket that was never bound reports just its family: len is 2, the offset is 2,
            // room is 0 and nothing is unlinked. That is how a prepare refused over a file that is
            // not a socket leaves that file alone.
            const size_t room =
                len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
            const std::string bound(addr.sun_path, strnlen(addr.sun_path, room));
            if (!bound.empty()) {
                unlink(bound.c_str());
            }
        }
    } else {
        // On Linux this wakes a thread blocked in accept on the socket, which closing the
        // descriptor alone does not.
        shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    fd = -1;
    socket_path.clear();
}
