/*
 * Points Hopwire at a scripted lookup service on the loopback and compares the return code with
 * the requests that the service recorded. A call returns 0 once a reply has arrived and parsed,
 * whatever errno the reply carries, and -1 when the transport, the certificate check, the size
 * limit or the parsing fails. Aim sets scheme, endpoint and server id before the call; tests of
 * proxies and time-outs add their settings after it. The proxy tests use HTTPS, so the service has
 * to present a certificate that the test CA vouches for.
 */
#include <string>

#include <gtest/gtest.h>

#include "lib/autoconn/hopwire.h"
#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/quilproxy/lib/stand-in-proxy.h"
#include "tests/quilproxy/lib/tinyproxy-runner.h"
#include "tests/support/log-capture.h"
#include "tests/support/lookup-service.h"
#include "tests/support/scheduling-slack.h"

namespace {

// Compared byte for byte: the keys stand in sorted order without spaces, and a newline ends the
// body. The serverID has to match the one that Aim sets.
const char kInfoBody[] =
    "{\"command\":\"get_server_info\",\"id\":\"driftvale\",\"serverID\":\"box-1\",\"version\":1}\n";

const dvtest::TestCertificates& Certs()
{
    return dvtest::TestCertificates::Get();
}

// A client of the stand-in at endpoint, over HTTPS verified by the test CA
// unless plain is asked.
void Aim(Hopwire& hopwire, const std::string& endpoint, bool https = true)
{
    // The second argument asks for verification of the certificate, which has a meaning for HTTPS
    // only.
    hopwire.SetHTTPS(https, true, Certs().ca());
    hopwire.SetServer(endpoint);
    hopwire.SetServerId("box-1");
}

TEST(HopwireTest, PostsTheRequestAsTheServiceExpects)
{
    dvtest::LookupService service;
    service.Script("get_server_info", R"({"errno": 0, "server": {"serverID": "box-1"}})");
    service.Script("request_tunnel", R"({"errno": 8})");
    Hopwire hopwire;
    Aim(hopwire, service.endpoint(), false);
    // MakeURL takes the scheme from SetHTTPS and appends the script's path to the host it is
    // given.
    EXPECT_EQ(hopwire.MakeURL("example.invalid"), "http://example.invalid/Serv.php");
    Json::Value reply;
    ASSERT_EQ(hopwire.GetServerInfo(reply), 0);
    EXPECT_EQ(reply["server"]["serverID"].asString(), "box-1");
    // The service's own error, errno 8, is left in the reply for the caller; the call itself still
    // counts as a success.
    ASSERT_EQ(hopwire.RequestTunnel(reply), 0);
    EXPECT_EQ(reply["errno"].asUInt(), 8u);

    const auto requests = service.requests();
    // Stops the test here if a request is absent, because the lines below index both.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/Serv.php");
    EXPECT_EQ(requests[0].body, kInfoBody);
    EXPECT_EQ(requests[0].headers.at("user-agent"), "Quillmar/Driftvale-3.2-3501");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].body,
              "{\"command\":\"request_tunnel\",\"id\":\"driftvale\",\"serverID\":\"box-1\",\"version\":1}\n");
}

TEST(HopwireTest, ReplyBodies)
{
    const dvtest::LogCapture log("autoconn_debug=7\n");
    // The oversized row is valid JSON: kMaxReplyBytes of padding plus 11 bytes of syntax around
    // it. Its size is therefore the reason it fails. An empty object passes, so errno is not
    // required for a return of 0.
    struct Row {
        const char* name;
        std::string body;
        int rc;
    } rows[] = {
        {"an empty object", "{}", 0},
        {"comments are allowed", "{/* note */ \"errno\": 0}", 0},
        {"an HTML page", "<html><body>502 Bad Gateway</body></html>", -1},
        {"nothing", "", -1},
        {"over 1 MiB", "{\"pad\": \"" + std::string(Hopwire::kMaxReplyBytes, 'x') + "\"}", -1},
    };
    for (const Row& row : rows) {
        dvtest::LookupService service;
        service.Script("get_server_info", row.body);
        Hopwire hopwire;
        Aim(hopwire, service.endpoint(), false);
        Json::Value reply;
        EXPECT_EQ(hopwire.GetServerInfo(reply), row.rc) << row.name;
    }
    // The log spans every row, so these checks show that a failure was logged but not which row
    // caused it.
    EXPECT_NE(log.Text().find("[ERROR]"), std::string::npos);
    EXPECT_NE(log.Text().find("Json::Reader"), std::string::npos);
}

