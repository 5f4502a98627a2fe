// The package's desktop proxy script, run as the client runs it, with the
// desktop's settings in a GSettings key file of the test's own.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/command-output.h"
#include "tests/support/temp-dir.h"

namespace {

class SystemProxyScriptTest : public ::testing::Test {
protected:
    // The script's output under a clean environment plus `environment`.
    std::string Run(const std::string& environment) const
    {
        // env -i drops the caller's variables, so a proxy set on the test machine cannot leak in.
        // The key file backend keeps its settings below XDG_CONFIG_HOME, here the test's own
        // folder.
        return dvtest::CommandOutput("env -i PATH=/usr/bin:/bin GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME='" +
                                     home.path() + "' " + environment +
                                     " LD_LIBRARY_PATH= " + DV_PROXY_SCRIPT);
    }
    // Must use the same backend and folder as Run(), or the script would not see the value.
    void Gnome(const std::string& key, const std::string& value) const
    {
        dvtest::CommandOutput("env -i PATH=/usr/bin:/bin GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME='" +
                              home.path() + "' gsettings set " + key + " " + value);
    }

    dvtest::TempDir home;
};

TEST_F(SystemProxyScriptTest, TheSessionsProxy)
{
    // The environment goes through a shell, hence the inner quotes around brackets and spaces. A
    // missing port becomes 80, an unreadable https_proxy gives way to http_proxy, and 65536 is one
    // more than a port can be.
    const struct {
        const char* environment;
        const char* printed;
    } cases[] = {
        {"", "no_proxy\n"},
        {"https_proxy=http://bob:pw@proxy.local:3128/", "proxy.local:3128\n"},
        {"HTTPS_PROXY=10.1.2.3:3128", "10.1.2.3:3128\n"},
        {"http_proxy=proxy.local", "proxy.local:80\n"},
        {"https_proxy=bad:port http_proxy=http://ok.example:81", "ok.example:81\n"},
        // What the client cannot read counts as none.
        {"http_proxy='http://[::1]:8080'", "no_proxy\n"},
        {"http_proxy=::1", "no_proxy\n"},
        {"http_proxy=proxy.local:65536", "no_proxy\n"},
        {"http_proxy='two words:80'", "no_proxy\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.environment), c.printed) << c.environment;
}

TEST_F(SystemProxyScriptTest, GnomesOwnSettingComesFirst)
{
    // This variable stays the same through the test, so each change in the output comes from the
    // GNOME settings.
    const std::string session = "http_proxy=session.example:8000";
    EXPECT_EQ(Run(session), "session.example:8000\n") << "GNOME says none";
    Gnome("org.gnome.system.proxy mode", "manual");
    Gnome("org.gnome.system.proxy.http host", "proxy.gnome");
    Gnome("org.gnome.system.proxy.http port", "3128");
    EXPECT_EQ(Run(session), "proxy.gnome:3128\n");
    // The http pair is still set, so this shows that the https pair wins over it.
    Gnome("org.gnome.system.proxy.https host", "secure.gnome");
    Gnome("org.gnome.system.proxy.https port", "8443");
    EXPECT_EQ(Run(session), "secure.gnome:8443\n");
}

} // namespace
