// The path test of a server found through the lookup service, in a network
// of the test's own: a private address the service reports is a LAN path,
// one the relay connect daemon punched (its port from the port file of the
// install root) a Hopwire path.

#include <string>

#include <gtest/gtest.h>

#include "lib/autoconn/auto-connect-result.h"
#include "lib/autoconn/hole-punching-worker.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/support/lookup-service.h"
#include "tests/support/private-network.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/proto-ui.h"

namespace {

// Evaluated while globals are initialised, before main() and so before a test runs. The address is
// added only if the private network was entered; when either step fails, both tests skip
// themselves.
const bool g_private_network = dvtest::EnterPrivateNetwork() && dvtest::AddLoopbackAddress("10.0.0.7", 1);

using dvtest::TestCertificates;

TEST(PathModeTest, APrivateAddressTheLookupReportsIsLan)
{
    if (!g_private_network) {
        GTEST_SKIP() << "no private network";
    }
    const TestCertificates& certs = TestCertificates::Get();
    const dvtest::UiServer server(certs.serverCert(), certs.serverKey(),
                                  {"--bind", "10.0.0.7", "--server-id", "box-1", "--database-id", "db-7"});
    ASSERT_NE(server.port(), 0) << server.Stderr();
    dvtest::LookupService lookup("127.0.0.1", certs.serverCert(), certs.serverKey());
    // The port in the reply is that of the running server, so the server has to be started before
    // the script is put together.
    lookup.Script("get_server_info",
                  R"({"errno": 0, "env": {"control_host": "localhost:1"}, "server": {"serverID": "box-1", )"
                  R"("interface": [{"name": "eth0", "ip": "10.0.0.7"}]}, "service": {"port": )" +
                      std::to_string(server.port()) + "}}");
    SetLookupService(lookup.endpoint(), certs.ca());

    ConnectionInfo conn;
    // This is the server's id and not an address, so the connection test has to ask the lookup
    // service where the server is.
    conn.server_name = "box-1";
    TunnelInfo tunnel;
    ASSERT_EQ(ProCommonTestConnect(&conn, ProxyInfo(), &tunnel, nullptr, nullptr), 0);
    EXPECT_EQ(conn.server_ip.str(), "10.0.0.7");
    EXPECT_EQ(conn.server_port, server.port());
    EXPECT_EQ(conn.c_mode, AutoConnectResult::METHOD_HOPWIRE_LAN);
    EXPECT_EQ(conn.hopwire_mode.str(), "LAN") << "a LAN path of the lookup family is LAN, not Hopwire";
    // The lookup's reply does not contain "db-7"; the server was given it on its command line, so
    // finding it here shows that the server itself was reached.
    EXPECT_EQ(conn.bh_id.str(), "db-7");
    // The certificate of a lookup-found path is checked for its address.
    EXPECT_EQ(GetSSLHostname(conn), "10.0.0.7");
    ASSERT_FALSE(lookup.requests().empty());
    // The lookup service is a process-wide setting and this one ends with the test.
    SetLookupService("", "");
}

TEST(PathModeTest, APunchedPathIsHopwire)
{
    if (!g_private_network) {
        GTEST_SKIP() << "no private network";
    }
    const TestCertificates& certs = TestCertificates::Get();
    const dvtest::UiServer server(certs.serverCert(), certs.serverKey(),
                                  {"--bind", "10.0.0.7", "--server-id", "box-1", "--database-id", "db-7"});
    ASSERT_NE(server.port(), 0) << server.Stderr();
    // The daemon relays from a port of 127.0.0.1 to the server.
    const dvtest::TcpForwarder punched("10.0.0.7", static_cast<uint16_t>(server.port()));
    dvtest::StandInPunchDaemon daemon([&punched](const PObject&) {
        PObject reply;
        reply["ret"] = 0;
        reply["status_code"] = static_cast<int32_t>(PunchDaemon::SC_Punched);
        reply["port"] = static_cast<uint64_t>(punched.port());
        return reply;
    });
    const dvtest::TempDir root;
    ASSERT_EQ(system(("mkdir -p '" + root.path() + "/data/config'").c_str()), 0);
    // The port file is how the client finds the daemon, so it must be in place below the install
    // root before the connection test starts.
    dvtest::WriteFile(root / "data/config/driftvale-connect.port", std::to_string(daemon.port()) + "\n");
    SetInstallRoot(root.path());
    dvtest::LookupService lookup("127.0.0.1", certs.serverCert(), certs.serverKey());
    // Unlike the LAN test's reply, this one names no interface. It offers an external address and
    // port where this test runs no server, which leaves the punched path as the one that leads
    // there.
    lookup.Script(
        "get_server_info",
        R"({"errno": 0, "env": {"control_host": "localhost:1"}, "server": {"serverID": "box-1", )"
        R"("external": {"ip": "127.0.0.9"}, "udp_punch_port": 40001}, "service": {"ext_port": 1}})");
    SetLookupService(lookup.endpoint(), certs.ca());

    ConnectionInfo conn;
    conn.server_name = "box-1";
    TunnelInfo tunnel;
    ASSERT_EQ(ProCommonTestConnect(&conn, ProxyInfo(), &tunnel, nullptr, nullptr), 0);
    EXPECT_EQ(conn.server_ip.str(), "127.0.0.1");
    EXPECT_EQ(conn.server_port, punched.port());
    EXPECT_EQ(conn.c_mode, AutoConnectResult::METHOD_HOPWIRE_HOLE);
    EXPECT_EQ(conn.hopwire_mode.str(), "Hopwire");
    EXPECT_EQ(conn.bh_id.str(), "db-7");
    EXPECT_FALSE(daemon.requests().empty()) << "the port file named the daemon";
    SetLookupService("", "");
    SetInstallRoot("");
}

} // namespace
