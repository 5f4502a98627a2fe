#pragma once

#include <cstdint>
#include <string>

#include "include/proxy-tunnel-info.h"
#include "lib/channel/channel.h"
#include "quilproxy/lib/proxy-types.h"

// The proxy client's scheme for a configured one; a value outside the
// enumeration lets the client choose, as AUTH_AUTO does.
PROXY_AUTH_TYPE ConvertAuthType(ProxyInfo::AuthType type);

// A Channel whose TCP connection goes through an HTTP proxy. Only opening
// differs: once open it is a plain Channel whose peer is the target, and
// the switch to TLS with the target is the base ConvertToSSLChannel.
class ProxyChannel : public Channel {
public:
    // The 81920 the server connections ask for; Channel ignores the size.
    static constexpr size_t kBufferSize = 81920;

    explicit ProxyChannel(const ProxyInfo& info);

    using Channel::Open;
    // Asks the proxy with CONNECT to reach host:port (a host name is
    // resolved by the proxy), authenticating as configured: 0; -2 when the
    // proxy cannot be reached or refuses (the reason is in the proxy
    // client's log), leaving a channel that was closed closed; -4 without a
    // host or with a port outside 0 to 65535, before any connection.
    int Open(const char* host, int port) override;

protected:
    std::string proxy_address;
    uint16_t proxy_port;
    ProxyInfo::AuthType auth_type;
    std::string user_name;
    std::string user_password;
    std::string user_domain;
    std::string user_host;
};
