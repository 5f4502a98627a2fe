#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/quilproxy/lib/local-server.h"

namespace dvtest {

struct StandInConfig {
    // "Proxy-Authenticate" values of the 407 sent to a request without
    // acceptable credentials; none: every request is let through.
    std::vector<std::string> offers;
    std::string user, password, domain, workstation;
    // The challenge message: fields of a well-formed one, or raw bytes sent as they are.
    std::string server_challenge = std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
    uint32_t challenge_flags = 0x00088205;
    std::string target_info;
    std::string raw_challenge;
    // When not empty, each request of a connection gets the next of these
    // answers as it is (the later ones get none), sent byte by byte
    // trickle_ms apart when that is set.
    std::vector<std::string> script;
    int trickle_ms = 0;
};

// One request as the stand-in received it.
struct SeenRequest {
    std::string request_line;
    std::string scheme;      // of its Proxy-Authorization, empty without one
    std::string credentials; // decoded from Base64
};

// The test's HTTP proxy on 127.0.0.1. It answers CONNECT with 407 and the
// configured offers until a request carries credentials it accepts: Basic
// user:password, or an NTLM negotiate message followed, on the same
// connection, by an authenticate message whose names and responses it
// checks by computing them itself (version 1 or 2, told apart by the NT
// response's length). Then it answers "200 Connection established" and
// relays bytes to the target the request named.
class StandInProxy {
public:
    explicit StandInProxy(StandInConfig config);

    uint16_t port() const { return m_server.port(); }
    std::vector<SeenRequest> requests() const;
    // What the NTLM messages received broke of the protocol; empty when all held.
    std::vector<std::string> faults() const;
    int connections() const { return m_connections; }
    int tunnels_closed() const { return m_tunnels_closed; }

private:
    void Serve(int fd, const std::atomic<bool>& stop);
    void ServeScript(int fd, const std::atomic<bool>& stop);
    void Tunnel(int fd, const std::string& request_line, const std::atomic<bool>& stop);
    std::string ChallengeMessage() const;
    void CheckNegotiate(const std::string& msg);
    bool CheckAuthenticate(const std::string& msg);
    void Fault(const std::string& what);

    const StandInConfig m_config;
    mutable std::mutex m_mutex;
    std::vector<SeenRequest> m_requests;
    std::vector<std::string> m_faults;
    std::atomic<int> m_connections{0};
    std::atomic<int> m_tunnels_closed{0};
    LocalServer m_server; // last: its threads use the members above
};

} // namespace dvtest
