#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "libquilcat/lib/io/unique-fd.h"

namespace dvtest {

// A raw peer of a loopback listener: writes bytes as they are, ends its
// side and holds the socket until the listener lets go (a listener learns a
// TCP peer's user from the peer's open socket). Stays silent when given
// nothing and told to hold.
class LoopbackPeer {
public:
    explicit LoopbackPeer(int port) : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = m_fd && connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }

    bool connected() const { return m_connected; }

    // Writes what it can of bytes (a listener may close before it has all).
    void Write(const std::string& bytes)
    {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = send(m_fd.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    // Ends our side and waits up to limit_ms for the listener to close its
    // own: true when it did.
    bool EndAndWaitForClose(int limit_ms = 10000)
    {
        shutdown(m_fd.get(), SHUT_WR);
        for (;;) {
            pollfd p{m_fd.get(), POLLIN, 0};
            if (poll(&p, 1, limit_ms) != 1)
                return false;
            char buf[4096];
            const ssize_t n = read(m_fd.get(), buf, sizeof buf);
            if (n <= 0)
                return true;
        }
    }

    // Whether the listener has closed its side already, without waiting.
    bool Dropped() const
    {
        pollfd p{m_fd.get(), POLLIN, 0};
        char byte;
        return poll(&p, 1, 0) == 1 && recv(m_fd.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }

private:
    DriftvaleApplication::UniqueFd m_fd;
    bool m_connected = false;
};

} // namespace dvtest
