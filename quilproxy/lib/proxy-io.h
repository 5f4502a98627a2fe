#pragma once

#include <chrono>
#include <cstddef>

#include "quilproxy/lib/proxy-types.h"

// Private to the proxy client: the socket work under its exchanges. Time-outs
// are in milliseconds; a wait for the socket lasts a fifth of the time-out.

// While it lives, every wait of this thread's exchange looks at the
// caller's abort flag at least every kAbortPollStep, and a raised flag fails
// the wait: a ProxyClient's Connect runs inside one, so that a caller that
// stops does not wait out the proxy's time-outs.
class ProxyAbortScope {
public:
    explicit ProxyAbortScope(const int* abort_flag);
    ~ProxyAbortScope();
    ProxyAbortScope(const ProxyAbortScope&) = delete;
    ProxyAbortScope& operator=(const ProxyAbortScope&) = delete;

private:
    const int* m_outer;
};

// Bounds the reading of one answer of the proxy, so that a peer that
// trickles bytes or never ends its header cannot hold the caller: the whole
// answer must arrive within three time-outs, and its status line and header
// block within kMaxHeaderBytes.
class ProxyAnswerBudget {
public:
    static constexpr size_t kMaxHeaderBytes = 64 * 1024;

    explicit ProxyAnswerBudget(int timeout_ms);
    // The length of the next wait: a fifth of the time-out, cut to what is
    // left before the deadline; 0 once the deadline has passed.
    int NextWaitMs() const;
    // Charges n more bytes of header; false once the limit is exceeded.
    bool TakeHeaderBytes(size_t n);

private:
    int m_step_ms;
    std::chrono::steady_clock::time_point m_deadline;
    size_t m_header_left = kMaxHeaderBytes;
};

// A connected, non-blocking IPv4 socket to the proxy that lingers 1 s on
// close, or -1.
int QUILProxyClientConnectToProxy(const PROXY_SERVER_INFO& server, int timeout_ms);

// Sends all len bytes: 0, or -1.
int QUILProxyClientPacketSend(int fd, const char* buf, size_t len, int timeout_ms);

// Reads one line, its line end included, into buf (at most size - 1 bytes,
// NUL-terminated); never reads past the line feed. The length, -1 on failure
// or when the budget runs out, -8 when buf filled before a line end.
int QUILProxyClientReadOneLine(int fd, char* buf, int size, ProxyAnswerBudget& budget);

// Reads and drops exactly length bytes, or, when length <= 0, whatever
// arrives until the peer stays quiet. 0, or -1.
int QUILProxyClientClearHttpContentByLength(int fd, long long length, ProxyAnswerBudget& budget);
