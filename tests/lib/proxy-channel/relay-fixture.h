#pragma once

#include <poll.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "include/proxy-tunnel-info.h"
#include "lib/channel/channel.h"
#include "lib/proxy-channel/tunnel-channel.h"
#include "tests/lib/server-protocol/proto-test-support.h"
#include "tests/libquiltunnelclient/stand-in-relay.h"
#include "tests/quilproxy/lib/ntlm-vectors.h"
#include "tests/quilproxy/lib/stand-in-proxy.h"

namespace dvtest {

// The name on the stand-in relay's certificate, which the test CA signed.
constexpr const char* kRelayName = "files.example.net";
// A storage server as the relay is asked for it; the stand-in relay forwards
// to its own target whatever the request names.
constexpr const char* kServerHost = "192.0.2.7";
constexpr int kServerPort = 6690;

inline QUILTunnelSettings RelaySettings(const std::string& name = kRelayName)
{
    QUILTunnelSettings settings;
    settings.relay_host_name = name;
    return settings;
}

// Relays that verify through the test CA, as the daemon's start-up sets it.
class RelayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Channel::SetVerifyCAPath(Certs().ca());
        SetTunnelRelaySettings(RelaySettings());
    }
};

// The script of a relay that takes the request, reports target status 0,
// drops TLS and forwards to 127.0.0.1:port.
inline StandInRelay::Script Forwarding(int port)
{
    return [port](RelayConnection& c) {
        ASSERT_TRUE(c.readRequest());
        c.send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: QuillmarTunnel\r\nX-Target-Status: 0\r\n\r\n");
        c.dropTls();
        c.forwardTo(port);
    };
}

// A relay that answers with a non-zero target status and keeps the
// connection until the client closes it.
inline StandInRelay::Script Refusing(int status)
{
    return [status](RelayConnection& c) {
        ASSERT_TRUE(c.readRequest());
        c.send("HTTP/1.1 502 Bad Gateway\r\nX-Target-Status: " + std::to_string(status) + "\r\n\r\n");
        c.waitForClose();
    };
}

inline TunnelInfo Tunnel(const std::string& ip, int port)
{
    TunnelInfo info;
    info.use_tunnel = true;
    info.tunnel_ip = ip;
    info.tunnel_port = static_cast<uint16_t>(port);
    return info;
}

inline ProxyInfo Proxy(int port, ProxyInfo::AuthType type = ProxyInfo::AUTH_AUTO,
                       const std::string& password = "Password")
{
    ProxyInfo info;
    info.use_proxy = true;
    info.proxy_ip = "127.0.0.1";
    info.proxy_port = static_cast<uint16_t>(port);
    info.user_name = "User";
    info.password = password;
    info.domain = "Domain";
    info.host = "pc1";
    info.auth_type = type;
    return info;
}

// A stand-in proxy that demands the account of Proxy() with these schemes
// (none: it lets every request through).
inline StandInConfig ProxyAccount(std::vector<std::string> offers)
{
    StandInConfig config;
    config.offers = std::move(offers);
    config.user = "User";
    config.password = "Password";
    config.domain = "Domain";
    config.workstation = "pc1";
    config.target_info = TargetInfo();
    return config;
}

// Writes text through the channel and reads as many bytes back.
inline std::string RoundTrip(Channel& ch, const std::string& text)
{
    if (ch.Write(text.data(), text.size()) != 0 || ch.FlushWrite(0) != 0) {
        return "<write failed>";
    }
    std::string back(text.size(), '\0');
    if (ch.Read(&back[0], back.size()) != 0) {
        return "<read failed>";
    }
    return back;
}

// The first bytes the stand-in relay's echo target sends.
inline std::string Banner(Channel& ch)
{
    std::string banner(strlen(EchoTarget::kBanner), '\0');
    if (ch.Read(&banner[0], banner.size()) != 0) {
        return "<read failed>";
    }
    return banner;
}

// Bytes both ways, well past one buffer of the stream.
inline std::string Payload()
{
    std::string text;
    for (int i = 0; text.size() < 65536; ++i) {
        text += std::to_string(i) + ",";
    }
    return text;
}

// True when no connection has reached the listener (the calls before it
// have returned, so one they made would be waiting to be accepted).
inline bool NoConnectionWaiting(const LoopbackListener& listener)
{
    pollfd p{listener.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

} // namespace dvtest
