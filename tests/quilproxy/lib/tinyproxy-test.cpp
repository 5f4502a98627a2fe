// The client against a real CONNECT proxy: Debian's tinyproxy, started with
// a generated configuration on a free port of 127.0.0.1.

#include <string>

#include <gtest/gtest.h>

#include "quilproxy/lib/proxy-client.h"
#include "tests/quilproxy/lib/local-server.h"
#include "tests/quilproxy/lib/tinyproxy-runner.h"

namespace {

using dvtest::Tinyproxy;

// Each test gets a fresh fixture, and with it an echo server of its own as the target of the
// tunnels.
class TinyproxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps gtest from running the test body, so no test tries to start a
        // missing program.
        if (!dvtest::TinyproxyInstalled())
            GTEST_SKIP() << "tinyproxy is not installed";
    }

    // Makes one connection through the proxy to the echo server and returns the client's result.
    // fd is set only on success, and then holds the descriptor taken over from the client, which
    // is destroyed on return.
    int Connect(const Tinyproxy& proxy, PROXY_AUTH_TYPE type, const std::string& user,
                const std::string& password, UniqueFd& fd)
    {
        const PROXY_SERVER_INFO server{"127.0.0.1", proxy.port()};
        const PROXY_TARGET_INFO target{"127.0.0.1", echo.port()};
        PROXY_AUTH_INFO auth;
        auth.szUserName = user;
        auth.szUserPasswd = password;
        auth.AuthType = type;
        QuilProxy::ProxyClient client;
        client.SetInfo(&server, &target, &auth);
        const int rc = client.Connect();
        if (rc == 0)
            fd.reset(client.Handover());
        return rc;
    }

    dvtest::EchoServer echo;
};

// Empty credentials leave BasicAuth out of the configuration, and the automatic type must then
// connect as well as the one without authentication.
TEST_F(TinyproxyTest, OpenProxyTunnelsWithoutAuthentication)
{
    const Tinyproxy proxy("", "");
    ASSERT_TRUE(proxy.Ready());
    for (const PROXY_AUTH_TYPE type : {PROXY_NO_AUTH, PROXY_AUTO_AUTH}) {
        UniqueFd fd;
        ASSERT_EQ(Connect(proxy, type, "", "", fd), 0) << type;
        // A result of 0 shows only that the client was satisfied; the echo shows that bytes pass
        // both ways.
        EXPECT_EQ(dvtest::EchoRoundTrip(fd.get(), "through tinyproxy"), "through tinyproxy");
    }
}

TEST_F(TinyproxyTest, BasicProxyTunnelsWithTheRightAccountOnly)
{
    const Tinyproxy proxy("alice", "s3cret");
    ASSERT_TRUE(proxy.Ready());
    for (const PROXY_AUTH_TYPE type : {PROXY_BASIC_AUTH, PROXY_AUTO_AUTH}) {
        UniqueFd fd;
        ASSERT_EQ(Connect(proxy, type, "alice", "s3cret", fd), 0) << type;
        EXPECT_EQ(dvtest::EchoRoundTrip(fd.get(), "basic"), "basic");
    }
    UniqueFd fd;
    // The same proxy that took the right password above must refuse a wrong one and a request
    // without any.
    EXPECT_EQ(Connect(proxy, PROXY_BASIC_AUTH, "alice", "wrong", fd), -1);
    EXPECT_EQ(Connect(proxy, PROXY_NO_AUTH, "", "", fd), -1);
}

} // namespace
