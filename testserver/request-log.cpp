/*
 * Formats requests as single lines and appends them to one descriptor shared by threads. Write and
 * WriteSent both pass through Append, which holds m_lock for the whole line so that the lines of
 * two threads do not mix. Without an open descriptor nothing is written.
 */
#include "testserver/request-log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "lib/log/logger.h"
#include "protocol/secret-mask.h"
#include "testserver/server-log.h"

namespace {

std::string EscapeControls(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a newline (\x0a) differs from the same four characters
        // sent as text (\x5cx0a). Bytes from 0x80 up pass unchanged, which keeps UTF-8 readable.
        if (u < 0x20 || u == 0x7f || c == '\\') {
            // Room for the backslash, x, two digits and the closing null.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

int RequestLog::Open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -errno;
    }
    // The file is opened first, so a failure leaves the descriptor in use as it was.
    const std::lock_guard<std::mutex> hold(m_lock);
    m_fd.reset(fd);
    return 0;
}

std::string RequestLog::Line(bool tls, unsigned char command, const std::string& name, uint64_t connection,
                             int64_t ms, const PObject& request)
{
    return std::string(tls ? "tls" : "plain") + " command=" + std::to_string(command) +
           " name=" + EscapeControls(name.empty() ? "-" : name) + " conn=" + std::to_string(connection) +
           " ms=" + std::to_string(ms) + " request=" + EscapeControls(MaskSecrets(request).toString().str());
}

void RequestLog::Write(bool tls, unsigned char command, const std::string& name, uint64_t connection,
                       const PObject& request)
{
    // Taken before the formatting, so a slow one does not shift the time.
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    {
        // A large request takes a while to put into words: not for nothing.
        const std::lock_guard<std::mutex> hold(m_lock);
        // The lock is let go before Line runs, so formatting holds up no other thread; Append
        // therefore checks m_fd again.
        if (!m_fd) {
            return;
        }
    }
    Append(Line(tls, command, name, connection, ms, request) + "\n");
}

void RequestLog::WriteSent(const std::string& name, uint64_t connection, uint64_t bytes)
{
    Append("sent conn=" + std::to_string(connection) + " of=" + (name.empty() ? "-" : name) +
           " sent_bytes=" + std::to_string(bytes) + "\n");
}

void RequestLog::Append(const std::string& line)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    if (!m_fd) {
        return;
    }
    // A file takes the line in one write, so a reader polling the log sees
    // whole lines only.
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd.get(), line.data() + done, line.size() - done);
        // A signal that came before a byte was written is no failure; the same rest is tried
        // again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            LOG_WARNING(kServerLog, "request log: write failed (%s)", std::strerror(errno));
            return;
        }
        done += static_cast<size_t>(n);
    }
}
