#include "lib/proxy-channel/proxy-channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib/proxy-channel/relay-fixture.h"

namespace {

using dvtest::Proxy;
using dvtest::ProxyAccount;
using dvtest::StandInConfig;
using dvtest::StandInProxy;

TEST(ConvertAuthTypeTest, EveryConfiguredTypeAndAnUnknownOne)
{
    // Types are kept as int so that 7 and -1, which match no configured type, can be cast in the
    // loop; both must fall back to automatic.
    const std::vector<std::pair<int, PROXY_AUTH_TYPE>> cases = {
        {ProxyInfo::AUTH_AUTO, PROXY_AUTO_AUTH},
        {ProxyInfo::AUTH_NONE, PROXY_NO_AUTH},
        {ProxyInfo::AUTH_BASIC, PROXY_BASIC_AUTH},
        {ProxyInfo::AUTH_NTLMv1, PROXY_NTLM_AUTH},
        {ProxyInfo::AUTH_NTLMv2, PROXY_NTLMv2_AUTH},
        {7, PROXY_AUTO_AUTH},
        {-1, PROXY_AUTO_AUTH},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertAuthType(static_cast<ProxyInfo::AuthType>(c.first)), c.second) << c.first;
    }
}

TEST(ProxyChannelTest, BytesCrossTheProxyBothWaysWithEachScheme)
{
    struct Case {
        ProxyInfo::AuthType type;
        std::vector<std::string> offers;
        const char* last_scheme;
    };
    // Both NTLM versions appear under the same scheme name on the wire. The automatic type is
    // offered Basic first and must still end with NTLM.
    const std::vector<Case> cases = {
        {ProxyInfo::AUTH_NONE, {}, ""},
        {ProxyInfo::AUTH_BASIC, {"Basic realm=\"test\""}, "Basic"},
        {ProxyInfo::AUTH_NTLMv1, {"NTLM"}, "NTLM"},
        {ProxyInfo::AUTH_NTLMv2, {"NTLM"}, "NTLM"},
        {ProxyInfo::AUTH_AUTO, {"Basic realm=\"test\"", "NTLM"}, "NTLM"},
    };
    const std::string payload = dvtest::Payload();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        dvtest::EchoServer target;
        StandInProxy proxy(ProxyAccount(c.offers));
        ProxyChannel ch(Proxy(proxy.port(), c.type));
        ch.SetTimeout(dvtest::kTestTimeout);
        ASSERT_EQ(ch.Open("127.0.0.1", target.port()), 0);
        EXPECT_FALSE(ch.IsClosed());
        EXPECT_EQ(dvtest::RoundTrip(ch, "hello\n"), "hello\n");
        EXPECT_EQ(dvtest::RoundTrip(ch, payload), payload);
        ch.Close();

        const std::vector<dvtest::SeenRequest> seen = proxy.requests();
        ASSERT_FALSE(seen.empty());
        // Looks at the last request because authentication can take several; the last is the one
        // that opened the connection.
        EXPECT_EQ(seen.back().request_line,
                  "CONNECT 127.0.0.1:" + std::to_string(target.port()) + " HTTP/1.1");
        EXPECT_EQ(seen.back().scheme, c.last_scheme);
        EXPECT_TRUE(proxy.faults().empty());
    }
}

TEST(ProxyChannelTest, ARefusingProxyFailsWithAnIoErrorAndLeavesTheChannelClosed)
{
    struct Case {
        const char* name;
        StandInConfig config;
        std::string password;
    };
    StandInConfig forbidden;
    // The scripted answer refuses whatever credentials are sent, unlike the other two cases, which
    // fail on the password.
    forbidden.script = {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"};
    const std::vector<Case> cases = {
        {"wrong password", ProxyAccount({"Basic realm=\"test\""}), "wrong"},
        {"NTLM account refused", ProxyAccount({"NTLM"}), "wrong"},
        {"forbidden", forbidden, "Password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dvtest::ProtoLogCapture log;
        dvtest::LoopbackListener target;
        StandInProxy proxy(c.config);
        ProxyChannel ch(Proxy(proxy.port(), ProxyInfo::AUTH_AUTO, c.password));
        EXPECT_EQ(ch.Open("127.0.0.1", target.port()), ERR_IO);
        EXPECT_TRUE(ch.IsClosed());
        // At least one connection shows that the failure came from the proxy's refusal and not
        // from never asking it.
        EXPECT_GE(proxy.connections(), 1);
        EXPECT_TRUE(dvtest::NoConnectionWaiting(target));
        EXPECT_NE(log.Text().find("ProxyChannel: cannot connect to proxy"), std::string::npos);
    }
}

TEST(ProxyChannelTest, AnUnreachableProxyIsNeverBypassed)
{
    dvtest::LoopbackListener target;
    ProxyChannel ch(Proxy(dvtest::FreePort()));
    EXPECT_EQ(ch.Open("127.0.0.1", target.port()), ERR_IO);
    EXPECT_TRUE(ch.IsClosed());
    EXPECT_TRUE(dvtest::NoConnectionWaiting(target));
}

TEST(ProxyChannelTest, BadTargetsAreRefusedBeforeAnyConnection)
{
    // This proxy asks for no credentials and would accept a connection, so its count of zero shows
    // that the arguments are checked first.
    StandInProxy proxy(ProxyAccount({}));
    ProxyChannel ch(Proxy(proxy.port()));
    EXPECT_EQ(ch.Open(nullptr, 443), ERR_INVAL);
    EXPECT_EQ(ch.Open("127.0.0.1", -1), ERR_INVAL);
    // Cut to 16 bits it would name port 4464.
    EXPECT_EQ(ch.Open("127.0.0.1", 70000), ERR_INVAL);
    EXPECT_TRUE(ch.IsClosed());
    EXPECT_EQ(proxy.connections(), 0);
}

} // namespace
