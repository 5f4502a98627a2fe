#pragma once

#include "quilproxy/lib/proxy-logger.h"
#include "quilproxy/lib/proxy-types.h"

namespace QuilProxy {

// Opens a TCP connection to an HTTP proxy, asks it with CONNECT to reach a
// target, authenticates when the proxy demands it, and hands the connected
// socket to the caller. A client serves one Connect at a time; clients on
// different threads share nothing but the logging callback.
class ProxyClient {
public:
    static constexpr int invalid_socket = -1;

    ProxyClient() = default;
    // Shuts down and closes a socket that was not handed over.
    ~ProxyClient();
    ProxyClient(const ProxyClient&) = delete;
    ProxyClient& operator=(const ProxyClient&) = delete;

    // The records stay the caller's and must outlive Connect; the type used
    // becomes the AuthType of auth (PROXY_NO_AUTH without auth).
    void SetInfo(const PROXY_SERVER_INFO* server, const PROXY_TARGET_INFO* target,
                 const PROXY_AUTH_INFO* auth);
    // 0 with a socket that reaches the target, or -1 (the reason is logged).
    // PROXY_AUTO_AUTH first sends the request without credentials and then
    // uses the strongest scheme the proxy's 407 offers: NTLMv2 when it offers
    // NTLM, Basic only when Basic is all it offers.
    int Connect();
    // The connected descriptor, non-blocking and lingering 1 s on close,
    // positioned right after the proxy's 200 answer; the client forgets it.
    int Handover();

    // The type in use; after an automatic choice, the type chosen.
    PROXY_AUTH_TYPE AuthType() const { return realAuthType; }
    // The time-out of each step of the exchange, kProxyTimeoutMs unless a
    // test shortens it.
    void SetTimeout(int timeout_ms) { this->timeout_ms = timeout_ms; }
    // The caller's flag, written by another thread: raised, it ends every
    // wait of Connect, which then fails.
    void SetAbortFlag(const int* abort_flag) { this->abort_flag = abort_flag; }

private:
    int HandleAutoAuth();
    int OpenSocket();
    // Connects and runs the exchange of one type; the socket stays held on success.
    int Exchange(PROXY_AUTH_TYPE type);
    void CloseSocket();

    PROXY_AUTH_TYPE realAuthType = PROXY_NO_AUTH;
    const PROXY_SERVER_INFO* pProxyServerInfo = nullptr;
    const PROXY_TARGET_INFO* pProxyTargetInfo = nullptr;
    const PROXY_AUTH_INFO* pProxyAuthInfo = nullptr;
    int socket = invalid_socket;
    int timeout_ms = kProxyTimeoutMs;
    const int* abort_flag = nullptr;
};

} // namespace QuilProxy
