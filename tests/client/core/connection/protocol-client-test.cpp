// The request client against the test server: a plain one in process with
// a handler of its own, the real program for TLS, and tinyproxy in front.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/connection/connection-manager.h"
#include "client/core/connection/protocol-client.h"
#include "include/error-code.h"
#include "lib/proxy-channel/proxy-channel.h"
#include "lib/server-protocol/server-protocol.h"
#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/quilproxy/lib/tinyproxy-runner.h"
#include "tests/support/log-capture.h"
#include "tests/testserver/client-support.h"
#include "tests/testserver/server-process.h"
#include "testserver/exchange.h"
#include "testserver/test-server.h"

namespace {

using namespace std::chrono_literals;
using dvtest::TestCertificates;

constexpr char kToken[] = "tok-5ecret-5e55i0n";
constexpr char kLevels[] = "proto_client=7\nconnection_debug=7\n";
// A request of the test's own: the reply counts the pings of its connection.
constexpr uint8_t kPing = SCMD_REQUEST;

// Answers each ping with the constant 1, whatever the request holds. A test that finds this value
// knows the reply came from this handler.
int AnswerPing(Exchange& ex)
{
    PObject reply;
    reply["pong"] = static_cast<PObject::integer_type>(1);
    return ex.Reply(reply);
}

PObject Ping()
{
    PObject request;
    InitRequest(request, "ping");
    request["session"] = kToken;
    return request;
}

// Build 3501 is what the client expects the server to report on connect. A different number there
// fails the request with ERR_BUILD_NUM_CHANGED.
ConnectionInfo Info(int port, bool use_ssl = false)
{
    ConnectionInfo info;
    info.conn_id = 1;
    info.server_ip = "127.0.0.1";
    info.server_port = port;
    info.session = kToken;
    info.use_ssl = use_ssl;
    info.version_info.build_number = 3501;
    return info;
}

// The lines of the request log that name a request.
std::vector<std::string> Named(const std::vector<std::string>& log, const std::string& name)
{
    std::vector<std::string> out;
    for (const std::string& line : log) {
        // The spaces on both sides make the match exact: searching for "connect" does not count a
        // line whose name merely begins with it.
        if (line.find(" name=" + name + " ") != std::string::npos)
            out.push_back(line);
    }
    return out;
}

// Runs a plain server inside the test process. Start has to come before Fault, Log and any use of
// the port. The directory is declared before the server, so it is destroyed after it and outlives
// the request log being written there.
class ProtocolClientTest : public ::testing::Test {
protected:
    // A failed assertion leaves only this function, so the calling test goes on after it. Passing
    // tokens limits the sessions that connect accepts: with only kToken listed, "stolen" is turned
    // away with ERR_AUTH.
    void Start(std::vector<std::string> tokens = {})
    {
        ServerSettings settings;
        settings.request_log_path = m_dir / "requests";
        settings.tokens = tokens;
        m_server = std::make_unique<TestServer>(settings);
        m_server->handlers().AddAction(kPing, "ping", AnswerPing);
        std::string error;
        ASSERT_EQ(m_server->Start(error), 0) << error;
    }
    // Rules are given as text and may be added while the server runs. One without times stays in
    // force for every matching command.
    void Fault(const std::string& line)
    {
        FaultRule rule;
        std::string error;
        ASSERT_EQ(ParseFaultRule(line, rule, error), 0) << error;
        m_server->faults().Add(rule);
    }
    std::vector<std::string> Log() const { return dvtest::Lines(dvtest::ReadFile(m_dir / "requests")); }
    // Each call builds a new client, so whatever lasts from one request to the next, such as an
    // open channel, lives in the connection. The reply is emptied first so that members of an
    // earlier reply cannot satisfy a check.
    int Request(Connection& connection, PObject& reply, int timeout = 5, const int* abort = nullptr)
    {
        PStream stream;
        ProtocolClient client(&stream, connection);
        client.SetAbortFlag(abort);
        reply = PObject();
        return client.Request(kPing, Ping(), reply, timeout);
    }

