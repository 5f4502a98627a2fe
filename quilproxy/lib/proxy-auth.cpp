/*
 * Runs the CONNECT handshake with an HTTP proxy under no authentication, Basic, or NTLM version 1
 * or 2. Each entry point sends a request on the caller's socket and leaves the answer to
 * QUILProxyClientHandleHttpResponse, telling it which scheme is in use. NTLM takes two rounds:
 * HandleNtlmAuth sends the negotiate message, and QUILProxyClientHandleNTLMPhase2 turns the
 * proxy's challenge into the authenticate message. Both rounds must use the same connection, since
 * NTLM authenticates the connection and not the single request. Results are 0 or a negative code
 * whose meaning depends on the function.
 */
#include "quilproxy/lib/proxy-auth.h"

#include "lib/util/base64.h"
#include "quilproxy/lib/ntlm.h"
#include "quilproxy/lib/proxy-http.h"
#include "quilproxy/lib/proxy-log.h"

namespace {

// Runs before either pointer is dereferenced. An empty password passes; an empty user name or
// target address does not.
int CheckParameters(const QUIL_PROXY_AUTH_DATA* auth, const PROXY_TARGET_INFO* target)
{
    if (!auth || !target || target->szTargetAddress.empty()) {
        QP_ERROR("Invalid parameter");
        return -6;
    }
    if (auth->szUserName.empty()) {
        QP_ERROR("Need specified user name");
        return -6;
    }
    return 0;
}

std::string Base64Of(const std::string& bytes)
{
    return Base64Encode(bytes.data(), bytes.size());
}

int HandleNtlmAuth(int fd, QUIL_PROXY_AUTH_DATA* auth, const PROXY_TARGET_INFO* target, int timeout_ms,
                   bool v2)
{
    const int checked = CheckParameters(auth, target);
    if (checked != 0)
        return checked;
    // The choice is stored in the caller's structure, where NtlmComputeResponses reads it, so it
    // has to be made before auth is handed on. Version 1 asks for both the NT and the LM response.
    if (v2) {
        auth->hashntlm2 = 1;
    } else {
        auth->hashnt = 1;
        auth->hashlm = 1;
    }
    std::string negotiate;
    // NtlmNegotiateMessage writes the names as given, so they are upper-cased here.
    if (NtlmNegotiateMessage(v2 ? kNtlmV2NegotiateFlags : kNtlmV1NegotiateFlags, NtlmUpper(auth->szHostName),
                             NtlmUpper(auth->szDomainName), negotiate) < 0) {
        QP_ERROR("Create NTLM header failed");
        return -1;
    }
    const int sent = QUILProxyClientSendConnectRequest(fd, *target, "NTLM", Base64Of(negotiate), timeout_ms);
    if (sent < 0) {
        if (sent == -2)
            QP_ERROR("Send failed");
        else
            QP_ERROR("Create NTLM header failed");
        return -1;
    }
    if (QUILProxyClientHandleHttpResponse(fd, v2 ? PROXY_NTLMv2_AUTH : PROXY_NTLM_AUTH, target, auth,
                                          timeout_ms) != 0) {
        QP_ERROR("NTLM auth failed");
        if (v2)
            QP_ERROR("Handle http response failed");
        return -2;
    }
    return 0;
}

// A proxy may offer several schemes in separate headers; passing e back in continues the search
// behind it. The compared text includes the space, so a bare "NTLM" offer, which carries no
// challenge, is passed over. The match is case-sensitive.
const PROXY_HTTP_HEADER_ENTRY* FindNtlmChallenge(const PROXY_HTTP_HEADER_LIST& list)
{
    for (const PROXY_HTTP_HEADER_ENTRY* e =
             QUILProxyClientHttpHdrListGetNextEntryByKey(list, "Proxy-Authenticate", nullptr);
         e; e = QUILProxyClientHttpHdrListGetNextEntryByKey(list, "Proxy-Authenticate", e)) {
        if (e->szValue.compare(0, 5, "NTLM ") == 0)
            return e;
    }
    return nullptr;
}

// The answer to the authenticate message.
int HandleFinalAnswer(int fd, int timeout_ms)
{
    // The callback ignores the headers and returns -2: no further challenge is answered after the
    // authenticate message.
    return QUILProxyClientReadConnectAnswer(fd, timeout_ms, [](const PROXY_HTTP_HEADER_LIST&) {
        QP_ERROR("phase 2 transaction failed");
        return -2;
    });
}

} // namespace

