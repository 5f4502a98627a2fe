// The error decision against the real test server and the real path
// finder: every reaction is recorded with its arguments by a subclass.

#include "lib/autoconn/error-handler.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/autoconn/connection-finder.h"
#include "lib/system-db/system-db.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/support/log-capture.h"
#include "tests/support/lookup-service.h"
#include "tests/support/private-network.h"
#include "tests/support/temp-dir.h"

namespace {

// Before the first thread: the searches by name never leave the machine.
const bool g_private_network = dvtest::EnterPrivateNetwork();

using dvtest::TestCertificates;
using dvtest::UiServer;

const TestCertificates& Certs()
{
    return TestCertificates::Get();
}

// ErrorHandler announces its decisions through these virtual methods. Each reaction adds one line
// of text to calls, so a test can compare which were taken, in what order and with which
// arguments. Nothing is really paused, reloaded or upgraded.
class RecordingHandler : public ErrorHandler {
public:
    // The address goes into the text; the whole result is kept as well, for tests that look at the
    // method.
    int ReloadConnection(const ConnectionInfo&, const ConnectionFinder&,
                         const AutoConnectResult& result) override
    {
        calls.push_back("ReloadConnection(" + result.ip + ":" + std::to_string(result.port) + ")");
        reloaded = result;
        return 0;
    }
    int ReloadSessionReadOnly(const SessionInfo& session) override
    {
        calls.push_back("ReloadSessionReadOnly(" + std::to_string(session.session_id) + ")");
        return 0;
    }
    int PauseConnection(const ConnectionInfo&, ErrorCode code) override
    {
        return Record("PauseConnection", code);
    }
    int UnlinkConnection(const ConnectionInfo&, ErrorCode code) override
    {
        return Record("UnlinkConnection", code);
    }
    int PauseSession(const SessionInfo&, ErrorCode code) override { return Record("PauseSession", code); }
    int DisableSession(const SessionInfo&, ErrorCode code) override { return Record("DisableSession", code); }
    // Both entries are copied, as the references need not outlive the call. The return value is
    // the test's choice, which lets it play a failing upgrade.
    int UpgradeConnection(const ConnectionEntry& old_entry, ConnectionEntry& new_entry) override
    {
        calls.push_back("UpgradeConnection");
        stored = old_entry;
        fresh = new_entry;
        return upgrade_result;
    }
    // Shares stored and fresh with UpgradeConnection, so after several reactions they hold the
    // entries of the latest of the two.
    int UpdateServerPackageInformation(const ConnectionEntry& old_entry,
                                       const ConnectionEntry& new_entry) override
    {
        calls.push_back("UpdateServerPackageInformation");
        stored = old_entry;
        fresh = new_entry;
        return 0;
    }

    // The handler creates its finder itself; this hook is the one place where a test can point it
    // at local services. Calling an empty std::function would throw, hence the check.
    void SetUpFinder(ConnectionFinder& finder) override
    {
        if (finder_setup) {
            finder_setup(finder);
        }
    }

