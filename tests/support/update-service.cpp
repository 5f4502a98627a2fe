/*
 * Plays back scripted HTTP answers, including stalled, cut and malformed ones. Script fills a
 * queue per path, and Serve handles one connection: it reads a request, records it, picks an
 * answer and writes it out. The script and the request log are shared between threads under one
 * mutex, so callers get copies of the log.
 */
#include "tests/support/update-service.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>

namespace dvtest {

namespace {

// Without a '?', find gives npos and substr returns the whole target.
std::string PathOf(const std::string& target)
{
    return target.substr(0, target.find('?'));
}

// The first byte a "bytes=N-" range asks for; npos without one.
size_t RangeStart(const HttpRequest& request)
{
    const auto found = request.headers.find("range");
    if (found == request.headers.end() || found->second.compare(0, 6, "bytes=") != 0)
        return std::string::npos;
    // stoul stops at the dash, so "bytes=100-" gives 100.
    return std::stoul(found->second.substr(6));
}

// Polls in 50 ms steps so that a silent client cannot keep the thread from noticing stop.
void WaitForClose(int fd, const std::atomic<bool>& stop)
{
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        char byte;
        // Whatever the client still sends (its TLS alert) is dropped.
        if (poll(&p, 1, 50) > 0 && recv(fd, &byte, 1, 0) <= 0)
            return;
    }
}

} // namespace

UpdateService::UpdateService(const std::string& cert, const std::string& key)
    : m_tls(TlsServerContext(cert, key), SSL_CTX_free),
      m_server([this](int fd, const std::atomic<bool>& stop) { Serve(fd, stop); })
{
    // A client that gave up on its request must not end the test with its close.
    signal(SIGPIPE, SIG_IGN);
}

void UpdateService::Script(const std::string& path, std::vector<UpdateAnswer> answers)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_script[path] = std::move(answers);
}

std::vector<HttpRequest> UpdateService::requests() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<HttpRequest> UpdateService::requestsFor(const std::string& path) const
{
    std::vector<HttpRequest> out;
    // requests() copies under the lock, so the filtering runs without it.
    for (const HttpRequest& request : requests()) {
        if (PathOf(request.path) == path)
            out.push_back(request);
    }
    return out;
}

std::string UpdateService::base() const
{
    return (m_tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port());
}

void UpdateService::Serve(int fd, const std::atomic<bool>& stop)
{
    HttpStream stream(fd, m_tls.get());
    HttpRequest request;
    if (!stream.ok() || !ReadHttpRequest(stream, request))
        return;
    UpdateAnswer answer;
    bool scripted = false;
    {
        // The answer is copied out and the lock released before any body is sent, so a stalled
        // answer does not block other requests.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        auto found = m_script.find(PathOf(request.path));
        scripted = found != m_script.end() && !found->second.empty();
        if (scripted) {
            answer = found->second.front();
            // The last answer stays in the queue: a script of A, B answers A, B, B and so on.
            if (found->second.size() > 1)
                found->second.erase(found->second.begin());
        }
    }
    if (!scripted) {
        stream.Write(HttpResponse("404 Not Found", "text/html", "<html>not here</html>"));
        return;
    }
    if (answer.close)
        return;
    std::string status = std::to_string(answer.status) + " Scripted";
    std::string body = answer.body;
    std::string extra;
    const size_t from = RangeStart(request);
    if (answer.ranges && from != std::string::npos) {
        // Checked before the substr below, which would throw for a start beyond the end; a start
        // equal to the size has no bytes to send either.
        if (from >= answer.body.size()) {
            stream.Write(HttpResponse("416 Range Not Satisfiable", "text/plain", ""));
            return;
        }
        status = "206 Partial Content";
        body = answer.body.substr(from);
        // With a 10-byte body and a start of 4 this reads "bytes 4-9/10", and 6 bytes follow.
        extra = "Content-Range: bytes " + std::to_string(from) + "-" +
                std::to_string(answer.body.size() - 1) + "/" + std::to_string(answer.body.size()) + "\r\n";
    }
    if (!answer.location.empty())
        extra += "Location: " + answer.location + "\r\n";
    if (answer.broken_chunks) {
        // The first chunk is valid, so the client has accepted "abcd" before it meets "zz", which
        // is not a hexadecimal size.
        stream.Write("HTTP/1.1 " + status + "\r\n" + extra +
                     "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n4\r\nabcd\r\nzz\r\nxyz");
        return;
    }
    const std::string head = "HTTP/1.1 " + status + "\r\nContent-Type: application/octet-stream\r\n" + extra +
                             "Content-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    // The header announces the full length while only the smallest limit is sent: a 100-byte body
    // with stall_after 40 announces 100 and sends 40.
    const size_t sent = std::min({body.size(), answer.stall_after, answer.cut_after});
    if (!stream.Write(head))
        return;
    // Pieces of 64 KiB let stop be checked between writes.
    for (size_t at = 0; at < sent && !stop; at += 65536) {
        if (!stream.Write(body.substr(at, std::min<size_t>(65536, sent - at))))
            return;
    }
    // A body cut short by cut_after alone returns at once, while one with stall_after set keeps
    // the connection open.
    if (sent < body.size() && answer.stall_after != std::string::npos)
        WaitForClose(fd, stop);
}

} // namespace dvtest
