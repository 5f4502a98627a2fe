/*
 * Runs the client handshake of the tunnel against a relay in the same process and checks its
 * result, the request the relay saw and what is left in the socket. A test gives the relay a
 * script, connects a client to it over verified TLS and calls the handshake, whose code tells a
 * refused or failed write, an unusable answer and a relay's own negative status apart. Scripts run
 * on the relay's thread, so tests call relay.join() before they read the recorded request, and
 * close the client before that where the script waits for its end.
 */
#include "libquiltunnelclient/tunnel-client.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libquilcat/lib/bio/ssl-client-socket.h"
#include "libquilcat/lib/io/socket.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/libquiltunnelclient/stand-in-relay.h"

using namespace DriftvaleApplication;
using dvtest::RelayConnection;
using dvtest::StandInRelay;

namespace {

// Has to be a name in the relay's test certificate, because the client checks the certificate
// against it.
const char kRelayName[] = "files.example.net";
// Travels only as text in the request. The scripts choose for themselves where to forward, so
// nothing connects to this address.
const char kServerHost[] = "192.0.2.7";
constexpr int kServerPort = 6690;
const char kSwitching[] = "HTTP/1.1 101 Switching Protocols\r\n";
// No seconds and 200000 microseconds, which is 0.2 s.
constexpr timeval kStep = {0, 200000};
// Long enough for any answer that is on its way; the cases that must time
// out use kShortTimeout.
constexpr unsigned int kTimeout = 10;
constexpr unsigned int kShortTimeout = 1;

// Changes only the relay's name. Key derivation and vector stay at their defaults on both ends,
// which is why the relay can decrypt the client's token.
QUILTunnelSettings Settings(const std::string& relay_name = kRelayName)
{
    QUILTunnelSettings settings;
    settings.relay_host_name = relay_name;
    return settings;
}

// The client end, as the tunnel channels open it: TCP to the relay, then TLS
// with the relay's certificate checked against its host name.
class RelayClient {
public:
    RelayClient(const StandInRelay& relay, const std::string& relay_name = kRelayName)
        : m_fd(Socket::connectIPv4("127.0.0.1", relay.port(), 5, nullptr))
    {
        // The authority and the expected name must be set before load(), which runs the handshake
        // that checks them.
        m_tls.setVerifyCa(dvtest::TestCertificates::Get().ca());
        m_tls.setVerifyHostname(relay_name);
        Socket socket(m_fd.get());
        EXPECT_EQ(m_tls.load(socket), 0);
    }

    SSL* ssl() const { return m_tls.getSsl(); }
    int fd() const { return m_fd.get(); }

    int handshake(const char* host, int port, unsigned int timeout = kTimeout,
                  const QUILTunnelSettings& settings = Settings())
    {
        return QUILTunnelClientHandshake(ssl(), host, port, kStep, timeout, settings);
    }

    // Leaves TLS without a closing alert, as the channels do after the
    // handshake; the bare socket then blocks for the test's reads.
    void dropTls()
    {
        m_tls.unload();
        fcntl(m_fd.get(), F_SETFL, fcntl(m_fd.get(), F_GETFL) & ~O_NONBLOCK);
    }

