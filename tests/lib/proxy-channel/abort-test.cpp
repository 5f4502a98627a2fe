// The proxy and tunnel channels' own waits, before the server's bytes flow:
// a raised abort flag ends each a fraction of a second later, as it does
// the plain channel's.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "lib/proxy-channel/proxy-channel.h"
#include "lib/proxy-channel/tunnel-channel.h"
#include "tests/lib/proxy-channel/relay-fixture.h"
#include "tests/support/delayed-abort.h"
#include "tests/support/silent-listener.h"

namespace {

using dvtest::kServerHost;
using dvtest::kServerPort;
using dvtest::Proxy;
using dvtest::RelayConnection;
using dvtest::StandInRelay;
using dvtest::Tunnel;

using ProxyTunnelAbortTest = dvtest::RelayTest;

TEST_F(ProxyTunnelAbortTest, ARaisedFlagEndsEveryWaitOfTheProxyAndTheRelay)
{
    dvtest::StalledListener stalled;
    dvtest::SilentListener silent;
    if (!stalled.stalled()) {
        GTEST_SKIP() << "the loopback accept queue did not fill";
    }
    // A relay that takes the request and never answers it.
    StandInRelay relay(dvtest::RelaySettings(), [](RelayConnection& c) {
        if (c.readRequest()) {
            c.waitForClose();
        }
    });
    const struct {
        const char* step;
        std::function<std::unique_ptr<Channel>()> make;
    } steps[] = {
        {"connect to the proxy", [&] { return std::make_unique<ProxyChannel>(Proxy(stalled.port())); }},
        {"the proxy's answer", [&] { return std::make_unique<ProxyChannel>(Proxy(silent.port())); }},
        {"the relay's TLS handshake",
         [&] { return std::make_unique<TunnelChannel>(Tunnel("127.0.0.1", silent.port())); }},
        {"the relay's answer",
         [&] { return std::make_unique<TunnelChannel>(Tunnel("127.0.0.1", relay.port())); }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        const std::unique_ptr<Channel> ch = s.make();
        ch->SetTimeout(60);
        int flag = 0;
        ch->SetFlag(&flag);
        dvtest::DelayedAbort abort(&flag, std::chrono::milliseconds(300));
        EXPECT_EQ(ch->Open(kServerHost, kServerPort), ERR_IO);
        const auto late = abort.Late();
        EXPECT_GE(late, std::chrono::milliseconds(0)) << "ended before the flag was raised";
        EXPECT_LT(late, dvtest::DelayedAbort::kMostLate);
    }
}

} // namespace
