/*
 * Turns each accepted connection into one decoded message: Next waits, accepts, hands the
 * descriptor to a sender and receives, in that order, and Drain repeats it with no wait until it
 * returns false.
 */
#include "testclient/notice-receiver.h"

#include <sys/time.h>

#include "lib/ipc/ipc-sender.h"

// Members initialise in declaration order, so m_ok can test the port m_listener has just returned.
NoticeReceiver::NoticeReceiver(int start_port) : m_port(m_listener.prepare(start_port)), m_ok(m_port > 0) {}

NoticeReceiver::NoticeReceiver(const std::string& socket_path) : m_ok(m_listener.prepare(socket_path) == 0) {}

bool NoticeReceiver::Next(PObject& message, int timeout_ms)
{
    // A timeval takes microseconds: 1500 ms becomes 1 s and 500000 us.
    m_listener.setTimeout(timeval{timeout_ms / 1000, (timeout_ms % 1000) * 1000});
    if (!m_listener.isReady())
        return false;
    const int fd = m_listener.accept();
    IPCSender connection;
    if (fd < 0 || connection.assign(fd) != 0)
        return false;
    return connection.recv(message) == 0;
}

std::vector<PObject> NoticeReceiver::Drain()
{
    std::vector<PObject> got;
    PObject message;
    while (Next(message, 0)) {
        got.push_back(message);
        message.clear();
    }
    return got;
}

void NoticeReceiver::Close()
{
    m_listener.close();
}