    dvtest::TempDir m_dir;
    std::unique_ptr<TestServer> m_server;
};

TEST_F(ProtocolClientTest, ReplyAfterThreeKeepAlivesComesBack)
{
    Start();
    Fault("command=ping keepalive=3");
    Connection connection(Info(m_server->port()), nullptr, nullptr);
    PObject reply;
    ASSERT_EQ(Request(connection, reply), 0);
    EXPECT_EQ(reply["pong"].asUInt32(), 1u);
    // The client has to skip the three keep-alives and return only the real reply, with no type
    // member left in it.
    EXPECT_FALSE(reply.hasMember("type"));
}

TEST_F(ProtocolClientTest, AliveKeepsTheChannelAndNoAliveClosesIt)
{
    Start();
    // The rule applies to the first ping only. That reply names no keep-alive, so the client
    // closes the channel; the later replies say 30 seconds and leave it open.
    Fault("command=ping alive=none times=1");
    Connection connection(Info(m_server->port()), nullptr, nullptr);
    PObject reply;
    ASSERT_EQ(Request(connection, reply), 0);
    EXPECT_EQ(Named(Log(), "connect").size(), 1u);
    ASSERT_EQ(Request(connection, reply), 0) << "the channel was closed: reopened";
    EXPECT_EQ(reply["alive"].asUInt32(), 30u);
    ASSERT_EQ(Request(connection, reply), 0);
    const std::vector<std::string> log = Log();
    // Three pings over two connects: the first channel was closed after one request, and the
    // second served both others.
    EXPECT_EQ(Named(log, "connect").size(), 2u);
    EXPECT_EQ(Named(log, "ping").size(), 3u);
    // With use_ssl false the client must not ask for encryption at all, nor mention it in its
    // connect request.
    EXPECT_TRUE(Named(log, "encrypt_channel").empty());
    for (const std::string& line : Named(log, "connect")) {
        EXPECT_EQ(line.find("do_ssl"), std::string::npos) << line;
        EXPECT_EQ(line.find("view_id"), std::string::npos) << line;
    }
    EXPECT_TRUE(connection.isConnected());
}

TEST_F(ProtocolClientTest, FailedConnectsAndTheirCodes)
{
    // One row is a fault rule, the build and session the client presents, the code the caller gets
    // and a line the log must hold. An empty fault adds no rule.
    struct Case {
        const char* name;
        const char* fault;
        long build;
        const char* session;
        int expected;
        const char* logged;
    };
    // The rows also fix which check wins. A changed build is reported even when the reply says
    // alive 0 as well, and an error code is reported even when the build differs too. The last row
    // delays the reply by 8 seconds against a time-out of 1 second.
    const Case cases[] = {
        {"alive 0", "command=connect alive=0", 3501, kToken, ERR_IO, "Connection refused by server."},
        {"another build", "command=connect build=3600 alive=0", 3501, kToken, ERR_BUILD_NUM_CHANGED,
         "detect server build number changed from 3501 to 3600"},
        {"an error whatever else", "command=connect error=-10 build=1", 3501, kToken, ERR_VERSION,
         "Fail to request channel."},
        {"wrong token", "", 3501, "stolen", ERR_AUTH, "Fail to request channel."},
        {"reply time-out", "command=ping delay_ms=8000", 3501, kToken, ERR_IO, "Failed to receive response."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture is created anew for each row, so a line logged by an earlier case cannot
        // satisfy this one.
        const dvtest::LogCapture log(kLevels);
        Start({kToken});
        if (*c.fault != '\0')
            Fault(c.fault);
        ConnectionInfo info = Info(m_server->port());
        info.version_info.build_number = c.build;
        info.session = c.session;
        Connection connection(info, nullptr, nullptr);
        PObject reply;
        EXPECT_EQ(Request(connection, reply, 1), c.expected);
        EXPECT_TRUE(log.Has(c.logged)) << log.Text();
        EXPECT_TRUE(log.Has("connection #1")) << "the failure names its connection";
        EXPECT_FALSE(connection.isConnected2()) << "failed channels are expired";
        // Ends this row's server before the next row starts its own.
        m_server.reset();
    }
}

TEST_F(ProtocolClientTest, BuildChangeRefusesEveryReopenUntilReload)
{
    Start();
    // Without times the rule holds for every connect, so the server reports build 3600 throughout
    // the test.
    Fault("command=connect build=3600");
    ConnectionManager table;
    ASSERT_EQ(table.add(Info(m_server->port()), nullptr, nullptr), 0);
    Connection connection;
    ASSERT_EQ(table.get(1, connection), 0);
    PObject reply;
    EXPECT_EQ(Request(connection, reply), ERR_BUILD_NUM_CHANGED);
    // The second attempt connects again and is refused again: a failure neither adopts the new
    // build number nor blocks later attempts.
    EXPECT_EQ(Request(connection, reply), ERR_BUILD_NUM_CHANGED);

    ConnectionInfo info = Info(m_server->port());
    info.version_info.build_number = 3600;
    ASSERT_EQ(table.reload(info, nullptr, nullptr), 0);
    // The table now expects 3600, but this copy still carries 3501, and the comparison uses the
    // copy's own parameters. Fetching the entry again is what makes the next request succeed.
    EXPECT_EQ(Request(connection, reply), ERR_BUILD_NUM_CHANGED) << "a copy keeps its old parameters";
    ASSERT_EQ(table.get(1, connection), 0);
    EXPECT_EQ(Request(connection, reply), 0);
    // Each refused attempt reached the server: two before the reload, one with the old copy and
    // one that succeeded.
    EXPECT_EQ(Named(Log(), "connect").size(), 4u);
}

// This flag belongs to the wait for the reply, unlike the one set by the fixture's Request, so the
// client is built by hand here.
TEST_F(ProtocolClientTest, ReceiveAbortFlagStopsTheWaitQuietly)
{
    const dvtest::LogCapture log(kLevels);
    Start();
    Fault("command=ping delay_ms=10000");
    Connection connection(Info(m_server->port()), nullptr, nullptr);
    int abort = 0;
    std::thread raiser([&] {
        std::this_thread::sleep_for(300ms);
        __atomic_store_n(&abort, 1, __ATOMIC_RELAXED);
    });
    PObject reply;
    PStream stream;
    ProtocolClient client(&stream, connection);
    client.SetRecvAbortFlag(&abort);
    const auto start = std::chrono::steady_clock::now();
    // The time-out is 600 seconds and the server answers after 10, so returning within 5 seconds
    // can only be the work of the flag.
    EXPECT_EQ(client.Request(kPing, Ping(), reply, 600), ERR_INT);
    raiser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // An abort is no receive failure, so that line must be missing, while the general line about
    // the failed send still appears with code -1.
    EXPECT_FALSE(log.Has("Failed to receive response.")) << log.Text();
    EXPECT_TRUE(log.Has("Fail to send protocol. (code: -1)")) << log.Text();
}

TEST_F(ProtocolClientTest, AbortWhileEveryChannelIsOutGivesUpAtOnce)
{
    Start();
    Connection connection(Info(m_server->port()), nullptr, nullptr);
    std::vector<Connection::ChannelStat> out;
    // Takes every channel, so the request has to wait in pop before it can send anything.
    for (size_t i = 0; i < Connection::kChannelCount; ++i)
        out.push_back(connection.pop());
    int abort = 0;
    std::thread raiser([&] {
        std::this_thread::sleep_for(200ms);
        __atomic_store_n(&abort, 1, __ATOMIC_RELAXED);
    });
    PObject reply;
    // The flag, raised after 200 ms, ends the wait for a channel. The caller gets ERR_INT, which
    // tells an abort from an I/O error.
    EXPECT_EQ(Request(connection, reply, 5, &abort), ERR_INT);
    raiser.join();
    for (const auto& s : out)
        connection.push(s);
    // Not even a connect was logged: the request gave up before it had a channel to use.
    EXPECT_TRUE(Log().empty());
}

TEST_F(ProtocolClientTest, ConnectionWithoutPoolFailsWithoutTheNetwork)
{
    const dvtest::LogCapture log(kLevels);
    // A default connection has no pool, so pop yields a null channel, and the client must turn
    // that into ERR_IO instead of using it.
    Connection connection;
    PObject reply;
    EXPECT_EQ(Request(connection, reply), ERR_IO);
    EXPECT_TRUE(log.Has("Failed to connect to server.")) << log.Text();
    EXPECT_TRUE(log.Has("Fail to establish communication channel.")) << log.Text();
}

// TLS against the real program with the test certificates.
class ProtocolClientTlsTest : public ::testing::Test {
protected:
    static const TestCertificates& Certs() { return TestCertificates::Get(); }
    // Port 0 lets the program pick a free port, which the tests read back from the process. A
    // fixed port is passed when a second server has to take the place of the first.
    std::vector<std::string> Options(const std::string& cert, const std::string& key, int port = 0) const
    {
        return {"--port", std::to_string(port), "--cert",          cert, "--key",
                key,      "--request-log",      m_dir / "requests"};
    }
    std::vector<std::string> Log() const { return dvtest::Lines(dvtest::ReadFile(m_dir / "requests")); }
    // The result tells only whether the exchange worked. An error member inside the reply still
    // counts as 0, so a command the test server cannot fulfil is good enough here.
    static int Request(Connection& connection)
    {
        PStream stream;
        ProtocolClient client(&stream, connection);
        PObject request;
        InitRequest(request, "share_link");
        request["session"] = kToken;
        PObject reply;
        return client.Request(SCMD_SHARE_LINK, request, reply, 5);
    }

    dvtest::TempDir m_dir;
};

// Without a CA file of its own a client trusts the system's authorities,
// here the test CA through OpenSSL's own variable. The system's trust is
// read once per process, at the first TLS client, so this test comes first.
TEST_F(ProtocolClientTlsTest, NoCaFileMeansTheSystemsAuthorities)
{
    setenv("SSL_CERT_FILE", Certs().ca().c_str(), 1);
    dvtest::ServerProcess server(Options(Certs().serverCert(), Certs().serverKey()));
    ASSERT_NE(server.port(), 0) << server.Stderr();
    // The CA path is a static setting shared by all channels of the process, so each test that
    // depends on it sets it itself.
    Channel::SetVerifyCAPath("");
    ConnectionInfo info = Info(server.port(), true);
    info.server_name = "files.example.net";
    Connection connection(info, nullptr, nullptr);
    EXPECT_EQ(Request(connection), 0);
    unsetenv("SSL_CERT_FILE");
}

TEST_F(ProtocolClientTlsTest, TokenTravelsOnlyOverTls)
{
    Channel::SetVerifyCAPath(Certs().ca());
    dvtest::ServerProcess server(Options(Certs().serverCert(), Certs().serverKey()));
    ASSERT_NE(server.port(), 0) << server.Stderr();
    ConnectionInfo info = Info(server.port(), true);
    info.server_name = "localhost";
    Connection connection(info, nullptr, nullptr);
    EXPECT_EQ(Request(connection), 0);

    const std::vector<std::string> log = Log();
    // The order is fixed: encryption is requested in plain text, then connect and the request
    // itself travel inside TLS.
    ASSERT_EQ(log.size(), 3u);
    // Searching backwards from position 0 can match only at the very start of the line, so this is
    // a prefix test.
    EXPECT_EQ(log[0].rfind("plain command=22 name=encrypt_channel ", 0), 0u) << log[0];
    EXPECT_EQ(log[1].rfind("tls command=14 name=connect ", 0), 0u) << log[1];
    EXPECT_EQ(log[1].find("do_ssl"), std::string::npos) << log[1];
    EXPECT_EQ(log[2].rfind("tls command=29 ", 0), 0u) << log[2];
    for (const std::string& line : log) {
        // Checks every line and not just the expected ones: wherever a session member appears, the
        // line must have arrived over TLS.
        if (line.find("\"session\"") != std::string::npos) {
            EXPECT_EQ(line.rfind("tls ", 0), 0u) << line;
        }
    }
}

TEST_F(ProtocolClientTlsTest, VerificationByTheConfiguredAuthority)
{
    dvtest::ServerProcess server(Options(Certs().serverCert(), Certs().serverKey()));
    ASSERT_NE(server.port(), 0) << server.Stderr();
    // Both rows use the same server and authority and differ only in the host name. A certificate
    // from the right authority must still be refused when it is not for that host.
    struct Case {
        const char* name;
        std::string ca;
        const char* host;
        int expected;
        // The code of the checks, which only the log line names.
        int checks;
    };
    const Case cases[] = {
        {"configured CA", Certs().ca(), "localhost", 0, 0},
        {"another host", Certs().ca(), "other.example", ERR_IO, ERR_SSL_VERIFY_FAIL},
    };
    for (const Case& c : cases) {
        const dvtest::LogCapture log(kLevels);
        Channel::SetVerifyCAPath(c.ca);
        ConnectionInfo info = Info(server.port(), true);
        info.server_name = c.host;
        Connection connection(info, nullptr, nullptr);
        EXPECT_EQ(Request(connection), c.expected) << c.name;
        // Compares two truths: the line must be there when a check failed and must be absent when
        // checks is 0. The caller sees only ERR_IO.
        EXPECT_EQ(log.Has("Convert to SSL channel failed. (code: " + std::to_string(c.checks) + ")"),
                  c.checks != 0)
            << c.name;
    }
}

// With ssl_allow_untrust the first certificate met is accepted and remembered. A different one on
// the same port is then refused until a reload forgets the first.
TEST_F(ProtocolClientTlsTest, AnyCertificateIsPinnedUntilTheNextReload)
{
    int port = 0;
    ConnectionManager table;
    Connection connection;
    {
        // The inner scope ends the first server, which frees its port for the second one.
        dvtest::ServerProcess first(Options(Certs().selfCert(), Certs().selfKey()));
        ASSERT_NE(first.port(), 0) << first.Stderr();
        port = first.port();
        ConnectionInfo info = Info(port, true);
        info.ssl_allow_untrust = true;
        ASSERT_EQ(table.add(info, nullptr, nullptr), 0);
        ASSERT_EQ(table.get(1, connection), 0);
        EXPECT_EQ(Request(connection), 0);
    }
    dvtest::ServerProcess second(Options(Certs().otherCert(), Certs().otherKey(), port));
    ASSERT_EQ(second.port(), port) << second.Stderr();
    // The kept channel died with the first server; each reopening meets the
    // new certificate, a channel that cannot be opened to the request.
    EXPECT_NE(Request(connection), 0);
    {
        const dvtest::LogCapture log(kLevels);
        EXPECT_EQ(Request(connection), ERR_IO);
        // The repeat shows that a refused certificate does not replace the remembered one.
        EXPECT_EQ(Request(connection), ERR_IO);
        EXPECT_TRUE(log.Has("Convert to SSL channel failed. (code: " + std::to_string(ERR_SSL_CHANGE) + ")"))
            << log.Text();
    }

    ConnectionInfo info = Info(port, true);
    info.ssl_allow_untrust = true;
    ASSERT_EQ(table.reload(info, nullptr, nullptr), 0);
    ASSERT_EQ(table.get(1, connection), 0);
    EXPECT_EQ(Request(connection), 0);
}

TEST(ProtocolClientProxyTest, PooledProxyChannelsReachTheServerThroughTinyproxy)
{
    if (!dvtest::TinyproxyInstalled())
        GTEST_SKIP() << "tinyproxy is not installed";
    dvtest::TempDir dir;
    dvtest::ServerProcess server({"--port", "0", "--request-log", dir / "requests"});
    ASSERT_NE(server.port(), 0) << server.Stderr();
    const dvtest::Tinyproxy proxy("User", "Password", static_cast<uint16_t>(server.port()));
    ASSERT_TRUE(proxy.Ready());
    ProxyInfo records;
    records.use_proxy = true;
    records.proxy_ip = "127.0.0.1";
    records.proxy_port = proxy.port();
    records.user_name = "User";
    records.password = "Password";
    records.auth_type = ProxyInfo::AUTH_BASIC;
    Connection connection(Info(server.port()), &records, nullptr);

    std::vector<Connection::ChannelStat> out;
    for (size_t i = 0; i < Connection::kChannelCount; ++i) {
        // Popping opens nothing. The loop only checks that all channels of the pool are of the
        // proxy kind, and they must go back before the request needs one.
        out.push_back(connection.pop());
        EXPECT_NE(dynamic_cast<ProxyChannel*>(out.back().channel), nullptr);
    }
    for (const auto& s : out)
        connection.push(s);
    PStream stream;
    ProtocolClient client(&stream, connection);
    PObject request;
    InitRequest(request, "share_link");
    PObject reply;
    ASSERT_EQ(client.Request(SCMD_SHARE_LINK, request, reply, 5), 0);
    EXPECT_TRUE(reply.hasMember("error")) << "the test server has no share links";
    // One connect in the log means that the four pops and pushes caused no traffic and that the
    // request opened a single channel.
    EXPECT_EQ(Named(dvtest::Lines(dvtest::ReadFile(dir / "requests")), "connect").size(), 1u);
}

} // namespace
