// Feeds arbitrary bytes, as an HTTP proxy would answer a CONNECT request, to
// the proxy client's exchanges: the plain request, Basic and both NTLM
// versions, whose second round trip reads the challenge out of the first
// answer and then a second answer.
//
// Input: one byte choosing the exchange, then everything the proxy sends.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz-support.h"
#include "quilproxy/lib/ntlm.h"
#include "quilproxy/lib/proxy-auth.h"

namespace {

int FixedSeed(uint64_t& timestamp, uint8_t client_challenge[kNtlmChallengeSize])
{
    timestamp = 0;
    std::memset(client_challenge, 0xaa, kNtlmChallengeSize);
    return 0;
}

// Every answer is in the socket before the exchange starts, so no wait runs
// into this.
constexpr int kTimeoutMs = 2000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool seeded = (NtlmSetV2SeedSource(FixedSeed), true);
    (void)seeded;
    if (size < 1) {
        return 0;
    }
    dvfuzz::FedSocket socket(data + 1, size - 1);
    if (!socket.ok()) {
        return 0;
    }
    PROXY_TARGET_INFO target;
    target.szTargetAddress = "files.example.net";
    target.TargetPort = 5001;
    QUIL_PROXY_AUTH_DATA auth;
    auth.szUserName = "User";
    auth.szUserPasswd = "Password";
    auth.szDomainName = "Domain";
    auth.szHostName = "pc1";
    auth.hashnt = 1;
    auth.hashlm = 1;
    switch (data[0] % 4) {
    case 0: {
        unsigned offered = 0;
        (void)QUILProxyClientHandleNoAuth(socket.fd(), target, kTimeoutMs, &offered);
        break;
    }
    case 1:
        (void)QUILProxyClientHandleBASICAuth(socket.fd(), &auth, &target, kTimeoutMs);
        break;
    case 2:
        (void)QUILProxyClientHandleNTLMv1Auth(socket.fd(), &auth, &target, kTimeoutMs);
        break;
    default:
        auth.hashntlm2 = 1;
        (void)QUILProxyClientHandleNTLMv2Auth(socket.fd(), &auth, &target, kTimeoutMs);
        break;
    }
    return 0;
}