    // Ends the TCP connection without a TLS closing alert. A script in readRequest(), forwardTo()
    // or waitForClose() then returns, so tests with such a script close the client before they
    // join the relay.
    void close() { m_fd.reset(); }

private:
    // Declared before m_tls, so it is destroyed after it: the TLS object goes while the descriptor
    // is still open, unless close() has been called.
    UniqueFd m_fd;
    SslClientSocket m_tls;
};

// Call it after relay.join(), since the relay's thread fills the record. It pins the order of the
// headers as well as their values; the sixth line, the token, is judged by its decrypted text.
void ExpectRequestFor(const StandInRelay& relay, const std::string& relay_name, const std::string& host,
                      int port)
{
    const dvtest::RelayRequest& request = relay.request();
    // An ASSERT, because the indexes below would run past the end of a shorter list.
    ASSERT_EQ(request.lines.size(), 6u) << request.raw;
    EXPECT_EQ(request.lines[0], "GET /quil-tunnel HTTP/1.1");
    EXPECT_EQ(request.lines[1], "Host: " + relay_name);
    EXPECT_EQ(request.lines[2], "Upgrade: QuillmarTunnel");
    EXPECT_EQ(request.lines[3], "X-Target-Host: " + host);
    EXPECT_EQ(request.lines[4], "X-Target-Port: " + std::to_string(port));
    EXPECT_EQ(request.token_problem, "");
    // The plain text ends in a zero byte that is part of the encrypted length, so a plain
    // "host:port" would not match.
    EXPECT_EQ(request.token_plain, host + ":" + std::to_string(port) + std::string(1, '\0'));
}

TEST(TunnelHandshakeTest, AcceptedRequestLeavesABareConnectionToTheTarget)
{
    // Declared before the relay and so destroyed after it: the relay's thread has then ended and
    // closed its connection to the target, which lets the echo loop finish.
    dvtest::EchoTarget target;
    StandInRelay relay(Settings(), [&](RelayConnection& c) {
        ASSERT_TRUE(c.readRequest());
        c.send(std::string(kSwitching) + "Upgrade: QuillmarTunnel\r\nX-Target-Status: 0\r\n\r\n");
        // Both ends leave TLS at the same point of the stream and without an alert. An alert would
        // reach the other side as stray bytes ahead of the banner.
        c.dropTls();
        c.forwardTo(target.port());
    });
    RelayClient client(relay);
    ASSERT_EQ(client.handshake(kServerHost, kServerPort), 0);
    client.dropTls();
    EXPECT_EQ(dvtest::RecvAll(client.fd(), strlen(dvtest::EchoTarget::kBanner)), dvtest::EchoTarget::kBanner);
    ASSERT_TRUE(dvtest::SendAll(client.fd(), "ping\n"));
    EXPECT_EQ(dvtest::RecvAll(client.fd(), 5), "ping\n");
    client.close();
    relay.join();

    // The token line is measured below: Base64 makes 4 characters of 3 bytes, so 42 bytes become
    // 42 / 3 * 4 = 56, with no padding.
    ExpectRequestFor(relay, kRelayName, kServerHost, kServerPort);
    // 42 bytes of token for the 15 bytes of target text.
    EXPECT_EQ(relay.request().lines[5].size(), strlen("X-AuthToken: ") + 56);
}

TEST(TunnelHandshakeTest, BytesAfterTheBlankLineStayForTheCaller)
{
    // The relay answers and forwards before the request is even sent, so
    // the answer and the target's first bytes wait together in the socket.
    dvtest::EchoTarget target;
    StandInRelay relay(Settings(), [&](RelayConnection& c) {
        c.send(std::string(kSwitching) + "X-Target-Status: 0\r\n\r\n");
        // Plain bytes right behind the TLS record of the answer. A client that read on past that
        // record would take them out of the socket, and they would be missing once TLS is dropped.
        c.sendRaw("early bytes\n");
        c.signal();
        // Reads the request only now, though the answer is out. It still has to be taken off the
        // stream, or forwardTo() would pass its TLS record to the target.
        ASSERT_TRUE(c.readRequest());
        c.dropTls();
        c.forwardTo(target.port());
    });
    RelayClient client(relay);
    // Without this wait the handshake could finish before the early bytes arrive, and the test
    // would pass without trying the case.
    relay.waitForSignal();
    ASSERT_EQ(client.handshake(kServerHost, kServerPort), 0);
    client.dropTls();
    // The early bytes come first, since the banner is forwarded only after the request has been
    // read.
    const std::string expected = std::string("early bytes\n") + dvtest::EchoTarget::kBanner;
    EXPECT_EQ(dvtest::RecvAll(client.fd(), expected.size()), expected);
    ASSERT_TRUE(dvtest::SendAll(client.fd(), "pong\n"));
    EXPECT_EQ(dvtest::RecvAll(client.fd(), 5), "pong\n");
    client.close();
    relay.join();
}

struct AnswerCase {
    const char* name;
    std::vector<std::string> records; // each one TLS record
    int result;
};

// Runs each answer on a relay and connection of its own. The cases show that the status header
// decides and not the HTTP status line, that 7 followed by 3 gives 3, and that an answer without
// the header counts as 0.
TEST(TunnelHandshakeTest, ResultIsTheLastTargetStatusOfACompleteAnswer)
{
    // The limit includes the line end: 7 bytes of "X-Pad: ", 1014 of filler and 2 of "\r\n" make
    // 1023.
    const std::string pad1023 = "X-Pad: " + std::string(1023 - 9, 'x') + "\r\n";
    const std::vector<AnswerCase> cases = {
        {"status 0", {std::string(kSwitching) + "X-Target-Status: 0\r\n\r\n"}, 0},
        {"any letter case", {std::string(kSwitching) + "X-TARGET-STATUS: 12\r\n\r\n"}, 12},
        {"no status at all", {"HTTP/1.1 200 OK\r\nServer: relay\r\n\r\n"}, 0},
        {"the last one counts",
         {std::string(kSwitching) + "x-target-status:7\r\nX-Target-Status: 3\r\nServer: relay\r\n\r\n"},
         3},
        {"bare line feeds", {"HTTP/1.1 101 Switching Protocols\nX-Target-Status: 5\n\n"}, 5},
        {"another header with the same start", {std::string(kSwitching) + "X-Target-Statuses: 9\r\n\r\n"}, 0},
        {"lines split over records",
         {"HTTP/1.1 101 Swi", "tching Protocols\r\nX-Target-Sta", "tus: 12\r", "\n", "\r\n"},
         12},
        {"a line of 1023 bytes", {std::string(kSwitching) + pad1023 + "X-Target-Status: 4\r\n\r\n"}, 4},
    };
    for (const AnswerCase& c : cases) {
        StandInRelay relay(Settings(), [&](RelayConnection& conn) {
            ASSERT_TRUE(conn.readRequest());
            for (const std::string& record : c.records) {
                conn.send(record);
            }
            // Holds the connection open, so the result comes from the answer alone and not from
            // the relay closing.
            conn.waitForClose();
        });
        RelayClient client(relay);
        EXPECT_EQ(client.handshake(kServerHost, kServerPort), c.result) << c.name;
        client.close();
    }
}

TEST(TunnelHandshakeTest, ARelaysNegativeStatusIsTheTunnelsOwnCodeNotOneOfTheClients)
{
    // -402 and -403 are what this module reports for its own write and
    // answer failures; a relay saying the same numbers must not pass for them.
    for (const int relayed : {-402, -403, -5, -1}) {
        StandInRelay relay(Settings(), [&](RelayConnection& conn) {
            ASSERT_TRUE(conn.readRequest());
            conn.send(std::string(kSwitching) + "X-Target-Status: " + std::to_string(relayed) + "\r\n\r\n");
            conn.waitForClose();
        });
        RelayClient client(relay);
        // Starts at a value that is not in the list, so the check below shows that the handshake
        // wrote it.
        int status = 1;
        // Called directly because client.handshake() has no parameter for the relayed status.
        EXPECT_EQ(QUILTunnelClientHandshake(client.ssl(), kServerHost, kServerPort, kStep, kTimeout,
                                            Settings(), &status),
                  QUIL_TUNNEL_ERR_RELAY)
            << relayed;
        EXPECT_EQ(status, relayed);
        client.close();
    }
}

TEST(TunnelHandshakeTest, AnswerThatIsNotWholeAndReadableFails)
{
    // How the script goes on after its answer. With BARE_CLOSE it just ends and the relay shuts
    // the socket down; CLOSE_ALERT sends the TLS alert before that; STALL keeps the connection
    // open, so the client has to give up by itself.
    enum Ending { BARE_CLOSE, CLOSE_ALERT, STALL };
    struct Case {
        const char* name;
        std::string answer;
        Ending ending;
    };
    const std::string partial = std::string(kSwitching) + "X-Target-Status: 0\r\n";
    std::string big = kSwitching;
    // Adds lines of 909 bytes, each within the line limit, until the header is past its own limit.
    // The good status that follows leaves the total size as the only reason to fail.
    while (big.size() <= kQUILTunnelMaxAnswerHeader) {
        big += "X-Pad: " + std::string(900, 'x') + "\r\n";
    }
    big += "X-Target-Status: 0\r\n\r\n";
    // The long line has 7 + 1015 + 2 = 1024 bytes, one more than the longest accepted one, and
    // 99999999999 is above the 2147483647 that a 32-bit int holds.
    const std::vector<Case> cases = {
        {"garbage without a line end", std::string("\x16\x03\x01\x00\x05garbage", 12), BARE_CLOSE},
        {"garbage lines", "SSH-2.0-something\r\nhello\r\n\r\n", STALL},
        {"blank line first", "\r\n", STALL},
        {"closed before any answer", "", BARE_CLOSE},
        {"closed before the blank line", partial, BARE_CLOSE},
        {"closing alert before the blank line", partial, CLOSE_ALERT},
        {"stalls before any answer", "", STALL},
        {"stalls before the blank line", partial, STALL},
        {"status that is no number", std::string(kSwitching) + "X-Target-Status: twelve\r\n\r\n", STALL},
        {"status past an int", std::string(kSwitching) + "X-Target-Status: 99999999999\r\n\r\n", STALL},
        {"line past 1023 bytes",
         std::string(kSwitching) + "X-Pad: " + std::string(1023 - 8, 'x') + "\r\nX-Target-Status: 0\r\n\r\n",
         STALL},
        {"header past its limit", big, STALL},
    };
    for (const Case& c : cases) {
        StandInRelay relay(Settings(), [&](RelayConnection& conn) {
            ASSERT_TRUE(conn.readRequest());
            // An empty answer sends nothing at all, not an empty TLS record.
            if (!c.answer.empty()) {
                conn.send(c.answer);
            }
            if (c.ending == CLOSE_ALERT) {
                conn.sendCloseAlert();
            }
            if (c.ending == STALL) {
                conn.waitForClose();
            }
        });
        RelayClient client(relay);
        // The short timeout keeps the stalling cases brief. A close, a stall and a malformed
        // answer all give the same code.
        EXPECT_EQ(client.handshake(kServerHost, kServerPort, kShortTimeout), QUIL_TUNNEL_ERR_ANSWER)
            << c.name;
        client.close();
    }
}

// Checks two things for each bad argument: the write error code, and that the relay received no
// byte of a request. The targets and names with "\r\n" would otherwise put a header line of their
// own into it.
TEST(TunnelHandshakeTest, RequestThatCannotBeSentIsRefusedWithoutTraffic)
{
    struct Case {
        const char* name;
        const char* host;
        int port;
        std::string relay_name;
    };
    // With the other headers and the token, 1000 characters go far beyond the 1023 bytes a request
    // may have.
    const std::string longHost(1000, 'h');
    const std::vector<Case> cases = {
        {"no target", nullptr, kServerPort, kRelayName},
        {"empty target", "", kServerPort, kRelayName},
        {"target too long for the request", longHost.c_str(), kServerPort, kRelayName},
        {"target that adds a header", "192.0.2.7\r\nX-Target-Host: 10.0.0.1", kServerPort, kRelayName},
        {"target with a blank", "192.0.2.7 x", kServerPort, kRelayName},
        {"negative port", kServerHost, -1, kRelayName},
        {"port past 65535", kServerHost, 65536, kRelayName},
        {"no relay host name", kServerHost, kServerPort, ""},
        {"relay host name that adds a header", kServerHost, kServerPort, "relay\r\nX-Evil: 1"},
    };
    for (const Case& c : cases) {
        // Reads until the client closes, so raw would show even part of a request.
        StandInRelay relay(Settings(), [](RelayConnection& conn) { conn.readRequest(); });
        RelayClient client(relay);
        // The bad relay name goes into the handshake's settings only. The client connected under
        // the default name, so TLS is up and the refusal comes from the handshake call.
        EXPECT_EQ(client.handshake(c.host, c.port, kTimeout, Settings(c.relay_name)), QUIL_TUNNEL_ERR_WRITE)
            << c.name;
        client.close();
        // Needs the close() above: the script is still waiting for bytes, and the record may be
        // read only after the join.
        relay.join();
        EXPECT_EQ(relay.request().raw, "") << c.name;
    }
    EXPECT_EQ(QUILTunnelClientHandshake(nullptr, kServerHost, kServerPort, kStep, kTimeout, Settings()),
              QUIL_TUNNEL_ERR_WRITE);
}

TEST(TunnelHandshakeTest, RequestOfUpTo1023BytesIsSent)
{
    // With the relay "localhost" and port 6690, a target of 363 characters
    // makes a request of exactly 1023 bytes, one more character 1024.
    for (const size_t length : {363, 364}) {
        const std::string host(length, 'h');
        StandInRelay relay(Settings("localhost"), [](RelayConnection& conn) {
            if (conn.readRequest()) {
                // A complete answer without a status header, which the handshake reports as 0.
                conn.send(std::string(kSwitching) + "\r\n");
            }
            conn.waitForClose();
        });
        RelayClient client(relay, "localhost");
        EXPECT_EQ(client.handshake(host.c_str(), kServerPort, kTimeout, Settings("localhost")),
                  length == 363 ? 0 : QUIL_TUNNEL_ERR_WRITE);
        client.close();
        relay.join();
        if (length == 363) {
            EXPECT_EQ(relay.request().raw.size(), 1023u);
            ExpectRequestFor(relay, "localhost", host, kServerPort);
        } else {
            EXPECT_EQ(relay.request().raw, "");
        }
    }
}

TEST(TunnelHandshakeTest, RelayThatTakesNothingTimesTheRequestOut)
{
    dvtest::Signal done;
    // Never touches the connection, so nothing takes bytes off the relay's socket. The signal is
    // declared before the relay and outlives its thread.
    StandInRelay relay(Settings(), [&](RelayConnection&) { done.wait(); });
    RelayClient client(relay);
    // Fill the way to the relay, which reads nothing, until the socket
    // takes no more.
    const std::string chunk(65536, 'x');
    // MSG_DONTWAIT makes send() fail instead of block once the buffers are full, which ends the
    // loop. The bytes bypass TLS, which does no harm here because nobody reads them.
    while (::send(client.fd(), chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
    }
    // A request that does not get out in time gives the answer code; the write code is for a write
    // that fails, as in the next test.
    EXPECT_EQ(client.handshake(kServerHost, kServerPort, kShortTimeout), QUIL_TUNNEL_ERR_ANSWER);
    // Without this the relay's destructor would wait forever in join(). The check above is an
    // EXPECT, so this line is reached even when it fails.
    done.set();
}

TEST(TunnelHandshakeTest, WriteOnAClosedConnectionFails)
{
    StandInRelay relay(Settings(), [](RelayConnection& conn) { conn.waitForClose(); });
    RelayClient client(relay);
    // Closes only the sending direction, so the next write fails at once while the relay still has
    // its end open.
    ASSERT_EQ(::shutdown(client.fd(), SHUT_WR), 0);
    EXPECT_EQ(client.handshake(kServerHost, kServerPort), QUIL_TUNNEL_ERR_WRITE);
    const char byte = 'x';
    // The write function gives the same code when called by itself, without the handshake around
    // it.
    EXPECT_EQ(QUILTunnelNonBlockingWrite(client.ssl(), &byte, 1, kStep, kTimeout), QUIL_TUNNEL_ERR_WRITE);
}

} // namespace
