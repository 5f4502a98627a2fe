/*
 * Runs whole searches of ConnectionFinder against servers on loopback addresses and checks which
 * path wins. The fixture starts a target server, box-1, and a lookup service, and points the
 * finder at the latter; a test scripts the lookup reply, adds forwarders, relays, proxies or a
 * punch daemon as its path needs, and calls Find. It then reads the result, the finder's last
 * error and the requests the helpers recorded. Paths are told apart by giving each helper its own
 * 127.0.0.x address or port, with dead addresses where a candidate has to fail. The last test
 * compares stored connections with results and searches for nothing.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/autoconn/connection-finder.h"
#include "tests/lib/proxy-channel/relay-fixture.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/quilproxy/lib/tinyproxy-runner.h"
#include "tests/support/lookup-service.h"
#include "tests/support/private-network.h"

namespace {

// Before the first thread: names other than localhost fail at once and
// nothing leaves the machine.
const bool g_private_network = dvtest::EnterPrivateNetwork();

using dvtest::Certs;

std::string Port(int port)
{
    return std::to_string(port);
}

// A server-info reply naming box-1, with the given members of "server" and
// "service" and the control server.
std::string Info(const std::string& server, const std::string& service = "",
                 const std::string& control = "localhost:1")
{
    // serverID comes first in "server", so extra members need a leading comma only when there are
    // some; "service" holds nothing else and takes its text as it is. With no arguments but an
    // empty server the object ends in "service": {}.
    return R"({"errno": 0, "env": {"control_host": ")" + control + R"("}, "server": {"serverID": "box-1")" +
           (server.empty() ? "" : ", " + server) + R"(}, "service": {)" + service + "}}";
}

// The members are built in the order of their declaration and before SetUp runs, so both servers
// have their ports by the time the finder is told of them.
class FinderTest : public dvtest::RelayTest {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before the base fixture is set up. Without the private
        // network, names like box-1 could be asked of a real resolver.
        if (!g_private_network)
            GTEST_SKIP() << "no private network";
        RelayTest::SetUp();
        // Port 0 means the server did not start; the fatal assertion keeps the test body from
        // running and shows the server's own output.
        ASSERT_NE(m_server.port(), 0) << m_server.Stderr();
        m_finder.SetLookupEndpoint(m_global.endpoint());
        // The lookup is encrypted by default, and the test certificate is accepted only through
        // this CA.
        m_finder.SetLookupCAFile(Certs().ca());
    }

    // The result is cleared first, so a failed search cannot show the values of the one before.
    // The finder is kept: its endpoint, proxy and last error carry over from call to call within a
    // test.
    int Find(const std::string& input)
    {
        m_result = AutoConnectResult();
        return m_finder.FindConnection(input, m_result);
    }

    // box-1 on 127.0.0.5.
    const dvtest::UiServer m_server{Certs().serverCert(),
                                    Certs().serverKey(),
                                    {"--bind", "127.0.0.5", "--server-id", "box-1", "--database-id", "db-1"}};
    dvtest::LookupService m_global{"127.0.0.1", Certs().serverCert(), Certs().serverKey()};
    ConnectionFinder m_finder;
    AutoConnectResult m_result;
};

TEST_F(FinderTest, TheTypedAddressIsFoundWithoutALookup)
{
    struct Row {
        std::string input;
        int method;
    } rows[] = {{"127.0.0.5:" + Port(m_server.port()), AutoConnectResult::METHOD_DIRECT_WAN},
                {"127.0.0.5", -1}};
    const dvtest::UiServer local(Certs().serverCert(), Certs().serverKey(), {"--server-id", "box-1"});
    ASSERT_EQ(Find("localhost:" + Port(local.port())), 0) << m_finder.GetLastErrorMessage();
    EXPECT_EQ(m_result.method, AutoConnectResult::METHOD_DIRECT_DN);
    EXPECT_EQ(m_result.port, static_cast<unsigned>(local.port()));
    for (const Row& row : rows) {
        EXPECT_EQ(Find(row.input), row.method < 0 ? -1 : 0) << row.input;
        // After a failure the method is still the 0 of the fresh result that Find put in place.
        EXPECT_EQ(m_result.method, row.method < 0 ? 0 : row.method) << row.input;
        // No lookup took place, so there is no server ID to report, not even after a success.
        EXPECT_TRUE(m_finder.GetServerId().empty());
        EXPECT_FALSE(m_finder.GetProxy().use_proxy);
    }
    // These two lines speak of the last row, so the failing row has to stay at the end of the
    // table.
    EXPECT_EQ(m_finder.GetLastError(), ConnectionFinder::ERROR_IO);
    EXPECT_EQ(m_finder.GetLastErrorMessage(), "Failed to connect to server address: 127.0.0.5");
    // Covers all three searches. The failing one asks nothing either, as an address with dots is
    // no valid ID.
    EXPECT_TRUE(m_global.requests().empty());
}

// The global endpoint sends us on: the first site refuses, the second knows
// the server, whose reported addresses include another server.
TEST_F(FinderTest, ReportedAddressesAfterTheSites)
{
    // This server does answer on its reported address, but as box-9. The finder has to compare the
    // ID and go on to the next candidate rather than take the first that responds.
    const dvtest::UiServer other(Certs().serverCert(), Certs().serverKey(),
                                 {"--bind", "127.0.0.6", "--server-id", "box-9"});
    dvtest::LookupService site("127.0.0.1", Certs().serverCert(), Certs().serverKey());
    // errno 4 together with a sites array is a redirection, not an error. Nothing listens on the
    // free port, so the first site fails and the second must still be tried.
    m_global.Script("get_server_info", R"({"errno": 4, "sites": ["localhost:)" + Port(dvtest::FreePort()) +
                                           R"(", ")" + site.endpoint() + R"("]})");
    site.Script("get_server_info",
                Info(R"("interface": [{"name": "eth0", "ip": "127.0.0.6"}], "external": {"ip": "127.0.0.5"})",
                     R"("port": )" + Port(other.port()) + R"(, "ext_port": )" + Port(m_server.port())));
    ASSERT_EQ(Find("box-1"), 0) << m_finder.GetLastErrorMessage();
    EXPECT_EQ(m_result.ip, "127.0.0.5");
    EXPECT_EQ(m_result.port, static_cast<unsigned>(m_server.port()));
    EXPECT_EQ(m_result.method, AutoConnectResult::METHOD_HOPWIRE_WAN);
    // The lookup reply holds no database ID; it can only come from the server that was reached.
    EXPECT_EQ(m_result.database_id, "db-1");
    EXPECT_EQ(m_finder.GetServerId(), "box-1");
    // Neither the refused site nor the wrong server leaves an error behind once a later candidate
    // works.
    EXPECT_EQ(m_finder.GetLastError(), ConnectionFinder::ERROR_OK);
    // Fatal, because the next check reads element 0.
    ASSERT_EQ(site.requests().size(), 1u);
    // The whole body is compared, with its key order and the closing newline.
    EXPECT_EQ(
        site.requests()[0].body,
        "{\"command\":\"get_server_info\",\"id\":\"driftvale\",\"serverID\":\"box-1\",\"version\":1}\n");
}

TEST_F(FinderTest, HolePunchWhenNoAddressAnswers)
{
    // Offers a punch daemon and a forwarded port that leads to box-1, so the path the daemon
    // reports really reaches the server.
    const dvtest::PunchedPath path("127.0.0.5", static_cast<uint16_t>(m_server.port()));
    const dvtest::StandInPunchDaemon& daemon = path.daemon;
    m_finder.SetPunchdPort(daemon.port());
    // Replaces the wait between punch attempts by nothing, so the test does not spend time on it.
    m_finder.SetPunchSleeper([] {});
    // The external address with port 1 has no listener, and no relay is named, which leaves hole
    // punching. The punch port 40001 has to arrive at the daemon unchanged.
    m_global.Script("get_server_info",
                    Info(R"("external": {"ip": "127.0.0.9"}, "udp_punch_port": 40001)", R"("ext_port": 1)"));
    ASSERT_EQ(Find("box-1"), 0) << m_finder.GetLastErrorMessage();
    EXPECT_EQ(m_result.method, AutoConnectResult::METHOD_HOPWIRE_HOLE);
    EXPECT_EQ(m_result.ip, "127.0.0.1");
    ASSERT_FALSE(daemon.requests().empty());
    EXPECT_EQ(daemon.requests()[0]["bhExternalIp"].asString().str(), "127.0.0.9");
    EXPECT_EQ(daemon.requests()[0]["udpPunchPort"].asUInt32(), 40001u);
}

TEST_F(FinderTest, TheRelayOfTheReplyOrOfATunnelRequest)
{
    dvtest::LookupService control("127.0.0.1", Certs().serverCert(), Certs().serverKey());
    const dvtest::TcpForwarder relay("127.0.0.5", static_cast<uint16_t>(m_server.port()), "127.0.0.7");
    const std::string relay_members = R"("relay_ip": "127.0.0.7", "relay_port": )" + Port(relay.port());
    // A reply that names the relay asks for no tunnel.
    m_global.Script("get_server_info", Info("", relay_members, control.endpoint()));
    ASSERT_EQ(Find("box-1"), 0) << m_finder.GetLastErrorMessage();
    EXPECT_EQ(m_result.method, AutoConnectResult::METHOD_HOPWIRE_RELAY);
    EXPECT_EQ(m_result.port, relay.port());
    EXPECT_TRUE(control.requests().empty());
    // Without one the control server is asked; an answer without errno is a success.
    m_global.Script("get_server_info", Info("", "", control.endpoint()));
    // The same relay members now come from the control server instead of the global one, which
    // shows that both sources lead to the same kind of path.
    control.Script("request_tunnel", "{\"service\": {" + relay_members + "}}");
    ASSERT_EQ(Find("box-1"), 0) << m_finder.GetLastErrorMessage();
    EXPECT_EQ(m_result.method, AutoConnectResult::METHOD_HOPWIRE_RELAY);
    ASSERT_EQ(control.requests().size(), 1u);
    EXPECT_EQ(control.requests()[0].body,
              "{\"command\":\"request_tunnel\",\"id\":\"driftvale\",\"serverID\":\"box-1\",\"version\":1}\n");
    // One connection for each of the two searches.
    EXPECT_EQ(relay.connections(), 2);
}

TEST_F(FinderTest, TheTunnelOrNothing)
{
    // The stand-in relay forwards to 127.0.0.1.
    const dvtest::TcpForwarder to_server("127.0.0.5", static_cast<uint16_t>(m_server.port()));
    dvtest::StandInRelay tunnel(dvtest::RelaySettings(), dvtest::Forwarding(to_server.port()));
    const std::string relay = R"("relay_ip": "192.0.2.7", "relay_port": 6690)";
    m_global.Script("get_server_info",
                    Info("", relay + R"(, "https_ip": "127.0.0.1", "https_port": )" + Port(tunnel.port())));
    ASSERT_EQ(Find("box-1"), 0) << m_finder.GetLastErrorMessage();
    EXPECT_EQ(m_result.method, AutoConnectResult::METHOD_HOPWIRE_TUNNEL_RELAY);
    // The result names the relay behind the tunnel; the address and port of the tunnel itself are
    // kept in GetTunnel.
    EXPECT_EQ(m_result.ip, "192.0.2.7");
    EXPECT_TRUE(m_finder.GetTunnel().use_tunnel);
    EXPECT_EQ(m_finder.GetTunnel().tunnel_port, tunnel.port());
    tunnel.join();

    // The same relay without the https members: no path is left. The finder is reused on purpose,
    // because the tunnel of the search before must not survive into this one.
    m_global.Script("get_server_info", Info("", relay));
    EXPECT_EQ(Find("box-1"), -1);
    EXPECT_EQ(m_finder.GetLastError(), ConnectionFinder::ERROR_IO);
    EXPECT_EQ(m_finder.GetLastErrorMessage(), "Cannot connect to server, we've tried our best.");
    EXPECT_FALSE(m_finder.GetTunnel().use_tunnel);
}

TEST_F(FinderTest, LookupErrors)
{
    // A reply that is valid up to its server member, so the rows built on it fail there and not
    // earlier.
    const std::string env = R"("errno": 0, "env": {"control_host": "localhost:1"})";
    // For "localhost" the lookup is tried and fails, but the reported error is the one for the
    // address. "box_1" neither resolves nor is a valid ID, so it ends before any lookup.
    struct Row {
        std::string input;
        std::string reply; // empty: none scripted
        ConnectionFinder::Error error;
        std::string text;
    } rows[] = {
        {"box_1", "", ConnectionFinder::ERROR_IO_INVALID_DOMAIN_NAME, "Invalid domain name: box_1"},
        // Resolvable and a valid ID, but neither works.
        {"localhost", "<html>oops</html>", ConnectionFinder::ERROR_IO,
         "Failed to connect to server address: localhost"},
        {"box-1", R"({"errno": 11, "sites": []})", ConnectionFinder::ERROR_HOPWIRE_SERVER_LIMIT,
         "hopwire: server limit is reached"},
        {"box-1", R"({"errno": 13})", ConnectionFinder::ERROR_HOPWIRE, "unknown error code 13"},
        {"box-1", R"({"errno": 4, "sites": "x"})", ConnectionFinder::ERROR_HOPWIRE_SERVER_RESPONSE,
         "invalid hopwire response (expect sites array)"},
        {"box-1", "{}", ConnectionFinder::ERROR_HOPWIRE_SERVER_RESPONSE,
         "invalid hopwire response (expect errno)"},
        {"box-1", R"({"errno": "0"})", ConnectionFinder::ERROR_HOPWIRE_SERVER_RESPONSE,
         "invalid hopwire response (expect errno)"},
        {"box-1", "<html>oops</html>", ConnectionFinder::ERROR_IO_HOPWIRE,
         "failed to get server info from global server."},
        {"box-1", R"({"errno": 0})", ConnectionFinder::ERROR_HOPWIRE_SERVER_RESPONSE,
         "invalid hopwire response (expect env)"},
        {"box-1", R"({"errno": 0, "env": {"control_host": 5}})",
         ConnectionFinder::ERROR_HOPWIRE_SERVER_RESPONSE,
         "invalid hopwire response (expect env.control_host)"},
        {"box-1", "{" + env + R"(, "server": {"serverID": 7}})", ConnectionFinder::ERROR_HOPWIRE,
         "Failed at parsing server.serverID"},
        {"box-1", "{" + env + R"(, "server": {"serverID": ""}})",
         ConnectionFinder::ERROR_HOPWIRE_SERVER_RESPONSE,
         "invalid hopwire response (expect server.serverID)"},
        {"box-1", "{" + env + R"(, "server": {"external": {"ip": "127.0.0.5"}}})",
         ConnectionFinder::ERROR_HOPWIRE_SERVER_RESPONSE,
         "invalid hopwire response (expect server.serverID)"},
    };
    // Here the replies have errno alone. Number 4 is an invalid ID without sites, while with sites
    // of the wrong type it is a bad response, as in the table above. Number 10 has no error of its
    // own and falls back to the general one with its number in the text.
    const struct {
        int hopwire_errno;
        ConnectionFinder::Error error;
        const char* text;
    } mapped[] = {
        {2, ConnectionFinder::ERROR_HOPWIRE_AUTH, "hopwire: authentication failure"},
        {3, ConnectionFinder::ERROR_HOPWIRE_INVALID_COMMAND, "hopwire: invalid command"},
        {4, ConnectionFinder::ERROR_HOPWIRE_INVALID_ID, "hopwire: invalid server id"},
        {5, ConnectionFinder::ERROR_HOPWIRE_INVALID_VERSION, "hopwire: version mismatch"},
        {6, ConnectionFinder::ERROR_HOPWIRE_INVALID_SESSION, "hopwire: invalid session"},
        {7, ConnectionFinder::ERROR_HOPWIRE_TUNNEL_ESTABLISHED, "hopwire: tunnel is already established"},
        {8, ConnectionFinder::ERROR_HOPWIRE_TUNNEL_FAIL,
         "hopwire: failed to construct a tunnel to relay server"},
        {9, ConnectionFinder::ERROR_HOPWIRE_INVALID_INPUT, "hopwire: invalid input"},
        {10, ConnectionFinder::ERROR_HOPWIRE, "unknown error code 10"},
        {12, ConnectionFinder::ERROR_HOPWIRE_TUNNEL_TIMEOUT, "hopwire: timeout during requesting a tunnel"},
    };
    std::vector<Row> all(std::begin(rows), std::end(rows));
    for (const auto& m : mapped)
        all.push_back({"box-1", R"({"errno": )" + std::to_string(m.hopwire_errno) + "}", m.error, m.text});
    for (const Row& row : all) {
        // A new service for each row, so that the request count below belongs to that row alone.
        dvtest::LookupService global("127.0.0.1", Certs().serverCert(), Certs().serverKey());
        if (!row.reply.empty())
            global.Script("get_server_info", row.reply);
        m_finder.SetLookupEndpoint(global.endpoint());
        EXPECT_EQ(Find(row.input), -1) << row.reply;
        EXPECT_EQ(m_finder.GetLastError(), row.error) << row.reply;
        EXPECT_EQ(m_finder.GetLastErrorMessage(), row.text) << row.reply;
        // One request exactly where a reply was scripted: a faulty answer is not asked for again.
        EXPECT_EQ(global.requests().size(), row.reply.empty() ? 0u : 1u) << row.reply;
    }
}

// Anyone on the way could answer a plain lookup with addresses of their own.
TEST_F(FinderTest, APlainLookupOnlyWhenAskedFor)
{
    // Started without a certificate, this service speaks no TLS.
    dvtest::LookupService plain("127.0.0.1");
    plain.Script("get_server_info", R"({"errno": 4})");
    m_finder.SetLookupEndpoint(plain.endpoint());
    EXPECT_EQ(Find("box-1"), -1);
    // The encrypted attempt fails as a lookup error. There is no silent retry in plain form.
    EXPECT_EQ(m_finder.GetLastError(), ConnectionFinder::ERROR_IO_HOPWIRE);
    m_finder.SetEncrypt(false);
    EXPECT_EQ(Find("box-1"), -1);
    EXPECT_EQ(m_finder.GetLastError(), ConnectionFinder::ERROR_HOPWIRE_INVALID_ID);
    // Just the second search got a request through; the first ended before one could be read.
    EXPECT_EQ(plain.requests().size(), 1u);
}

TEST_F(FinderTest, ThroughAProxyEverythingGoesThroughItAndNoHoleIsPunched)
{
    if (!dvtest::TinyproxyInstalled())
        GTEST_SKIP() << "tinyproxy is not installed";
    const dvtest::Tinyproxy proxy("User", "Password");
    ASSERT_TRUE(proxy.Ready());
    // The daemon would answer with a failure, but the point is the check below that it is never
    // asked.
    dvtest::StandInPunchDaemon daemon([](const PObject&) {
        PObject reply;
        reply["ret"] = -4;
        return reply;
    });
    m_finder.SetPunchdPort(daemon.port());
    const dvtest::TcpForwarder relay("127.0.0.5", static_cast<uint16_t>(m_server.port()));
    // The external address has no listener even through the proxy, so the search moves on to the
    // relay, which leads to box-1.
    m_global.Script("get_server_info",
                    Info(R"("external": {"ip": "127.0.0.9"})",
                         R"("relay_ip": "127.0.0.1", "relay_port": )" + Port(relay.port())));
    ProxyInfo settings = dvtest::Proxy(proxy.port(), ProxyInfo::AUTH_BASIC);
    settings.use_sys_proxy = true;
    m_finder.SetProxy(settings);
    ASSERT_EQ(Find("box-1"), 0) << m_finder.GetLastErrorMessage();
    EXPECT_EQ(m_result.method, AutoConnectResult::METHOD_HOPWIRE_PROXY_RELAY);
    EXPECT_TRUE(daemon.requests().empty());
    EXPECT_EQ(m_global.requests().size(), 1u);
    EXPECT_TRUE(m_finder.GetProxy().use_proxy);
    // The settings asked for the system proxy, yet the finder ends up with the explicit one and
    // the flag cleared. A caller storing GetProxy therefore stores the proxy that was really used.
    EXPECT_FALSE(m_finder.GetProxy().use_sys_proxy);
    EXPECT_EQ(m_finder.GetProxy().proxy_port, proxy.port());
    EXPECT_EQ(m_finder.GetProxy().auth_type, ProxyInfo::AUTH_BASIC);
}

// The password never goes out in Basic form to a proxy that offers NTLM.
TEST_F(FinderTest, AProxyOfferingOnlyNtlmSeesNoBasic)
{
    // The stand-in proxy reaches targets on 127.0.0.1.
    const dvtest::TcpForwarder to_server("127.0.0.5", static_cast<uint16_t>(m_server.port()));
    dvtest::StandInProxy proxy(dvtest::ProxyAccount({"NTLM"}));
    // AUTH_AUTO leaves the scheme to be settled from what the proxy offers.
    m_finder.SetProxy(dvtest::Proxy(proxy.port(), ProxyInfo::AUTH_AUTO));
    EXPECT_EQ(Find("127.0.0.1:" + Port(to_server.port())), 0) << m_finder.GetLastErrorMessage();
    EXPECT_EQ(m_result.method, AutoConnectResult::METHOD_PROXY_WAN);
    EXPECT_TRUE(proxy.faults().empty());
    // The lookup goes through the proxy too, which also offers it only NTLM
    // (whether it gets through depends on libcurl's NTLM, not on us).
    m_global.Script("get_server_info", R"({"errno": 4})");
    // Fails either way: with errno 4 if the lookup gets through, with a lookup error if not. That
    // is why no error code is checked.
    EXPECT_EQ(Find("box-1"), -1);
    // Matching at position 0 finds the tunnel request for the lookup endpoint, which proves that
    // the lookup did not go round the proxy.
    bool looked_up = false;
    for (const auto& seen : proxy.requests())
        looked_up = looked_up || seen.request_line.find("CONNECT " + m_global.endpoint()) == 0;
    EXPECT_TRUE(looked_up);
    // The list covers both searches, the connection to the server and the lookup.
    for (const auto& seen : proxy.requests())
        EXPECT_NE(seen.scheme, "Basic") << seen.request_line;
}

TEST(ConnectionChangedTest, ComparesWhatTheMethodSays)
{
    ConnectionFinder finder; // its result proxy and tunnel are empty
    ConnectionEntry stored;
    stored.connection_info.server_ip = "10.0.0.2";
    stored.connection_info.server_port = 6690;
    // method belongs to the new result and c_mode to the stored entry. Proxies are compared only
    // with the proxy bit, 17 being 16 + 1, and tunnels only with the tunnel bit, 293 being 32
    // above the plain relay's 261. A difference without its bit counts as no change.
    struct Row {
        const char* name;
        std::string ip;
        unsigned port;
        AutoConnectResult::ConnectMethod method;
        int c_mode;
        bool proxy_set, tunnel_set;
        bool changed;
    } rows[] = {
        {"same path, other proxy settings ignored", "10.0.0.2", 6690, AutoConnectResult::METHOD_DIRECT_LAN, 1,
         true, true, false},
        {"address", "10.0.0.3", 6690, AutoConnectResult::METHOD_DIRECT_LAN, 1, false, false, true},
        {"port", "10.0.0.2", 6691, AutoConnectResult::METHOD_DIRECT_LAN, 1, false, false, true},
        {"method", "10.0.0.2", 6690, AutoConnectResult::METHOD_DIRECT_DN, 1, false, false, true},
        {"proxy bit and another proxy", "10.0.0.2", 6690, AutoConnectResult::METHOD_PROXY_LAN, 17, true,
         false, true},
        {"proxy bit, same proxy", "10.0.0.2", 6690, AutoConnectResult::METHOD_PROXY_LAN, 17, false, true,
         false},
        {"tunnel bit and another tunnel", "10.0.0.2", 6690, AutoConnectResult::METHOD_HOPWIRE_TUNNEL_RELAY,
         293, false, true, true},
    };
    for (const Row& row : rows) {
        // A copy for each row, so that the proxy or tunnel set for one does not reach the next.
        ConnectionEntry entry = stored;
        entry.connection_info.c_mode = row.c_mode;
        if (row.proxy_set)
            entry.proxy_info.proxy_ip = "proxy.example";
        if (row.tunnel_set)
            entry.tunnel_info.use_tunnel = true;
        AutoConnectResult result;
        result.ip = row.ip;
        result.port = row.port;
        result.method = row.method;
        EXPECT_EQ(ConnectionFinder::IsConnectionChanged(entry, finder, result), row.changed) << row.name;
    }
    ProxyInfo untouched;
    untouched.proxy_ip = "kept";
    // With no system proxy to be had, the function returns -1 and leaves its argument alone.
    EXPECT_EQ(GetSystemProxy(untouched), -1);
    EXPECT_EQ(untouched.proxy_ip, "kept");
}

} // namespace
