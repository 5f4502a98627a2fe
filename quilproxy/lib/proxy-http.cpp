/*
 * Builds and sends the CONNECT request and turns the proxy's answer into a result code. An answer
 * is read strictly in order, status line, header block, then body, because each reader leaves the
 * socket where the next one starts, and one budget limits them all. Reading and judging are split:
 * the general reader settles 200 and unexpected codes itself and passes the headers of a 407 to a
 * callback, which for the NTLM types sends the second request on the same connection.
 */
#include "quilproxy/lib/proxy-http.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quilproxy/lib/proxy-auth.h"
#include "quilproxy/lib/proxy-log.h"

namespace {

constexpr int kStatusLineSize = 1024;
constexpr int kHeaderLineSize = 8192;

bool FitsRequestLine(const std::string& address)
{
    if (address.empty())
        return false;
    // Taken as unsigned, bytes from 0x80 up pass; as signed values they would be negative and fail
    // the comparison with the blank.
    for (const unsigned char c : address) {
        if (c <= ' ' || c == 0x7f)
            return false;
    }
    return true;
}

// The authority form of a request line: an IPv6 address goes in brackets,
// or its colons could not be told from the one before the port.
std::string HostPort(const std::string& address, uint16_t port)
{
    // Only a literal IPv6 address parses here, so "::1" with port 443 gives "[::1]:443", while
    // names and IPv4 addresses stay bare.
    in6_addr ignored{};
    const bool ipv6 = inet_pton(AF_INET6, address.c_str(), &ignored) == 1;
    return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

void RightTrim(std::string& s)
{
    const size_t last = s.find_last_not_of(" \t\r\n\v\f");
    // A line of nothing but white space has no last character to keep and becomes empty, which
    // ParseHttpHeader takes for the end of the headers.
    s.erase(last == std::string::npos ? 0 : last + 1);
}

// The body that follows a header block, read so that the next answer on the
// connection starts where it should. The result does not matter to callers.
void DiscardBody(int fd, const PROXY_HTTP_HEADER_LIST& list, ProxyAnswerBudget& budget)
{
    std::string value;
    if (QUILProxyClientHttpHdrListGetValByKey(list, "Content-Length", value)) {
        const long long length = std::strtoll(value.c_str(), nullptr, 10);
        // Zero must not be passed on: the reader takes it as "length unknown" and would wait for
        // bytes of a body that is empty.
        if (length != 0)
            QUILProxyClientClearHttpContentByLength(fd, length, budget);
    } else if (QUILProxyClientHttpHdrListGetValByKey(list, "Content-Type", value)) {
        QUILProxyClientClearHttpContentByLength(fd, 0, budget);
    }
}

} // namespace

int QUILProxyClientBuildConnectRequest(const PROXY_TARGET_INFO& target, const char* scheme,
                                       const std::string& credentials, std::string& request)
{
    if (!FitsRequestLine(target.szTargetAddress)) {
        QP_ERROR("Invalid target address");
        return -1;
    }
    const std::string hostport = HostPort(target.szTargetAddress, target.TargetPort);
    // Assigned, not appended, so whatever the caller's string held before is dropped.
    request = "CONNECT " + hostport + " HTTP/1.1\r\nProxy-Connection: Keep-Alive\r\nHost: " + hostport +
              "\r\nContent-Length: 0\r\n";
    if (scheme) {
        request += "Proxy-Authorization: ";
        request += scheme;
        request += ' ';
        request += credentials;
        request += "\r\n";
    }
    request += "\r\n";
    // Checked once everything is in, so the limit covers address, credentials and the closing
    // blank line. The string is emptied so that a refused request cannot be sent by mistake.
    if (request.size() > kMaxConnectRequest) {
        QP_ERROR("Request too long: %zu bytes", request.size());
        request.clear();
        return -1;
    }
    return 0;
}

int QUILProxyClientSendConnectRequest(int fd, const PROXY_TARGET_INFO& target, const char* scheme,
                                      const std::string& credentials, int timeout_ms)
{
    std::string request;
    if (QUILProxyClientBuildConnectRequest(target, scheme, credentials, request) < 0)
        return -1;
    QP_WARN("pkt buf = '%s'", QUILProxyMaskSecrets(request.data(), request.size()).c_str());
    if (QUILProxyClientPacketSend(fd, request.data(), request.size(), timeout_ms) < 0)
        return -2;
    return 0;
}

int QUILProxyGetHttpResponseCode(int fd, ProxyAnswerBudget& budget)
{
    char buf[kStatusLineSize];
    const int n = QUILProxyClientReadOneLine(fd, buf, sizeof buf, budget);
    if (n < 0)
        return n;
    QP_WARN("buf='%s'", buf);
    int code = 0;
    // Suppressed fields are not counted, so a match yields 1: "HTTP/1.1 407 Proxy Authentication
    // Required" gives 407, and a line without a reason phrase works as well.
    if (std::sscanf(buf, "HTTP/%*1s.%*1s %d %*s", &code) != 1)
        return -5;
    return code;
}

int QUILProxyClientParseHttpHeader(int fd, PROXY_HTTP_HEADER_LIST& list, ProxyAnswerBudget& budget)
{
    for (;;) {
        char buf[kHeaderLineSize];
        // Also negative for a line that fills the buffer without a line feed; reading on would
        // take its remainder for a new header.
        if (QUILProxyClientReadOneLine(fd, buf, sizeof buf, budget) < 0) {
            QP_ERROR("Get http header error");
            return -1;
        }
        std::string line(buf);
        RightTrim(line);
        QP_WARN("%s", QUILProxyMaskSecrets(line.data(), line.size()).c_str());
        if (line.empty())
            return 0;
        const size_t colon = line.find(':');
        // A line without a colon is passed over and does not fail the answer.
        if (colon == std::string::npos)
            continue;
        // "Proxy-Authenticate: NTLM" is stored as "Proxy-Authenticate" and "NTLM"; "Via:" gets an
        // empty value. The key keeps its letter case, which matters to the exact lookups.
        const size_t value_at = line.find_first_not_of(' ', colon + 1);
        QUILProxyClientHttpHdrListAdd(list, line.substr(0, colon),
                                      value_at == std::string::npos ? std::string() : line.substr(value_at));
    }
}

int QUILProxyClientReadHttpAnswer(int fd, PROXY_HTTP_HEADER_LIST& list, int timeout_ms, int& code)
{
    // Shared by all three parts, so a proxy that sends slowly cannot gain fresh time with each
    // line.
    ProxyAnswerBudget budget(timeout_ms);
    code = QUILProxyGetHttpResponseCode(fd, budget);
    if (code < 0) {
        QP_ERROR("Get http response code failed, %d", code);
        return -1;
    }
    QP_WARN("Response code = %d", code);
    if (QUILProxyClientParseHttpHeader(fd, list, budget) < 0) {
        QP_ERROR("Pasing http header failed");
        return -1;
    }
    // NTLM continues on this same connection, where unread body bytes would be taken for the
    // status line of the next answer.
    DiscardBody(fd, list, budget);
    return 0;
}

int QUILProxyClientReadConnectAnswer(int fd, int timeout_ms,
                                     const std::function<int(const PROXY_HTTP_HEADER_LIST&)>& on_407)
{
    PROXY_HTTP_HEADER_LIST list;
    int code = 0;
    if (QUILProxyClientReadHttpAnswer(fd, list, timeout_ms, code) < 0)
        return -1;
    int rc = -5;
    if (code == 200) {
        QP_WARN("Connection establish OK");
        rc = 0;
    } else if (code == 407) {
        // The callback may run a further exchange on the same socket; the list stays alive until
        // it returns, and its result is passed on unchanged.
        rc = on_407(list);
    } else {
        QP_ERROR("Unhandled response code: %d", code);
    }
    QUILProxyClientHttpHdrListFree(list);
    return rc;
}

unsigned QUILProxyClientOfferedSchemes(const PROXY_HTTP_HEADER_LIST& list)
{
    unsigned offered = 0;
    for (const PROXY_HTTP_HEADER_ENTRY* e =
             QUILProxyClientHttpHdrListGetNextEntryByKey(list, "Proxy-Authenticate", nullptr);
         e; e = QUILProxyClientHttpHdrListGetNextEntryByKey(list, "Proxy-Authenticate", e)) {
        // The scheme is the first word: 'Basic realm="x"' gives "Basic". A bare "NTLM" has no
        // blank, so find returns npos and the whole value is taken.
        const std::string scheme = e->szValue.substr(0, e->szValue.find(' '));
        if (strcasecmp(scheme.c_str(), "Basic") == 0)
            offered |= PROXY_OFFER_BASIC;
        else if (strcasecmp(scheme.c_str(), "NTLM") == 0)
            offered |= PROXY_OFFER_NTLM;
    }
    return offered;
}

int QUILProxyClientHandleHttpResponse(int fd, PROXY_AUTH_TYPE type, const PROXY_TARGET_INFO* target,
                                      const QUIL_PROXY_AUTH_DATA* auth, int timeout_ms, unsigned* offered)
{
    // Settled before anything is read, so a -6 leaves the answer in the socket, and the callback
    // below can dereference auth for these types.
    const bool needs_auth = type == PROXY_BASIC_AUTH || type == PROXY_NTLM_AUTH || type == PROXY_NTLMv2_AUTH;
    if (needs_auth && !auth) {
        QP_ERROR("Invalid Parameter");
        return -6;
    }
    if (!target) {
        QP_ERROR("Invalid parameter");
        return -6;
    }
    return QUILProxyClientReadConnectAnswer(fd, timeout_ms, [&](const PROXY_HTTP_HEADER_LIST& list) {
        // Filled in ahead of the type checks, because the probe needs the schemes although it
        // returns -3.
        if (offered)
            *offered = QUILProxyClientOfferedSchemes(list);
        if (type == PROXY_AUTO_AUTH) {
            QP_INFO("Peer proxy server need authentication");
            return -3;
        }
        if (type == PROXY_NO_AUTH) {
            QP_ERROR("Peer proxy server need authentication");
            return -3;
        }
        if (type == PROXY_BASIC_AUTH) {
            QP_ERROR("Basic proxy auth failed, Not support basic auth?");
            return -3;
        }
        // The NTLM types get here with the challenge in list. The second request reads its own
        // answer, and whichever way it fails, the caller sees -2.
        if (QUILProxyClientHandleNTLMPhase2(fd, list, *target, *auth, timeout_ms) != 0) {
            QP_ERROR("NTLM auth failed");
            return -2;
        }
        return 0;
    });
}
