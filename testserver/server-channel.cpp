/*
 * Moves the bytes of one server connection, plain or TLS, and can end it at a set point to imitate
 * a broken peer. A non-empty Read passes the closed, deadline and request-limit checks, hands over
 * a peeked byte first, then goes to ReadPlain or to Channel's own read. ReadPlain copies from a
 * window of bytes still queued in the socket, so DrainWindow must remove the used ones before
 * anything else receives from it. Write and Sendfile share one output budget, and Recvfile stores
 * a file through Read.
 */
#include "testserver/server-channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds poll may wait before a deadline, or -1 without one.
int PollWait(bool has_deadline, Clock::time_point deadline)
{
    if (!has_deadline) {
        return -1;
    }
    // A deadline already past gives 0, since poll would take a negative wait as endless.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
}

// How much of a received file is left to the system's write-back before
// the disk is set writing it, so that the fsync that makes a large upload
// durable finds little left to wait for.
constexpr uint64_t kWriteBack = 8 << 20;

bool IsRetry(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

} // namespace

void ServerChannel::StartDeadline(uint32_t seconds)
{
    m_has_deadline = seconds != 0;
    m_deadline = Clock::now() + std::chrono::seconds(seconds);
}

int ServerChannel::Read(char* buf, size_t len, size_t& got)
{
    if (len == 0) {
        got = 0;
        return ERR_OK;
    }
    if (IsClosed() || (m_has_deadline && Clock::now() >= m_deadline)) {
        return ERR_IO;
    }
    if (m_request_cut) {
        return ERR_IO;
    }
    const size_t room = RequestRoom(len);
    if (room < len) {
        // What arrived before the cut is read, nothing after it; the
        // connection ends once the server is through with what it got.
        size_t part = 0;
        // The inner call asks for exactly the room left, so it does not come back to this branch.
        // With a limit of 100, 90 bytes read and 16 asked for, it reads 10 and this call then
        // fails.
        if (room > 0) {
            Read(buf, room, part);
        }
        m_request_cut = true;
        return ERR_IO;
    }
    m_request_read += len;
    size_t start = 0;
    // The peeked byte has already left the stream, so it fills the first place and one byte fewer
    // is read; a one-byte read needs nothing more.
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

int ServerChannel::WaitReadable(Clock::time_point& progress_deadline) const
{
    const bool has_timeout = channel_timeout != 0;
    for (;;) {
        // The earlier of two limits ends the wait: the idle time-out, which ReadPlain moves on
        // with each arrival, and the request deadline, which stays put so that trickling bytes
        // cannot stretch it.
        Clock::time_point until = progress_deadline;
        bool bounded = has_timeout;
        if (m_has_deadline && (!bounded || m_deadline < until)) {
            until = m_deadline;
            bounded = true;
        }
        pollfd p{m_socket->fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, PollWait(bounded, until));
        if (ready > 0) {
            return ERR_OK;
        }
        if (ready < 0 && errno != EINTR) {
            return ERR_IO;
        }
        if (bounded && Clock::now() >= until) {
            return ERR_IO;
        }
    }
}

int ServerChannel::DrainWindow()
{
    // The peeked bytes are in the socket, so this takes exactly them.
    size_t drained = 0;
    // If a peek saw 100 bytes and reads used 40, those 40 are received over their own copies and
    // 60 stay queued for the next peek or the TLS handshake. Forgetting the window afterwards
    // loses nothing, because the 60 are still in the socket.
    while (drained < m_used) {
        const ssize_t n = ::recv(m_socket->fd(), m_window.data() + drained, m_used - drained, MSG_DONTWAIT);
        if (n > 0) {
            drained += static_cast<size_t>(n);
        } else if (n == 0 || !IsRetry(errno)) {
            return ERR_IO;
        }
    }
    m_window_size = 0;
    m_used = 0;
    return ERR_OK;
}

int ServerChannel::ReadPlain(char* buf, size_t len)
{
    // As on the plain stream: what was written goes out before a read waits
    // for the peer, so neither end can wait for the other.
    if (FlushWrite(0) != 0) {
        return ERR_IO;
    }
    if (m_window.empty()) {
        m_window.resize(kWindowSize);
    }
    const auto step = std::chrono::seconds(channel_timeout);
    Clock::time_point progress_deadline = Clock::now() + step;
    size_t done = 0;
    while (done < len) {
        if (m_used < m_window_size) {
            const size_t n = std::min(len - done, m_window_size - m_used);
            std::copy_n(m_window.data() + m_used, n, buf + done);
            m_used += n;
            done += n;
            continue;
        }
        // Draining comes first: used bytes left in the socket would keep poll reporting it
        // readable and would be received a second time.
        if (DrainWindow() != ERR_OK || WaitReadable(progress_deadline) != ERR_OK) {
            return ERR_IO;
        }
        // A large read takes its bytes straight, exactly those asked for; a
        // small one looks at what is there.
        const bool direct = len - done >= kDirectRead;
        // For a 10000-byte read with 500 bytes in the window, those 500 are copied first and the
        // other 9500 are received straight into buf. A peek leaves its bytes queued and sets just
        // the window size; the next turn copies them.
        const ssize_t n = direct
                              ? ::recv(m_socket->fd(), buf + done, len - done, MSG_DONTWAIT)
                              : ::recv(m_socket->fd(), m_window.data(), kWindowSize, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) {
            if (direct) {
                done += static_cast<size_t>(n);
            } else {
                m_window_size = static_cast<size_t>(n);
            }
            progress_deadline = Clock::now() + step;
        } else if (n == 0 || !IsRetry(errno)) {
            return ERR_IO;
        }
    }
    return ERR_OK;
}

int ServerChannel::ConvertToSSLChannel(bool server)
{
    if (!m_isSSL && DrainWindow() != ERR_OK) {
        return ERR_IO;
    }
    return Channel::ConvertToSSLChannel(server);
}

void ServerChannel::Close()
{
    m_window_size = 0;
    m_used = 0;
    Channel::Close();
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
    // With a budget of 300 bytes and a length of 1000, 300 are sent and the connection is then
    // cut. A length equal to the budget still fits.
    const bool fits = !m_cutting || length <= m_budget;
    const uint64_t sending = fits ? length : m_budget;
    if (m_cutting) {
        m_budget -= sending;
    }
    int r = 0;
    for (uint64_t sent = 0; r == 0 && sent < sending;) {
        // Paced, 600 KiB go out as 256, 256 and 88 KiB with a pause before each; without pacing
        // the first piece is the whole length.
        const uint64_t piece = m_pace_ms == 0 ? sending - sent : std::min(kPacedPiece, sending - sent);
        if (m_pace_ms != 0 && !Pause(static_cast<int>(m_pace_ms))) {
            return ERR_IO;
        }
        r = Channel::Sendfile(fd, offset + sent, piece, reporter);
        sent += piece;
    }
    if (r == 0) {
        m_file_bytes += sending;
    }
    if (fits) {
        return r;
    }
    Cut();
    return ERR_IO;
}

// The byte really is taken from the stream, then held in m_peeked for Read to hand out first,
// which works alike for plain and TLS.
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
    return WaitUntil(Clock::now() + std::chrono::milliseconds(ms), -1) == WaitEnd::kTimeUp;
}

