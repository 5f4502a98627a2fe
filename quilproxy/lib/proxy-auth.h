#pragma once

#include "quilproxy/lib/proxy-header-list.h"
#include "quilproxy/lib/proxy-types.h"

// Private to the proxy client: the exchanges of one CONNECT request on a
// socket already connected to the proxy. Each returns 0 once the proxy
// answered 200 and the socket reaches the target.

// The plain request. -3 on a 407 (with offered, the probe of the automatic
// choice: the schemes offered are reported there and the 407 is not logged
// as an error), -1 on any other failure.
int QUILProxyClientHandleNoAuth(int fd, const PROXY_TARGET_INFO& target, int timeout_ms, unsigned* offered);

// -6 bad parameters; -1 request not built or not sent; -2 answer not 200.
int QUILProxyClientHandleBASICAuth(int fd, QUIL_PROXY_AUTH_DATA* auth, const PROXY_TARGET_INFO* target,
                                   int timeout_ms);
// -6 bad parameters; -1 the first request not sent; -2 the exchange failed.
int QUILProxyClientHandleNTLMv1Auth(int fd, QUIL_PROXY_AUTH_DATA* auth, const PROXY_TARGET_INFO* target,
                                    int timeout_ms);
int QUILProxyClientHandleNTLMv2Auth(int fd, QUIL_PROXY_AUTH_DATA* auth, const PROXY_TARGET_INFO* target,
                                    int timeout_ms);

// The second NTLM request, answering the challenge of a 407 whose headers
// are in list. 0; -3 no NTLM challenge; -4 challenge not decoded or answer
// not built or sent; -5 invalid challenge; -2 the final answer was not 200.
int QUILProxyClientHandleNTLMPhase2(int fd, const PROXY_HTTP_HEADER_LIST& list,
                                    const PROXY_TARGET_INFO& target, const QUIL_PROXY_AUTH_DATA& auth,
                                    int timeout_ms);
