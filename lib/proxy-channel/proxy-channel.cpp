/*
 * Opens a TCP connection through a proxy and moves it into an ordinary channel. A local proxy
 * client does the connecting and authentication; on success its socket replaces the channel's
 * descriptor and buffering is built again over it. The constructor copies the settings, so they
 * can be used for each later opening.
 */
#include "lib/proxy-channel/proxy-channel.h"

#include "lib/log/logger.h"
#include "lib/proxy-channel/channel-log.h"
#include "quilproxy/lib/proxy-client.h"

PROXY_AUTH_TYPE ConvertAuthType(ProxyInfo::AuthType type)
{
    switch (type) {
    case ProxyInfo::AUTH_NONE:
        return PROXY_NO_AUTH;
    case ProxyInfo::AUTH_BASIC:
        return PROXY_BASIC_AUTH;
    case ProxyInfo::AUTH_NTLMv1:
        return PROXY_NTLM_AUTH;
    case ProxyInfo::AUTH_NTLMv2:
        return PROXY_NTLMv2_AUTH;
    default:
        return PROXY_AUTO_AUTH;
    }
}

ProxyChannel::ProxyChannel(const ProxyInfo& info)
    : Channel(kBufferSize), proxy_address(info.proxy_ip), proxy_port(info.proxy_port),
      auth_type(info.auth_type), user_name(info.user_name), user_password(info.password),
      user_domain(info.domain), user_host(info.host)
{
}

int ProxyChannel::Open(const char* host, int port)
{
    // A port cut to 16 bits would have the proxy reach another service.
    if (host == nullptr || port < 0 || port > 65535) {
        return ERR_INVAL;
    }
    const PROXY_SERVER_INFO server{proxy_address, proxy_port};
    // The check above keeps this cast exact; 65616 would otherwise become port 80.
    const PROXY_TARGET_INFO target{host, static_cast<uint16_t>(port)};
    const PROXY_AUTH_INFO auth{user_name, user_password, user_domain, user_host, ConvertAuthType(auth_type)};
    QuilProxy::ProxyClient client;
    client.SetInfo(&server, &target, &auth);
    client.SetAbortFlag(GetFlag());
    if (client.Connect() != 0) {
        LOG_ERROR(kChannelLog, "ProxyChannel: cannot connect to proxy");
        return ERR_IO;
    }
    // From here on the channel changes; a failed connect returns earlier and leaves its buffers
    // and descriptor as they were.
    ClearRead();
    ClearWrite();
    const CH_SOCK_T fd = client.Handover();
    ReplaceDescriptor(fd);
    if (SetupTcpKeepAlive(fd) != 0) {
        LOG_ERROR(kChannelLog, "ProxyChannel::Open: SetupTcpKeepAlive failed (ignoring)");
    }
    CreateBufferIO();
    return ERR_OK;
}
