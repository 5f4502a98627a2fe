/*
 * Carries the proxy connection's raw socket work: resolving and connecting, sending a request, and
 * reading answers by line or by length. Sockets are non-blocking, so each operation waits in
 * WaitFor first and then transfers what it can, starting over when the call finds nothing ready.
 * Time is limited twice, by short steps that may come up empty a few times and by the deadline of
 * a budget that the caller passes through all reads of one answer. The abort flag reaches these
 * waits through a thread-local pointer that ProxyAbortScope sets.
 */
#include "quilproxy/lib/proxy-io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "libquilcat/lib/io/io-base.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "quilproxy/lib/proxy-log.h"

using DriftvaleApplication::UniqueFd;

namespace {

// A wait may give up five times in one line or body before the read fails.
constexpr int kMaxEmptyWaits = 5;
// The longest single wait while connecting: a time-out of 2000 ms is spent as 800, 800 and 400.
constexpr int kConnectStepMs = 800;

int StepOf(int timeout_ms)
{
    // 10000 ms gives steps of 2000. The lower bound keeps tiny time-outs from giving 0, which
    // WaitToRead would take for a used-up budget.
    return std::max(1, timeout_ms / 5);
}

// The abort flag of the exchange running on this thread, or null.
thread_local const int* t_abort_flag = nullptr;

// poll() for one event; 1 ready, 0 nothing within wait_ms, -1 error (errno
// set; ECANCELED for a raised abort flag). An interrupted wait goes on.
int WaitFor(int fd, short events, int wait_ms)
{
    using Clock = std::chrono::steady_clock;
    // Fixed once, so that waits resumed after a signal or a look at the flag do not add up to more
    // than wait_ms.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        // Looked at before each poll, so a raised flag wins even when the socket is ready.
        if (DriftvaleApplication::IsAbortSet(t_abort_flag)) {
            errno = ECANCELED;
            return -1;
        }
        // Rounded up: a wait of a millisecond must not become no wait at all.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // With a flag the wait is cut into slices, to look at it in between; without one a single
        // poll covers all the time left.
        const auto step =
            t_abort_flag != nullptr ? std::min(left, DriftvaleApplication::kAbortPollStep) : left;
        pollfd p{fd, events, 0};
        // poll takes a negative time-out as endless, so time already past becomes 0, a check
        // without waiting.
        const int r = poll(&p, 1, static_cast<int>(std::max<int64_t>(step.count(), 0)));
        // An empty slice is a time-out only when it covered all the time left; otherwise the loop
        // goes on.
        if (r > 0 || (r == 0 && step >= left))
            return r;
        if (r < 0 && errno != EINTR)
            return -1;
    }
}

bool IsTransient(int err)
{
    // Readiness can be gone by the time of the call, so on these errors the callers go back to
    // waiting instead of failing.
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

int Resolve(const PROXY_SERVER_INFO& server, sockaddr_in& addr)
{
    addrinfo hints{};
    // The result is copied into a sockaddr_in and used on an AF_INET socket, so only IPv4 is asked
    // for. Of several addresses the first is taken.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(server.szProxyAddress.c_str(), nullptr, &hints, &found) != 0) {
        QP_ERROR("getaddrinfo failed");
        return -1;
    }
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, freeaddrinfo);
    if (!found || !found->ai_addr || found->ai_addrlen < sizeof(sockaddr_in)) {
        QP_ERROR("Failed to resolve proxy");
        return -1;
    }
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    // No service was given to getaddrinfo, so the port is filled in here, in network byte order.
    addr.sin_port = htons(server.ProxyPort);
    return 0;
}

UniqueFd CreateSocket()
{
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        QP_ERROR("Cannot create proxy socket");
        return fd;
    }
    const linger lg{1, 1};
    if (setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg) != 0) {
        QP_ERROR("Set linger failed");
        return UniqueFd();
    }
    const int fl = fcntl(fd.get(), F_GETFL);
    // Set before connecting, so that connect returns at once and the waiting is done by WaitFor,
    // under the time-out and the abort flag.
    if (fl < 0 || fcntl(fd.get(), F_SETFL, fl | O_NONBLOCK) != 0) {
        QP_ERROR("Set non-blocking failed");
        return UniqueFd();
    }
    return fd;
}

