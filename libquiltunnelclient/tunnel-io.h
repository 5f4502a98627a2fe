#pragma once

// Private to the tunnel client: waits on the descriptor under a TLS
// connection, and the reading of one answer line.

#include <openssl/types.h>
#include <sys/time.h>

#include <chrono>
#include <cstddef>

// Waits for readiness of the connection's descriptor in polling steps and
// gives up once the limit has passed without progress. A step of zero or
// less is taken as one second, so a wait never spins. With a caller's abort
// flag the steps are at most kAbortPollStep long and a raised flag ends the
// wait.
class TunnelWaiter {
public:
    TunnelWaiter(SSL* ssl, timeval step, unsigned int limit_seconds, const int* abort_flag = nullptr);

    // events is POLLIN or POLLOUT: 1 ready (a hang-up counts, so the next
    // TLS call sees it), 0 the limit passed, -1 the wait failed or was
    // aborted.
    int Wait(short events);
    // Data moved: the limit counts from now.
    void Progress() { m_since = Clock::now(); }

private:
    using Clock = std::chrono::steady_clock;

    int m_fd;
    std::chrono::milliseconds m_step;
    std::chrono::milliseconds m_limit;
    Clock::time_point m_since;
    const int* m_abort_flag;
};

// Reads one line, its line feed included, into line (room for cap bytes and
// a terminating zero) without taking a byte past the line feed from the
// connection. 0 with the line's length in *len; -1 when the peer closed, the
// connection failed, the waiter gave up, or cap bytes came without a line
// feed.
int TunnelReadLine(SSL* ssl, TunnelWaiter& waiter, char* line, size_t cap, size_t* len);
