#pragma once

#include <openssl/types.h>
#include <sys/time.h>

#include <cstddef>

#include "libquiltunnelclient/tunnel-settings.h"

// The client side of the request that asks the tunnel relay to forward a
// connection to a target. The caller opens TLS to the relay (checking its
// certificate against settings.relay_host_name), runs the handshake on that
// connection, then drops the TLS layer without a closing alert and goes on
// over the bare socket: the handshake reads nothing past the answer's blank
// line. The module holds no state and writes no log.

enum {
    QUIL_TUNNEL_ERR_WRITE = -402,  // the request was refused before sending, or could not be written
    QUIL_TUNNEL_ERR_ANSWER = -403, // no complete, readable answer in time, or not accepted in time
    QUIL_TUNNEL_ERR_RELAY = -404,  // the relay reported a negative target status (a failure of its own)
};

constexpr size_t kQUILTunnelMaxRequest = 1023;
constexpr size_t kQUILTunnelMaxAnswerLine = 1023;
// An answer header that goes on past this many bytes is not a relay's.
constexpr size_t kQUILTunnelMaxAnswerHeader = 16384;

// Writes len bytes on ssl, waiting in steps of m_timeout for the descriptor
// and giving up after channel_timeout seconds without progress: 0, -403 on
// time-out, or -402 (wait or TLS failure, bad arguments, a raised abort
// flag).
int QUILTunnelNonBlockingWrite(SSL* ssl, const char* buffer, int len, timeval m_timeout,
                               unsigned int channel_timeout, const int* abort_flag = nullptr);

// Asks the relay on ssl to forward to pszTargetHost:targetPort. timeout is
// the polling step of every wait, channel_timeout the limit in seconds of
// each wait. Result: 0 when the relay reported target status 0 or none; its
// positive target status as it is; -404 for a negative one, whose numbers
// would otherwise pass for this module's own codes (relay_status, when
// given, receives the relay's number whatever it is, 0 when it sent none);
// -402 when the request was refused (no
// target, a host with blanks or control characters, a port outside 0 to
// 65535, no relay host name, a request past 1023 bytes) before anything was
// sent, or writing it failed; -403 when the relay did not take the request
// in time, or its answer header (a status line, header lines, a blank line)
// did not arrive whole and readable within the time-out, before the peer
// closed, and within the size limits. A raised abort_flag ends any wait:
// -402 while writing, -403 while reading the answer.
int QUILTunnelClientHandshake(SSL* ssl, const char* pszTargetHost, int targetPort, timeval timeout,
                              unsigned int channel_timeout, const QUILTunnelSettings& settings,
                              int* relay_status = nullptr, const int* abort_flag = nullptr);
