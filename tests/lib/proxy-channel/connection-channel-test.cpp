#include "lib/proxy-channel/connection-channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/proxy-channel/proxy-channel.h"
#include "lib/proxy-channel/proxy-tunnel-channel.h"
#include "lib/proxy-channel/tunnel-channel.h"
#include "lib/server-protocol/channel-factory.h"
#include "tests/lib/proxy-channel/relay-fixture.h"

namespace {

enum class Class { kPlain, kProxy, kTunnel, kProxyTunnel };

// Asks for the combined class first, because a dynamic_cast to a base class also succeeds for an
// object derived from it. An object that matches none of the three counts as plain.
Class ClassOf(const Channel& ch)
{
    if (dynamic_cast<const ProxyTunnelChannel*>(&ch) != nullptr) {
        return Class::kProxyTunnel;
    }
    if (dynamic_cast<const ProxyChannel*>(&ch) != nullptr) {
        return Class::kProxy;
    }
    if (dynamic_cast<const TunnelChannel*>(&ch) != nullptr) {
        return Class::kTunnel;
    }
    return Class::kPlain;
}

TEST(CreateChannelByConnectionTypeTest, TheClassFollowsTheProxyAndTunnelInUse)
{
    struct Case {
        bool use_proxy;
        const char* proxy_ip;
        bool use_tunnel;
        bool use_ssl;
        Class expected;
        const char* line;
    };
    const std::vector<Case> cases = {
        {false, "", false, true, Class::kPlain, "Using Channel, use ssl 1"},
        {false, "10.0.0.1", false, false, Class::kPlain, "Using Channel, use ssl 0"},
        {true, "10.0.0.1", false, true, Class::kProxy, "Using ProxyChannel, use ssl 1"},
        {true, "proxy.example", true, true, Class::kProxyTunnel, "Using ProxyTunnelChannel, use ssl 1"},
        {false, "10.0.0.1", true, false, Class::kTunnel, "Using TunnelChannel, use ssl 0"},
        // A proxy switched on without an address is no proxy.
        {true, "", true, true, Class::kTunnel, "Using TunnelChannel, use ssl 1"},
        {true, "", false, true, Class::kPlain, "Using Channel, use ssl 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Has to exist before the channel is created, since the line that names the chosen class
        // is logged during creation.
        dvtest::ProtoLogCapture log;
        ProxyInfo proxy;
        proxy.use_proxy = c.use_proxy;
        proxy.proxy_ip = c.proxy_ip;
        TunnelInfo tunnel;
        tunnel.use_tunnel = c.use_tunnel;
        const std::unique_ptr<Channel> ch = CreateChannelByConnectionType(proxy, tunnel, c.use_ssl);
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(ClassOf(*ch), c.expected);
        EXPECT_TRUE(ch->IsClosed());
        EXPECT_NE(log.Text().find(std::string("CreateChannelByConnectionType: ") + c.line),
                  std::string::npos);
    }
}

TEST(CreateChannelByConnectionTypeTest, TheChannelKeepsItsOwnCopyOfTheSettings)
{
    dvtest::EchoServer target;
    dvtest::StandInProxy proxy(dvtest::ProxyAccount({}));
    ProxyInfo info = dvtest::Proxy(proxy.port());
    const std::unique_ptr<Channel> ch = CreateChannelByConnectionType(info, TunnelInfo(), false);
    ASSERT_NE(ch, nullptr);
    // Wipes the caller's settings before Open. A channel that merely referred to them would no
    // longer know the proxy's port, and the single request counted below shows that the proxy was
    // used.
    info = ProxyInfo();
    ch->SetTimeout(dvtest::kTestTimeout);
    ASSERT_EQ(ch->Open("127.0.0.1", target.port()), 0);
    EXPECT_EQ(dvtest::RoundTrip(*ch, "copied\n"), "copied\n");
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(CreateChannelByConnectionTypeTest, AConnectionThatNeedsAProxyNeverGoesDirect)
{
    dvtest::LoopbackListener server;
    // Nothing listens on this port, so connecting to the proxy fails while the server itself could
    // be reached. A fallback to a direct connection would show up as one waiting on the server.
    ProxyInfo info = dvtest::Proxy(dvtest::FreePort());
    const std::unique_ptr<Channel> ch = CreateChannelByConnectionType(info, TunnelInfo(), true);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->Open("127.0.0.1", server.port()), ERR_IO);
    EXPECT_TRUE(dvtest::NoConnectionWaiting(server));

    // Nor when its class has been taken out of the table: then there is no
    // channel at all.
    SetChannelMaker(ChannelKind::kProxy, nullptr);
    EXPECT_EQ(CreateChannelByConnectionType(info, TunnelInfo(), true), nullptr);
    // Puts the maker back for the tests that follow. The check before it is an EXPECT, so this
    // line is reached even when that check fails.
    RegisterProxyTunnelChannels();
    EXPECT_NE(CreateChannelByConnectionType(info, TunnelInfo(), true), nullptr);
}

TEST(CreateChannelByConnectionTypeTest, TheTableGivesNoChannelForMissingSettings)
{
    // Fills the table first, so that a null result below comes from the missing record and not
    // from a missing maker.
    RegisterProxyTunnelChannels();
    const ProxyInfo proxy;
    const TunnelInfo tunnel;
    struct Case {
        ChannelKind kind;
        ChannelRecords records;
    };
    const std::vector<Case> cases = {
        {ChannelKind::kProxy, ChannelRecords{nullptr, &tunnel}},
        {ChannelKind::kTunnel, ChannelRecords{&proxy, nullptr}},
        {ChannelKind::kProxyTunnel, ChannelRecords{&proxy, nullptr}},
        {ChannelKind::kProxyTunnel, ChannelRecords{nullptr, &tunnel}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CreateChannelOfKind(c.kind, c.records, false), nullptr) << ChannelClassName(c.kind);
    }
    // Both records are present here, and default values are enough: only a null pointer stops
    // creation.
    EXPECT_NE(CreateChannelOfKind(ChannelKind::kProxyTunnel, ChannelRecords{&proxy, &tunnel}, false),
              nullptr);
}

} // namespace
