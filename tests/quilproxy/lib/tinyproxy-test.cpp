// The client against a real CONNECT proxy: Debian's tinyproxy, started with
// a generated configuration on a free port of 127.0.0.1.

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "quilproxy/lib/proxy-client.h"
#include "tests/quilproxy/lib/local-server.h"
#include "tests/support/temp-dir.h"

extern char** environ;

namespace {

constexpr const char* kTinyproxy = "/usr/bin/tinyproxy";

// A tinyproxy process for the life of the object; Basic authentication
// when a user is given.
class Tinyproxy {
public:
    Tinyproxy(const std::string& user, const std::string& password) : m_port(dvtest::FreePort())
    {
        std::string conf = "Port " + std::to_string(m_port) +
                           "\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\nLogLevel Info\nLogFile \"" +
                           (m_dir / "tinyproxy.log") + "\"\n";
        if (!user.empty())
            conf += "BasicAuth " + user + " " + password + "\n";
        dvtest::WriteFile(m_dir / "tinyproxy.conf", conf);
        const std::string conf_path = m_dir / "tinyproxy.conf";
        const char* argv[] = {kTinyproxy, "-d", "-c", conf_path.c_str(), nullptr};
        if (posix_spawn(&m_pid, kTinyproxy, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
            m_pid = -1;
    }
    ~Tinyproxy()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    // Once it accepts connections.
    bool Ready() const
    {
        return m_pid > 0 &&
               dvtest::Eventually([this] { return static_cast<bool>(dvtest::ConnectLocal(m_port)); });
    }
    uint16_t port() const { return m_port; }

private:
    dvtest::TempDir m_dir;
    uint16_t m_port;
    pid_t m_pid = -1;
};

class TinyproxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(kTinyproxy, X_OK) != 0)
            GTEST_SKIP() << "tinyproxy is not installed";
    }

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

TEST_F(TinyproxyTest, OpenProxyTunnelsWithoutAuthentication)
{
    const Tinyproxy proxy("", "");
    ASSERT_TRUE(proxy.Ready());
    for (const PROXY_AUTH_TYPE type : {PROXY_NO_AUTH, PROXY_AUTO_AUTH}) {
        UniqueFd fd;
        ASSERT_EQ(Connect(proxy, type, "", "", fd), 0) << type;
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
    EXPECT_EQ(Connect(proxy, PROXY_BASIC_AUTH, "alice", "wrong", fd), -1);
    EXPECT_EQ(Connect(proxy, PROXY_NO_AUTH, "", "", fd), -1);
}

} // namespace
