#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "libquilcat/lib/io/unique-fd.h"

namespace dvtest {

// A TCP listener on 127.0.0.1 with a port chosen by the system.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 8)
    {
        // The programs of the system ignore SIGPIPE, so that a write to a
        // closed peer fails instead of ending the process; so does a test.
        signal(SIGPIPE, SIG_IGN);
        m_fd.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(m_fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            listen(m_fd.get(), backlog) != 0 ||
            getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1: " << strerror(errno);
        }
        m_port = ntohs(addr.sin_port);
    }

    int port() const { return m_port; }
    int fd() const { return m_fd.get(); }

    DriftvaleApplication::UniqueFd accept() const
    {
        return DriftvaleApplication::UniqueFd(::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

    // A blocking client socket connected to this listener.
    DriftvaleApplication::UniqueFd connect() const
    {
        DriftvaleApplication::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(m_port));
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ADD_FAILURE() << "cannot connect to 127.0.0.1: " << strerror(errno);
        }
        return fd;
    }

private:
    DriftvaleApplication::UniqueFd m_fd;
    int m_port = 0;
};

// Both ends of one TCP connection over 127.0.0.1. The near end is
// non-blocking, as the channels keep their sockets; the far end blocks.
struct LoopbackPair {
    LoopbackPair()
    {
        LoopbackListener listener;
        near = listener.connect();
        far = listener.accept();
        fcntl(near.get(), F_SETFL, fcntl(near.get(), F_GETFL) | O_NONBLOCK);
    }

    DriftvaleApplication::UniqueFd near;
    DriftvaleApplication::UniqueFd far;
};

// Writes all bytes to a blocking descriptor; false when the peer is gone.
inline bool SendAll(int fd, const void* data, size_t len)
{
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        const ssize_t n = ::send(fd, p, len, 0);
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

inline bool SendAll(int fd, const std::string& bytes)
{
    return SendAll(fd, bytes.data(), bytes.size());
}

// Reads exactly len bytes from a blocking descriptor, or less at its end.
inline std::string RecvAll(int fd, size_t len)
{
    std::string out(len, '\0');
    size_t got = 0;
    while (got < len) {
        const ssize_t n = ::recv(fd, &out[got], len - got, 0);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

} // namespace dvtest
