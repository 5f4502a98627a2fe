#include "libquiltunnelclient/tunnel-client.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libquiltunnelclient/tunnel-io.h"
#include "libquiltunnelclient/tunnel-token.h"

namespace {

// A host name goes into a header line as it is: a blank or a control
// character would let it end the line and add headers of its own.
bool IsHeaderSafeHost(const std::string& host)
{
    if (host.empty()) {
        return false;
    }
    for (const unsigned char c : host) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// The request, or an empty text when the target cannot be asked for.
std::string BuildRequest(const std::string& host, int port, const QUILTunnelSettings& settings)
{
    const std::string target = host + ":" + std::to_string(port);
    const size_t plain_len = target.size() + 1; // the relay reads the text up to its zero byte
    std::vector<uint8_t> token(QUILCryptoTokenSize(plain_len));
    const int token_len = QUILCryptoEncrypt(token.data(), token.size(), target.c_str(), plain_len, settings);
    if (token_len < 0) {
        return std::string();
    }
    std::string text((token.size() + 2) / 3 * 4, '\0');
    const int text_len =
        QUILCryptoBase64Encode(&text[0], text.size(), token.data(), static_cast<size_t>(token_len));
    if (text_len != static_cast<int>(text.size())) {
        return std::string();
    }
    std::string request = "GET /quil-tunnel HTTP/1.1\r\n";
    request += "Host: " + settings.relay_host_name + "\r\n";
    request += "Upgrade: QuillmarTunnel\r\n";
    request += "X-Target-Host: " + host + "\r\n";
    request += "X-Target-Port: " + std::to_string(port) + "\r\n";
    request += "X-AuthToken: " + text + "\r\n\r\n";
    return request;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One header line of the answer. 0 when it is no target status (it is then
// ignored) or one whose number went to *status; -1 when it is a target
// status whose value is not a number.
int ReadTargetStatus(const char* line, size_t len, int* status)
{
    static const char kName[] = "X-Target-Status";
    const size_t name_len = sizeof kName - 1;
    if (len <= name_len || strncasecmp(line, kName, name_len) != 0 || line[name_len] != ':') {
        return 0;
    }
    const char* p = line + name_len + 1;
    const char* const end = line + len;
    while (p < end && (*p == ' ' || *p == '\t')) {
        ++p;
    }
    char* after = nullptr;
    errno = 0;
    const long value = std::strtol(p, &after, 10);
    if (after == p || errno != 0 || value < INT_MIN || value > INT_MAX) {
        return -1;
    }
    for (const char* q = after; q < end; ++q) {
        if (!IsBlank(*q)) {
            return -1;
        }
    }
    *status = static_cast<int>(value);
    return 0;
}

// Reads the answer header up to its blank line: 0 with the last target
// status (0 when none), or -1 when it does not come whole and readable.
int ReadAnswer(SSL* ssl, timeval step, unsigned int channel_timeout, const int* abort_flag, int* status)
{
    TunnelWaiter waiter(ssl, step, channel_timeout, abort_flag);
    char line[kQUILTunnelMaxAnswerLine + 1];
    size_t total = 0;
    bool first = true;
    *status = 0;
    for (;;) {
        size_t len = 0;
        if (TunnelReadLine(ssl, waiter, line, kQUILTunnelMaxAnswerLine, &len) != 0) {
            return -1;
        }
        total += len;
        if (total > kQUILTunnelMaxAnswerHeader) {
            return -1;
        }
        if (line[0] == '\r' || line[0] == '\n') {
            return first ? -1 : 0;
        }
        if (first) {
            // Whatever answers without an HTTP status line is not the relay.
            if (std::strncmp(line, "HTTP/", 5) != 0) {
                return -1;
            }
            first = false;
        } else if (ReadTargetStatus(line, len, status) != 0) {
            return -1;
        }
    }
}

} // namespace

int QUILTunnelClientHandshake(SSL* ssl, const char* pszTargetHost, int targetPort, timeval timeout,
                              unsigned int channel_timeout, const QUILTunnelSettings& settings,
                              int* relay_status, const int* abort_flag)
{
    if (relay_status != nullptr) {
        *relay_status = 0;
    }
    if (ssl == nullptr || pszTargetHost == nullptr || targetPort < 0 || targetPort > 65535 ||
        !IsHeaderSafeHost(pszTargetHost) || !IsHeaderSafeHost(settings.relay_host_name)) {
        return QUIL_TUNNEL_ERR_WRITE;
    }
    const std::string request = BuildRequest(pszTargetHost, targetPort, settings);
    if (request.empty() || request.size() > kQUILTunnelMaxRequest) {
        return QUIL_TUNNEL_ERR_WRITE;
    }
    const int written = QUILTunnelNonBlockingWrite(ssl, request.data(), static_cast<int>(request.size()),
                                                   timeout, channel_timeout, abort_flag);
    if (written < 0) {
        return written;
    }
    int status = 0;
    if (ReadAnswer(ssl, timeout, channel_timeout, abort_flag, &status) != 0) {
        return QUIL_TUNNEL_ERR_ANSWER;
    }
    if (relay_status != nullptr) {
        *relay_status = status;
    }
    return status < 0 ? QUIL_TUNNEL_ERR_RELAY : status;
}