    std::function<void(ConnectionFinder&)> finder_setup;
    std::vector<std::string> calls;
    AutoConnectResult reloaded;
    ConnectionEntry stored;
    ConnectionEntry fresh;
    int upgrade_result = 0;

private:
    // Gives for example "PauseConnection(16)"; the code is written as a number, the form the
    // expected lists use.
    int Record(const char* name, ErrorCode code)
    {
        calls.push_back(std::string(name) + "(" + std::to_string(code) + ")");
        return 0;
    }
};

using Calls = std::vector<std::string>;

// A stored connection to a test server found by the name "localhost".
class ErrorHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_private_network) {
            GTEST_SKIP() << "no private network";
        }
        // Set for the whole process and not for one channel, so it also holds for the channels the
        // handler opens on its own.
        Channel::SetVerifyCAPath(Certs().ca());
        // Each test gets an empty database in its own temporary directory.
        ASSERT_EQ(SystemDB::initialize(dir / "sys.sqlite"), 0);
    }
    // TearDown runs before the members are destroyed, so the database is closed while its
    // directory still exists.
    void TearDown() override { SystemDB::destroy(); }

    // Stores a connection to server and gives it back as the daemon holds it.
    ConnectionInfo Stored(const UiServer& server, const ProxyInfo& proxy = ProxyInfo())
    {
        // The entry describes a server found by name: the search starts from server_name, and the
        // address is what an earlier search would have left. The ID db-1, protocol 70 and build
        // 3000 are the values the found server is measured against.
        ConnectionInfo conn;
        conn.c_mode = AutoConnectResult::METHOD_DIRECT_DN;
        conn.server_name = "localhost:" + std::to_string(server.port());
        conn.server_ip = "127.0.0.1";
        conn.server_port = server.port();
        conn.username = dvtest::kAlice;
        conn.bh_id = "db-1";
        conn.protocol_version = 70;
        conn.version_info = {3, 2, 3000};
        // Has to happen before VerifyError: a version change reads the entry back from the
        // database by its conn_id.
        EXPECT_EQ(SystemDB::setConnectionEntry(conn, proxy, TunnelInfo()), 0);
        return conn;
    }

    // Nothing listens on port 1, so every search for it fails. The connection is not in the
    // database either.
    static ConnectionInfo Unreachable()
    {
        ConnectionInfo conn;
        conn.server_name = "127.0.0.1:1";
        conn.server_ip = "127.0.0.1";
        conn.server_port = 1;
        return conn;
    }

    dvtest::TempDir dir;
    RecordingHandler handler;
    SessionInfo session;
};

// The index in the table is the error code, 0 to 24, so a new code needs its entry at exactly its
// own position.
TEST_F(ErrorHandlerTest, EveryCodeHasItsReaction)
{
    // The codes that search first meet an unreachable server here: no
    // reaction at all.
    const Calls expected[] = {
        {},
        {"DisableSession(1)"},
        {"DisableSession(2)"},
        {"PauseSession(3)"},
        {"ReloadSessionReadOnly(42)"},
        {},
        {"PauseSession(6)"},
        {"PauseSession(7)"},
        {"PauseSession(8)"},
        {"DisableSession(9)"},
        {},
        {},
        {"PauseSession(12)"},
        {},
        {"DisableSession(14)"},
        {"DisableSession(15)"},
        {"PauseConnection(16)"},
        {"PauseConnection(17)"},
        {},
        {"PauseConnection(19)"},
        {"PauseConnection(20)"},
        {"PauseConnection(21)"},
        {"PauseConnection(22)"},
        {"PauseConnection(23)"},
        {},
    };
    // Differs from all the codes, so "ReloadSessionReadOnly(42)" can only have come from the
    // session.
    session.session_id = 42;
    const ConnectionInfo conn = Unreachable();
    for (int code = 0; code <= 24; ++code) {
        const dvtest::LogCapture log("error_handler=7\n");
        handler.calls.clear();
        // HandleError returns 0 even where the search fails; VerifyError, called directly in the
        // next test, returns -1 for that.
        EXPECT_EQ(handler.HandleError(conn, session, static_cast<ErrorHandler::ErrorCode>(code)), 0);
        EXPECT_EQ(handler.calls, expected[code]) << code;
        EXPECT_TRUE(log.Has("handling error code " + std::to_string(code))) << log.Text();
        EXPECT_EQ(log.Has("unknown error code 24"), code == 24) << code;
        // Of the codes without a reaction, 0 and 24 do not search. That leaves 5, 10, 11, 13 and
        // 18 as those that must log a verification.
        EXPECT_EQ(log.Has("Verify error code"), expected[code].empty() && code != 0 && code != 24) << code;
    }
}

