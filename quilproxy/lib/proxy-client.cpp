/*
 * Drives one CONNECT exchange from checked settings to a socket that reaches the target. SetInfo
 * has to come first: it stores the caller's records and the requested scheme, which Connect uses
 * directly through Exchange or, for the automatic choice, after a probe that learns what the proxy
 * offers. The held descriptor is the state the steps share: a failed exchange closes it, a
 * successful one keeps it until Handover, another Connect or the destructor.
 */
#include "quilproxy/lib/proxy-client.h"

#include <sys/socket.h>
#include <unistd.h>

#include "quilproxy/lib/proxy-auth.h"
#include "quilproxy/lib/proxy-http.h"
#include "quilproxy/lib/proxy-io.h"
#include "quilproxy/lib/proxy-log.h"

namespace QuilProxy {

ProxyClient::~ProxyClient()
{
    CloseSocket();
}

void ProxyClient::SetInfo(const PROXY_SERVER_INFO* server, const PROXY_TARGET_INFO* target,
                          const PROXY_AUTH_INFO* auth)
{
    pProxyServerInfo = server;
    pProxyTargetInfo = target;
    pProxyAuthInfo = auth;
    // An automatic choice later overwrites this with the scheme that worked, so Connect probes
    // again only after a new SetInfo.
    realAuthType = auth ? auth->AuthType : PROXY_NO_AUTH;
}

int ProxyClient::Connect()
{
    // The flag is published for this thread instead of being passed down, so the waits below see
    // it until Connect returns.
    const ProxyAbortScope abort(abort_flag);
    if (!pProxyServerInfo) {
        QP_ERROR("proxy not set");
        return -1;
    }
    if (pProxyServerInfo->szProxyAddress.empty()) {
        QP_ERROR("proxy ip is not set");
        return -1;
    }
    if (pProxyServerInfo->ProxyPort == 0) {
        QP_ERROR("proxy port is not valid: '%u'", static_cast<unsigned>(pProxyServerInfo->ProxyPort));
        return -1;
    }
    if (!pProxyTargetInfo) {
        QP_ERROR("target not set");
        return -1;
    }
    if (pProxyTargetInfo->szTargetAddress.empty()) {
        QP_ERROR("target ip is not set");
        return -1;
    }
    if (pProxyTargetInfo->TargetPort == 0) {
        QP_ERROR("target port is not valid: '%u'", static_cast<unsigned>(pProxyTargetInfo->TargetPort));
        return -1;
    }
    // A socket left from an earlier Connect goes first, or OpenSocket would overwrite its
    // descriptor and leak it.
    CloseSocket();
    if (realAuthType == PROXY_AUTO_AUTH)
        return HandleAutoAuth();
    return Exchange(realAuthType);
}

int ProxyClient::Handover()
{
    const int fd = socket;
    // Forgetting the descriptor passes ownership to the caller; otherwise the destructor would
    // close it. With nothing held the result is -1.
    socket = invalid_socket;
    return fd;
}

int ProxyClient::HandleAutoAuth()
{
    QP_INFO("ProxyClient::HandleAutoAuth entering");
    if (OpenSocket() < 0)
        return -1;
    unsigned offered = 0;
    const int probe = QUILProxyClientHandleNoAuth(socket, *pProxyTargetInfo, timeout_ms, &offered);
    if (probe == 0) {
        QP_INFO("Use proxy auth '%d' as result", PROXY_NO_AUTH);
        realAuthType = PROXY_NO_AUTH;
        return 0;
    }
    // The probe's connection is finished with in either case, since Exchange opens its own.
    CloseSocket();
    if (probe != -3) {
        QP_INFO("Connect fail for auth type '%d'", PROXY_NO_AUTH);
        return -1;
    }
    // Basic sends the password in clear: it is used only when the proxy
    // offers nothing stronger.
    PROXY_AUTH_TYPE chosen = PROXY_NO_AUTH;
    // With both schemes offered the bits make 3, and this test, coming first, picks NTLMv2.
    if (offered & PROXY_OFFER_NTLM)
        chosen = PROXY_NTLMv2_AUTH;
    else if (offered & PROXY_OFFER_BASIC)
        chosen = PROXY_BASIC_AUTH;
    if (chosen == PROXY_NO_AUTH) {
        QP_ERROR("Proxy offers no supported auth scheme");
        return -1;
    }
    if (Exchange(chosen) < 0) {
        QP_INFO("Connect fail for auth type '%d'", chosen);
        return -1;
    }
    QP_INFO("Use proxy auth '%d' as result", chosen);
    // Set only on success: after a failure the type is still automatic and the next Connect probes
    // again.
    realAuthType = chosen;
    return 0;
}

int ProxyClient::OpenSocket()
{
    socket = QUILProxyClientConnectToProxy(*pProxyServerInfo, timeout_ms);
    if (socket < 0) {
        QP_ERROR("Failed to establish a connection to proxy");
        socket = invalid_socket;
        return -1;
    }
    return 0;
}

int ProxyClient::Exchange(PROXY_AUTH_TYPE type)
{
    // The automatic type is refused too, because HandleAutoAuth has to turn it into a real scheme
    // first.
    if (type != PROXY_NO_AUTH && type != PROXY_BASIC_AUTH && type != PROXY_NTLM_AUTH &&
        type != PROXY_NTLMv2_AUTH) {
        QP_ERROR("Invalid auth type: %d", type);
        return -1;
    }
    if (OpenSocket() < 0)
        return -1;
    QUIL_PROXY_AUTH_DATA auth;
    if (pProxyAuthInfo) {
        auth.szUserName = pProxyAuthInfo->szUserName;
        auth.szUserPasswd = pProxyAuthInfo->szUserPasswd;
        auth.szDomainName = pProxyAuthInfo->szUserDomain;
        auth.szHostName = pProxyAuthInfo->szUserHost;
    }
    int rc = -1;
    switch (type) {
    case PROXY_BASIC_AUTH:
        rc = QUILProxyClientHandleBASICAuth(socket, &auth, pProxyTargetInfo, timeout_ms);
        break;
    case PROXY_NTLM_AUTH:
        rc = QUILProxyClientHandleNTLMv1Auth(socket, &auth, pProxyTargetInfo, timeout_ms);
        break;
    case PROXY_NTLMv2_AUTH:
        rc = QUILProxyClientHandleNTLMv2Auth(socket, &auth, pProxyTargetInfo, timeout_ms);
        break;
    default:
        rc = QUILProxyClientHandleNoAuth(socket, *pProxyTargetInfo, timeout_ms, nullptr);
        break;
    }
    if (rc < 0) {
        QP_ERROR("Auth failed; rc='%d'; auth_type = '%d'", rc, type);
        CloseSocket();
        return -1;
    }
    return 0;
}

void ProxyClient::CloseSocket()
{
    if (socket == invalid_socket)
        return;
    shutdown(socket, SHUT_RDWR);
    close(socket);
    // Makes a second call do nothing; by then the number may belong to another descriptor.
    socket = invalid_socket;
}

} // namespace QuilProxy
