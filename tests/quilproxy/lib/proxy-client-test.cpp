#include "quilproxy/lib/proxy-client.h"

#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include <gtest/gtest.h>

#include "lib/util/base64.h"
#include "tests/quilproxy/lib/local-server.h"
#include "tests/quilproxy/lib/log-capture.h"
#include "tests/quilproxy/lib/ntlm-vectors.h"
#include "tests/quilproxy/lib/stand-in-proxy.h"

namespace {

using dvtest::Hex;
using dvtest::StandInConfig;
using dvtest::StandInProxy;

// In milliseconds, for runs where an answer is expected. The silent proxy test passes 250 instead,
// because it has to sit the whole limit out.
constexpr int kTestTimeoutMs = 2000;

// Reads a little-endian number: byte i is shifted left by 8 * i bits, so 05 82 08 00 gives
// 0x00088205. The result holds at most 4 bytes, and the caller must keep at + bytes within the
// string, as the index is not checked.
uint32_t Le(const std::string& s, size_t at, size_t bytes)
{
    uint32_t v = 0;
    // The step through unsigned char matters where char is signed: 0x82 would otherwise widen to
    // 0xffffff82 and set all the higher bits.
    for (size_t i = 0; i < bytes; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

// The bytes a security buffer of an NTLM message points at.
std::string Field(const std::string& msg, size_t at)
{
    // A security buffer is 8 bytes: a 2-byte length, a 2-byte allocated size that is skipped here,
    // and a 4-byte offset from the start of the message. For at = 20 the length is read at 20 and
    // the offset at 24. An offset beyond the message makes substr throw, which fails the test.
    return msg.substr(Le(msg, at + 4, 4), Le(msg, at, 2));
}

// The defaults are the input of the worked example, so the responses can be compared with its
// known answers. Domain and workstation must stay equal to those in Proxy below.
PROXY_AUTH_INFO Account(PROXY_AUTH_TYPE type, std::string user = "User", std::string password = "Password")
{
    PROXY_AUTH_INFO auth;
    auth.szUserName = std::move(user);
    auth.szUserPasswd = std::move(password);
    auth.szUserDomain = "Domain";
    auth.szUserHost = "pc1";
    auth.AuthType = type;
    return auth;
}

// Each offer is the value of one authentication challenge. With an empty list the proxy opens the
// tunnel without asking for credentials.
StandInConfig Proxy(std::vector<std::string> offers)
{
    StandInConfig config;
    config.offers = std::move(offers);
    config.user = "User";
    config.password = "Password";
    config.domain = "Domain";
    config.workstation = "pc1";
    config.target_info = dvtest::TargetInfo();
    return config;
}

// One entry for each request in order of arrival. A request without credentials shows as "-", so
// {"-", "NTLM", "NTLM"} reads as one bare request followed by the two NTLM messages.
std::vector<std::string> Schemes(const StandInProxy& proxy)
{
    std::vector<std::string> schemes;
    for (const dvtest::SeenRequest& r : proxy.requests())
        schemes.push_back(r.scheme.empty() ? "-" : r.scheme);
    return schemes;
}

class ProxyClientTest : public ::testing::Test {
protected:
    // Starts out as a failure, with no socket. The descriptor is owned here, so the tunnel stays
    // open just as long as the test keeps the outcome.
    struct Outcome {
        int rc = -1;
        PROXY_AUTH_TYPE used = PROXY_NO_AUTH;
        UniqueFd fd;
    };

    // Connects once with the given account and returns what the client reported. The socket has to
    // be taken over before the client goes out of scope, because a client closes the socket it
    // still holds.
    Outcome Run(const StandInProxy& proxy, const PROXY_AUTH_INFO& auth, int timeout_ms = kTestTimeoutMs)
    {
        // SetInfo gets the addresses of these records, so they are declared before the client and
        // outlive it.
        const PROXY_SERVER_INFO server{"127.0.0.1", proxy.port()};
        const PROXY_TARGET_INFO target{"127.0.0.1", echo.port()};
        QuilProxy::ProxyClient client;
        client.SetInfo(&server, &target, &auth);
        client.SetTimeout(timeout_ms);
        Outcome outcome;
        outcome.rc = client.Connect();
        outcome.used = client.AuthType();
        if (outcome.rc == 0)
            outcome.fd.reset(client.Handover());
        return outcome;
    }

    // The target of the tunnels. GoogleTest builds a new fixture for each test, so no two tests
    // share an echo server.
    dvtest::EchoServer echo;
};

TEST_F(ProxyClientTest, WithoutAuthenticationTheSocketReachesTheTarget)
{
    StandInProxy proxy(Proxy({}));
    const Outcome out = Run(proxy, Account(PROXY_NO_AUTH));
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(dvtest::EchoRoundTrip(out.fd.get(), "ping"), "ping");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].request_line,
              "CONNECT 127.0.0.1:" + std::to_string(echo.port()) + " HTTP/1.1");
    EXPECT_EQ(proxy.requests()[0].scheme, "");
    // The socket is handed over in non-blocking mode and with lingering switched on for one
    // second; whoever takes it over inherits both settings.
    EXPECT_TRUE(fcntl(out.fd.get(), F_GETFL) & O_NONBLOCK);
    linger lg{};
    socklen_t len = sizeof lg;
    ASSERT_EQ(getsockopt(out.fd.get(), SOL_SOCKET, SO_LINGER, &lg, &len), 0);
    EXPECT_EQ(lg.l_onoff, 1);
    EXPECT_EQ(lg.l_linger, 1);
}

// The recorded credentials are already decoded from Base64. With an empty password the colon must
// remain, giving "User:", and the domain does not appear in either case.
TEST_F(ProxyClientTest, BasicSendsNameColonPassword)
{
    for (const std::string password : {"Password", ""}) {
        StandInConfig config = Proxy({"Basic realm=\"test\""});
        config.password = password;
        StandInProxy proxy(config);
        const Outcome out = Run(proxy, Account(PROXY_BASIC_AUTH, "User", password));
        ASSERT_EQ(out.rc, 0) << password;
        EXPECT_EQ(dvtest::EchoRoundTrip(out.fd.get(), "basic"), "basic");
        ASSERT_EQ(proxy.requests().size(), 1u);
        EXPECT_EQ(proxy.requests()[0].scheme, "Basic");
        EXPECT_EQ(proxy.requests()[0].credentials, "User:" + password);
    }
}

TEST_F(ProxyClientTest, NtlmV1AnswersThePublishedExample)
{
    StandInProxy proxy(Proxy({"NTLM"}));
    const Outcome out = Run(proxy, Account(PROXY_NTLM_AUTH));
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(dvtest::EchoRoundTrip(out.fd.get(), "v1"), "v1");
    // The streamed part is evaluated only when the expectation fails, so element 0 is not touched
    // while the list is empty.
    EXPECT_TRUE(proxy.faults().empty()) << proxy.faults()[0];
    // A copy, which keeps the references taken into it below valid.
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string& negotiate = requests[0].credentials;
    EXPECT_EQ(Le(negotiate, 8, 4), 1u);
    EXPECT_EQ(Le(negotiate, 12, 4), 0x00008201u);
    // The fixed part of this message is 32 bytes long. After it come workstation and domain in
    // upper case, so "pc1" and "Domain" read as PC1DOMAIN.
    EXPECT_EQ(negotiate.substr(32), "PC1DOMAIN");
    const std::string& authenticate = requests[1].credentials;
    EXPECT_EQ(Le(authenticate, 8, 4), 3u);
    // In the authenticate message the buffer of the LM response is at offset 12 and that of the NT
    // response at 20.
    EXPECT_EQ(Hex(Field(authenticate, 20)), dvtest::kV1NtResponse);
    EXPECT_EQ(Hex(Field(authenticate, 12)), dvtest::kV1LmResponse);
}

TEST_F(ProxyClientTest, NtlmV2AnswersTheKnownAnswerOfTheUpperCasedDomainRule)
{
    // Must exist before the client runs: time stamp and client challenge go into the proof, so
    // without fixed values the responses would differ on each run.
    const dvtest::FixedNtlmSeed seed;
    StandInProxy proxy(Proxy({"NTLM"}));
    const Outcome out = Run(proxy, Account(PROXY_NTLMv2_AUTH));
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(dvtest::EchoRoundTrip(out.fd.get(), "v2"), "v2");
    EXPECT_TRUE(proxy.faults().empty()) << proxy.faults()[0];
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(Le(requests[0].credentials, 12, 4), 0x00088205u);
    const std::string& authenticate = requests[1].credentials;
    EXPECT_EQ(Hex(Field(authenticate, 12)), dvtest::kV2LmResponse);
    // The NT response of version 2 is the 16-byte proof followed directly by the blob it was
    // computed over, so both are compared as one string.
    EXPECT_EQ(Hex(Field(authenticate, 20)), std::string(dvtest::kV2NtProof) + dvtest::ExpectedBlobHex());
    // Flags sit at offset 60 in this message, at 12 in the negotiate message. Both bits expected
    // here are also set in the 0x00088205 sent first.
    EXPECT_EQ(Le(authenticate, 60, 4), 0x00000005u);
}

TEST_F(ProxyClientTest, ProxyThatAnswersTheNegotiateWith200NeedsNoMore)
{
    StandInConfig config = Proxy({});
    // The scripted answer accepts the first NTLM message without a challenge. The client must take
    // that as success and send no second message.
    config.script = {"HTTP/1.1 200 Connection established\r\n\r\n"};
    StandInProxy proxy(config);
    EXPECT_EQ(Run(proxy, Account(PROXY_NTLM_AUTH)).rc, 0);
    EXPECT_EQ(Schemes(proxy), (std::vector<std::string>{"NTLM"}));
}

TEST_F(ProxyClientTest, RefusedCredentialsFail)
{
    struct Case {
        std::vector<std::string> offers;
        PROXY_AUTH_TYPE type;
    };
    // In the first three rows the proxy offers the requested scheme and refuses the password. In
    // the last three the client's setting does not match the offer, so the exchange fails whatever
    // the password is.
    const Case cases[] = {
        {{"Basic realm=\"x\""}, PROXY_BASIC_AUTH},
        {{"NTLM"}, PROXY_NTLM_AUTH},
        {{"NTLM"}, PROXY_NTLMv2_AUTH},
        {{"NTLM"}, PROXY_BASIC_AUTH},
        {{"Basic realm=\"x\""}, PROXY_NTLMv2_AUTH},
        {{"Basic realm=\"x\""}, PROXY_NO_AUTH},
    };
    for (const Case& c : cases) {
        StandInProxy proxy(Proxy(c.offers));
        const Outcome out = Run(proxy, Account(c.type, "User", "wrong"));
        EXPECT_EQ(out.rc, -1) << c.type << " " << c.offers[0];
        EXPECT_FALSE(out.fd);
    }
}

// The proxy offers both schemes, so the failure can't come from a missing offer. The check is made
// before any request is written.
TEST_F(ProxyClientTest, EmptyUserNameSendsNothing)
{
    for (const PROXY_AUTH_TYPE type : {PROXY_BASIC_AUTH, PROXY_NTLM_AUTH, PROXY_NTLMv2_AUTH}) {
        StandInProxy proxy(Proxy({"Basic realm=\"x\"", "NTLM"}));
        EXPECT_EQ(Run(proxy, Account(type, "")).rc, -1) << type;
        EXPECT_TRUE(proxy.requests().empty()) << type;
    }
}

// A challenge the client must refuse: after it, no authenticate message
// (which would echo what the challenge pointed at) may go out.
TEST_F(ProxyClientTest, MalformedChallengeEndsTheExchangeBeforeTheAnswer)
{
    // The length 12 is given because the literal contains null bytes: 8 bytes of signature and the
    // message type 2. With 36 more bytes the message is 48 long, the size of the fixed fields up
    // to the end of the target information buffer.
    std::string past_end = std::string("NTLMSSP\0\x02\0\0\0", 12) + std::string(36, '\0');
    past_end[20] = '\x05';
    past_end[40] = 100; // target information of 100 bytes at offset 48, in a message of 48
    past_end[44] = 48;
    // The server challenge occupies bytes 24 to 31. The first cut ends right before it, the second
    // one byte short of its end.
    const std::string truncated = past_end.substr(0, 24), almost = past_end.substr(0, 31);
    const char* const no_challenge = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                     "Proxy-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n";
    const char* const not_base64 = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                   "Proxy-Authenticate: NTLM !!!not-base64\r\nContent-Length: 0\r\n\r\n";
    struct Case {
        const char* what;
        std::string raw_challenge;
        std::string scripted;
    };
    const Case cases[] = {
        {"24 bytes", truncated, ""},
        {"31 bytes", almost, ""},
        {"target info past the end", past_end, ""},
        {"no NTLM challenge", "", no_challenge},
        {"challenge not Base64", "", not_base64},
    };
    for (const Case& c : cases) {
        for (const PROXY_AUTH_TYPE type : {PROXY_NTLM_AUTH, PROXY_NTLMv2_AUTH}) {
            StandInConfig config = Proxy({"NTLM"});
            config.raw_challenge = c.raw_challenge;
            if (!c.scripted.empty())
                config.script = {c.scripted};
            StandInProxy proxy(config);
            EXPECT_EQ(Run(proxy, Account(type)).rc, -1) << c.what;
            // The one request is the negotiate message; a second would mean that the bad challenge
            // was answered.
            EXPECT_EQ(proxy.requests().size(), 1u) << c.what;
        }
    }
}

TEST_F(ProxyClientTest, AutomaticChoiceAsksFirstAndTakesTheStrongestOffer)
{
    struct Case {
        std::vector<std::string> offers;
        int rc;
        PROXY_AUTH_TYPE used;
        std::vector<std::string> schemes;
    };
    // The first request is bare and brings back the offers. Rows three and four differ in order
    // alone, so the choice depends on strength, not position. With only an unsupported scheme on
    // offer the client stops after that request and still reports the automatic setting.
    const Case cases[] = {
        {{}, 0, PROXY_NO_AUTH, {"-"}},
        {{"Basic realm=\"x\""}, 0, PROXY_BASIC_AUTH, {"-", "Basic"}},
        {{"Basic realm=\"x\"", "NTLM"}, 0, PROXY_NTLMv2_AUTH, {"-", "NTLM", "NTLM"}},
        {{"NTLM", "Basic realm=\"x\""}, 0, PROXY_NTLMv2_AUTH, {"-", "NTLM", "NTLM"}},
        {{"Negotiate"}, -1, PROXY_AUTO_AUTH, {"-"}},
    };
    for (const Case& c : cases) {
        StandInProxy proxy(Proxy(c.offers));
        const Outcome out = Run(proxy, Account(PROXY_AUTO_AUTH));
        const std::string what = c.offers.empty() ? "no offer" : c.offers[0];
        ASSERT_EQ(out.rc, c.rc) << what;
        EXPECT_EQ(out.used, c.used) << what;
        EXPECT_EQ(Schemes(proxy), c.schemes) << what;
        EXPECT_TRUE(proxy.faults().empty()) << what;
        if (out.rc == 0) {
            EXPECT_EQ(dvtest::EchoRoundTrip(out.fd.get(), "auto"), "auto");
        }
        if (c.used == PROXY_NTLMv2_AUTH) {
            // Version 2 throughout: the negotiate flags and an NT response longer than version 1's.
            const auto requests = proxy.requests();
            EXPECT_EQ(Le(requests[1].credentials, 12, 4), 0x00088205u);
            EXPECT_GT(Field(requests[2].credentials, 20).size(), 24u);
        }
    }
}

// The reported type changes only on success: although Basic was the scheme on offer, the refused
// account leaves the automatic setting in place.
TEST_F(ProxyClientTest, AutomaticChoiceFailsWhenTheOfferedSchemeRefusesTheAccount)
{
    StandInProxy proxy(Proxy({"Basic realm=\"x\""}));
    const Outcome out = Run(proxy, Account(PROXY_AUTO_AUTH, "User", "wrong"));
    EXPECT_EQ(out.rc, -1);
    EXPECT_EQ(out.used, PROXY_AUTO_AUTH);
}

TEST_F(ProxyClientTest, BadRecordsFailBeforeAnyConnection)
{
    const dvtest::ProxyLogCapture log;
    StandInProxy proxy(Proxy({}));
    const PROXY_SERVER_INFO good_server{"127.0.0.1", proxy.port()};
    const PROXY_TARGET_INFO good_target{"127.0.0.1", echo.port()};
    const PROXY_SERVER_INFO no_address{"", proxy.port()}, no_port{"127.0.0.1", 0};
    const PROXY_TARGET_INFO no_target_address{"", echo.port()}, no_target_port{"127.0.0.1", 0};
    struct Case {
        const PROXY_SERVER_INFO* server;
        const PROXY_TARGET_INFO* target;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, &good_target, "proxy not set"},
        {&no_address, &good_target, "proxy ip is not set"},
        {&no_port, &good_target, "proxy port is not valid: '0'"},
        {&good_server, nullptr, "target not set"},
        {&good_server, &no_target_address, "target ip is not set"},
        {&good_server, &no_target_port, "target port is not valid: '0'"},
    };
    const PROXY_AUTH_INFO auth = Account(PROXY_NO_AUTH);
    for (const Case& c : cases) {
        QuilProxy::ProxyClient client;
        client.SetInfo(c.server, c.target, &auth);
        EXPECT_EQ(client.Connect(), -1) << c.message;
        // The capture spans the whole loop, so the log also holds the messages of earlier cases.
        // This works because no message ends with the text of another; the line feed pins the end.
        EXPECT_NE(log.text().find(std::string(c.message) + "\n"), std::string::npos) << c.message;
    }
    // The proxy was listening all along, so zero connections shows that the records are checked
    // before a socket is connected.
    EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(ProxyClientTest, UnreachableOrSilentProxyFails)
{
    const dvtest::ProxyLogCapture log;
    const PROXY_SERVER_INFO closed{"127.0.0.1", dvtest::FreePort()};
    const PROXY_TARGET_INFO target{"127.0.0.1", echo.port()};
    const PROXY_AUTH_INFO auth = Account(PROXY_NO_AUTH);
    QuilProxy::ProxyClient client;
    client.SetInfo(&closed, &target, &auth);
    EXPECT_EQ(client.Connect(), -1);
    EXPECT_NE(log.text().find("Failed to establish a connection to proxy"), std::string::npos);

    StandInConfig config = Proxy({});
    // An empty scripted answer makes the proxy take the request and stay silent, so the client has
    // to give up by its own time limit.
    config.script = {""};
    StandInProxy silent(config);
    EXPECT_EQ(Run(silent, auth, 250).rc, -1);
    EXPECT_NE(log.text().find("Retry maximum times reached"), std::string::npos);
}

TEST_F(ProxyClientTest, DestroyedClientClosesTheSocketItStillHolds)
{
    StandInProxy proxy(Proxy({}));
    const PROXY_SERVER_INFO server{"127.0.0.1", proxy.port()};
    const PROXY_TARGET_INFO target{"127.0.0.1", echo.port()};
    const PROXY_AUTH_INFO auth = Account(PROXY_NO_AUTH);
    {
        QuilProxy::ProxyClient client;
        client.SetInfo(&server, &target, &auth);
        ASSERT_EQ(client.Connect(), 0);
    }
    // The proxy notices the close some time after the client is gone, hence the wait instead of a
    // direct comparison.
    EXPECT_TRUE(dvtest::Eventually([&] { return proxy.tunnels_closed() == 1; }));

    UniqueFd kept;
    {
        QuilProxy::ProxyClient client;
        client.SetInfo(&server, &target, &auth);
        ASSERT_EQ(client.Connect(), 0);
        kept.reset(client.Handover());
        // Ownership moves once. After the first call the client holds nothing, so its destructor
        // leaves the kept socket alone.
        EXPECT_EQ(client.Handover(), QuilProxy::ProxyClient::invalid_socket);
    }
    EXPECT_EQ(dvtest::EchoRoundTrip(kept.get(), "kept"), "kept");
    // Still the one close from the first half; a second would mean that the client had closed a
    // socket it gave away.
    EXPECT_EQ(proxy.tunnels_closed(), 1);
}

TEST_F(ProxyClientTest, SecretsNeverReachTheLog)
{
    const std::string password = "Sup3r-Secret!";
    const dvtest::ProxyLogCapture log;
    std::vector<std::string> sent_credentials;
    for (const auto& [offers, type] :
         {std::make_pair(std::vector<std::string>{"Basic realm=\"x\""}, PROXY_BASIC_AUTH),
          std::make_pair(std::vector<std::string>{"NTLM"}, PROXY_NTLM_AUTH),
          std::make_pair(std::vector<std::string>{"NTLM", "Basic realm=\"x\""}, PROXY_AUTO_AUTH)}) {
        StandInConfig config = Proxy(offers);
        config.password = password;
        StandInProxy proxy(config);
        ASSERT_EQ(Run(proxy, Account(type, "User", password)).rc, 0) << type;
        for (const dvtest::SeenRequest& r : proxy.requests()) {
            // The proxy records credentials decoded, while a leak in the log would show them as
            // sent, so they are encoded again for the search.
            if (!r.credentials.empty())
                sent_credentials.push_back(Base64Encode(r.credentials.data(), r.credentials.size()));
        }
    }
    const std::string text = log.text();
    // Basic sends one message, NTLM two, and the automatic choice two after a bare request that is
    // skipped above: 1 + 2 + 2. The count keeps the search below from passing on an empty list.
    ASSERT_EQ(sent_credentials.size(), 5u);
    EXPECT_EQ(text.find(password), std::string::npos);
    for (const std::string& credential : sent_credentials)
        EXPECT_EQ(text.find(credential), std::string::npos) << credential;
    // The scheme must still be logged, which also shows that the requests reached the log at all.
    EXPECT_NE(text.find("Proxy-Authorization: Basic\r\n"), std::string::npos);
    EXPECT_NE(text.find("Proxy-Authorization: NTLM\r\n"), std::string::npos);
}

} // namespace
