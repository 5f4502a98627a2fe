#pragma once

#include <cstdint>
#include <string>

// How a server connection is reached when a direct TCP connection will not
// do. Plain value records, copied member by member into every program and
// thread that needs them; their texts are UTF-8 byte strings.

// The HTTP proxy a connection goes through.
struct ProxyInfo {
    enum AuthType : int {
        AUTH_AUTO = 0, // the proxy client picks the scheme the proxy offers
        AUTH_NONE = 1,
        AUTH_BASIC = 2,
        AUTH_NTLMv1 = 3,
        AUTH_NTLMv2 = 4
    };

    // A proxy is used only when this is set and proxy_ip is not empty.
    bool use_proxy = false;
    // The desktop's own proxy setting decides instead of the fields below.
    bool use_sys_proxy = false;
    std::string proxy_ip; // host name or address
    uint16_t proxy_port = 0;
    std::string user_name;
    std::string password;
    std::string domain; // for NTLM
    std::string host;   // the workstation name NTLM sends
    AuthType auth_type = AUTH_AUTO;

    void clear() { *this = ProxyInfo(); }
    // Two records name the same proxy when address and port agree; whether
    // it is in use and how it authenticates do not make another path.
    bool operator==(const ProxyInfo& o) const { return proxy_ip == o.proxy_ip && proxy_port == o.proxy_port; }
    bool operator!=(const ProxyInfo& o) const { return !(*this == o); }
};

// The relay tunnel a connection goes through.
struct TunnelInfo {
    bool use_tunnel = false;
    // An address text when the relay is reached directly; behind a proxy it
    // may be a host name, which the proxy resolves.
    std::string tunnel_ip;
    uint16_t tunnel_port = 0;

    void clear() { *this = TunnelInfo(); }
    bool operator==(const TunnelInfo& o) const
    {
        return use_tunnel == o.use_tunnel && tunnel_ip == o.tunnel_ip && tunnel_port == o.tunnel_port;
    }
    bool operator!=(const TunnelInfo& o) const { return !(*this == o); }
};