int DoConnect(int fd, const sockaddr_in& addr, int timeout_ms)
{
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        return 0;
    if (errno != EINPROGRESS) {
        QP_ERROR("Failed to connect '%d'", errno);
        return -1;
    }
    for (int left_ms = timeout_ms; left_ms > 0;) {
        const int wait_ms = std::min(kConnectStepMs, left_ms);
        const int r = WaitFor(fd, POLLOUT, wait_ms);
        if (r < 0) {
            QP_ERROR("Select failed");
            return -1;
        }
        if (r == 0) {
            left_ms -= wait_ms;
            continue;
        }
        // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
            QP_ERROR("Failed to getsockopt for SO_ERROR");
            return -1;
        }
        if (err != 0) {
            QP_ERROR("Select failed since SO_ERROR = '%d'", err);
            return -1;
        }
        return 0;
    }
    QP_ERROR("Select timed out");
    return -1;
}

// Waits for bytes to read within the budget: 1 ready, 0 an empty wait that
// may be retried, -1 failure (logged).
int WaitToRead(int fd, const ProxyAnswerBudget& budget, const char* empty_message, int& empty_waits)
{
    const int wait_ms = budget.NextWaitMs();
    if (wait_ms == 0) {
        QP_ERROR("Answer time limit reached");
        return -1;
    }
    const int r = WaitFor(fd, POLLIN, wait_ms);
    if (r < 0) {
        QP_ERROR("select error");
        return -1;
    }
    if (r > 0)
        return 1;
    QP_WARN("%s", empty_message);
    // The caller's counter runs for a whole line or body and is not reset when bytes arrive: five
    // empty waits are let pass, the sixth fails.
    if (++empty_waits > kMaxEmptyWaits) {
        QP_ERROR("Retry maximum times reached");
        return -1;
    }
    return 0;
}

} // namespace

// Scopes nest: the previous flag is kept and put back by the destructor, which must run on the
// same thread because the pointer is thread-local.
ProxyAbortScope::ProxyAbortScope(const int* abort_flag) : m_outer(t_abort_flag)
{
    t_abort_flag = abort_flag;
}

ProxyAbortScope::~ProxyAbortScope()
{
    t_abort_flag = m_outer;
}

ProxyAnswerBudget::ProxyAnswerBudget(int timeout_ms)
    : m_step_ms(StepOf(timeout_ms)),
      m_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(3LL * std::max(timeout_ms, 1)))
{
}

int ProxyAnswerBudget::NextWaitMs() const
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now())
            .count();
    // The cast drops fractions, so less than a millisecond left already counts as expired.
    if (left <= 0)
        return 0;
    return static_cast<int>(std::min<long long>(m_step_ms, left));
}

bool ProxyAnswerBudget::TakeHeaderBytes(size_t n)
{
    if (n > m_header_left) {
        // Emptied so that later header bytes are refused as well, even a piece smaller than what
        // was left.
        m_header_left = 0;
        return false;
    }
    m_header_left -= n;
    return true;
}

int QUILProxyClientConnectToProxy(const PROXY_SERVER_INFO& server, int timeout_ms)
{
    sockaddr_in addr{};
    if (Resolve(server, addr) < 0)
        return -1;
    UniqueFd fd = CreateSocket();
    if (!fd) {
        QP_ERROR("Failed to create socket");
        return -1;
    }
    if (DoConnect(fd.get(), addr, timeout_ms) < 0) {
        QP_ERROR("Failed to DoConnect()");
        return -1;
    }
    // Released to the caller, who must close it; on the failures above the descriptor never leaves
    // this function.
    return fd.release();
}

