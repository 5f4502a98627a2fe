// Feeds an arbitrary NTLM challenge message, as a proxy sends it (after its
// Base64 is undone), to the challenge reader, and answers every challenge it
// accepts with the responses of both versions and the authenticate message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "quilproxy/lib/ntlm.h"

namespace {

// Fixed values instead of the clock and the random generator keep a crash
// reproducible from its input alone.
int FixedSeed(uint64_t& timestamp, uint8_t client_challenge[kNtlmChallengeSize])
{
    timestamp = 0;
    std::memset(client_challenge, 0xaa, kNtlmChallengeSize);
    return 0;
}

QUIL_PROXY_AUTH_DATA Account(bool version2)
{
    QUIL_PROXY_AUTH_DATA auth;
    auth.szUserName = "User";
    auth.szUserPasswd = "Password";
    auth.szDomainName = "Domain";
    auth.szHostName = "pc1";
    auth.hashntlm2 = version2 ? 1 : 0;
    auth.hashnt = 1;
    auth.hashlm = 1;
    return auth;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool seeded = (NtlmSetV2SeedSource(FixedSeed), true);
    (void)seeded;
    NtlmChallenge challenge;
    if (NtlmParseChallenge(std::string(reinterpret_cast<const char*>(data), size), challenge) != 0) {
        return 0;
    }
    for (const bool version2 : {false, true}) {
        const QUIL_PROXY_AUTH_DATA auth = Account(version2);
        std::string lm;
        std::string nt;
        if (NtlmComputeResponses(auth, challenge, lm, nt) != 0) {
            continue;
        }
        std::string msg;
        (void)NtlmAuthenticateMessage(auth, challenge.flag_byte, lm, nt, msg);
    }
    return 0;
}
