// The server calls against the real test server: what each sends, what it
// writes back, and the client error code of a failure.

#include "ui-client/ui-client2/server-calls/proto-ui.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "include/error-code.h"
#include "lib/autoconn/auto-connect-result.h"
#include "lib/server-protocol/proto-common.h"
#include "libquilcat/lib/io/io-base.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/support/delayed-abort.h"
#include "tests/support/log-capture.h"
#include "tests/support/silent-listener.h"

namespace {

using dvtest::LineOf;
using dvtest::TestCertificates;
using dvtest::UiServer;

// Runs the server calls against a local UiServer and checks the returned client error code, the
// fields written back and, through the server's request log, what was sent. ProtoUiTest fills a
// ConnectionEntry by hand; the calls read address and credentials from it and store session and
// signature in it, so a test of a session call runs LogIn first. The trust, abort and channel
// tests build their own ConnectionInfo, because they need another certificate, listeners that do
// not answer or a bare Channel. The tables at the top need no server at all.
const TestCertificates& Certs()
{
    return TestCertificates::Get();
}

TEST(ProtoErr2ErrorCodeTest, EveryClientErrorAndEveryCategory)
{
    // Negative errors are mapped one by one, not by range: -52 gives ERR_PERMISS between -51 and
    // -53, which both give ERR_VIEW. The values from 0x1000 up have one sample for each leading
    // hex digit from 1 to 5. The last two, -5 and 0x6000, belong to no group and fall back to
    // ERR_SYS.
    const struct {
        int error;
        int code;
    } cases[] = {
        {0, ERR_OK},           {-10, ERR_INVAL},   {-20, ERR_IO},       {-21, ERR_SSL_VERIFY_FAIL},
        {-22, ERR_SSL_CHANGE}, {-30, ERR_VERSION}, {-31, ERR_VERSION},  {-32, ERR_VERSION},
        {-33, ERR_VERSION},    {-40, ERR_SYS},     {-41, ERR_SYS},      {-50, ERR_VIEW},
        {-51, ERR_VIEW},       {-52, ERR_PERMISS}, {-53, ERR_VIEW},     {-54, ERR_VIEW},
        {-60, ERR_AUTH},       {-61, ERR_AUTH},    {-70, ERR_USER},     {-71, ERR_USER},
        {-72, ERR_AUTH},       {-73, ERR_AUTH},    {-74, ERR_PASSWORD}, {-75, ERR_AUTH},
        {0x1002, ERR_USER},    {0x2001, ERR_AUTH}, {0x3001, ERR_VIEW},  {0x4001, ERR_SYS},
        {0x5003, ERR_VERSION}, {-5, ERR_SYS},      {0x6000, ERR_SYS},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProtoErr2ErrorCode(c.error), c.code) << c.error;
    }
}

TEST(ProtoInitUITest, ThreeStaysOthersRoundDownToTens)
{
    // Rounding down would turn 3 into 0, so 3 is the exception; 79 becomes 70 and 59 becomes 50.
    // The first element alone names std::pair, and the braced ones after it take its type.
    for (const auto& [given, set] : {std::pair{3, 3}, {70, 70}, {79, 70}, {59, 50}, {81, 80}}) {
        ProtoInitUI(given);
        EXPECT_EQ(ProtoGetVersion(), set) << given;
    }
    // The version belongs to the process, not to a connection. Without this reset the 80 of the
    // last round would stay in force for tests that run later in the same process.
    ProtoInitUI(PROTO_DEFAULT_VERSION);
}

TEST(GetSSLHostnameTest, ByConnectMethod)
{
    // METHOD_DIRECT_DN and METHOD_PROXY_DN give the server name cut at its last colon, so
    // "nas.example:1:2" becomes "nas.example:1", and a name without a colon stays whole. The other
    // methods in the table give server_ip, even METHOD_HOPWIRE_DN, whose name ends the same way.
    const struct {
        int c_mode;
        const char* server_name;
        const char* expected;
    } cases[] = {
        {AutoConnectResult::METHOD_DIRECT_DN, "nas.example:5000", "nas.example"},
        {AutoConnectResult::METHOD_DIRECT_DN, "nas.example", "nas.example"},
        {AutoConnectResult::METHOD_PROXY_DN, "nas.example:1:2", "nas.example:1"},
        {AutoConnectResult::METHOD_HOPWIRE_DN, "my-id", "10.0.0.5"},
        {AutoConnectResult::METHOD_DIRECT_WAN, "nas.example:5000", "10.0.0.5"},
        {AutoConnectResult::METHOD_HOPWIRE_LAN, "my-id", "10.0.0.5"},
    };
    for (const auto& c : cases) {
        ConnectionInfo conn;
        conn.c_mode = c.c_mode;
        conn.server_name = c.server_name;
        conn.server_ip = "10.0.0.5";
        EXPECT_EQ(GetSSLHostname(conn), c.expected) << c.c_mode << " " << c.server_name;
    }
}

class ProtoUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 means that the server did not come up. A fatal failure in SetUp keeps the test
        // body from running, so no call is tried against a missing server.
        ASSERT_NE(server.port(), 0) << server.Stderr();
        // Set on the class and not on one channel, since the calls under test are handed a
        // connection and no channel to prepare.
        Channel::SetVerifyCAPath(Certs().ca());
        // Found by the name "localhost", so the certificate is checked for it.
        Connection().c_mode = AutoConnectResult::METHOD_DIRECT_DN;
        // The port is cut off again when the name for the certificate is taken, as
        // GetSSLHostnameTest shows, so "localhost" is what gets compared.
        Connection().server_name = "localhost:" + std::to_string(server.port());
        Connection().server_ip = "127.0.0.1";
        Connection().server_port = server.port();
        Connection().username = dvtest::kAlice;
        Connection().password = dvtest::kAlicePassword;
        Connection().computer_name = "pc-test";
        // Stands in for the path test, which is not run here. ConvertChannelToSSL changes its
        // request between 59 and 60, so 70 is on the encrypt_channel side.
        Connection().protocol_version = 70;
    }

    ConnectionInfo& Connection() { return entry.connection_info; }

    // A failed ASSERT_EQ returns from this helper alone. The test body goes on after a failed
    // login, so look at the first failure reported, not at those that follow.
    void LogIn() { ASSERT_EQ(ProBHGetSvrAuth(&Connection(), entry.proxy_info, entry.tunnel_info, true), 0); }

    // A member, so each test starts a server of its own and Requests() holds nothing from other
    // tests. The alias is what the package query reads back.
    UiServer server{
        Certs().serverCert(), Certs().serverKey(), {"--database-id", "db-1234", "--alias", "home-box"}};
    // Connection() returns a reference into this entry, so what one call stores is what the next
    // call sends.
    ConnectionEntry entry;
};

TEST_F(ProtoUiTest, LogInRenewAndCheckTheSession)
{
    LogIn();
    ConnectionInfo& conn = Connection();
    EXPECT_EQ(conn.session.str().size(), 32u);
    EXPECT_EQ(conn.ssl_signature.str(), Certs().printedSignature(Certs().serverCert()));
    // A copy, because the renewal overwrites conn.session with the new token.
    const std::string first = conn.session.str();

    ASSERT_EQ(ProBHUpdateClientBySession(&conn, entry.proxy_info, entry.tunnel_info), 0);
    EXPECT_NE(conn.session.str(), first);
    // The last argument is the abort flag that ProtoUiAbortTest uses; null runs the call without
    // one.
    EXPECT_EQ(ProBHVerifySvrAuthBySession(conn, entry.proxy_info, entry.tunnel_info, nullptr), 0);

    std::vector<std::string> auth;
    for (const std::string& line : server.Requests()) {
        // The spaces on both sides keep a request whose name merely contains "auth" out of the
        // list.
        if (line.find(" name=auth ") != std::string::npos) {
            auth.push_back(line);
        }
    }
    // One line for each of the calls above, in their order: login, renewal, check. The server's
    // log shows tokens as "***", so the lines prove that a token was sent, not which one.
    ASSERT_EQ(auth.size(), 3u);
    EXPECT_NE(auth[0].find(R"("dry_run": 0)"), std::string::npos) << auth[0];
    EXPECT_NE(auth[1].find(R"("renew_session": "***")"), std::string::npos) << auth[1];
    EXPECT_NE(auth[2].find(R"("dry_run": 1)"), std::string::npos) << auth[2];
    EXPECT_NE(auth[2].find(R"("session": "***")"), std::string::npos) << auth[2];
    // The connection still holds the password here, so its absence shows that the check relies on
    // the session alone.
    EXPECT_EQ(auth[2].find("password"), std::string::npos) << auth[2];
}

