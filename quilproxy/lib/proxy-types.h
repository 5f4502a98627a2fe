#pragma once

#include <cstdint>
#include <string>

// The records a caller fills to open a connection through an HTTP proxy.

enum PROXY_AUTH_TYPE {
    PROXY_NO_AUTH = 0,
    PROXY_BASIC_AUTH = 1,
    PROXY_NTLM_AUTH = 2,
    PROXY_NTLMv2_AUTH = 3,
    // Asks the proxy first and uses the strongest scheme its 407 offers.
    PROXY_AUTO_AUTH = 4
};

struct PROXY_SERVER_INFO {
    std::string szProxyAddress; // host name or address of the proxy
    uint16_t ProxyPort = 0;
};

struct PROXY_TARGET_INFO {
    std::string szTargetAddress; // the host the proxy must reach
    uint16_t TargetPort = 0;
};

struct PROXY_AUTH_INFO {
    std::string szUserName;
    std::string szUserPasswd;
    std::string szUserDomain;
    std::string szUserHost; // workstation name sent with NTLM
    PROXY_AUTH_TYPE AuthType = PROXY_NO_AUTH;
};

// The working record of one authentication exchange (texts in UTF-8).
struct QUIL_PROXY_AUTH_DATA {
    std::string szUserName;
    std::string szUserPasswd;
    std::string szDomainName;
    std::string szHostName;
    int hashntlm2 = 0; // non-zero: NTLMv2 responses
    int hashnt = 0;    // non-zero: send the NT response (NTLMv1)
    int hashlm = 0;    // non-zero: send the LM response (NTLMv1)
    uint32_t flags = 0;
};

// Every exchange with the proxy waits at most this long for one step.
constexpr int kProxyTimeoutMs = 10000;