TEST_F(ErrorHandlerTest, AnUnreachableServerTakesNoReaction)
{
    const dvtest::LogCapture log("error_handler=7\n");
    // A search that finds nothing says nothing about the state of the connection, so it is left as
    // it is instead of being paused.
    EXPECT_EQ(handler.VerifyError(Unreachable(), session, ErrorHandler::ERROR_DAEMON_IO), -1);
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_TRUE(log.Has("failed to verify error code 10")) << log.Text();
}

TEST_F(ErrorHandlerTest, TheFoundServerMustBeTheSameAndSpeakThisProtocol)
{
    // The stored entry has db-1 and protocol 70. Another database means another server and pauses
    // with 19. Protocol 69 is too old and pauses with 16, 79 is still accepted, and 80 is too new
    // and pauses with 17.
    const struct {
        const char* database_id;
        const char* protocol;
        Calls calls;
    } cases[] = {
        {"db-2", "70", {"PauseConnection(19)"}},
        {"db-1", "69", {"PauseConnection(16)"}},
        {"db-1", "79", {"ReloadConnection(127.0.0.1:"}},
        {"db-1", "80", {"PauseConnection(17)"}},
    };
    for (const auto& c : cases) {
        UiServer server(Certs().serverCert(), Certs().serverKey(),
                        {"--database-id", c.database_id, "--protocol-version", c.protocol});
        ASSERT_NE(server.port(), 0) << server.Stderr();
        handler.calls.clear();
        EXPECT_EQ(handler.VerifyError(Stored(server), session, ErrorHandler::ERROR_DAEMON_IO), 0);
        Calls expected = c.calls;
        if (expected[0].back() == ':') {
            expected[0] += std::to_string(server.port()) + ")";
        }
        EXPECT_EQ(handler.calls, expected) << c.database_id << " " << c.protocol;
    }
}

TEST_F(ErrorHandlerTest, DaemonCodesOnAReachableUnchangedServer)
{
    UiServer server(Certs().serverCert(), Certs().serverKey(), {"--database-id", "db-1"});
    ASSERT_NE(server.port(), 0) << server.Stderr();
    const ConnectionInfo conn = Stored(server);

    // The server is found and matches, so the path is not to blame and the connection is paused
    // with the login code, 21.
    EXPECT_EQ(handler.VerifyError(conn, session, ErrorHandler::ERROR_DAEMON_AUTH), 0);
    EXPECT_EQ(handler.calls, (Calls{"PauseConnection(21)"}));

    handler.calls.clear();
    // The requests of the check above are already in the log; counting starts after them.
    const size_t before = server.Requests().size();
    EXPECT_EQ(handler.VerifyError(conn, session, ErrorHandler::ERROR_DAEMON_VERSION), 0);
    // The order matters: the connection is paused first, and only then is the stored package
    // information brought up to date.
    EXPECT_EQ(handler.calls, (Calls{"PauseConnection(18)", "UpdateServerPackageInformation"}));
    size_t queries = 0;
    const std::vector<std::string> lines = server.Requests();
    for (size_t i = before; i < lines.size(); ++i) {
        // Adds 1 for each matching line. The spaces on both sides keep longer names that contain
        // this one from being counted.
        queries += lines[i].find(" name=query_server_info ") != std::string::npos;
    }
    EXPECT_EQ(queries, 2u) << "two searches, each with its query";
    // The build this server reports, not the 3000 of the stored entry, so the update carries fresh
    // data.
    EXPECT_EQ(handler.fresh.connection_info.version_info.build_number, 3501);

    handler.calls.clear();
    // Success without a reaction: a reachable, unchanged server needs nothing done at connection
    // level for this code.
    EXPECT_EQ(handler.VerifyError(conn, session, ErrorHandler::ERROR_DAEMON_VIEW), 0);
    EXPECT_TRUE(handler.calls.empty());
}