TEST_F(ProtoUiTest, AFailureIsMappedAndLoggedAndWritesNothing)
{
    const dvtest::LogCapture log("proto_ui_debug=7\n");
    Connection().password = "wrong";
    // Stands for the token of an earlier login. A failed call must not blank it, or one mistyped
    // password would cost the user a stored session.
    Connection().session = "kept";
    EXPECT_EQ(ProBHGetSvrAuth(&Connection(), entry.proxy_info, entry.tunnel_info, true), ERR_PASSWORD);
    EXPECT_EQ(Connection().session.str(), "kept");
    EXPECT_TRUE(log.Has("ProBHGetSvrAuth: ")) << log.Text();
    // The password is itself the word searched for, so a log message that used "wrong" in its own
    // text would fail here too.
    EXPECT_FALSE(log.Has("wrong")) << log.Text();

    // The renewal hands the stored token over, and the server knows none
    // such.
    Connection().password = dvtest::kAlicePassword;
    // The right password is back in the connection, so this refusal is about the token "kept"; a
    // password fault would give ERR_PASSWORD.
    EXPECT_EQ(ProBHUpdateClientBySession(&Connection(), entry.proxy_info, entry.tunnel_info), ERR_AUTH);
    EXPECT_EQ(Connection().session.str(), "kept");
    EXPECT_TRUE(log.Has("ProBHUpdateClientBySession: ")) << log.Text();
}

TEST_F(ProtoUiTest, SharesArriveConverted)
{
    // Two entries beforehand tell replacing from appending: the server lists three shares, and a
    // call that appended would leave five.
    std::list<View> views(2);
    ASSERT_EQ(ProBHGetListView(&views, Connection(), entry.proxy_info, entry.tunnel_info, true), 0);
    ASSERT_EQ(views.size(), 3u) << "emptied first";
    // std::list has no index, hence the copy for the checks by position.
    const std::vector<View> list(views.begin(), views.end());
    EXPECT_EQ(list[0].view_id, 9u);
    EXPECT_EQ(list[0].node_id, 90u);
    EXPECT_EQ(list[0].name.str(), "docs");
    EXPECT_TRUE(list[0].is_mounted);
    EXPECT_FALSE(list[0].is_ro);
    EXPECT_EQ(list[1].node_id, 11u) << "no node id: the view id";
    EXPECT_TRUE(list[1].is_ro);
    EXPECT_TRUE(list[1].is_encryption);
    EXPECT_TRUE(list[2].is_denied) << "no privilege: listed, marked denied";

    // The listing above logged in by name and password and needed no session; the one by session
    // needs the token stored here.
    LogIn();
    std::list<View> by_session;
    ASSERT_EQ(
        ProBHGetListViewBySession(&by_session, Connection(), entry.proxy_info, entry.tunnel_info, nullptr),
        0);
    EXPECT_EQ(by_session.size(), 3u);
    EXPECT_NE(LineOf(server.Requests(), "query_user_info").find("username"), std::string::npos)
        << "the first query logged in by name";

    Connection().password = "wrong";
    // Entries are left in the list on purpose, so that its being empty afterwards is the work of
    // the failed call.
    views.resize(2);
    EXPECT_EQ(ProBHGetListView(&views, Connection(), entry.proxy_info, entry.tunnel_info, true),
              ERR_PASSWORD);
    EXPECT_TRUE(views.empty());
}

TEST_F(ProtoUiTest, SubFoldersInTheServersOrderAndEmptiedOnFailure)
{
    const dvtest::LogCapture log("proto_ui_debug=7\n");
    LogIn();
    // The old entry must be gone after the call: the comparison below is with the exact list, so a
    // leftover "old" would fail it.
    std::list<ustring> folders{ustring("old")};
    ASSERT_EQ(ProBHGetSubFolderListBySession(&folders, entry, 9, "/"), 0);
    std::vector<std::string> names;
    for (const ustring& f : folders) {
        names.push_back(f.str());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"sub", "zdir"}));

    // The server refuses view 13. The list still holds "sub" and "zdir" at this point, so finding
    // it empty shows that a failure clears it.
    EXPECT_EQ(ProBHGetSubFolderListBySession(&folders, entry, 13, "/"), ERR_PERMISS);
    EXPECT_TRUE(folders.empty());
    // The log line carries the name without "BySession", unlike the function called.
    EXPECT_TRUE(log.Has("ProBHGetSubFolderList: ")) << log.Text();
}

