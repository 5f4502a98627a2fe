#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "libquilcat/lib/io/unique-fd.h"

namespace dvtest {

// A server on 127.0.0.1 that takes connections and never says a word: the
// kernel completes each connect into the accept queue, nobody reads, and a
// client waits for its first reply (or a TLS handshake) until it gives up.
class SilentListener {
public:
    explicit SilentListener(int backlog = 16) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (!m_fd || ::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(m_fd.get(), backlog) != 0 ||
            ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1: " << strerror(errno);
        }
        m_port = ntohs(addr.sin_port);
    }

    int port() const { return m_port; }

private:
    DriftvaleApplication::UniqueFd m_fd;
    int m_port = 0;
};

// A silent server whose accept queue is full: a further connect gets no
// answer at all, so the client stays in its connect wait. stalled() is false
// when the queue did not fill (the caller skips).
class StalledListener {
public:
    StalledListener() : m_listener(0)
    {
        for (int i = 0; i < 16 && !m_stalled; ++i) {
            DriftvaleApplication::UniqueFd fd(
                ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(m_listener.port()));
            ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            pollfd p{fd.get(), POLLOUT, 0};
            m_stalled = ::poll(&p, 1, 300) == 0;
            m_queued.push_back(std::move(fd));
        }
    }

    int port() const { return m_listener.port(); }
    bool stalled() const { return m_stalled; }

private:
    SilentListener m_listener;
    std::vector<DriftvaleApplication::UniqueFd> m_queued;
    bool m_stalled = false;
};

} // namespace dvtest