TEST_F(ErrorHandlerTest, AServerVersionChangeUpgradesToTheFoundPath)
{
    UiServer server(Certs().serverCert(), Certs().serverKey(), {"--database-id", "db-1"});
    ASSERT_NE(server.port(), 0) << server.Stderr();
    // Makes the server report build 4400 against the stored 3000, and goes on doing so for all
    // three rounds below.
    server.Script("command=query_server_info build=4400\n");
    // The entry is stored with a proxy although its path is direct. This shows that the old entry
    // handed to the upgrade comes from the database, and that the new one does not inherit the
    // proxy.
    ProxyInfo proxy;
    proxy.use_proxy = true;
    proxy.proxy_ip = "proxy.test";
    proxy.proxy_port = 3128;
    const ConnectionInfo conn = Stored(server, proxy);

    // 0 is a completed upgrade, 1 is no failure but is not logged as a completed change either,
    // and -1 is a failure, which VerifyError passes on.
    for (const int upgrade : {0, 1, -1}) {
        const dvtest::LogCapture log("error_handler=7\n");
        handler.calls.clear();
        handler.upgrade_result = upgrade;
        EXPECT_EQ(handler.VerifyError(conn, session, ErrorHandler::ERROR_DAEMON_SERVER_VERSION_CHANGED),
                  upgrade < 0 ? -1 : 0);
        EXPECT_EQ(handler.calls, (Calls{"UpgradeConnection"})) << upgrade;
        EXPECT_EQ(handler.stored.proxy_info.proxy_ip, "proxy.test");
        const ConnectionInfo& fresh = handler.fresh.connection_info;
        EXPECT_EQ(fresh.server_ip.str(), "127.0.0.1");
        EXPECT_EQ(fresh.server_port, server.port());
        EXPECT_EQ(fresh.c_mode, AutoConnectResult::METHOD_DIRECT_DN);
        EXPECT_EQ(fresh.version_info.build_number, 4400);
        // The upgraded entry keeps its identity, so it replaces the stored one instead of standing
        // beside it.
        EXPECT_EQ(fresh.conn_id, conn.conn_id);
        EXPECT_TRUE(handler.fresh.proxy_info.proxy_ip.empty()) << "a direct path drops the stored proxy";
        EXPECT_EQ(log.Has("Handle server version change from 3000 to 4400"), upgrade == 0) << log.Text();
        EXPECT_EQ(log.Has("[ERROR]") && log.Has("Failed to handle server version change from 3000 to 4400"),
                  upgrade < 0)
            << log.Text();
    }

    // A stored entry that cannot be read.
    const dvtest::LogCapture log("error_handler=7\n");
    ConnectionInfo lost = conn;
    // No entry has this number. The server can still be reached, so the failure comes from reading
    // the database and not from the search.
    lost.conn_id = 999;
    handler.calls.clear();
    EXPECT_EQ(handler.VerifyError(lost, session, ErrorHandler::ERROR_DAEMON_SERVER_VERSION_CHANGED), -1);
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_TRUE(log.Has("failed to get connection entry #999")) << log.Text();
}

