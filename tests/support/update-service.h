#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/quilproxy/lib/local-server.h"
#include "tests/support/http-exchange.h"

namespace dvtest {

// One scripted answer of the update service stand-in.
struct UpdateAnswer {
    UpdateAnswer(int status_code = 200, std::string content = "", bool honour_ranges = false)
        : status(status_code), body(std::move(content)), ranges(honour_ranges)
    {
    }
    // Closes the connection without answering.
    static UpdateAnswer Closed()
    {
        UpdateAnswer answer;
        answer.close = true;
        return answer;
    }

    int status = 200;
    std::string body;
    // Answers a "Range: bytes=N-" with 206 and the bytes from N (416 past
    // the end); false: the whole body with the status, Range ignored.
    bool ranges = false;
    // Sends only this many bytes of the body (counted from where the range
    // starts), then holds the connection silent until the client leaves.
    size_t stall_after = std::string::npos;
    // Sends only this many bytes of the body, then closes the connection.
    size_t cut_after = std::string::npos;
    // Closes the connection without answering.
    bool close = false;
    // Chunked transfer with a broken chunk size.
    bool broken_chunks = false;
    // A "Location" header (for redirects).
    std::string location;
};

// The update service on 127.0.0.1 over HTTPS (or plain HTTP without a
// certificate). Each request for a path (its query left aside) takes the
// next of the answers scripted for it, the last one for good; a path
// without a script gets a 404. Every request is recorded, Range and all.
class UpdateService {
public:
    explicit UpdateService(const std::string& cert = "", const std::string& key = "");
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    void Script(const std::string& path, std::vector<UpdateAnswer> answers);
    std::vector<HttpRequest> requests() const;
    // Requests whose path, query left aside, is path.
    std::vector<HttpRequest> requestsFor(const std::string& path) const;
    // "https://localhost:port" (the test certificate's name) or "http://127.0.0.1:port".
    std::string base() const;
    uint16_t port() const { return m_server.port(); }

private:
    void Serve(int fd, const std::atomic<bool>& stop);

    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> m_tls;
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<UpdateAnswer>> m_script;
    std::vector<HttpRequest> m_requests;
    LocalServer m_server; // last: its threads use the members above
};

} // namespace dvtest
