#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "libquilcat/lib/io/unique-fd.h"

using DriftvaleApplication::UniqueFd;

namespace dvtest {

// Listens on 127.0.0.1 (or another loopback address) at a free port and
// runs the handler for each connection on its own thread; the destructor
// stops and joins them all. Handlers poll `stop` and return when it is set.
class LocalServer {
public:
    using Handler = std::function<void(int fd, const std::atomic<bool>& stop)>;

    explicit LocalServer(Handler handler, const std::string& address = "127.0.0.1");
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    uint16_t port() const { return m_port; }

private:
    void AcceptLoop();

    Handler m_handler;
    UniqueFd m_listen;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

// Sends every byte back on the connection it came from.
class EchoServer {
public:
    EchoServer();
    uint16_t port() const { return m_server.port(); }

private:
    LocalServer m_server;
};

// Socket helpers for the stand-ins and the tests; waits are bounded by
// `stop` or by a few seconds, so a broken peer fails a test instead of
// hanging it.
bool SendAll(int fd, const std::string& bytes);
// Some bytes appended to out; false once the peer closed or stop is set.
bool ReceiveSome(int fd, std::string& out, const std::atomic<bool>& stop);
// Sends text through a socket that reaches an echo server and returns what comes back.
std::string EchoRoundTrip(int fd, const std::string& text);
// A port on 127.0.0.1 that nothing listened on a moment ago.
uint16_t FreePort();
// Connects to 127.0.0.1:port, or [::1]:port for AF_INET6; an invalid
// descriptor when nothing listens.
UniqueFd ConnectLocal(uint16_t port, int family = AF_INET);
// Copies bytes both ways between a and b until either closes or stop is set.
void RelayBytes(int a, int b, const std::atomic<bool>& stop);
// Polls pred every 10 ms for up to 5 s.
bool Eventually(const std::function<bool()>& pred);

} // namespace dvtest