// The query that decides an upgrade checks the certificate as every call of
// the connection does: another certificate pauses, never upgrades.
TEST_F(ErrorHandlerTest, AChangedCertificatePausesInsteadOfUpgrading)
{
    // This certificate is self-signed, so it is accepted only if the connection allows untrusted
    // ones and its signature matches.
    UiServer server(Certs().selfCert(), Certs().selfKey(), {"--database-id", "db-1"});
    ASSERT_NE(server.port(), 0) << server.Stderr();
    // A build that would lead to an upgrade if the query were let through.
    server.Script("command=query_server_info build=4400\n");
    ConnectionInfo conn = Stored(server);
    // Changed after Stored has written the entry, so the certificate settings that count are those
    // of the connection passed in.
    conn.ssl_allow_untrust = true;
    // The signature of a different certificate, as if the server had changed its own since the
    // user accepted it.
    conn.ssl_signature = Certs().printedSignature(Certs().otherCert());
    EXPECT_EQ(handler.VerifyError(conn, session, ErrorHandler::ERROR_DAEMON_SERVER_VERSION_CHANGED), 0);
    EXPECT_EQ(handler.calls, (Calls{"PauseConnection(23)"}));

    // Verification stays on for a connection that never allowed otherwise.
    handler.calls.clear();
    conn.ssl_allow_untrust = false;
    conn.ssl_signature = "";
    // Here the certificate cannot be verified at all. The search fails like one for an unreachable
    // server, and there is no reaction, not even a pause.
    EXPECT_EQ(handler.VerifyError(conn, session, ErrorHandler::ERROR_DAEMON_SERVER_VERSION_CHANGED), -1);
    EXPECT_TRUE(handler.calls.empty());

    // The accepted certificate passes.
    conn.ssl_allow_untrust = true;
    conn.ssl_signature = Certs().printedSignature(Certs().selfCert());
    EXPECT_EQ(handler.VerifyError(conn, session, ErrorHandler::ERROR_DAEMON_SERVER_VERSION_CHANGED), 0);
    // The list was still empty from the step before, so this upgrade belongs to the matching
    // signature alone.
    EXPECT_EQ(handler.calls, (Calls{"UpgradeConnection"}));
}

TEST(PrepareNewConnectionTest, ProxyAndTunnelOnlyWhereThePathUsesThem)
{
    ConnectionEntry stored;
    stored.connection_info.username = "alice";
    stored.proxy_info.use_proxy = true;
    stored.proxy_info.proxy_ip = "old.proxy";
    // The three package numbers become major, minor and build number of the new entry.
    Driftvale::ServerInfo info;
    info.package[0] = 3;
    info.package[1] = 4;
    info.package[2] = 5000;
    AutoConnectResult result;
    result.ip = "192.0.2.9";
    result.port = 7000;
    result.method = AutoConnectResult::METHOD_DIRECT_WAN;
    // This finder never searched, so its proxy and tunnel are empty.
    const ConnectionFinder finder;

    ConnectionEntry fresh;
    ErrorHandler::PrepareNewConnection(stored, finder, info, result, fresh);
    // What the path does not decide, such as the user name, is carried over from the stored entry.
    EXPECT_EQ(fresh.connection_info.username.str(), "alice");
    EXPECT_EQ(fresh.connection_info.server_ip.str(), "192.0.2.9");
    EXPECT_EQ(fresh.connection_info.server_port, 7000);
    EXPECT_EQ(fresh.connection_info.c_mode, AutoConnectResult::METHOD_DIRECT_WAN);
    EXPECT_EQ(fresh.connection_info.version_info.major, 3);
    EXPECT_EQ(fresh.connection_info.version_info.minor, 4);
    EXPECT_EQ(fresh.connection_info.version_info.build_number, 5000);
    EXPECT_FALSE(fresh.proxy_info.use_proxy);
    EXPECT_TRUE(fresh.proxy_info.proxy_ip.empty());

    // The proxy bit takes the finder's proxy, none here.
    result.method = AutoConnectResult::METHOD_PROXY_WAN;
    ConnectionEntry through_proxy;
    // Filled beforehand to show that the proxy is really assigned: neither this value nor the
    // stored "old.proxy" may remain.
    through_proxy.proxy_info.proxy_ip = "kept";
    ErrorHandler::PrepareNewConnection(stored, finder, info, result, through_proxy);
    EXPECT_EQ(through_proxy.proxy_info.proxy_ip, finder.GetProxy().proxy_ip);
}

