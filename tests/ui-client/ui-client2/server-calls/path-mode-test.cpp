// The path test of a server found through the lookup service, in a network
// of the test's own: a private address the service reports is a LAN path,
// one the relay connect daemon punched (its port from the port file of the
// install root) a Hopwire path.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/autoconn/auto-connect-result.h"
#include "lib/autoconn/hole-punching-worker.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/support/log-capture.h"
#include "tests/support/lookup-service.h"
#include "tests/support/private-network.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/daemon/client-error-handler.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

const bool g_private_network = dvtest::EnterPrivateNetwork() && dvtest::AddLoopbackAddress("10.0.0.7", 1);

using dvtest::TestCertificates;

// A server "box-1" on the private address 10.0.0.7, and the lookup service
// that tells the desktop client where it is.
class PathModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_private_network) {
            GTEST_SKIP() << "no private network";
        }
        m_server = std::make_unique<dvtest::UiServer>(
            Certs().serverCert(), Certs().serverKey(),
            std::vector<std::string>{"--bind", "10.0.0.7", "--server-id", "box-1", "--database-id", "db-7"});
        ASSERT_NE(m_server->port(), 0) << m_server->Stderr();
        m_lookup =
            std::make_unique<dvtest::LookupService>("127.0.0.1", Certs().serverCert(), Certs().serverKey());
    }

    void TearDown() override
    {
        SetLookupService("", "");
        SetInstallRoot("");
    }

    static const TestCertificates& Certs() { return TestCertificates::Get(); }

    void ScriptLookup(const std::string& server, const std::string& service)
    {
        m_lookup->Script(
            "get_server_info",
            R"({"errno": 0, "env": {"control_host": "localhost:1"}, "server": {"serverID": "box-1", )" +
                server + R"(}, "service": {)" + service + "}}");
        SetLookupService(m_lookup->endpoint(), Certs().ca());
    }

    // Tests the connection to "box-1" with the lookup service answering
    // these "server" and "service" members.
    int Connect(const std::string& server, const std::string& service, ConnectionInfo& conn)
    {
        ScriptLookup(server, service);
        conn.server_name = "box-1";
        TunnelInfo tunnel;
        return ProCommonTestConnect(&conn, ProxyInfo(), &tunnel, nullptr, nullptr);
    }

    std::unique_ptr<dvtest::UiServer> m_server;
    std::unique_ptr<dvtest::LookupService> m_lookup;
};

TEST_F(PathModeTest, APrivateAddressTheLookupReportsIsLan)
{
    ConnectionInfo conn;
    ASSERT_EQ(Connect(R"("interface": [{"name": "eth0", "ip": "10.0.0.7"}])",
                      R"("port": )" + std::to_string(m_server->port()), conn),
              0);
    EXPECT_EQ(conn.server_ip.str(), "10.0.0.7");
    EXPECT_EQ(conn.server_port, m_server->port());
    EXPECT_EQ(conn.c_mode, AutoConnectResult::METHOD_HOPWIRE_LAN);
    EXPECT_EQ(conn.hopwire_mode.str(), "LAN") << "a LAN path of the lookup family is LAN, not Hopwire";
    EXPECT_EQ(conn.bh_id.str(), "db-7");
    // The certificate of a lookup-found path is checked for its address.
    EXPECT_EQ(GetSSLHostname(conn), "10.0.0.7");
    ASSERT_FALSE(m_lookup->requests().empty());
}

TEST_F(PathModeTest, APunchedPathIsHopwire)
{
    const dvtest::PunchedPath path("10.0.0.7", static_cast<uint16_t>(m_server->port()));
    const dvtest::TempDir root;
    ASSERT_EQ(system(("mkdir -p '" + root.path() + "/data/config'").c_str()), 0);
    dvtest::WriteFile(root / "data/config/driftvale-connect.port", std::to_string(path.daemon.port()) + "\n");
    SetInstallRoot(root.path());

    ConnectionInfo conn;
    ASSERT_EQ(
        Connect(R"("external": {"ip": "127.0.0.9"}, "udp_punch_port": 40001)", R"("ext_port": 1)", conn), 0);
    EXPECT_EQ(conn.server_ip.str(), "127.0.0.1");
    EXPECT_EQ(conn.server_port, path.punched.port());
    EXPECT_EQ(conn.c_mode, AutoConnectResult::METHOD_HOPWIRE_HOLE);
    EXPECT_EQ(conn.hopwire_mode.str(), "Hopwire");
    EXPECT_EQ(conn.bh_id.str(), "db-7");
    EXPECT_FALSE(path.daemon.requests().empty()) << "the port file named the daemon";
}

// The error handler looks for a server where the path tests look: without
// the lookup service they use, a server known by name alone is never found
// again and no error of it is ever verified.
TEST_F(PathModeTest, TheErrorHandlersSearchAsksTheSameLookupService)
{
    dvtest::LogCapture log("error_handler=7\n");
    ScriptLookup(R"("interface": [{"name": "eth0", "ip": "10.0.0.7"}])",
                 R"("port": )" + std::to_string(m_server->port()));
    ConnectionInfo conn;
    conn.server_name = "box-1";
    conn.bh_id = "another-db";
    PCClientErrorHandler handler;
    // Found, but another database: the changed server's pause is chosen.
    EXPECT_EQ(handler.VerifyError(conn, SessionInfo(), ErrorHandler::ERROR_DAEMON_IO), 0) << log.Text();
    EXPECT_TRUE(log.Has("server is changed, database id another-db -> db-7")) << log.Text();
    EXPECT_FALSE(m_lookup->requests().empty());
}

} // namespace
