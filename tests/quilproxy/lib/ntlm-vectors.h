#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "lib/crypto/digest.h"
#include "quilproxy/lib/ntlm.h"

// Known answers of the published NTLM worked example (user "User", domain
// "Domain", password "Password"), and of the same input under this system's
// rule that the domain is upper-cased with the user name for NTLMv2.
namespace dvtest {

inline std::string Hex(const std::string& bytes)
{
    return Digest::Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

constexpr const char* kNtHash = "a4f49c406510bdcab6824ee7c30fd852";
constexpr const char* kLmHash = "e52cac67419a9a224a3b108f3fa6cb6d";
constexpr const char* kV1NtResponse = "67c43011f30298a2ad35ece64f16331c44bdbed927841f94";
constexpr const char* kV1LmResponse = "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13";
constexpr const char* kTargetInfoHex =
    "02000c0044006f006d00610069006e0001000c0053006500720076006500720000000000";
// This system's rule: the NTLMv2 hash over "USERDOMAIN".
constexpr const char* kV2Hash = "f38efea48ada6afaa95ae44669e5634b";
constexpr const char* kV2NtProof = "9dee77a61159fe187cb72a714b564c01";
constexpr const char* kV2LmResponse = "a364ead07e87f76bef07b555d8564bb3aaaaaaaaaaaaaaaa";

inline std::string ServerChallenge()
{
    return Unhex("0123456789abcdef");
}

inline std::string ClientChallenge()
{
    return Unhex("aaaaaaaaaaaaaaaa");
}

inline std::string TargetInfo()
{
    return Unhex(kTargetInfoHex);
}

// The blob of the example: time stamp 0 and the client challenge above.
inline std::string ExpectedBlobHex()
{
    return std::string("0101") + "0000" + "00000000" + "0000000000000000" + "aaaaaaaaaaaaaaaa" + "00000000" +
           kTargetInfoHex + "00000000";
}

// While it lives, NTLMv2 uses the example's time stamp and client challenge.
class FixedNtlmSeed {
public:
    FixedNtlmSeed() { NtlmSetV2SeedSource(&Seed); }
    ~FixedNtlmSeed() { NtlmSetV2SeedSource(nullptr); }
    FixedNtlmSeed(const FixedNtlmSeed&) = delete;
    FixedNtlmSeed& operator=(const FixedNtlmSeed&) = delete;

private:
    static int Seed(uint64_t& timestamp, uint8_t client_challenge[kNtlmChallengeSize])
    {
        timestamp = 0;
        std::memset(client_challenge, 0xaa, kNtlmChallengeSize);
        return 0;
    }
};

} // namespace dvtest