ServerChannel::WaitEnd ServerChannel::WaitUntil(Clock::time_point until, int wake)
{
    if (IsClosed()) {
        return WaitEnd::kHungUp;
    }
    for (;;) {
        // Only the end of the peer's side counts: a read event would fire
        // for every byte it sends and turn the wait into a spin.
        pollfd fds[2] = {{m_socket->fd(), POLLRDHUP, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(fds, wake >= 0 ? 2 : 1, PollWait(true, until));
        if (ready == 0) {
            return WaitEnd::kTimeUp;
        }
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // The hang-up is tested before the wake, so it wins when both are reported; poll also sets
        // POLLHUP and POLLERR here unasked.
        if (ready < 0 || fds[0].revents != 0) {
            return WaitEnd::kHungUp;
        }
        return WaitEnd::kWoken;
    }
}

void ServerChannel::BeginRequest(RequestCut cut)
{
    m_request_cut_of = std::move(cut);
    m_request_limit = kUndecided;
    m_request_read = 0;
}

void ServerChannel::EndRequest()
{
    m_request_cut_of = nullptr;
    m_request_limit = kNoCut;
}

size_t ServerChannel::RequestRoom(size_t len)
{
    if (m_request_limit == kUndecided && m_request_cut_of) {
        m_request_limit = m_request_cut_of();
    }
    if (m_request_limit < 0) {
        return len;
    }
    const uint64_t limit = static_cast<uint64_t>(m_request_limit);
    // The limit may be decided after more bytes than it allows have been read; the comparison then
    // gives 0 where the subtraction would wrap.
    const uint64_t left = limit > m_request_read ? limit - m_request_read : 0;
    return left < len ? static_cast<size_t>(left) : len;
}

int ServerChannel::Recvfile(CH_FILE_T fd, uint64_t offset, uint64_t length, ProgressReporter* reporter,
                            uint64_t& received)
{
    constexpr size_t kChunk = 256 * 1024;
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(length, kChunk)));
    received = 0;
    while (received < length) {
        // Stops at a request's cut with what came before it stored.
        const size_t n =
            RequestRoom(static_cast<size_t>(std::min<uint64_t>(length - received, buffer.size())));
        if (n == 0) {
            m_request_cut = true;
            return ERR_IO;
        }
        size_t got = 0;
        const int r = Read(buffer.data(), n, got);
        if (r != ERR_OK) {
            return ERR_IO;
        }
        // pwrite may store part of a chunk, so the rest is written at its own place; received
        // grows only once the chunk is complete.
        for (size_t done = 0; done < n;) {
            const ssize_t w =
                ::pwrite(fd, buffer.data() + done, n - done, static_cast<off_t>(offset + received + done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return ERR_IO;
            }
            done += static_cast<size_t>(w);
        }
        // At each 8 MiB boundary the block just filled is handed to write-back, without waiting
        // for it to finish. With 256 KiB chunks the 32nd moves received from 7.75 to 8 MiB, so
        // block becomes 1 and the first 8 MiB after offset are started.
        const uint64_t block = (received + n) / kWriteBack;
        if (block != received / kWriteBack) {
            ::sync_file_range(fd, static_cast<off_t>(offset + (block - 1) * kWriteBack), kWriteBack,
                              SYNC_FILE_RANGE_WRITE);
        }
        received += n;
        if (reporter != nullptr) {
            reporter->Report(n);
        }
    }
    return ERR_OK;
}
