#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/pobject.h"
#include "tests/quilproxy/lib/local-server.h"
#include "tests/support/http-exchange.h"

namespace dvtest {

// The relay and address-lookup service on a loopback address: plain HTTP,
// or HTTPS with the given certificate. Each request's "command" gets the
// body scripted for it, as it is (so it may be no JSON at all), after the
// scripted delay; a command without a script gets a 404 page. Every request
// is recorded. "sites" and "control_host" of a script name other stand-ins
// by their endpoint().
class LookupService {
public:
    explicit LookupService(const std::string& address = "127.0.0.1", const std::string& cert = "",
                           const std::string& key = "");
    LookupService(const LookupService&) = delete;
    LookupService& operator=(const LookupService&) = delete;

    void Script(const std::string& command, const std::string& body, int delay_ms = 0);
    std::vector<HttpRequest> requests() const;
    // "address:port", as the finder is given it; over HTTPS "localhost:port",
    // the test certificate's name, so such a service listens on 127.0.0.1.
    std::string endpoint() const
    {
        return (m_tls ? std::string("localhost") : m_address) + ":" + std::to_string(m_server.port());
    }
    uint16_t port() const { return m_server.port(); }

private:
    struct Answer {
        std::string body;
        int delay_ms = 0;
    };
    void Serve(int fd, const std::atomic<bool>& stop);

    const std::string m_address;
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> m_tls;
    mutable std::mutex m_mutex;
    std::map<std::string, Answer> m_script;
    std::vector<HttpRequest> m_requests;
    LocalServer m_server; // last: its threads use the members above
};

// The relay connect daemon's control port: each connection carries one
// PObject request, answered by what answer returns for it. Every request is
// recorded.
class StandInPunchDaemon {
public:
    using Answer = std::function<PObject(const PObject& request)>;
    explicit StandInPunchDaemon(Answer answer);

    std::vector<PObject> requests() const;
    // The "action" of each request, in order.
    std::vector<std::string> actions() const;
    int port() const { return m_server.port(); }

private:
    const Answer m_answer;
    mutable std::mutex m_mutex;
    std::vector<PObject> m_requests;
    LocalServer m_server;
};

// A relay of the lookup service: listens on address and forwards each
// connection to target_address:target_port, delay_ms after it came.
class TcpForwarder {
public:
    TcpForwarder(const std::string& target_address, uint16_t target_port,
                 const std::string& address = "127.0.0.1", int delay_ms = 0);
    uint16_t port() const { return m_server.port(); }
    int connections() const { return m_connections; }

private:
    std::atomic<int> m_connections{0};
    LocalServer m_server;
};

// A path the relay connect daemon punched: a port of 127.0.0.1 relaying to
// target_address:target_port, and a stand-in daemon that answers every
// request with it as punched.
struct PunchedPath {
    PunchedPath(const std::string& target_address, uint16_t target_port);

    const TcpForwarder punched;
    StandInPunchDaemon daemon;
};

} // namespace dvtest
