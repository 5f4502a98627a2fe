// The six requests against the real test server: what they send, what
// they read, and the errors they report.

#include "lib/ui-protocol/driftvale.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/libquilcat/lib/io/loopback.h"
#include "tests/support/log-capture.h"
#include "tests/support/private-network.h"

namespace {

using dvtest::LineOf;
using dvtest::UiServer;

using dvtest::Certs;

// The members of the logged request, in the order the log shows them.
std::string Members(const std::string& line)
{
    // The 8 skipped characters are the length of "request=". A line without that mark gives an
    // empty string, which then fails the comparison in the test.
    const size_t at = line.find("request=");
    return at == std::string::npos ? std::string() : line.substr(at + 8);
}

// Each test gets a server and a client of its own, so scripted faults, issued tokens and logged
// requests do not carry over from one test to the next. The client is declared after the server
// and is therefore destroyed first.
class DriftvaleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 means the server did not come up. A fatal failure in SetUp keeps the test body
        // from running, and the server's stderr says why.
        ASSERT_NE(server.port(), 0) << server.Stderr();
        dvtest::Aim(client, server.port());
    }

    // Logs alice in and leaves the client with her session alone.
    std::string LogIn()
    {
        // The checks here are EXPECT because a fatal ASSERT cannot be used in a function that
        // returns a value. If the login fails, the returned session is whatever AuthSession left,
        // and the caller's next request reports the trouble.
        client.SetUser(dvtest::kAlice, dvtest::kAlicePassword);
        std::string session;
        std::string signature;
        EXPECT_EQ(client.AuthSession("pc-test", session, signature, false, ""), 0)
            << client.GetLastErrorMessage();
        client.SetSession(session);
        return session;
    }

    // The tests compare against these ids and the alias, so a change here must be made there as
    // well.
    UiServer server{Certs().serverCert(),
                    Certs().serverKey(),
                    {"--database-id", "db-1234", "--server-id", "srv-77", "--alias", "home-box"}};
    Driftvale client;
};

