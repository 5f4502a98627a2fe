#pragma once

#include <openssl/ssl.h>

#include <map>
#include <memory>
#include <string>

namespace dvtest {

// One HTTP request as a stand-in received it; header names in lower case.
struct HttpRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body;
};

// Bounded reads and writes on either a plain socket or its TLS session
// (tls null: plain), for the HTTP stand-ins.
class HttpStream {
public:
    HttpStream(int fd, SSL_CTX* tls);
    ~HttpStream();
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;

    bool ok() const { return m_ok; }
    // Some bytes appended to out; false once the peer closed or failed.
    bool Read(std::string& out);
    // False when the peer is gone.
    bool Write(const std::string& bytes);

private:
    const int m_fd;
    std::unique_ptr<SSL, void (*)(SSL*)> m_ssl{nullptr, SSL_free};
    bool m_ok = true;
};

// Reads one request's head and its Content-Length body.
bool ReadHttpRequest(HttpStream& stream, HttpRequest& request);
// A whole response with Content-Length and "Connection: close".
std::string HttpResponse(const std::string& status, const std::string& type, const std::string& body);
// A server context with that certificate chain and key; null when cert is empty.
SSL_CTX* TlsServerContext(const std::string& cert, const std::string& key);

} // namespace dvtest
