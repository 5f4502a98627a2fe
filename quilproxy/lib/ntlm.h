#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "quilproxy/lib/proxy-types.h"

// Private to the proxy client: the messages and responses of the published
// NTLM authentication protocol, with this system's choices of flags and
// letter case. Byte strings are held in std::string; integers on the wire
// are little-endian.

constexpr uint32_t kNtlmV1NegotiateFlags = 0x00008201; // Unicode, NTLM, always sign
constexpr uint32_t kNtlmV2NegotiateFlags = 0x00088205; // the same, request target, extended session security
constexpr size_t kNtlmHashSize = 16;
constexpr size_t kNtlmChallengeSize = 8;
constexpr size_t kNtlmResponseSize = 24;
// The shortest challenge message that holds every fixed field read from it.
constexpr size_t kNtlmMinChallengeMessage = 32;

// Byte by byte with the C library's letter test, so only unaccented letters change.
std::string NtlmUpper(const std::string& text);
// UTF-16LE of UTF-8 text of at most 8192 code units: 0, or -1 (logged).
int NtlmToUtf16Le(const std::string& utf8, std::string& out);

// The negotiate message with the 8-bit workstation and domain names as
// given: 0, or -1 when they do not fit its 16-bit lengths.
int NtlmNegotiateMessage(uint32_t flags, const std::string& workstation, const std::string& domain,
                         std::string& msg);

struct NtlmChallenge {
    uint8_t server_challenge[kNtlmChallengeSize] = {};
    uint8_t flag_byte = 0;   // offset 20, the one byte of the flags that is sent back
    std::string target_info; // empty when the message carries none
};

// Reads a challenge message: 0, or -5 (logged) when it is shorter than
// kNtlmMinChallengeMessage or its target information reaches past its end.
int NtlmParseChallenge(const std::string& msg, NtlmChallenge& out);

// The hashes and responses of the published algorithms: 0, or -1 when the
// crypto module fails or the text cannot be converted.
int NtlmNtHash(const std::string& password, uint8_t out[kNtlmHashSize]);
// Of the password upper-cased and cut to 14 bytes.
int NtlmLmHash(const std::string& password, uint8_t out[kNtlmHashSize]);
// The hash padded to 21 bytes gives three DES keys, each encrypting the challenge.
int NtlmDesResponse(const uint8_t hash[kNtlmHashSize], const uint8_t challenge[kNtlmChallengeSize],
                    uint8_t out[kNtlmResponseSize]);
// HMAC-MD5 keyed with the NT hash over the UTF-16LE of identity, taken as
// given: the caller decides its letter case.
int NtlmV2Hash(const uint8_t nt_hash[kNtlmHashSize], const std::string& identity, uint8_t out[kNtlmHashSize]);
std::string NtlmV2Blob(uint64_t timestamp, const uint8_t client_challenge[kNtlmChallengeSize],
                       const std::string& target_info);
// lm = HMAC(server challenge, client challenge) and the client challenge;
// nt = HMAC(server challenge, blob) and the blob.
int NtlmV2Responses(const uint8_t v2_hash[kNtlmHashSize], const uint8_t server_challenge[kNtlmChallengeSize],
                    const uint8_t client_challenge[kNtlmChallengeSize], const std::string& blob,
                    std::string& lm, std::string& nt);

// Where version 2 takes the blob's time stamp (100 ns units since
// 1601-01-01) and the client challenge: 0, or -1. Tests set fixed values to
// reproduce known answers; nullptr (the default) reads the clock in whole
// seconds and the crypto module's random generator.
using NtlmV2SeedSource = int (*)(uint64_t& timestamp, uint8_t client_challenge[kNtlmChallengeSize]);
void NtlmSetV2SeedSource(NtlmV2SeedSource source);

// The LM and NT responses that auth asks for (version 2 when hashntlm2 is
// set, with the user name and domain upper-cased together): 0, or -1.
int NtlmComputeResponses(const QUIL_PROXY_AUTH_DATA& auth, const NtlmChallenge& challenge, std::string& lm,
                         std::string& nt);

// The authenticate message: domain upper-cased, user name as given,
// workstation upper-cased (UTF-16LE), the responses, and the challenge's
// flag byte sign-extended as its flags. 0, or -1.
int NtlmAuthenticateMessage(const QUIL_PROXY_AUTH_DATA& auth, uint8_t flag_byte, const std::string& lm,
                            const std::string& nt, std::string& msg);
