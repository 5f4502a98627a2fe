// The path test, the relay daemon's port file and the desktop proxy script,
// each with an install root of the test's own.

#include "ui-client/ui-client2/server-calls/proto-ui.h"

#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "include/error-code.h"
#include "lib/autoconn/auto-connect-result.h"
#include "lib/autoconn/connection-finder.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/quilproxy/lib/tinyproxy-runner.h"
#include "tests/support/log-capture.h"
#include "tests/support/private-network.h"
#include "tests/support/temp-dir.h"

namespace {

// Before the first thread: the path tests by name never leave the machine.
const bool g_private_network = dvtest::EnterPrivateNetwork();

using dvtest::TempDir;
using dvtest::TestCertificates;
using dvtest::UiServer;

// Gives each test an install root of its own with the config and bin folders in place. The root
// and the script time limit are settings of the whole process, so TearDown puts both back before
// the next test runs.
class InstallRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(
            system(("mkdir -p '" + root.path() + "/data/config' '" + root.path() + "/Driftvale.app/bin'")
                       .c_str()),
            0);
        SetInstallRoot(root.path());
    }
    void TearDown() override
    {
        SetInstallRoot("");
        SetSysProxyScriptTimeout(30000);
    }

    void PortFile(const std::string& text) const
    {
        dvtest::WriteFile(root / "data/config/driftvale-connect.port", text);
    }
    void Script(const std::string& body) const
    {
        const std::string path = root / "Driftvale.app/bin/get_system_proxy.sh";
        dvtest::WriteFile(path, "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0700);
    }

    TempDir root;
};

TEST_F(InstallRootTest, ThePortFile)
{
    // The first line has to be one number from 1 to 65535 and nothing else: 0, 65536 and "12 34"
    // give -1, while text on a second line is ignored. Bytes that do not print are logged in \x
    // form.
    const struct {
        const char* text; // nullptr: no file
        int port;
        const char* logged;
    } cases[] = {
        {"1025\n", 1025, ""},
        {"65535", 65535, ""},
        {nullptr, -1, "Punchd port file not found"},
        {"abc\n", -1, "Invalid port file content: 'abc'"},
        {"", -1, "Invalid port file content: ''"},
        {"0\n", -1, "Invalid port file content: '0'"},
        {"65536\n", -1, "Invalid port file content: '65536'"},
        {"12 34\n", -1, "Invalid port file content: '12 34'"},
        {"\x01\x7f\xff\n", -1, "Invalid port file content: '\\x01\\x7f\\xff'"},
        {"1025\nmore\n", 1025, ""},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so a message from an earlier one cannot satisfy the
        // check.
        const dvtest::LogCapture log("proto_ui_debug=7\n");
        std::remove((root / "data/config/driftvale-connect.port").c_str());
        if (c.text != nullptr) {
            PortFile(c.text);
        }
        EXPECT_EQ(GetPunchdPort(), c.port) << (c.text ? c.text : "none");
        EXPECT_TRUE(log.Has(c.logged)) << log.Text();
    }
}

TEST_F(InstallRootTest, TheProxyScript)
{
    // A name without a usable port still gives 0 with port 0, while no_proxy or no output gives -1
    // and leaves the address empty and the port at 80. Two megabytes are more than a pipe holds by
    // default, so these cases cover a script that goes on writing after its first line or to its
    // error output.
    const struct {
        const char* body;
        int result;
        const char* ip;
        uint16_t port;
    } cases[] = {
        {"echo proxy.test:3128\n", 0, "proxy.test", 3128},
        {"echo no_proxy\n", -1, "", 80},
        {"true\n", -1, "", 80},
        {"printf 'proxy.test:8080'\n", 0, "proxy.test", 8080},
        {"echo proxy.test:web\n", 0, "proxy.test", 0},
        {"echo proxy.test\n", 0, "proxy.test", 0},
        // Only the first line counts, however much follows.
        {"echo first:1; yes second:2 | head -c 2000000\n", 0, "first", 1},
        {"yes noise | head -c 2000000 >&2; echo third:3\n", 0, "third", 3},
        // The script runs with an empty library path.
        {"echo \"lib[$LD_LIBRARY_PATH]:7\"\n", 0, "lib[]", 7},
    };
    // A value that must not reach the script: "lib[]" in the last case shows it was emptied there.
    setenv("LD_LIBRARY_PATH", "/nowhere", 1);
    for (const auto& c : cases) {
        Script(c.body);
        ProxyInfo proxy;
        proxy.user_name = "kept";
        EXPECT_EQ(GetSysProxyInfo(proxy), c.result) << c.body;
        EXPECT_EQ(proxy.proxy_ip, c.ip) << c.body;
        EXPECT_EQ(proxy.proxy_port, c.port) << c.body;
        EXPECT_EQ(proxy.user_name, "kept");
    }
    unsetenv("LD_LIBRARY_PATH");
}

TEST_F(InstallRootTest, AScriptStillRunningAtTheLimitIsNoProxy)
{
    const dvtest::LogCapture log("proto_ui_debug=7\n");
    SetSysProxyScriptTimeout(300);
    // The answer is printed at once, but the script outlives the 300 ms limit, so the answer must
    // not count. exec replaces the shell with sleep, so killing that one process ends the script
    // and closes its output.
    Script("echo proxy.test:3128; exec sleep 30\n");
    ProxyInfo proxy;
    EXPECT_EQ(GetSysProxyInfo(proxy), -1);
    EXPECT_EQ(proxy.proxy_ip, "");
    EXPECT_EQ(proxy.proxy_port, 80);
    EXPECT_TRUE(log.Has("killed")) << log.Text();

    std::remove((root / "Driftvale.app/bin/get_system_proxy.sh").c_str());
    EXPECT_EQ(GetSysProxyInfo(proxy), -1) << "no script";
}

