/*
 * Listens on a Unix socket in the user's home folder and passes each request it reads to a
 * callback, one connection at a time. Run does the whole job on one thread: SetUp yields a
 * listening descriptor, WaitReadable waits for a client, and Serve checks the peer, reads and
 * calls the sink. Stop comes from another thread and reaches this one in three ways: flags for the
 * code between waits, an eventfd for poll, and a shutdown of the connection being read, whose
 * descriptor m_mutex guards.
 */
#include "iconoverlay/lib/refresh-listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "iconoverlay/lib/extension-log.h"
#include "lib/channel/channel.h"
#include "lib/ipc/peer-check.h"
#include "lib/util/home-dir.h"
#include "libquilcat/lib/io/io-base.h"
#include "protocol/pstream.h"

namespace {

constexpr int kBacklog = 8;
constexpr int kAcceptWaitMs = 3000;
constexpr int kRetryPauseMs = 1000;
// A request is four short strings; a path may be long, the count of values
// stays small.
constexpr size_t kMaxRequestValues = 64;

} // namespace

// Nonblocking, so the write in Stop cannot hang. If eventfd fails, m_wake is -1 and the waits fall
// back on their time-outs.
RefreshListener::RefreshListener() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

RefreshListener::~RefreshListener()
{
    if (m_wake >= 0)
        ::close(m_wake);
}

void RefreshListener::Stop()
{
    // The flag goes up before the lock is taken. ReadingScope stores its descriptor and then tests
    // the flag under the same lock, so a connection that starts just now is shut down by one side
    // or the other.
    m_stop.store(true);
    DriftvaleApplication::StoreAbortFlag(&m_abort, 1);
    {
        const MutexLock hold(m_mutex);
        if (m_reading >= 0)
            ::shutdown(m_reading, SHUT_RDWR);
    }
    // Nothing reads the eventfd back, so it stays readable and each later poll returns at once,
    // whichever wait comes next.
    const uint64_t one = 1;
    if (m_wake >= 0 && ::write(m_wake, &one, sizeof one) < 0) {
        // The flag alone still ends the loop at its next turn.
    }
}

bool RefreshListener::WaitReadable(int fd, int timeout_ms)
{
    // The wake descriptor comes second so that a count of 1 leaves it out when it is -1. Its
    // waking alone makes n positive, hence the separate test of fds[0].
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
    const int n = ::poll(fds, m_wake >= 0 ? 2 : 1, timeout_ms);
    if (n < 0 && errno != EINTR)
        DFVL_LOG(LOG_ERR, "select error: %s\n", std::strerror(errno));
    return n > 0 && !m_stop.load() && (fds[0].revents & POLLIN) != 0;
}

bool RefreshListener::Pause()
{
    pollfd wake = {m_wake, POLLIN, 0};
    if (m_wake >= 0)
        ::poll(&wake, 1, kRetryPauseMs);
    else
        ::usleep(kRetryPauseMs * 1000);
    return !m_stop.load();
}

int RefreshListener::SetUp(const std::string& path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its closing zero: with Linux's 108-byte sun_path, 107 bytes pass and
    // 108 are refused. A retry could not help, so this returns without one.
    if (path.size() >= sizeof addr.sun_path) {
        DFVL_LOG(LOG_ERR, "socket path '%s' is too long\n", path.c_str());
        return -1;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    do {
        // Only our own stale or live socket gives way: the newest listener
        // of the user wins, and nobody else's file is removed.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
                DFVL_LOG(LOG_ERR, "'%s' is not a socket of this user; left as it is\n", path.c_str());
                // In a do-while, continue jumps to the condition, so Pause still runs before the
                // next attempt.
                continue;
            }
            ::unlink(path.c_str());
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            DFVL_LOG(LOG_ERR, "socket: %s\n", std::strerror(errno));
            continue;
        }
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            DFVL_LOG(LOG_ERR, "bind socket failed: %s\n", std::strerror(errno));
        } else if (::chmod(path.c_str(), 0600) != 0) {
            // Nobody can connect before listen, so the mode is set in time.
            DFVL_LOG(LOG_ERR, "chmod: %s\n", std::strerror(errno));
        } else if (::listen(fd, kBacklog) != 0) {
            DFVL_LOG(LOG_ERR, "listen failed:%s\n", std::strerror(errno));
        } else {
            return fd;
        }
        ::close(fd);
    } while (Pause());
    return -1;
}

// Lets Stop cut short the read of one connection.
class RefreshListener::ReadingScope {
public:
    ReadingScope(RefreshListener& listener, int fd) : m_listener(listener)
    {
        const MutexLock hold(m_listener.m_mutex);
        m_listener.m_reading = fd;
        if (m_listener.m_stop.load())
            ::shutdown(fd, SHUT_RDWR);
    }
    ~ReadingScope()
    {
        const MutexLock hold(m_listener.m_mutex);
        m_listener.m_reading = -1;
    }
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;

private:
    RefreshListener& m_listener;
};

void RefreshListener::Serve(int conn, const Sink& sink)
{
    if (PeerCheck::RequireSameUser(conn) != 0) {
        ::close(conn);
        return;
    }
    DFVL_LOG(LOG_DEBUG, "client_sock=%d connected\n", conn);
    Channel channel;
    channel.SetTimeout(kReadSeconds);
    channel.SetFlag(&m_abort);
    if (channel.Open(conn, true) != 0) {
        DFVL_LOG(LOG_ERR, "recv response failed !\n");
        return;
    }
    // Declared after the channel, so the descriptor is forgotten before
    // the channel closes it.
    const ReadingScope reading(*this, conn);
    PStream stream;
    stream.SetRecvLimits(kMaxRequestValues, kMaxRequestBytes);
    PObject request;
    if (stream.Recv(channel, request) != 0) {
        DFVL_LOG(LOG_ERR, "recv response failed !\n");
        return;
    }
    sink(request);
}

void RefreshListener::Run(const Sink& sink)
{
    ustring home;
    if (GetCurrentUserHomePath(home) != 0) {
        DFVL_LOG(LOG_ERR, "Failed to get user home path\n");
        return;
    }
    const std::string path = std::string(home.c_str(), home.length()) + kSocketName;
    const int sock = SetUp(path);
    if (sock < 0)
        return;
    DFVL_LOG(LOG_INFO, "bind successfull for path = '%s'\n", path.c_str());
    DFVL_LOG(LOG_INFO, "running with sock %d.....\n", sock);
    while (!m_stop.load()) {
        if (!WaitReadable(sock, kAcceptWaitMs))
            continue;
        // The listening socket is nonblocking, so a client that left after poll gives EAGAIN here
        // and not a stuck thread. On Linux the accepted descriptor does not inherit that mode.
        const int conn = ::accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                DFVL_LOG(LOG_ERR, "accept error: %s\n", std::strerror(errno));
            continue;
        }
        Serve(conn, sink);
    }
    // The socket file stays on its path; the next SetUp unlinks it.
    DFVL_LOG(LOG_INFO, "end thread\n");
    ::close(sock);
}
