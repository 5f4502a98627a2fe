// A channel made for a proxied connection reaches the real test server
// through Debian's tinyproxy with Basic authentication, and only with the
// right account.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/error-code.h"
#include "include/proxy-tunnel-info.h"
#include "lib/proxy-channel/connection-channel.h"
#include "lib/proxy-channel/proxy-channel.h"
#include "lib/server-protocol/server-protocol.h"
#include "tests/lib/proxy-channel/relay-fixture.h"
#include "tests/quilproxy/lib/tinyproxy-runner.h"
#include "tests/testserver/client-support.h"
#include "tests/testserver/server-process.h"

namespace {

using dvtest::ServerProcess;
using dvtest::Tinyproxy;

// The account of dvtest::Proxy().
constexpr const char* kUser = "User";
constexpr const char* kPassword = "Password";

class TinyproxyTestServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!dvtest::TinyproxyInstalled())
            GTEST_SKIP() << "tinyproxy is not installed";
        ASSERT_NE(server.port(), 0) << server.Stderr();
    }

    // A channel through the proxy as the connection table makes it.
    static std::unique_ptr<Channel> Through(const Tinyproxy& proxy, const std::string& password)
    {
        std::unique_ptr<Channel> ch = CreateChannelByConnectionType(
            dvtest::Proxy(proxy.port(), ProxyInfo::AUTH_BASIC, password), TunnelInfo{}, false);
        EXPECT_NE(dynamic_cast<ProxyChannel*>(ch.get()), nullptr);
        if (ch)
            ch->SetTimeout(dvtest::kClientTimeout);
        return ch;
    }

    ServerProcess server{{"--port", "0", "--server-version", "3.2.4242", "--alive", "45"}};
};

TEST_F(TinyproxyTestServerTest, ConnectRequestIsAnsweredThroughTheProxy)
{
    const Tinyproxy proxy(kUser, kPassword, static_cast<uint16_t>(server.port()));
    ASSERT_TRUE(proxy.Ready());
    const std::unique_ptr<Channel> ch = Through(proxy, kPassword);
    ASSERT_NE(ch, nullptr);
    ASSERT_EQ(ch->Open("127.0.0.1", server.port()), 0);

    PStream stream;
    PObject reply;
    ASSERT_EQ(RunProtocol(*ch, stream, SCMD_REQUEST_CONNECT, dvtest::ConnectRequest(false), reply), 0);
    EXPECT_EQ(dvtest::ReplyError(reply), 0);
    EXPECT_EQ(reply["server"]["package_version"]["build"].asUInt32(), 4242u);
    EXPECT_EQ(reply["alive"].asUInt32(), 45u);
}

TEST_F(TinyproxyTestServerTest, RefusedTunnelsFailWithAnIoErrorAndStayClosed)
{
    struct Case {
        const char* name;
        std::string password;
        int target_port;
    };
    // tinyproxy lets CONNECT reach the server's port only, so a listener on
    // another port must never see a connection.
    const Tinyproxy proxy(kUser, kPassword, static_cast<uint16_t>(server.port()));
    ASSERT_TRUE(proxy.Ready());
    const dvtest::LoopbackListener elsewhere;
    const std::vector<Case> cases = {
        {"wrong password", "wrong", server.port()},
        {"port the proxy does not allow", kPassword, elsewhere.port()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Channel> ch = Through(proxy, c.password);
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(ch->Open("127.0.0.1", c.target_port), ERR_IO);
        EXPECT_TRUE(ch->IsClosed());
    }
    EXPECT_TRUE(dvtest::NoConnectionWaiting(elsewhere));
}

} // namespace