TEST_F(ProtoUiTest, VersionsAreAppendedToWhatTheListHeld)
{
    LogIn();
    QList<VersionData> versions;
    // Unlike the share and folder calls, this one keeps what the list holds: 1 entry here plus 3
    // from the server make 4, and the server's start at index 1.
    versions.append(VersionData());
    ASSERT_EQ(ProBHGetListVersionBySession(&versions, entry, "/a.txt", 9), 0);
    ASSERT_EQ(versions.size(), 4);
    EXPECT_EQ(versions[0].version_idx, 0) << "what the list held stays first";
    EXPECT_EQ(versions[1].version_idx, 1);
    EXPECT_TRUE(versions[1].is_remove);
    EXPECT_EQ(versions[1].computer_name, QString("pc-3"));
    EXPECT_EQ(versions[1].path, QString("/a.txt"));
    EXPECT_TRUE(versions[2].is_executable);
    EXPECT_EQ(versions[2].mtime, 1700000002u);
    EXPECT_EQ(versions[3].mac_hash, QString("m1"));
    EXPECT_EQ(versions[3].mac_size, 5u);
    EXPECT_EQ(versions[3].unix_uid, 1026u);
    EXPECT_EQ(versions[3].unix_mode, 0u);
    EXPECT_TRUE(versions[3].action.isEmpty());

    // A refusal leaves all 4 entries in place, where the folder call empties its list. A caller
    // that reuses a list has to know which of the two it is calling.
    EXPECT_EQ(ProBHGetListVersionBySession(&versions, entry, "/a.txt", 13), ERR_PERMISS);
    EXPECT_EQ(versions.size(), 4);
}

TEST_F(ProtoUiTest, ThePackageQuerySendsNoCredentials)
{
    const dvtest::LogCapture log("proto_ui_debug=7\n");
    // Only the build number is scripted; 3 and 2 are the server's usual answer, and the alias
    // comes from the fixture's start options.
    server.Script("command=query_server_info build=4400\n");
    VersionInfo version;
    ustring alias;
    ASSERT_EQ(ProtoQueryPkgInfo(entry, true, &version, &alias), 0);
    EXPECT_EQ(version.major, 3);
    EXPECT_EQ(version.minor, 2);
    EXPECT_EQ(version.build_number, 4400);
    EXPECT_EQ(alias.str(), "home-box");
    // The entry does hold a user name and password from SetUp, so their absence in the request is
    // the call's doing.
    const std::string line = LineOf(server.Requests(), "query_server_info");
    EXPECT_EQ(line.find("username"), std::string::npos) << line;
    EXPECT_EQ(line.find("session"), std::string::npos) << line;
    EXPECT_TRUE(log.Has("buildNumber:[4400]")) << log.Text();
}

// A certificate that does not verify: with ssl_allow_untrust only the
// signature stored with the connection passes, and credentials never go to
// another; hopwire_mode alone lowers nothing.
TEST(ProtoUiTrustTest, LenientModeNeedsTheStoredSignature)
{
    Channel::SetVerifyCAPath(Certs().ca());
    UiServer server(Certs().selfCert(), Certs().selfKey());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    // One connection goes through all the steps, since each call leaves in it what the next one
    // meets: no signature, then a signature handed back, then a login with it, and last a
    // different signature.
    ConnectionInfo conn;
    conn.c_mode = AutoConnectResult::METHOD_HOPWIRE_HOLE;
    conn.hopwire_mode = "Hopwire";
    conn.server_ip = "127.0.0.1";
    conn.server_port = server.port();
    conn.username = dvtest::kAlice;
    conn.password = dvtest::kAlicePassword;
    const ProxyInfo proxy;
    const TunnelInfo tunnel;

    EXPECT_EQ(ProBHGetSvrAuth(&conn, proxy, tunnel, true), ERR_SSL_VERIFY_FAIL) << "verified all the same";
    EXPECT_TRUE(conn.ssl_signature.empty()) << "nothing to confirm without lenient mode";

    conn.ssl_allow_untrust = true;
    EXPECT_EQ(ProBHGetSvrAuth(&conn, proxy, tunnel, true), ERR_SSL_VERIFY_FAIL);
    EXPECT_EQ(conn.ssl_signature.str(), Certs().printedSignature(Certs().selfCert())) << "handed back";
    EXPECT_TRUE(conn.session.empty());
    // LineOf gives an empty string when no line matches. The signature is judged before the auth
    // request is sent, so the server never sees the password.
    EXPECT_EQ(LineOf(server.Requests(), "auth"), "") << "no credential went";

    // The user confirmed the signature: the same call now logs in.
    ASSERT_EQ(ProBHGetSvrAuth(&conn, proxy, tunnel, true), 0);
    EXPECT_FALSE(conn.session.empty());

    // The session is valid by now, so the signature alone causes the refusal. A stored signature
    // that differs gives ERR_SSL_CHANGE, while an empty one gave ERR_SSL_VERIFY_FAIL above.
    conn.ssl_signature = Certs().printedSignature(Certs().otherCert());
    EXPECT_EQ(ProBHVerifySvrAuthBySession(conn, proxy, tunnel, nullptr), ERR_SSL_CHANGE);
}

