#include "testserver/server-channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds poll may wait before a deadline, or -1 without one.
int PollWait(bool has_deadline, Clock::time_point deadline)
{
    if (!has_deadline) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

} // namespace

int ServerChannel::Read(char* buf, size_t len, size_t& got)
{
    if (len == 0) {
        got = 0;
        return ERR_OK;
    }
    if (IsClosed()) {
        return ERR_IO;
    }
    size_t start = 0;
    if (m_has_peeked) {
        buf[0] = static_cast<char>(m_peeked);
        m_has_peeked = false;
        start = 1;
    }
    if (start < len) {
        size_t more = 0;
        const int r =
            m_isSSL ? Channel::Read(buf + start, len - start, more) : ReadPlain(buf + start, len - start);
        if (r != ERR_OK) {
            return r;
        }
    }
    got = len;
    return ERR_OK;
}

int ServerChannel::ReadPlain(char* buf, size_t len)
{
    // As on the plain stream: what was written goes out before a read waits
    // for the peer, so neither end can wait for the other.
    if (FlushWrite(0) != 0) {
        return ERR_IO;
    }
    const int fd = m_socket->fd();
    const bool has_deadline = channel_timeout != 0;
    const auto step = std::chrono::seconds(channel_timeout);
    Clock::time_point deadline = Clock::now() + step;
    size_t done = 0;
    while (done < len) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, PollWait(has_deadline, deadline));
        if (ready < 0 && errno != EINTR) {
            return ERR_IO;
        }
        if (ready <= 0) {
            if (has_deadline && Clock::now() >= deadline) {
                return ERR_IO;
            }
            continue;
        }
        const ssize_t n = ::recv(fd, buf + done, len - done, MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            deadline = Clock::now() + step;
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return ERR_IO;
        }
    }
    return ERR_OK;
}

int ServerChannel::Write(const char* buf, size_t len)
{
    if (!m_cutting) {
        return Channel::Write(buf, len);
    }
    if (len <= m_budget) {
        m_budget -= len;
        return Channel::Write(buf, len);
    }
    Channel::Write(buf, static_cast<size_t>(m_budget));
    Cut();
    return ERR_IO;
}

int ServerChannel::Sendfile(CH_FILE_T fd, uint64_t offset, uint64_t length, ProgressReporter* reporter)
{
    if (!m_cutting) {
        return Channel::Sendfile(fd, offset, length, reporter);
    }
    if (length <= m_budget) {
        m_budget -= length;
        return Channel::Sendfile(fd, offset, length, reporter);
    }
    Channel::Sendfile(fd, offset, m_budget, reporter);
    Cut();
    return ERR_IO;
}

int ServerChannel::PeekByte(uint8_t& value)
{
    const int r = ReadByte(&value);
    if (r == ERR_OK) {
        m_peeked = value;
        m_has_peeked = true;
    }
    return r;
}

void ServerChannel::CutAfter(uint64_t bytes)
{
    m_cutting = true;
    m_budget = bytes;
}

void ServerChannel::Cut()
{
    // Close flushes what fitted, then shuts the socket down: the peer sees
    // the answer end mid-way.
    Close();
    m_cutting = false;
    m_budget = 0;
    m_was_cut = true;
}

bool ServerChannel::Pause(int ms)
{
    if (IsClosed()) {
        return false;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        pollfd p{m_socket->fd(), POLLRDHUP, 0};
        const int ready = ::poll(&p, 1, PollWait(true, deadline));
        if (ready == 0) {
            return true;
        }
        if (ready > 0 || errno != EINTR) {
            return false;
        }
    }
}
