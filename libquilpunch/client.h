#pragma once

#include <deque>
#include <memory>

#include "libquilpunch/binary-buffer.h"

namespace LibPunch {

// What every relay endpoint has: a socket, the events it waits for in the
// session's epoll set and a first-in first-out send queue. Unsent chunks are
// dropped with the endpoint.
class Client {
public:
    Client() = default;
    explicit Client(int sock) : sock(sock) {}
    virtual ~Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Puts the socket into the epoll set with exactly these events; answers mask.
    virtual int SetEvent(int mask) = 0;

    int GetSockFd() const { return sock; }
    int GetEvent() const { return event; }
    bool BufferQueueEmpty() const { return queue.empty(); }
    // The front chunk, or null.
    BinaryBuffer* GetBuffer() { return queue.empty() ? nullptr : queue.front().get(); }
    void BufferEnqueue(std::unique_ptr<BinaryBuffer> buffer);
    void BufferDequeue();

protected:
    int event = 0;

private:
    std::deque<std::unique_ptr<BinaryBuffer>> queue;
    int sock = -1;
};

} // namespace LibPunch
