#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libquilcat/lib/bio/ssl-server-socket.h"
#include "libquiltunnelclient/tunnel-settings.h"
#include "tests/libquilcat/lib/io/loopback.h"

namespace dvtest {

// The Base64 token text of a request read the way the relay reads it:
// empty with the plain text in *plain, or what is wrong with it.
std::string DecodeRelayToken(const std::string& text, const QUILTunnelSettings& settings, std::string* plain);

// A point of a script that a test can wait for.
class Signal {
public:
    void set();
    void wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

// What the relay received up to the blank line of a request.
struct RelayRequest {
    std::string raw;
    std::vector<std::string> lines; // without their line ends, the blank line left out
    std::string token_plain;
    std::string token_problem;
};

// One accepted connection, as the relay's script sees it.
class RelayConnection {
public:
    // Runs the TLS handshake on fd.
    RelayConnection(int fd, const QUILTunnelSettings& settings, Signal& signal);

    bool tlsUp() const { return m_tls_up; }
    // Reads the request up to its blank line through TLS; false when the
    // client closed or stopped before one.
    bool readRequest();
    const RelayRequest& request() const { return m_request; }
    // One TLS record, or raw bytes once TLS is dropped.
    void send(const std::string& bytes);
    // Raw bytes on the socket even while TLS is up, as a relay that forwards
    // right after its answer sends them.
    void sendRaw(const std::string& bytes);
    // Leaves TLS without a closing alert; the socket carries plain bytes on.
    void dropTls();
    void sendCloseAlert();
    // Carries bytes both ways between the client and a target on 127.0.0.1
    // until either side closes.
    void forwardTo(int port);
    // Returns once the client has closed (or the stream failed).
    void waitForClose();
    // Lets a test waiting in StandInRelay::waitForSignal go on.
    void signal() { m_signal.set(); }

private:
    int m_fd;
    DriftvaleApplication::SslServerSocket m_tls;
    const QUILTunnelSettings& m_settings;
    Signal& m_signal;
    bool m_tls_up = false;
    RelayRequest m_request;
};

// A tunnel relay of our own on 127.0.0.1: it takes one connection, speaks
// TLS with the test certificate for localhost and files.example.net, and
// runs the script on it.
class StandInRelay {
public:
    using Script = std::function<void(RelayConnection&)>;

    StandInRelay(const QUILTunnelSettings& settings, Script script);
    ~StandInRelay() { join(); }

    int port() const { return m_listener.port(); }
    // Waits until the script called signal() or ended.
    void waitForSignal() { m_signal.wait(); }
    // Waits for the script to end; then the connection's record is readable.
    void join();
    const RelayRequest& request() const { return m_request; }

private:
    LoopbackListener m_listener;
    QUILTunnelSettings m_settings;
    Signal m_signal;
    std::thread m_thread;
    RelayRequest m_request;
};

// A target behind the relay: greets each of one connection with a banner,
// then echoes what it gets until the peer closes.
class EchoTarget {
public:
    static constexpr const char* kBanner = "target ready\n";

    EchoTarget();
    ~EchoTarget();

    int port() const { return m_listener.port(); }

private:
    LoopbackListener m_listener;
    std::thread m_thread;
};

} // namespace dvtest
