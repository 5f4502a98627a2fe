#pragma once

#include <string>

#include "libquilcat/lib/io/io-base.h"

namespace DriftvaleApplication {

// A stream socket descriptor seen as an IOBase. Like File it never closes the
// descriptor unless close() is called; clones share the descriptor.
class Socket : public IOBase {
public:
    Socket() = default;
    explicit Socket(int fd) : _fd(fd) {}

    // One recv without flags / one send that never raises SIGPIPE: a peer
    // that went away fails the write with EPIPE even in a program that did
    // not ignore the signal.
    ssize_t read(void* buf, size_t len) override;
    ssize_t write(const void* buf, size_t len) override;
    // fsync(2) on the descriptor; on a socket it fails without effect.
    int sync() override;
    void close() override;
    using IOBase::select;
    int select(Mode mode, std::chrono::milliseconds wait) override;
    std::unique_ptr<IOBase> clone() const override;

    bool isValid() const { return _fd != -1; }
    // Shuts down both directions: 0 or -1.
    int shutdown();
    void assign(int fd) { _fd = fd; }
    // Clears (true) or sets (false) O_NONBLOCK, keeping the other flags.
    int setBlocking(bool blocking);
    // Lingers that many seconds on close; lingering is never switched off.
    int setLinger(int seconds);
    // Sends every write at once instead of holding a small one back until the
    // peer acknowledges the previous (Nagle), which on a request/reply
    // exchange costs a delayed acknowledgement per message. Only TCP has the
    // option; on other sockets there is nothing to do and the result is 0.
    int setNoDelay();
    int error() const;
    int fd() const { return _fd; }

    // Create a stream socket of that family and connect it to host:port. With
    // timeout 0 the connect blocks as long as the system lets it; otherwise it
    // waits at most timeout seconds in steps of kAbortPollStep and the socket stays
    // non-blocking. A non-zero *abort stops the attempt. Result: the connected
    // descriptor (close-on-exec, with TCP_NODELAY, owned by the caller), or -1
    // with nothing left open.
    static int connectIPv4(const std::string& host, int port, int timeout, const int* abort);
    static int connectIPv6(const std::string& host, int port, int timeout, const int* abort);

private:
    static int connectFamily(int family, const std::string& host, int port, int timeout, const int* abort);
    static int connect(int fd, const std::string& host, int port, int timeout, const int* abort);
    static int waitConnect(int fd, int timeout, const int* abort);
    static int _setBlocking(int fd, bool blocking);
    void _close();

    int _fd = -1;
};

} // namespace DriftvaleApplication