TEST(HopwireTest, HttpsNeedsACertificateForTheEndpoint)
{
    struct Row {
        const char* name;
        std::string cert, key;
        bool verify;
        int rc;
    } rows[] = {
        {"trusted for localhost", Certs().serverCert(), Certs().serverKey(), true, 0},
        {"another name's certificate", Certs().elsewhereCert(), Certs().elsewhereKey(), true, -1},
        {"self-signed", Certs().selfCert(), Certs().selfKey(), true, -1},
        {"self-signed, not verified", Certs().selfCert(), Certs().selfKey(), false, 0},
    };
    for (const Row& row : rows) {
        dvtest::LookupService service("127.0.0.1", row.cert, row.key);
        service.Script("get_server_info", R"({"errno": 0})");
        Hopwire hopwire;
        // Set directly instead of through Aim, because the verify flag differs from row to row.
        hopwire.SetHTTPS(true, row.verify, Certs().ca());
        // The service listens at a numeric address, but the client is given the name localhost,
        // and that is the name the certificate must carry.
        hopwire.SetServer("localhost:" + std::to_string(service.port()));
        Json::Value reply;
        EXPECT_EQ(hopwire.GetServerInfo(reply), row.rc) << row.name;
        // A rejected certificate has to end the exchange before the request is sent, so the
        // service must have recorded nothing.
        EXPECT_EQ(service.requests().size(), row.rc == 0 ? 1u : 0u) << row.name;
    }
}

TEST(HopwireTest, ProxyCredentialsArriveAsGiven)
{
    const dvtest::LogCapture log("autoconn_debug=7\n");
    dvtest::LookupService service("127.0.0.1", Certs().serverCert(), Certs().serverKey());
    service.Script("get_server_info", R"({"errno": 0})");
    dvtest::StandInConfig config;
    config.offers = {"Basic realm=\"test\""};
    // User and password contain colons, an at sign and a percent sign, which would be split or
    // decoded if they were pasted unescaped into a proxy URL.
    config.user = "a:b@c";
    config.password = "p@ss:w%rd";
    dvtest::StandInProxy proxy(config);
    Hopwire hopwire;
    Aim(hopwire, "localhost:" + std::to_string(service.port()));
    hopwire.SetProxy("127.0.0.1", proxy.port(), config.user, config.password);
    Json::Value reply;
    EXPECT_EQ(hopwire.GetServerInfo(reply), 0);
    bool basic = false;
    // Requests with another scheme, or with none, are passed over; the flag makes sure that at
    // least one with Basic credentials was checked.
    for (const auto& seen : proxy.requests()) {
        if (seen.scheme == "Basic") {
            basic = true;
            EXPECT_EQ(seen.credentials, "a:b@c:p@ss:w%rd");
        }
    }
    EXPECT_TRUE(basic);
    // Holds even at the highest debug level this test sets.
    EXPECT_EQ(log.Text().find(config.password), std::string::npos);
}

TEST(HopwireTest, AProxyAtAnIPv6AddressIsReached)
{
    // Two separate reasons to skip: the program is not there, or it could not start listening on
    // the IPv6 loopback.
    if (!dvtest::TinyproxyInstalled())
        GTEST_SKIP() << "tinyproxy is not installed";
    const dvtest::Tinyproxy proxy("", "", 0, "::1");
    if (!proxy.Ready())
        GTEST_SKIP() << "no IPv6 loopback here";
    dvtest::LookupService service("127.0.0.1", Certs().serverCert(), Certs().serverKey());
    service.Script("get_server_info", R"({"errno": 0})");
    Hopwire hopwire;
    Aim(hopwire, "localhost:" + std::to_string(service.port()));
    // The address is given without brackets, so its own colons must not be mistaken for the
    // separator before the port.
    hopwire.SetProxy("::1", proxy.port(), "", "");
    Json::Value reply;
    EXPECT_EQ(hopwire.GetServerInfo(reply), 0);
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST(HopwireTest, ARequestEndsAtItsTimeOut)
{
    dvtest::LookupService service;
    // The last argument holds the reply back far longer than the one-second limit set below, so
    // the call can end in time only by giving up.
    service.Script("get_server_info", R"({"errno": 0})", 10000);
    Hopwire hopwire;
    Aim(hopwire, service.endpoint(), false);
    hopwire.SetTimeout(1);
    Json::Value reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hopwire.GetServerInfo(reply), -1);
    // The slack allows for a busy machine, while the bound still lies well below the delay of the
    // reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1) + dvtest::kSchedulingSlack);
}

} // namespace
