#pragma once

#include <functional>
#include <string>

#include "quilproxy/lib/proxy-header-list.h"
#include "quilproxy/lib/proxy-io.h"
#include "quilproxy/lib/proxy-types.h"

// Private to the proxy client: the CONNECT request and the reading of the
// proxy's answers.

// A request is never longer than this.
constexpr size_t kMaxConnectRequest = 8192;

// Bits of the authentication schemes that a 407 answer offers.
enum : unsigned { PROXY_OFFER_BASIC = 1u, PROXY_OFFER_NTLM = 2u };

// The CONNECT request for the target; with a scheme ("Basic", "NTLM") it
// carries "Proxy-Authorization: <scheme> <credentials>". 0, or -1 when the
// target address holds blanks or control characters (they would end the
// request line early) or the request would pass kMaxConnectRequest.
int QUILProxyClientBuildConnectRequest(const PROXY_TARGET_INFO& target, const char* scheme,
                                       const std::string& credentials, std::string& request);
// Builds the request, logs it without the credentials (WARN "pkt buf") and
// sends it: 0, -1 not built, -2 not sent.
int QUILProxyClientSendConnectRequest(int fd, const PROXY_TARGET_INFO& target, const char* scheme,
                                      const std::string& credentials, int timeout_ms);

// The status code of the answer's status line; -1 or -8 (a line of more
// than 1023 bytes) when it cannot be read, -5 when it holds no code.
int QUILProxyGetHttpResponseCode(int fd, ProxyAnswerBudget& budget);
// Appends the header lines up to the blank line to list: 0, or -1.
int QUILProxyClientParseHttpHeader(int fd, PROXY_HTTP_HEADER_LIST& list, ProxyAnswerBudget& budget);
// Reads one whole answer (status line, header block, body) within one
// budget: 0 with its status in code, or -1.
int QUILProxyClientReadHttpAnswer(int fd, PROXY_HTTP_HEADER_LIST& list, int timeout_ms, int& code);
// Reads the answer to a CONNECT request: 0 on 200 (the socket now reaches
// the target), what on_407 makes of the answer's headers on 407, -5 after
// logging any other status, -1 when no answer can be read.
int QUILProxyClientReadConnectAnswer(int fd, int timeout_ms,
                                     const std::function<int(const PROXY_HTTP_HEADER_LIST&)>& on_407);
// The PROXY_OFFER_* bits of the list's "Proxy-Authenticate" headers.
unsigned QUILProxyClientOfferedSchemes(const PROXY_HTTP_HEADER_LIST& list);

// Reads the answer to a CONNECT request sent with the given type. 0 on 200
// (the socket now reaches the target); -3 on 407 without NTLM, or on any 407
// for PROXY_AUTO_AUTH, the probe of the automatic choice, which logs it as
// information and, with offered, reports the schemes offered; with the NTLM
// types a 407 runs the second NTLM request (-2 when it fails); -5 another
// status; -6 missing records; -1 an answer that cannot be read.
int QUILProxyClientHandleHttpResponse(int fd, PROXY_AUTH_TYPE type, const PROXY_TARGET_INFO* target,
                                      const QUIL_PROXY_AUTH_DATA* auth, int timeout_ms,
                                      unsigned* offered = nullptr);