TEST_F(DriftvaleTest, ALoginOverVerifiedTlsServesTheUserQuery)
{
    // The capture has to exist before the first request, with the three debug settings raised, or
    // the search for leaked secrets at the end would not cover the login.
    const dvtest::LogCapture log("proto_ui_debug=7\nchannel_debug=7\nproto_client_debug=7\n");
    client.SetUser(dvtest::kAlice, dvtest::kAlicePassword);
    std::string session;
    std::string signature;
    ASSERT_EQ(client.AuthSession("pc-test", session, signature, false, ""), 0)
        << client.GetLastErrorMessage();
    EXPECT_EQ(session.size(), 32u);
    EXPECT_EQ(signature, Certs().printedSignature(Certs().serverCert()));
    EXPECT_EQ(client.GetLastError(), Driftvale::ERROR_OK);

    // With a session and a user set, only the session goes.
    client.SetSession(session);
    Driftvale::UserInfo user;
    // One empty entry is put in beforehand to show that QueryUser appends: 1 entry plus alice's 3
    // shares makes the 4 expected below, and the shares start at index 1.
    user.view_list.resize(1);
    ASSERT_EQ(client.QueryUser(user), 0) << client.GetLastErrorMessage();
    EXPECT_EQ(user.uid, 1026u);
    EXPECT_EQ(user.gid, 100u);
    EXPECT_TRUE(user.is_admin_group);
    // Appended after what the list held; bob's share is not alice's.
    ASSERT_EQ(user.view_list.size(), 4u);
    const Driftvale::View& docs = user.view_list[1];
    EXPECT_EQ(docs.view_id, 9u);
    EXPECT_EQ(docs.node_id, 90u);
    EXPECT_EQ(docs.name, "docs");
    EXPECT_EQ(docs.privilege, Driftvale::PRIV_RW);
    EXPECT_EQ(docs.version, 3);
    EXPECT_TRUE(docs.is_mounted);
    EXPECT_FALSE(docs.is_encryption);
    const Driftvale::View& photos = user.view_list[2];
    EXPECT_EQ(photos.node_id, 11u) << "no node id: the view id";
    EXPECT_EQ(photos.privilege, Driftvale::PRIV_RO);
    EXPECT_EQ(photos.version, 0);
    EXPECT_TRUE(photos.is_encryption);
    EXPECT_TRUE(photos.share_priv_disabled);
    EXPECT_EQ(user.view_list[3].privilege, Driftvale::PRIV_NA) << "\"Read-Write\" is no privilege text";

    const std::vector<std::string> lines = server.Requests();
    ASSERT_EQ(lines.size(), 4u);
    // rfind with position 0 can match only at the start, so a result of 0 means the line begins
    // with this text.
    EXPECT_EQ(lines[0].rfind("plain command=22 name=encrypt_channel ", 0), 0u) << lines[0];
    // The first line travels before encryption starts, so the user's name must not be in it.
    EXPECT_EQ(lines[0].find("alice"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("tls command=18 name=auth ", 0), 0u) << lines[1];
    // The whole object is compared, so a member added to the request fails here too. The log shows
    // "***" for the password and the session to renew.
    EXPECT_EQ(Members(lines[1]),
              R"({"action": "auth", "agent": {"platform": "Linux", "version": {"build": 3501, )"
              R"("major": 3, "minor": 2}}, "client": "pc-test", "dry_run": 0, "password": "***", )"
              R"("renew_session": "***", "username": "alice"})");
    EXPECT_EQ(lines[3].rfind("tls command=17 name=query_user_info ", 0), 0u) << lines[3];
    // No username or password appears, although the client still has both set: the session takes
    // their place.
    EXPECT_EQ(Members(lines[3]),
              R"({"action": "query_user_info", "agent": {"platform": "Linux", "version": )"
              R"({"build": 3501, "major": 3, "minor": 2}}, "get_view": 1, "session": "***"})");

    // Neither the password nor the token reaches a log line, DEBUG included.
    const std::string text = log.Text();
    // This text must be found first: it proves that the capture holds the debug output, without
    // which the two searches after it would pass on an empty log.
    EXPECT_NE(text.find("start auth protocol"), std::string::npos);
    EXPECT_EQ(text.find(dvtest::kAlicePassword), std::string::npos);
    EXPECT_EQ(text.find(session), std::string::npos);
}

TEST_F(DriftvaleTest, TheServerQuerySendsNoCredentials)
{
    // Credentials are set on purpose, so that their absence from the logged request below comes
    // from QueryServer and not from a client that had none.
    client.SetUser(dvtest::kAlice, dvtest::kAlicePassword);
    Driftvale::ServerInfo info;
    ASSERT_EQ(client.QueryServer(info), 0) << client.GetLastErrorMessage();
    EXPECT_EQ(info.database_id, "db-1234");
    EXPECT_EQ(info.server_id, "srv-77");
    EXPECT_EQ(info.server_alias, "home-box");
    // The three parts of the package version are major, minor and build, here 3, 2 and 3501.
    EXPECT_EQ(info.package[0], 3u);
    EXPECT_EQ(info.package[1], 2u);
    EXPECT_EQ(info.package[2], 3501u);
    EXPECT_NE(info.bhos[0], 0u);
    EXPECT_FALSE(info.unique.empty());
    const std::string line = LineOf(server.Requests(), "query_server_info");
    EXPECT_EQ(line.rfind("tls command=25 ", 0), 0u) << line;
    EXPECT_NE(line.find(R"("get_all": 1)"), std::string::npos) << line;
    EXPECT_EQ(line.find("password"), std::string::npos) << line;
    EXPECT_EQ(line.find("username"), std::string::npos) << line;

    // A fault's build is the build reported.
    server.Script("command=query_server_info build=4400\n");
    ASSERT_EQ(client.QueryServer(info), 0);
    EXPECT_EQ(info.package[2], 4400u);
}

TEST_F(DriftvaleTest, AuthChecksThePasswordAndKeepsEveryTokenItGave)
{
    std::string session;
    std::string signature;
    // A wrong password and an unknown user are expected to give the same error, so the reply does
    // not tell which of the two was at fault.
    client.SetUser(dvtest::kAlice, "wrong");
    EXPECT_EQ(client.AuthSession("pc", session, signature, false, ""), -1);
    EXPECT_EQ(client.GetLastError(), Driftvale::ERROR_USER_PASSWORD);
    // The signature belongs to the TLS exchange, which is complete before the server judges the
    // password, so a refused login still fills it in.
    EXPECT_EQ(signature, Certs().printedSignature(Certs().serverCert())) << "handed back though refused";
    client.SetUser("nobody", dvtest::kAlicePassword);
    EXPECT_EQ(client.AuthSession("pc", session, signature, false, ""), -1);
    EXPECT_EQ(client.GetLastError(), Driftvale::ERROR_USER_PASSWORD);
    EXPECT_TRUE(session.empty());

    // A dry run checks the account and issues nothing.
    client.SetUser(dvtest::kAlice, dvtest::kAlicePassword);
    // The session was empty before this call and has to be empty after it, although the call
    // succeeds.
    ASSERT_EQ(client.AuthSession("pc", session, signature, true, ""), 0);
    EXPECT_TRUE(session.empty());

    const std::string first = LogIn();
    // A known session passes; a renewal gives a new token and the old stays.
    std::string renewed;
    // The last argument is the session to renew. The username and password from LogIn are still
    // set on the client, next to the session.
    ASSERT_EQ(client.AuthSession("pc", renewed, signature, false, first), 0) << client.GetLastErrorMessage();
    EXPECT_NE(renewed, first);
    // Running the query with both tokens shows that a renewal adds a token and does not revoke the
    // one it was made from.
    for (const std::string& token : {first, renewed}) {
        client.SetSession(token);
        Driftvale::UserInfo user;
        EXPECT_EQ(client.QueryUser(user), 0) << client.GetLastErrorMessage();
        EXPECT_EQ(user.uid, 1026u);
    }
    // The username and password are still right here, so the refusal can only come from the
    // session to renew.
    EXPECT_EQ(client.AuthSession("pc", renewed, signature, false, "never-issued"), -1);
    EXPECT_EQ(client.GetLastError(), Driftvale::ERROR_SESSION_INVALID);
}

TEST_F(DriftvaleTest, ListNodeGivesTheEntriesRightBelowAFolder)
{
    LogIn();
    std::vector<Driftvale::Node> nodes;
    // View 9 is alice's "docs" share. The entries are expected in this order, so the indexes below
    // depend on it.
    ASSERT_EQ(client.ListNode(9, "/", false, nodes), 0) << client.GetLastErrorMessage();
    // a.txt is removed; inner.txt is below /sub.
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].name, "sub");
    EXPECT_TRUE(nodes[0].is_dir);
    EXPECT_NE(nodes[0].node_id, 0u);
    EXPECT_EQ(nodes[1].name, "zdir");
    // The same vector is passed again and is appended to: the 2 entries from the root and 1 from
    // /sub make 3, with the new one at index 2.
    ASSERT_EQ(client.ListNode(9, "/sub", false, nodes), 0);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[2].name, "inner.txt");
    EXPECT_FALSE(nodes[2].is_dir);
    // The folder holds only a file, so the count stays at 3; a replaced list would have come back
    // empty.
    ASSERT_EQ(client.ListNode(9, "/sub", true, nodes), 0);
    EXPECT_EQ(nodes.size(), 3u) << "folders only: nothing below /sub";
    const std::string line = LineOf(server.Requests(), "list");
    EXPECT_NE(line.find(R"("list_dir_only": 0, "merge_local": 1)"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("session": "***")"), std::string::npos) << line;
}

TEST_F(DriftvaleTest, ListVersionNumbersEveryChangeNewestFirst)
{
    LogIn();
    // The list starts with one entry, so the three versions read are at 1 to 3 and the size is 4.
    std::vector<Driftvale::VersionData> versions(1);
    ASSERT_EQ(client.ListVersion(9, "/a.txt", versions), 0) << client.GetLastErrorMessage();
    ASSERT_EQ(versions.size(), 4u);
    // The newest change comes first and has the index 1; here that is the removal. The older
    // contents keep their place in the numbering behind it, as 2 and 3.
    const Driftvale::VersionData& removed = versions[1];
    EXPECT_EQ(removed.version_idx, 1);
    EXPECT_TRUE(removed.is_remove);
    EXPECT_EQ(removed.computer_name, "pc-3");
    const Driftvale::VersionData& two = versions[2];
    EXPECT_EQ(two.version_idx, 2);
    EXPECT_FALSE(two.is_remove);
    EXPECT_TRUE(two.is_executable);
    EXPECT_EQ(two.size, 3u);
    EXPECT_EQ(two.mtime, 1700000002u);
    EXPECT_EQ(two.computer_name, "pc-2");
    const Driftvale::VersionData& one = versions[3];
    EXPECT_EQ(one.version_idx, 3);
    EXPECT_EQ(one.hash.size(), 32u);
    // The two contents of the file must have different hashes, which shows that each entry carries
    // its own and not that of the latest version.
    EXPECT_NE(one.hash, two.hash);
    EXPECT_EQ(one.ctime, 1690000000u);
    EXPECT_EQ(one.mac_hash, "m1");
    EXPECT_EQ(one.mac_size, 5u);
    EXPECT_EQ(one.unix_uid, 1026u);
    EXPECT_EQ(one.unix_gid, 100u);
    EXPECT_EQ(one.path, "/a.txt");
    EXPECT_EQ(one.view_id, 9u);
    EXPECT_FALSE(one.is_executable);
    // The sync ids run against the version index: the oldest entry, with index 3, has the smallest
    // id and the removal the largest.
    EXPECT_LT(one.sync_id, two.sync_id);
    EXPECT_LT(two.sync_id, removed.sync_id);
    EXPECT_EQ(one.unix_mode, 0u);
    EXPECT_TRUE(one.action.empty());
}

// The server's refusals of a share or a path, each in its own error.
TEST_F(DriftvaleTest, ShareAndPathRefusals)
{
    // One refused listing: the view and path asked for, and the error expected in place of a node
    // list.
    struct Case {
        const char* name;
        uint64_t view;
        const char* path;
        Driftvale::Error error;
    };
    // The last row asks for a.txt, which has been removed. ListVersion still gives its history,
    // but as a path to list it is refused like one that never existed.
    const Case cases[] = {
        {"unknown view", 77, "/", Driftvale::ERROR_VIEW_INVALID},
        {"bob's share", 13, "/", Driftvale::ERROR_VIEW_ACCESS_DENIED},
        {"privilege text of other case", 12, "/", Driftvale::ERROR_VIEW_ACCESS_DENIED},
        {"missing path", 9, "/nothing", Driftvale::ERROR_VIEW_INVALID_PATH},
        {"removed path", 9, "/a.txt", Driftvale::ERROR_VIEW_INVALID_PATH},
    };
    LogIn();
    for (const Case& c : cases) {
        std::vector<Driftvale::Node> nodes;
        EXPECT_EQ(client.ListNode(c.view, c.path, false, nodes), -1) << c.name;
        EXPECT_EQ(client.GetLastError(), c.error) << c.name;
        // These refusals carry an empty reason, which the message still shows between its quotes.
        EXPECT_EQ(client.GetLastErrorMessage(), "protocol error, reason = ''") << c.name;
        EXPECT_TRUE(nodes.empty()) << c.name;
    }
    // A path without any history is an error as well, and not an empty list of versions.
    std::vector<Driftvale::VersionData> versions;
    EXPECT_EQ(client.ListVersion(9, "/never", versions), -1);
    EXPECT_EQ(client.GetLastError(), Driftvale::ERROR_VIEW_INVALID_PATH);
    // A token the server never gave, with --token absent, passes as any
    // token does, and sees every share read-write.
    client.SetSession("some-other-token");
    std::vector<Driftvale::Node> nodes;
    EXPECT_EQ(client.ListNode(13, "/", false, nodes), 0) << client.GetLastErrorMessage();
}

TEST_F(DriftvaleTest, ChecksComeBeforeAnyConnection)
{
    // A row says which settings the client gets and which call is made. The calls are lambdas
    // without captures, so they convert to the plain function pointer and can sit in one table
    // although their arguments differ.
    struct Case {
        const char* name;
        bool address;
        bool credentials;
        int (*call)(Driftvale&);
        const char* message;
    };
    // The first two rows lack both settings and show which check comes first: AuthSession reports
    // the missing credentials, QueryUser the missing address. The rows with invalid arguments have
    // both settings, so nothing but the argument can be at fault.
    const Case cases[] = {
        {"auth without credentials or address", false, false,
         [](Driftvale& c) {
             std::string s, sig;
             return c.AuthSession("pc", s, sig, false, "");
         },
         "missing authentication info"},
        {"user query without credentials or address", false, false,
         [](Driftvale& c) {
             Driftvale::UserInfo u;
             return c.QueryUser(u);
         },
         "missing server ip address"},
        {"server query without address", false, true,
         [](Driftvale& c) {
             Driftvale::ServerInfo i;
             return c.QueryServer(i);
         },
         "missing server ip address"},
        {"connection test without address", false, true,
         [](Driftvale& c) {
             unsigned v = 0;
             std::string d, s;
             return c.TestConnection(v, d, s);
         },
         "missing server ip address"},
        {"list without credentials", true, false,
         [](Driftvale& c) {
             std::vector<Driftvale::Node> n;
             return c.ListNode(9, "/", false, n);
         },
         "missing authentication info"},
        {"list of view 0", true, true,
         [](Driftvale& c) {
             std::vector<Driftvale::Node> n;
             return c.ListNode(0, "/", false, n);
         },
         "invalid arguments"},
        {"list of an empty path", true, true,
         [](Driftvale& c) {
             std::vector<Driftvale::Node> n;
             return c.ListNode(9, "", false, n);
         },
         "invalid arguments"},
        {"versions of view 0", true, true,
         [](Driftvale& c) {
             std::vector<Driftvale::VersionData> v;
             return c.ListVersion(0, "/a.txt", v);
         },
         "invalid arguments"},
        {"versions of an empty path", true, true,
         [](Driftvale& c) {
             std::vector<Driftvale::VersionData> v;
             return c.ListVersion(9, "", v);
         },
         "invalid arguments"},
    };
    for (const Case& c : cases) {
        // A new client for every row, because an address or session left from an earlier row would
        // hide the check under test.
        Driftvale fresh;
        if (c.address) {
            dvtest::Aim(fresh, server.port());
        }
        if (c.credentials) {
            // A session alone counts as credentials; no username or password is needed.
            fresh.SetSession("token");
        }
        EXPECT_EQ(c.call(fresh), -1) << c.name;
        EXPECT_EQ(fresh.GetLastError(), Driftvale::ERROR_INVALID_ARGUMENT) << c.name;
        EXPECT_EQ(fresh.GetLastErrorMessage(), c.message) << c.name;
    }
    // An empty list shows that none of the calls above got as far as a request, including those
    // that had a valid address.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DriftvaleTest, TheConnectionTestIsPlainAndReportsWhoTheServerIs)
{
    unsigned version = 0;
    std::string database;
    std::string server_id;
    // The user is set to show that it is not sent: the one request logged is plain and its members
    // are "{}".
    client.SetUser(dvtest::kAlice, dvtest::kAlicePassword);
    ASSERT_EQ(client.TestConnection(version, database, server_id), 0) << client.GetLastErrorMessage();
    EXPECT_EQ(version, 70u);
    EXPECT_EQ(database, "db-1234");
    EXPECT_EQ(server_id, "srv-77");
    const std::vector<std::string> lines = server.Requests();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("plain command=11 name=test_connection ", 0), 0u) << lines[0];
    EXPECT_EQ(Members(lines[0]), "{}");

    // Each of the three lines is used up by one connection test, in this order: a version of 69, a
    // response code of 0, and a database id of 1024 bytes, which is one more than the client
    // takes.
    server.Script("command=test_connection protocol_version=69 times=1\n"
                  "command=test_connection test_code=0 times=1\n"
                  "command=test_connection database_id=" +
                  std::string(1024, 'd') + " times=1\n");
    ASSERT_EQ(client.TestConnection(version, database, server_id), 0);
    EXPECT_EQ(version, 69u);
    struct Case {
        const char* name;
        Driftvale::Error error;
        const char* message;
    };
    // The rows must stay in the order of the last two scripted lines, since each call takes the
    // next one.
    const Case refusals[] = {
        {"response code 0", Driftvale::ERROR_SERVER_INTERNAL, "server error during test connection"},
        {"a text of 1024 bytes", Driftvale::ERROR_PROTOCOL_MISMATCH,
         "channel error while receiving database id section"},
    };
    for (const Case& c : refusals) {
        // The outputs are set again before each call; otherwise they would still hold what the
        // successful call before them read.
        version = 5;
        database = "kept";
        EXPECT_EQ(client.TestConnection(version, database, server_id), -1) << c.name;
        EXPECT_EQ(client.GetLastError(), c.error) << c.name;
        EXPECT_EQ(client.GetLastErrorMessage(), c.message) << c.name;
        EXPECT_EQ(version, 5u) << c.name;
        EXPECT_EQ(database, "kept") << c.name;
    }
}

TEST_F(DriftvaleTest, TheProtocolVersionComesFromTheCommandLine)
{
    // This is a second server beside the fixture's own. Aiming the client at it again replaces the
    // earlier address, so the answer must be 71 and not the 70 of a server started without the
    // option.
    UiServer older(Certs().serverCert(), Certs().serverKey(), {"--protocol-version", "71"});
    ASSERT_NE(older.port(), 0) << older.Stderr();
    dvtest::Aim(client, older.port());
    unsigned version = 0;
    std::string database;
    std::string server_id;
    ASSERT_EQ(client.TestConnection(version, database, server_id), 0);
    EXPECT_EQ(version, 71u);
}

// Accounts, shares and the tokens "auth" gave out live in the server's
// state: a server started again on its store, with no journal, knows them.
TEST(DriftvaleRestartTest, TokensAndSharesOutliveARestart)
{
    // The store is declared ahead of both servers, so its directory is still there when the second
    // one starts and when either one stops.
    dvtest::TempDir store;
    std::string session;
    {
        // The block ends the first server before the second opens the same store. Only the session
        // string is carried out of it.
        UiServer first(Certs().serverCert(), Certs().serverKey(), {"--store", store.path()});
        ASSERT_NE(first.port(), 0) << first.Stderr();
        Driftvale client;
        dvtest::Aim(client, first.port());
        client.SetUser(dvtest::kAlice, dvtest::kAlicePassword);
        std::string signature;
        ASSERT_EQ(client.AuthSession("pc", session, signature, false, ""), 0) << client.GetLastErrorMessage();
    }
    // With --token given, this server refuses tokens it does not know. The query below can then
    // pass only because the session was kept in the store.
    UiServer again(Certs().serverCert(), Certs().serverKey(),
                   {"--store", store.path(), "--token", "only-this"}, "");
    ASSERT_NE(again.port(), 0) << again.Stderr();
    Driftvale client;
    dvtest::Aim(client, again.port());
    client.SetSession(session);
    Driftvale::UserInfo user;
    ASSERT_EQ(client.QueryUser(user), 0) << client.GetLastErrorMessage();
    EXPECT_EQ(user.uid, 1026u);
    // The three shares are alice's own, the same number as a server that was not restarted gives
    // her.
    EXPECT_EQ(user.view_list.size(), 3u);
    // The counterpart of the session that passed: without this check, a server that took any token
    // would also pass the test.
    client.SetSession("not-issued");
    EXPECT_EQ(client.QueryUser(user), -1);
    EXPECT_EQ(client.GetLastError(), Driftvale::ERROR_SESSION_INVALID);
}

// The server listens at the loopback address it is given, IPv6 too, and
// nowhere another machine could reach it.
TEST(DriftvaleBindTest, TheServerListensWhereItIsBound)
{
    for (const char* address : {"127.0.0.2", "::1"}) {
        UiServer server(Certs().addressCert(), Certs().addressKey(), {"--bind", address});
        ASSERT_NE(server.port(), 0) << server.Stderr();
        Driftvale client;
        dvtest::Aim(client, server.port(), address);
        // TLS is switched on for QueryServer, whose result depends on the certificate naming the
        // address that the client dialled.
        client.SetSSL(true, true, "", "");
        Driftvale::ServerInfo info;
        // 127.0.0.2 is in none of the certificate's names.
        EXPECT_EQ(client.QueryServer(info), std::string(address) == "::1" ? 0 : -1) << address;
        unsigned version = 0;
        std::string database;
        std::string server_id;
        // The connection test goes out in plain, so the certificate plays no part and both
        // addresses must answer. It also shows that the failed query above was not a matter of
        // reaching the server.
        EXPECT_EQ(client.TestConnection(version, database, server_id), 0) << address;
        // The port is the same but the address is another loopback one. A server bound to every
        // address would answer here, so the call has to fail.
        client.SetServer("127.0.0.1", static_cast<unsigned>(server.port()));
        EXPECT_EQ(client.TestConnection(version, database, server_id), -1) << address;
    }
    // This address is from a block reserved for documentation, so no loopback device should hold
    // it. The server must refuse to start, with port 0 and the reason on stderr.
    UiServer outside(Certs().addressCert(), Certs().addressKey(), {"--bind", "192.0.2.1"});
    EXPECT_EQ(outside.port(), 0);
    EXPECT_NE(outside.Stderr().find("not an address of a loopback device"), std::string::npos)
        << outside.Stderr();
}

// In a network of the test's own, an address its loopback device holds
// serves as well, as a server found at a LAN address would be reached.
TEST(DriftvaleBindTest, AnAddressOfTheTestsOwnLoopbackDevice)
{
    // The order matters: the address is added only once the test is in its own network, so the
    // machine's loopback device stays as it was. Where either step is not possible the test is
    // skipped and does not fail.
    if (!dvtest::EnterPrivateNetwork() || !dvtest::AddLoopbackAddress("10.9.8.7", 1)) {
        GTEST_SKIP() << "no network of the test's own";
    }
    UiServer server(Certs().serverCert(), Certs().serverKey(), {"--bind", "10.9.8.7"});
    ASSERT_NE(server.port(), 0) << server.Stderr();
    Driftvale client;
    dvtest::Aim(client, server.port(), "10.9.8.7");
    unsigned version = 0;
    std::string database;
    std::string server_id;
    EXPECT_EQ(client.TestConnection(version, database, server_id), 0) << client.GetLastErrorMessage();
    EXPECT_EQ(version, 70u);
}

TEST(DriftvaleClosedPortTest, AClosedPortIsAChannelError)
{
    // A listener is opened only to learn a port number and is closed at the end of the block, so
    // nothing is listening there when the client connects.
    int port = 0;
    {
        dvtest::LoopbackListener gone;
        port = gone.port();
    }
    Driftvale client;
    dvtest::Aim(client, port);
    // Without a session QueryUser would stop at its check for credentials and never try to
    // connect. TestConnection needs none.
    client.SetSession("token");
    unsigned version = 0;
    std::string database;
    std::string server_id;
    EXPECT_EQ(client.TestConnection(version, database, server_id), -1);
    EXPECT_EQ(client.GetLastError(), Driftvale::ERROR_CHANNEL_IO);
    EXPECT_EQ(client.GetLastErrorMessage(), "channel error while connecting to server");
    Driftvale::UserInfo user;
    EXPECT_EQ(client.QueryUser(user), -1);
    EXPECT_EQ(client.GetLastError(), Driftvale::ERROR_CHANNEL_IO);
    EXPECT_EQ(client.GetLastErrorMessage(), "channel error while connecting to server");
}

// Each server error number the reply carries becomes its own error, by its
// exact number or else by its group, with the server's reason in the text.
TEST_F(DriftvaleTest, ServerErrorNumbersMapToErrors)
{
    struct Case {
        const char* number;
        Driftvale::Error error;
    };
    // The first thirteen rows have an exact match. The other six fall back on the group given by
    // the leading digit: 0x1006 is not known itself, but 0x1000 makes it ERROR_USER. 0x4001 and
    // 0x9000 end up as the general ERROR_SERVER.
    const Case cases[] = {
        {"0x1001", Driftvale::ERROR_USER_DISABLED},
        {"0x1002", Driftvale::ERROR_USER_BHOS_DISABLED},
        {"0x1003", Driftvale::ERROR_USER_HOME_DISABLED},
        {"0x1004", Driftvale::ERROR_USER_PASSWORD},
        {"0x1005", Driftvale::ERROR_USER_ADMIN_REQUIRED},
        {"0x2001", Driftvale::ERROR_SESSION_INVALID},
        {"0x3001", Driftvale::ERROR_VIEW_INVALID},
        {"0x3002", Driftvale::ERROR_VIEW_ACCESS_DENIED},
        {"0x3003", Driftvale::ERROR_VIEW_INVALID_PATH},
        {"0x3004", Driftvale::ERROR_VIEW_READ_ONLY},
        {"0x5001", Driftvale::ERROR_PROTOCOL_VERSION_TOO_LOW},
        {"0x5002", Driftvale::ERROR_PROTOCOL_VERSION_TOO_HIGH},
        {"0x7000", Driftvale::ERROR_SERVER_INTERNAL},
        {"0x1006", Driftvale::ERROR_USER},
        {"0x2002", Driftvale::ERROR_SESSION},
        {"0x3005", Driftvale::ERROR_VIEW},
        {"0x4001", Driftvale::ERROR_SERVER},
        {"0x5003", Driftvale::ERROR_PROTOCOL},
        {"0x9000", Driftvale::ERROR_SERVER},
    };
    // One script line per row, each good for one query, for example "command=query_server_info
    // error=0x1001 reason=no-0x1001 times=1". The number in the reason ties each reply to its row.
    std::string script;
    for (const Case& c : cases) {
        script += std::string("command=query_server_info error=") + c.number + " reason=no-" + c.number +
                  " times=1\n";
    }
    server.Script(script);
    // The queries must run through the table in the same order as the script was built, because
    // each one uses up the next line. A reply out of step would show in the message.
    for (const Case& c : cases) {
        Driftvale::ServerInfo info;
        EXPECT_EQ(client.QueryServer(info), -1) << c.number;
        EXPECT_EQ(client.GetLastError(), c.error) << c.number;
        EXPECT_EQ(client.GetLastErrorMessage(),
                  std::string("protocol error, reason = 'no-") + c.number + "'");
        // An error reply must leave the new ServerInfo unfilled, even though this server was
        // started with a server id.
        EXPECT_TRUE(info.server_id.empty()) << c.number;
    }
}

} // namespace