int QUILProxyClientPacketSend(int fd, const char* buf, size_t len, int timeout_ms)
{
    int retries = 0;
    size_t sent = 0;
    while (sent < len) {
        const int r = WaitFor(fd, POLLOUT, StepOf(timeout_ms));
        if (r < 0) {
            QP_ERROR("Select failed:%s", strerror(errno));
            return -1;
        }
        if (r == 0) {
            QP_WARN("Timeout, retry %d times", ++retries);
            // Time-outs are counted over the whole packet, so five are let pass and the sixth
            // gives up, whatever was sent in between.
            if (retries > kMaxEmptyWaits)
                return -1;
            continue;
        }
        // MSG_NOSIGNAL turns a connection closed by the proxy into an error here; without it
        // SIGPIPE could end the process.
        const ssize_t n = send(fd, buf + sent, len - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (IsTransient(errno))
                continue;
            QP_ERROR("Tx initial auth packet failed");
            return -1;
        }
        sent += static_cast<size_t>(n);
        if (sent < len)
            QP_WARN("Packet not send complete, continue...");
    }
    return 0;
}

int QUILProxyClientReadOneLine(int fd, char* buf, int size, ProxyAnswerBudget& budget)
{
    if (!buf || size < 2)
        return -1;
    // One byte is kept for the terminating null, so a buffer of 1024 takes 1023 bytes.
    const size_t room = static_cast<size_t>(size) - 1;
    size_t len = 0;
    int empty_waits = 0;
    buf[0] = '\0';
    while (len < room) {
        const int ready = WaitToRead(fd, budget, "Read http header timeout", empty_waits);
        if (ready < 0)
            return -1;
        if (ready == 0)
            continue;
        // Peeking finds the line feed without consuming what follows it. Bytes after the blank
        // line may belong to the body or to the target's stream, which the later reader of this
        // socket must still find.
        const ssize_t peeked = recv(fd, buf + len, room - len, MSG_PEEK);
        if (peeked <= 0) {
            if (peeked < 0 && IsTransient(errno))
                continue;
            QP_ERROR("peek failed,length=%d", static_cast<int>(peeked));
            return -1;
        }
        const char* const lf =
            static_cast<const char*>(std::memchr(buf + len, '\n', static_cast<size_t>(peeked)));
        // Takes up to and including the line feed, or everything seen when there is none: with
        // "OK\r\nVia" waiting, 4 bytes are taken and "Via" stays.
        const size_t take = lf ? static_cast<size_t>(lf - (buf + len)) + 1 : static_cast<size_t>(peeked);
        const ssize_t got = recv(fd, buf + len, take, 0);
        if (got <= 0) {
            QP_ERROR("peek failed,length=%d", static_cast<int>(got));
            return -1;
        }
        len += static_cast<size_t>(got);
        buf[len] = '\0';
        if (!budget.TakeHeaderBytes(static_cast<size_t>(got))) {
            QP_ERROR("Http header too large");
            return -1;
        }
        // A read shorter than asked has not reached the line feed yet, so the loop goes on for the
        // rest.
        if (lf && static_cast<size_t>(got) == take)
            return static_cast<int>(len);
    }
    // The buffer is full without a line feed; the rest of the line is still in the socket.
    return -8;
}

int QUILProxyClientClearHttpContentByLength(int fd, long long length, ProxyAnswerBudget& budget)
{
    char tmp[4096];
    long long left = length;
    int empty_waits = 0;
    // Without a positive length there is no count to reach, so the loop ends only with -1: on a
    // closed connection, too many empty waits or the deadline.
    while (length <= 0 || left > 0) {
        const int ready =
            WaitToRead(fd, budget, "QUILProxyClientClearHttpContentByLength timeout", empty_waits);
        if (ready < 0)
            return -1;
        if (ready == 0)
            continue;
        // Never asks for more than the body still holds, so the next answer stays unread: 5000
        // bytes are read as at most 4096 and then the remainder.
        const size_t want =
            length > 0 ? static_cast<size_t>(std::min<long long>(left, sizeof tmp)) : sizeof tmp;
        const ssize_t got = recv(fd, tmp, want, 0);
        if (got <= 0) {
            if (got < 0 && IsTransient(errno))
                continue;
            QP_ERROR("QUILProxyClientClearHttpContentByLength: recv failed");
            return -1;
        }
        QP_WARN("read_len=%d,tmp_buf='%s'", static_cast<int>(got),
                QUILProxyMaskSecrets(tmp, static_cast<size_t>(got)).c_str());
        left -= got;
    }
    return 0;
}