// A server behind NAT whose only path is the one the relay connect daemon
// punched: the fresh search finds it through the lookup service and the
// daemon the program names, and the reaction moves the connection onto it.
TEST_F(ErrorHandlerTest, APunchedPathIsFoundAndTakenAgain)
{
    // The server ID must be the one in the lookup reply, and the database ID the one in the stored
    // entry; the finder checks the former, the handler the latter.
    UiServer server(Certs().addressCert(), Certs().addressKey(),
                    {"--server-id", "box-1", "--database-id", "db-1"});
    ASSERT_NE(server.port(), 0) << server.Stderr();
    server.Script("command=query_server_info build=4400\n");
    const dvtest::PunchedPath path("127.0.0.1", static_cast<uint16_t>(server.port()));
    dvtest::LookupService lookup("127.0.0.1", Certs().serverCert(), Certs().serverKey());
    // The external address with port 1 has no listener and the reply names no relay, so the
    // punched path is the only one left.
    lookup.Script(
        "get_server_info",
        R"({"errno": 0, "env": {"control_host": "localhost:1"}, "server": {"serverID": "box-1", )"
        R"("external": {"ip": "127.0.0.9"}, "udp_punch_port": 40001}, "service": {"ext_port": 1}})");
    // The lambda refers to lookup and path, which end with the test body, while the handler
    // belongs to the fixture and lives longer. It must not search again after the body has
    // returned.
    handler.finder_setup = [&](ConnectionFinder& finder) {
        finder.SetLookupEndpoint(lookup.endpoint());
        finder.SetLookupCAFile(Certs().ca());
        finder.SetPunchdPort(path.daemon.port());
        finder.SetPunchSleeper([] {});
    };
    ConnectionInfo conn;
    conn.c_mode = AutoConnectResult::METHOD_HOPWIRE_HOLE;
    conn.hopwire_mode = "Hopwire";
    conn.server_name = "box-1";
    conn.server_ip = "127.0.0.1";
    conn.server_port = path.punched.port();
    conn.username = dvtest::kAlice;
    conn.bh_id = "db-1";
    conn.protocol_version = 70;
    conn.version_info = {3, 2, 3000};
    ASSERT_EQ(SystemDB::setConnectionEntry(conn, ProxyInfo(), TunnelInfo()), 0);
    // The port of the punched path differs from run to run, so the expected text is put together
    // here.
    const std::string punched = "127.0.0.1:" + std::to_string(path.punched.port());

    EXPECT_EQ(handler.VerifyError(conn, session, ErrorHandler::ERROR_DAEMON_IO), 0);
    // The address is the one already stored, yet the connection is reloaded: after an I/O error
    // the path has been set up anew.
    EXPECT_EQ(handler.calls, (Calls{"ReloadConnection(" + punched + ")"}));
    EXPECT_EQ(handler.reloaded.method, AutoConnectResult::METHOD_HOPWIRE_HOLE);
    // Fatal, because the next line reads the first request.
    ASSERT_FALSE(path.daemon.requests().empty()) << "the daemon was asked to punch";
    EXPECT_EQ(path.daemon.requests()[0]["bhExternalIp"].asString().str(), "127.0.0.9");

    handler.calls.clear();
    // Searches and punches once more, now for a version change. The same path has to turn up in
    // the upgraded entry with the punched method and build 4400.
    EXPECT_EQ(handler.VerifyError(conn, session, ErrorHandler::ERROR_DAEMON_SERVER_VERSION_CHANGED), 0);
    EXPECT_EQ(handler.calls, (Calls{"UpgradeConnection"}));
    const ConnectionInfo& fresh = handler.fresh.connection_info;
    EXPECT_EQ(fresh.server_ip.str() + ":" + std::to_string(fresh.server_port), punched);
    EXPECT_EQ(fresh.c_mode, AutoConnectResult::METHOD_HOPWIRE_HOLE);
    EXPECT_EQ(fresh.version_info.build_number, 4400);
    // A punched path has no tunnel bit, so the new entry carries no tunnel.
    EXPECT_FALSE(handler.fresh.tunnel_info.use_tunnel);
}

} // namespace
