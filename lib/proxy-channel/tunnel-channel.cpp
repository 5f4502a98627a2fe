#include "lib/proxy-channel/tunnel-channel.h"

#include "lib/log/logger.h"
#include "lib/proxy-channel/channel-log.h"
#include "lib/proxy-channel/tunnel-relay.h"
#include "libquilcat/lib/bio/ssl-client-socket.h"

TunnelChannel::TunnelChannel(const TunnelInfo& info)
    : Channel(kBufferSize), tunnel_address(info.tunnel_ip), tunnel_port(info.tunnel_port)
{
}

int TunnelChannel::Open(const char* host, int port)
{
    QUILTunnelSettings settings;
    const int ready = RelayPrepare(host, port, settings);
    if (ready != ERR_OK) {
        return ready;
    }
    if (Channel::Open(tunnel_address.c_str(), tunnel_port) != ERR_OK) {
        LOG_ERROR(kChannelLog, "Connect failed");
        return ERR_IO;
    }
    // The relay is always verified: allowing an untrusted server is for the
    // server this channel reaches, not for the relay that reaches it.
    const auto tls = CreateSSLClient(false, settings.relay_host_name, ustring());
    const int result =
        RelayHandshake(*m_bio, *tls, host, port, m_timeout, channel_timeout, settings, GetFlag());
    CreateBufferIO();
    return result;
}