class PathTest : public InstallRootTest {
protected:
    void SetUp() override
    {
        // Without a private network the lookups by name could leave the machine, so the test is
        // skipped before any path is tried.
        if (!g_private_network) {
            GTEST_SKIP() << "no private network";
        }
        InstallRootTest::SetUp();
        ASSERT_NE(server.port(), 0) << server.Stderr();
    }

    UiServer server{TestCertificates::Get().serverCert(),
                    TestCertificates::Get().serverKey(),
                    {"--database-id", "db-1234"}};
};

TEST_F(PathTest, TheFoundPathIsWrittenIntoTheConnection)
{
    // How the server was typed decides the method: a numeric address, even loopback, counts as
    // WAN, a host name as DirectConnect. Both end at 127.0.0.1.
    const struct {
        std::string typed;
        int method;
        const char* mode;
    } cases[] = {
        {"127.0.0.1:" + std::to_string(server.port()), AutoConnectResult::METHOD_DIRECT_WAN, "WAN"},
        {"localhost:" + std::to_string(server.port()), AutoConnectResult::METHOD_DIRECT_DN, "DirectConnect"},
    };
    for (const auto& c : cases) {
        ConnectionInfo conn;
        conn.server_name = c.typed;
        TunnelInfo tunnel;
        tunnel.use_tunnel = true;
        ASSERT_EQ(ProCommonTestConnect(&conn, ProxyInfo(), &tunnel, nullptr, nullptr), 0) << c.typed;
        EXPECT_EQ(conn.server_ip.str(), "127.0.0.1");
        EXPECT_EQ(conn.server_port, server.port());
        EXPECT_EQ(conn.c_mode, c.method) << c.typed;
        EXPECT_EQ(conn.hopwire_mode.str(), c.mode) << c.typed;
        EXPECT_GT(conn.protocol_version, 0);
        EXPECT_EQ(conn.bh_id.str(), "db-1234");
        EXPECT_FALSE(tunnel.use_tunnel) << "the finder's tunnel, none here";
    }

    ConnectionInfo conn;
    conn.server_name = "127.0.0.1:1";
    TunnelInfo tunnel;
    const int r = ProCommonTestConnect(&conn, ProxyInfo(), &tunnel, nullptr, nullptr);
    EXPECT_LE(r, ConnectionFinder::ERROR_IO) << "the finder's own code";
    EXPECT_TRUE(conn.server_ip.empty());
}

TEST_F(PathTest, TheProxyFallback)
{
    // A proxy that cannot work, as nothing listens on port 1. The call rewrites the proxy it is
    // given, so each step starts from a copy of this one.
    ProxyInfo dead;
    dead.use_proxy = true;
    dead.proxy_ip = "127.0.0.1";
    dead.proxy_port = 1;
    dead.user_name = "proxy-user";

    ConnectionInfo conn;
    conn.server_name = "127.0.0.1:" + std::to_string(server.port());
    TunnelInfo tunnel;
    ProxyInfo proxy = dead;
    // The proxy fails, the direct path succeeds, and so proxy comes back cleared, telling the
    // caller to go without it.
    EXPECT_EQ(ProtoProxyConnectTest(&conn, &proxy, &tunnel, nullptr, nullptr), 0);
    EXPECT_TRUE(proxy.proxy_ip.empty()) << "only the direct path worked";
    EXPECT_FALSE(proxy.use_proxy);

    conn.server_name = "127.0.0.1:1";
    proxy = dead;
    // With neither way open there is no reason to drop the user's proxy, so its settings are
    // returned, user name included.
    const int both = ProtoProxyConnectTest(&conn, &proxy, &tunnel, nullptr, nullptr);
    EXPECT_LT(both, 0);
    EXPECT_EQ(proxy.proxy_ip, "127.0.0.1") << "the kept proxy is put back";
    EXPECT_TRUE(proxy.use_proxy);
    EXPECT_EQ(proxy.user_name, "proxy-user");

    // A working proxy is kept, and the path records it.
    if (dvtest::TinyproxyInstalled()) {
        const dvtest::Tinyproxy tinyproxy("", "");
        ASSERT_TRUE(tinyproxy.Ready());
        conn.server_name = "127.0.0.1:" + std::to_string(server.port());
        proxy = dead;
        proxy.proxy_port = tinyproxy.port();
        EXPECT_EQ(ProtoProxyConnectTest(&conn, &proxy, &tunnel, nullptr, nullptr), 0);
        EXPECT_EQ(proxy.proxy_port, tinyproxy.port());
        EXPECT_EQ(conn.c_mode, AutoConnectResult::METHOD_PROXY_WAN);
        EXPECT_EQ(conn.hopwire_mode.str(), "WAN");
        // Back to the dead port, because the last step needs a connection that fails whether or
        // not tinyproxy is installed.
        conn.server_name = "127.0.0.1:1";
    }

    const dvtest::LogCapture log("proto_ui_debug=7\n");
    // No proxy to begin with, so there is nothing to fall back from and a second attempt must not
    // be logged. The capture starts only here, so earlier steps cannot put phase2 into it.
    proxy = ProxyInfo();
    EXPECT_LT(ProtoProxyConnectTest(&conn, &proxy, &tunnel, nullptr, nullptr), 0);
    EXPECT_FALSE(log.Has("phase2")) << log.Text();
}

} // namespace
