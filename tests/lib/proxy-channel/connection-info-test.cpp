/*
 * Pins down which fields count when connection, proxy and tunnel records are compared, and what
 * clear() resets.
 */
#include "include/connection-info.h"

#include <gtest/gtest.h>

#include "include/proxy-tunnel-info.h"

TEST(ConnectionInfo, NewRecordUsesTlsAndComparesByPathOnly)
{
    ConnectionInfo a;
    EXPECT_TRUE(a.use_ssl);
    EXPECT_FALSE(a.ssl_allow_untrust);
    EXPECT_EQ(0u, a.conn_id);

    a.server_ip = "10.0.0.2";
    a.server_port = 5001;
    ConnectionInfo b = a;
    // User, session and certificate signature may differ between equal records, while a change of
    // use_ssl alone makes them unequal.
    b.username = "bob";
    b.session = "token";
    b.ssl_signature = "ab:cd";
    EXPECT_EQ(a, b);
    b.use_ssl = false;
    EXPECT_NE(a, b);
}

TEST(ConnectionInfo, ClearKeepsTheServerVersion)
{
    ConnectionInfo c;
    c.version_info = {6, 2, 3};
    c.server_ip = "host";
    c.use_ssl = false;
    c.user_is_admin = true;
    // Clearing goes back to the defaults, so use_ssl returns to true and not to false;
    // version_info is the exception.
    c.clear();
    EXPECT_EQ(6, c.version_info.major);
    EXPECT_EQ(2, c.version_info.minor);
    EXPECT_EQ(3, c.version_info.build_number);
    EXPECT_TRUE(c.server_ip.empty());
    EXPECT_TRUE(c.use_ssl);
    EXPECT_FALSE(c.user_is_admin);
}

TEST(ProxyTunnelInfo, EqualityFollowsTheAddress)
{
    ProxyInfo p;
    p.proxy_ip = "proxy";
    p.proxy_port = 3128;
    ProxyInfo q = p;
    // The switch, the account and the scheme are ignored, so only the changed port separates the
    // two.
    q.use_proxy = true;
    q.user_name = "u";
    q.auth_type = ProxyInfo::AUTH_NTLMv2;
    EXPECT_EQ(p, q);
    q.proxy_port = 8080;
    EXPECT_NE(p, q);

    TunnelInfo t;
    TunnelInfo u;
    EXPECT_EQ(t, u);
    u.use_tunnel = true;
    EXPECT_NE(t, u);
    u.clear();
    EXPECT_EQ(t, u);
}
