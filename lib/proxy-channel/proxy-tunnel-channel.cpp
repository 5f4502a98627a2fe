/*
 * Reaches a target in two hops: the proxy connects to the relay, and the relay forwards to the
 * target. The target and relay settings are checked first, so a bad request costs no connection.
 */
#include "lib/proxy-channel/proxy-tunnel-channel.h"

#include "lib/log/logger.h"
#include "lib/proxy-channel/channel-log.h"
#include "lib/proxy-channel/tunnel-relay.h"
#include "libquilcat/lib/bio/ssl-client-socket.h"

ProxyTunnelChannel::ProxyTunnelChannel(const ProxyInfo& proxy, const TunnelInfo& tunnel)
    : ProxyChannel(proxy), tunnel_address(tunnel.tunnel_ip), tunnel_port(tunnel.tunnel_port)
{
}

int ProxyTunnelChannel::Open(const char* host, int port)
{
    QUILTunnelSettings settings;
    // One copy of the settings serves both the certificate name and the request, even if they are
    // replaced meanwhile.
    const int ready = RelayPrepare(host, port, settings);
    if (ready != ERR_OK) {
        return ready;
    }
    if (ProxyChannel::Open(tunnel_address.c_str(), tunnel_port) != ERR_OK) {
        LOG_ERROR(kChannelLog, "Open proxy failed");
        return ERR_IO;
    }
    const auto tls = CreateSSLClient(false, settings.relay_host_name, ustring());
    const int result =
        RelayHandshake(*m_bio, *tls, host, port, m_timeout, channel_timeout, settings, GetFlag());
    CreateBufferIO();
    return result;
}
