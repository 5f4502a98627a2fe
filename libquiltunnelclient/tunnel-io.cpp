/*
 * Moves bytes over a TLS connection under a limit on silence: a TLS call is tried, and when it
 * cannot go on, poll waits on the descriptor for the readiness the library asks for. TunnelWaiter
 * keeps the clock, which starts when it is built; the line reader and the writer restart it after
 * each chunk they have moved, so a slow but steady transfer is not cut off. RetryWants links the
 * two halves by turning a failed TLS call into the next poll event.
 */
#include "libquiltunnelclient/tunnel-io.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "libquilcat/lib/io/io-base.h"
#include "libquiltunnelclient/tunnel-client.h"

namespace {

std::chrono::milliseconds StepOf(timeval step)
{
    // Microseconds are cut to whole milliseconds before the check: {0, 500} gives 0 ms and
    // therefore becomes 1000, while {0, 20000} stays 20.
    const long long ms = static_cast<long long>(step.tv_sec) * 1000 + step.tv_usec / 1000;
    return std::chrono::milliseconds(ms > 0 ? ms : 1000);
}

// What a failed TLS call asks for: the readiness to wait for before calling
// again, or 0 when the call failed for good.
short RetryWants(SSL* ssl, int ret)
{
    switch (SSL_get_error(ssl, ret)) {
    case SSL_ERROR_WANT_READ:
        return POLLIN;
    case SSL_ERROR_WANT_WRITE:
        return POLLOUT;
    default:
        // SSL_get_error also looks at the thread's error queue, so a fatal error left there could
        // be mistaken for the result of a later call.
        ERR_clear_error();
        return 0;
    }
}

} // namespace

TunnelWaiter::TunnelWaiter(SSL* ssl, timeval step, unsigned int limit_seconds, const int* abort_flag)
    : m_fd(SSL_get_fd(ssl)),
      m_step(abort_flag != nullptr
                 ? std::min<std::chrono::milliseconds>(StepOf(step), DriftvaleApplication::kAbortPollStep)
                 : StepOf(step)),
      m_limit(std::chrono::seconds(limit_seconds)), m_since(Clock::now()), m_abort_flag(abort_flag)
{
}

int TunnelWaiter::Wait(short events)
{
    if (m_fd < 0) {
        return -1;
    }
    for (;;) {
        if (DriftvaleApplication::IsAbortSet(m_abort_flag)) {
            return -1;
        }
        // Measured from the last progress and not from this call, so repeated waits share one
        // limit. A limit of 0 seconds returns 0 before any poll.
        const auto left =
            m_limit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_since);
        if (left.count() <= 0) {
            return 0;
        }
        pollfd p{m_fd, events, 0};
        // The shorter of step and remainder keeps the last poll within the limit: with a step of
        // 1000 ms and 300 ms left it sleeps at most 300. A poll that times out goes round again to
        // recheck the flag and the clock.
        const int r = ::poll(&p, 1, static_cast<int>(std::min(m_step, left).count()));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (r > 0) {
            // An error condition reported without the wanted event or a hang-up ends the wait as
            // failed.
            return (p.revents & (events | POLLHUP)) != 0 ? 1 : -1;
        }
    }
}

int TunnelReadLine(SSL* ssl, TunnelWaiter& waiter, char* line, size_t cap, size_t* len)
{
    size_t have = 0;
    short want = POLLIN;
    for (;;) {
        if (have == cap) {
            return -1;
        }
        // Bytes the library has already decrypted no longer make the descriptor readable, so
        // waiting while some are pending could stall on data that is at hand.
        if (SSL_pending(ssl) == 0 && waiter.Wait(want) != 1) {
            return -1;
        }
        // Peeking first lets the read stop at the line feed, so that the
        // bytes after the answer's blank line stay with the caller.
        ERR_clear_error();
        const int room = static_cast<int>(std::min<size_t>(cap - have, INT_MAX));
        const int peeked = SSL_peek(ssl, line + have, room);
        if (peeked <= 0) {
            // A record still on its way, or a handshake message in front of
            // the data: wait for what the library asks for.
            want = RetryWants(ssl, peeked);
            if (want == 0) {
                return -1;
            }
            continue;
        }
        want = POLLIN;
        const char* const lf = static_cast<const char*>(std::memchr(line + have, '\n', peeked));
        // With "AB\nCD" peeked, take is 3 and "CD" stays in the connection; without a line feed
        // the whole chunk is taken and the loop peeks again.
        size_t take =
            lf != nullptr ? static_cast<size_t>(lf - (line + have)) + 1 : static_cast<size_t>(peeked);
        while (take > 0) {
            ERR_clear_error();
            // Overwrites the peeked bytes with the same ones, this time consuming them.
            const int got = SSL_read(ssl, line + have, static_cast<int>(take));
            if (got > 0) {
                have += static_cast<size_t>(got);
                take -= static_cast<size_t>(got);
                continue;
            }
            const short again = RetryWants(ssl, got);
            if (again == 0 || waiter.Wait(again) != 1) {
                return -1;
            }
        }
        waiter.Progress();
        if (lf != nullptr) {
            // Here have is at most cap, so the buffer needs cap + 1 bytes.
            line[have] = '\0';
            *len = have;
            return 0;
        }
    }
}

int QUILTunnelNonBlockingWrite(SSL* ssl, const char* buffer, int len, timeval m_timeout,
                               unsigned int channel_timeout, const int* abort_flag)
{
    if (ssl == nullptr || buffer == nullptr || len < 0) {
        return QUIL_TUNNEL_ERR_WRITE;
    }
    TunnelWaiter waiter(ssl, m_timeout, channel_timeout, abort_flag);
    short want = POLLOUT;
    int done = 0;
    while (done < len) {
        const int ready = waiter.Wait(want);
        if (ready < 0) {
            return QUIL_TUNNEL_ERR_WRITE;
        }
        if (ready == 0) {
            return QUIL_TUNNEL_ERR_ANSWER;
        }
        ERR_clear_error();
        // After a retry request done is unchanged, so the call is repeated with the same
        // arguments, as OpenSSL expects. The wait before it may be for POLLIN, when TLS has to
        // read before it can write.
        const int n = SSL_write(ssl, buffer + done, len - done);
        if (n > 0) {
            done += n;
            want = POLLOUT;
            waiter.Progress();
            continue;
        }
        want = RetryWants(ssl, n);
        if (want == 0) {
            return QUIL_TUNNEL_ERR_WRITE;
        }
    }
    return 0;
}
