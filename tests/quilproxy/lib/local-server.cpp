/*
 * Runs small TCP servers on loopback for tests and supplies the socket helpers that go with them.
 * The LocalServer constructor binds and listens, then starts an acceptor thread that hands each
 * connection to the handler on a further thread. All of them share one stop flag, which the
 * destructor sets before joining. EchoServer is such a server whose handler alternates ReceiveSome
 * and SendAll.
 */
#include "tests/quilproxy/lib/local-server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace dvtest {

namespace {

// The longest one poll waits before its loop looks at the stop flag or deadline again.
constexpr int kPollMs = 20;

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

} // namespace

LocalServer::LocalServer(Handler handler, const std::string& address) : m_handler(std::move(handler))
{
    m_listen.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    setsockopt(m_listen.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 lets the kernel choose. inet_pton replaces only the address, and getsockname then
    // writes the chosen port back into addr.
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    // If any step fails, the port stays 0 and no acceptor is started; the destructor allows for
    // that with joinable().
    if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
        bind(m_listen.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listen.get(), 16) != 0 ||
        getsockname(m_listen.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

LocalServer::~LocalServer()
{
    // The acceptor is joined first, so m_connections can no longer grow while the loop below walks
    // it. A handler that ignores the flag would block the second join.
    m_stop = true;
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (std::thread& t : m_connections)
        t.join();
}

void LocalServer::AcceptLoop()
{
    while (!m_stop) {
        pollfd p{m_listen.get(), POLLIN, 0};
        // Waiting here rather than in accept4 lets the loop notice m_stop even when nobody
        // connects.
        if (poll(&p, 1, kPollMs) <= 0)
            continue;
        const int fd = accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.emplace_back([this, fd] {
            // Holds the descriptor until the handler returns, so handlers use the plain fd without
            // closing it.
            const UniqueFd owned(fd);
            m_handler(fd, m_stop);
        });
    }
}

EchoServer::EchoServer()
    : m_server([](int fd, const std::atomic<bool>& stop) {
          std::string bytes;
          while (ReceiveSome(fd, bytes, stop)) {
              if (!SendAll(fd, bytes))
                  return;
              // ReceiveSome appends, so without this each echo would repeat everything received
              // before.
              bytes.clear();
          }
      })
{
}

void RelayBytes(int a, int b, const std::atomic<bool>& stop)
{
    while (!stop) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (poll(p, 2, kPollMs) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // Hang-ups and errors also go on to recv, whose result then ends the relay.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
            // 1 - i is the other side: bytes from a (i = 0) go to b. An end or failure on either
            // side stops both directions.
            if (n <= 0 || !SendAll(p[1 - i].fd, std::string(buf, static_cast<size_t>(n))))
                return;
        }
    }
}

bool SendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would kill the test process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, kPollMs);
            continue;
        }
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool ReceiveSome(int fd, std::string& out, const std::atomic<bool>& stop)
{
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, kPollMs);
        if (r < 0 && errno != EINTR)
            return false;
        if (r <= 0)
            continue;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // Zero means the peer has closed its side, which callers see as false just like an error.
        if (n <= 0)
            return false;
        out.append(buf, static_cast<size_t>(n));
        return true;
    }
    return false;
}

std::string EchoRoundTrip(int fd, const std::string& text)
{
    if (!SendAll(fd, text))
        return "<send failed>";
    std::string back;
    // Never set, so ReceiveSome is entered only after poll reports something to read; the
    // five-second deadline is what limits the wait.
    std::atomic<bool> stop{false};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (back.size() < text.size() && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPollMs) > 0 && !ReceiveSome(fd, back, stop))
            break;
    }
    // May be shorter than text after a timeout or a close, so callers have to compare it with what
    // they sent.
    return back;
}

uint16_t FreePort()
{
    const UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    // The socket closes on return, which frees the port for the caller but does not reserve it.
    // Zero means that no port was found.
    return ntohs(addr.sin_port);
}

UniqueFd ConnectLocal(uint16_t port, int family)
{
    UniqueFd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in addr4 = Loopback(port);
    sockaddr_in6 addr6{};
    addr6.sin6_family = AF_INET6;
    addr6.sin6_addr = in6addr_loopback;
    addr6.sin6_port = htons(port);
    const bool v6 = family == AF_INET6;
    const auto* addr =
        v6 ? reinterpret_cast<const sockaddr*>(&addr6) : reinterpret_cast<const sockaddr*>(&addr4);
    // The length must match the address family, as the two structures differ in size.
    if (connect(fd.get(), addr, v6 ? sizeof addr6 : sizeof addr4) != 0)
        return UniqueFd();
    return fd;
}

bool Eventually(const std::function<bool()>& pred)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        // Checked only after pred has failed, so pred runs at least once, and once more after the
        // final sleep.
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace dvtest
