/*
 * Handles HTTP requests and responses over a connected socket, plain or TLS. HttpStream hides
 * which of the two it is, and ReadHttpRequest pulls bytes from it until the head and the body are
 * complete. The context makes the choice: TlsServerContext gives null without a certificate, and a
 * null context makes a plain stream.
 */
#include "tests/support/http-exchange.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>

#include "tests/quilproxy/lib/local-server.h"

namespace dvtest {

HttpStream::HttpStream(int fd, SSL_CTX* tls) : m_fd(fd)
{
    // Five seconds for each receive and send, set before SSL_accept so that a silent peer cannot
    // block the handshake for good.
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (tls != nullptr) {
        m_ssl.reset(SSL_new(tls));
        SSL_set_fd(m_ssl.get(), fd);
        m_ok = SSL_accept(m_ssl.get()) == 1;
    }
}

HttpStream::~HttpStream()
{
    if (m_ssl && m_ok)
        SSL_shutdown(m_ssl.get());
}

bool HttpStream::Read(std::string& out)
{
    char buf[4096];
    const int n =
        m_ssl ? SSL_read(m_ssl.get(), buf, sizeof buf) : static_cast<int>(recv(m_fd, buf, sizeof buf, 0));
    // End of stream, time-out and error all come out as false.
    if (n <= 0)
        return false;
    out.append(buf, static_cast<size_t>(n));
    return true;
}

bool HttpStream::Write(const std::string& bytes)
{
    if (!m_ssl)
        return SendAll(m_fd, bytes);
    // SSL_write has no defined result for zero bytes, so an empty text counts as written without a
    // call.
    return bytes.empty() || SSL_write(m_ssl.get(), bytes.data(), static_cast<int>(bytes.size())) > 0;
}

bool ReadHttpRequest(HttpStream& stream, HttpRequest& request)
{
    std::string bytes;
    size_t end;
    while ((end = bytes.find("\r\n\r\n")) == std::string::npos) {
        // A TLS hello to a plain service gets the close at once.
        if (!stream.Read(bytes) || bytes[0] == '\x16')
            return false;
    }
    const std::string head = bytes.substr(0, end);
    // The last read may have gone past the blank line, so the body begins with what followed it.
    std::string body = bytes.substr(end + 4);
    size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    request.method = first.substr(0, first.find(' '));
    const size_t path_at = first.find(' ') + 1;
    // For "GET /a HTTP/1.1" the first space is at 3, so path_at is 4, and the next space at 6
    // leaves the two characters "/a".
    request.path = first.substr(path_at, first.find(' ', path_at) - path_at);
    while (line_end != std::string::npos) {
        const size_t from = line_end + 2;
        line_end = head.find("\r\n", from);
        const std::string line =
            head.substr(from, line_end == std::string::npos ? std::string::npos : line_end - from);
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // The name is in lower case by now, so the lookup of "content-length" works however the
        // client spelled it; a repeated header keeps its last value.
        request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    const size_t length =
        request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    while (body.size() < length) {
        if (!stream.Read(body))
            return false;
    }
    request.body = body;
    return true;
}

std::string HttpResponse(const std::string& status, const std::string& type, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

SSL_CTX* TlsServerContext(const std::string& cert, const std::string& key)
{
    if (cert.empty())
        return nullptr;
    // The caller owns the context returned and has to free it.
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx, cert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM);
    return ctx;
}

} // namespace dvtest