int QUILProxyClientHandleNoAuth(int fd, const PROXY_TARGET_INFO& target, int timeout_ms, unsigned* offered)
{
    if (QUILProxyClientSendConnectRequest(fd, target, nullptr, std::string(), timeout_ms) < 0) {
        QP_ERROR("Send proxy connect request failed");
        return -1;
    }
    // A non-null offered switches to PROXY_AUTO_AUTH and is passed along.
    const int rc = QUILProxyClientHandleHttpResponse(fd, offered ? PROXY_AUTO_AUTH : PROXY_NO_AUTH, &target,
                                                     nullptr, timeout_ms, offered);
    if (rc == 0)
        return 0;
    // With offered set, -3 is not logged as an error. It is handed to the caller unchanged, while
    // the other failures become -1.
    if (rc != -3 || !offered)
        QP_ERROR("Hanlde http response failed");
    return rc == -3 ? -3 : -1;
}

int QUILProxyClientHandleBASICAuth(int fd, QUIL_PROXY_AUTH_DATA* auth, const PROXY_TARGET_INFO* target,
                                   int timeout_ms)
{
    const int checked = CheckParameters(auth, target);
    if (checked != 0)
        return checked;
    const int sent = QUILProxyClientSendConnectRequest(
        fd, *target, "Basic", Base64Of(auth->szUserName + ":" + auth->szUserPasswd), timeout_ms);
    if (sent < 0) {
        if (sent == -2)
            QP_ERROR("Send failed");
        QP_ERROR("Send basic req failed");
        return -1;
    }
    if (QUILProxyClientHandleHttpResponse(fd, PROXY_BASIC_AUTH, target, auth, timeout_ms) != 0) {
        QP_ERROR("Handle http response failed");
        return -2;
    }
    return 0;
}

int QUILProxyClientHandleNTLMv1Auth(int fd, QUIL_PROXY_AUTH_DATA* auth, const PROXY_TARGET_INFO* target,
                                    int timeout_ms)
{
    return HandleNtlmAuth(fd, auth, target, timeout_ms, false);
}

int QUILProxyClientHandleNTLMv2Auth(int fd, QUIL_PROXY_AUTH_DATA* auth, const PROXY_TARGET_INFO* target,
                                    int timeout_ms)
{
    return HandleNtlmAuth(fd, auth, target, timeout_ms, true);
}

// Returns -3 when no challenge is found, -5 when it is malformed, -4 when decoding it or building
// or sending the reply fails, and -2 when the final answer is not a success.
int QUILProxyClientHandleNTLMPhase2(int fd, const PROXY_HTTP_HEADER_LIST& list,
                                    const PROXY_TARGET_INFO& target, const QUIL_PROXY_AUTH_DATA& auth,
                                    int timeout_ms)
{
    const PROXY_HTTP_HEADER_ENTRY* const entry = FindNtlmChallenge(list);
    if (!entry) {
        QP_ERROR("No NTLM Proxy-Authenticate, NTLM not supported?");
        return -3;
    }
    // FindNtlmChallenge has matched the five characters "NTLM ", so the cut stays in range.
    const std::string encoded = entry->szValue.substr(5);
    // Four base64 characters carry three bytes, and the extra 3 cover an incomplete last group: 40
    // characters get 33 bytes of room for at most 30. decoded goes in as this capacity and comes
    // back as the length used to trim the buffer.
    std::string challenge(encoded.size() / 4 * 3 + 3, '\0');
    unsigned decoded = static_cast<unsigned>(challenge.size());
    if (!EncBase64Dec(encoded.data(), static_cast<unsigned>(encoded.size()), challenge.data(), &decoded)) {
        QP_ERROR("Decode challenge from base64 failed");
        return -4;
    }
    challenge.resize(decoded);
    NtlmChallenge parsed;
    if (NtlmParseChallenge(challenge, parsed) < 0)
        return -5;
    std::string lm, nt, message;
    // The responses must be computed first, because the message packs lm and nt.
    if (NtlmComputeResponses(auth, parsed, lm, nt) < 0 ||
        NtlmAuthenticateMessage(auth, parsed.flag_byte, lm, nt, message) < 0) {
        QP_ERROR("create type 3 message failed");
        return -4;
    }
    if (QUILProxyClientSendConnectRequest(fd, target, "NTLM", Base64Of(message), timeout_ms) < 0) {
        QP_ERROR("send fail");
        return -4;
    }
    if (HandleFinalAnswer(fd, timeout_ms) != 0) {
        QP_ERROR("handle pahse 2 http auth failed");
        return -2;
    }
    return 0;
}