// A monitor that stops raises the flag while a call waits on a server that
// never answers: the call ends a fraction of a second later, whichever
// step it was in, instead of waiting out the request's 60 s.
TEST(ProtoUiAbortTest, ARaisedFlagEndsTheCallAtOnce)
{
    // The two listeners hold a call at different steps: the first does not let the connect finish,
    // the second takes the connection and sends no reply.
    dvtest::StalledListener stalled;
    dvtest::SilentListener silent;
    // If the queue did not fill, the connect would not hang and the first round would prove
    // nothing, so the test is skipped and not failed.
    if (!stalled.stalled()) {
        GTEST_SKIP() << "the loopback accept queue did not fill";
    }
    for (const auto& [step, port] : {std::pair{"connect", stalled.port()}, {"reply", silent.port()}}) {
        SCOPED_TRACE(step);
        ConnectionInfo conn;
        conn.server_ip = "127.0.0.1";
        conn.server_port = port;
        conn.session = "token";
        // Declared inside the loop, so the second round starts with a flag that is down again.
        int flag = 0;
        dvtest::DelayedAbort abort(&flag, std::chrono::milliseconds(300));
        EXPECT_EQ(ProBHVerifySvrAuthBySession(conn, ProxyInfo(), TunnelInfo(), &flag), ERR_IO);
        const auto late = abort.Late();
        // ERR_IO alone does not tell an abort from a connection that failed by itself. Late()
        // counts from the raising of the flag, so a negative value exposes a call that ended too
        // early.
        EXPECT_GE(late, std::chrono::milliseconds(0)) << "ended before the flag was raised";
        EXPECT_LT(late, dvtest::DelayedAbort::kMostLate);

        std::list<View> views;
        EXPECT_EQ(ProBHGetListViewBySession(&views, conn, ProxyInfo(), TunnelInfo(), &flag), ERR_IO)
            << "already raised: nothing runs";
    }
}

// The channel-encryption request follows the protocol version the path
// test recorded.
TEST(ConvertChannelToSSLTest, TheRequestFollowsTheProtocolVersion)
{
    Channel::SetVerifyCAPath(Certs().ca());
    UiServer server(Certs().serverCert(), Certs().serverKey());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    // 59 and 60 are the two sides of the switch: the last version with request_ssl and the first
    // with encrypt_channel.
    for (const auto& [version, request] : {std::pair{59, "request_ssl"}, {60, "encrypt_channel"}}) {
        ConnectionInfo conn;
        conn.c_mode = AutoConnectResult::METHOD_DIRECT_DN;
        conn.server_name = "localhost";
        conn.server_ip = "127.0.0.1";
        conn.protocol_version = version;
        Channel ch(0);
        // The test opens the plain connection itself, because ConvertChannelToSSL takes a channel
        // that is already connected.
        ASSERT_EQ(ch.Open("127.0.0.1", server.port()), 0);
        EXPECT_EQ(ConvertChannelToSSL(&ch, conn), 0) << version;
        const std::vector<std::string> lines = server.Requests();
        ASSERT_FALSE(lines.empty());
        // The log grows with each round, so the newest request is the last line. The spaces around
        // the name make it match as a whole.
        EXPECT_NE(lines.back().find(" name=" + std::string(request) + " "), std::string::npos)
            << lines.back();
    }
    // The recorded 60 only selects the request. What goes out as the version is 7.0, so the two
    // numbers must not be taken for one.
    const std::string line = LineOf(server.Requests(), "encrypt_channel");
    EXPECT_NE(line.find(R"("major": 7, "minor": 0)"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("ssl_option": 0)"), std::string::npos) << line;

    // Lenient without an accepted signature: no handshake at all.
    ConnectionInfo lenient;
    lenient.ssl_allow_untrust = true;
    Channel ch(0);
    ASSERT_EQ(ch.Open("127.0.0.1", server.port()), 0);
    EXPECT_EQ(ConvertChannelToSSL(&ch, lenient), ERR_SSL_VERIFY_FAIL);
}

} // namespace
