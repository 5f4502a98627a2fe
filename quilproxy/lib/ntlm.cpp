/*
 * Builds the two NTLM messages a client sends, parses the challenge that comes between them, and
 * computes the hashes and responses that prove knowledge of the password. The path runs from
 * NtlmParseChallenge through NtlmComputeResponses, which picks version 1 or 2, to
 * NtlmAuthenticateMessage, which packs the result. Messages are laid out as a fixed header whose
 * security buffers point into a payload appended behind it. The one piece of shared state is the
 * seed source for version 2, held in an atomic; the rest works on its arguments.
 */
#include "quilproxy/lib/ntlm.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <ctime>
#include <vector>

#include "lib/crypto/cipher.h"
#include "lib/crypto/digest.h"
#include "lib/crypto/hmac.h"
#include "lib/crypto/random.h"
#include "quilproxy/lib/proxy-log.h"
#include "ustring/ustring.h"

namespace {

constexpr char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};
constexpr size_t kMaxUtf16Units = 8192;
// The largest value the 16-bit length of a security buffer can hold.
constexpr size_t kMaxSecurityBuffer = 0xffff;
constexpr size_t kNegotiateHeader = 32;
constexpr size_t kAuthenticateHeader = 64;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kEpochOffset = 11644473600ULL;

// Null selects DefaultSeed. V2Responses loads it once per call, so a change made meanwhile on
// another thread cannot mix two sources in one response.
std::atomic<NtlmV2SeedSource> g_seed_source{nullptr};

// Appends the low byte first: the value 0x0201 in 2 bytes becomes 01 02.
void PutLe(std::string& out, uint64_t v, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Overwrites bytes that must already exist, which is why the message builders resize to the full
// header before they set any buffer.
void SetLe(std::string& out, size_t at, uint64_t v, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

unsigned GetLe16(const std::string& in, size_t at)
{
    // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended into the
    // upper bits. The caller has to make sure that at + 1 lies inside the string.
    return static_cast<unsigned char>(in[at]) | static_cast<unsigned>(static_cast<unsigned char>(in[at + 1]))
                                                    << 8;
}

// A security buffer: length, the same again, offset.
void SetBuffer(std::string& msg, size_t at, size_t length, size_t offset)
{
    // SetLe would silently drop the bits of a length above 0xffff, so callers compare it with
    // kMaxSecurityBuffer first.
    SetLe(msg, at, length, 2);
    SetLe(msg, at + 2, length, 2);
    SetLe(msg, at + 4, offset, 4);
}

std::string Bytes(const uint8_t* p, size_t n)
{
    return std::string(reinterpret_cast<const char*>(p), n);
}

int DesEncryptBlock(const uint8_t key7[7], const uint8_t block[8], uint8_t out[8])
{
    uint8_t key[8];
    Cipher::DesKeyFrom56(key7, key);
    std::vector<uint8_t> result;
    // Exactly one block goes in, so any other output size than 8 counts as a failure and the copy
    // below stays within both buffers.
    if (Cipher::Run(Cipher::DES_ECB, Cipher::ENCRYPT, key, sizeof key, nullptr, block, 8, result) < 0 ||
        result.size() != 8)
        return -1;
    std::memcpy(out, result.data(), 8);
    return 0;
}

// HMAC-MD5 (v2 hash; server challenge and tail), followed by the tail.
int ProofFollowedBy(const uint8_t v2_hash[kNtlmHashSize], const uint8_t server_challenge[kNtlmChallengeSize],
                    const std::string& tail, std::string& response)
{
    Hmac mac(Digest::MD5, v2_hash, kNtlmHashSize);
    if (!mac.Ok())
        return -1;
    mac.Update(server_challenge, kNtlmChallengeSize);
    mac.Update(tail.data(), tail.size());
    uint8_t proof[kNtlmHashSize];
    if (mac.Final(proof) != kNtlmHashSize)
        return -1;
    response = Bytes(proof, sizeof proof) + tail;
    return 0;
}

int DefaultSeed(uint64_t& timestamp, uint8_t client_challenge[kNtlmChallengeSize])
{
    // Moves the clock from the 1970 epoch to 1601 and scales seconds to 100 ns units; Unix time 0
    // gives 116444736000000000.
    timestamp = (static_cast<uint64_t>(std::time(nullptr)) + kEpochOffset) * 10000000ULL;
    return RandomBytes(client_challenge, kNtlmChallengeSize);
}

// Fills only the responses whose flag is set. The other string stays empty, as
// NtlmComputeResponses left it, and is later sent as a buffer of length 0. The hash and response
// arrays are reused from one half to the next.
int V1Responses(const QUIL_PROXY_AUTH_DATA& auth, const NtlmChallenge& challenge, std::string& lm,
                std::string& nt)
{
    uint8_t hash[kNtlmHashSize];
    uint8_t response[kNtlmResponseSize];
    if (auth.hashnt) {
        if (NtlmNtHash(auth.szUserPasswd, hash) < 0) {
            QP_ERROR("create NTLM hash failed");
            return -1;
        }
        if (NtlmDesResponse(hash, challenge.server_challenge, response) < 0) {
            QP_ERROR("create nt response failed");
            return -1;
        }
        nt = Bytes(response, sizeof response);
    }
    if (auth.hashlm) {
        if (NtlmLmHash(auth.szUserPasswd, hash) < 0) {
            QP_ERROR("Create ln hash failed");
            return -1;
        }
        if (NtlmDesResponse(hash, challenge.server_challenge, response) < 0) {
            QP_ERROR("create lm response failed");
            return -1;
        }
        lm = Bytes(response, sizeof response);
    }
    return 0;
}

int V2Responses(const QUIL_PROXY_AUTH_DATA& auth, const NtlmChallenge& challenge, std::string& lm,
                std::string& nt)
{
    uint8_t nt_hash[kNtlmHashSize];
    uint8_t v2_hash[kNtlmHashSize];
    // User name and domain are joined without a separator before hashing: "bob" and "corp" give
    // "BOBCORP".
    if (NtlmNtHash(auth.szUserPasswd, nt_hash) < 0 ||
        NtlmV2Hash(nt_hash, NtlmUpper(auth.szUserName + auth.szDomainName), v2_hash) < 0) {
        QP_ERROR("Create NTLMv2 hash failed");
        return -1;
    }
    const NtlmV2SeedSource source = g_seed_source.load();
    uint64_t timestamp = 0;
    uint8_t client_challenge[kNtlmChallengeSize];
    // The order matters: the seed source fills timestamp and client_challenge before the blob is
    // built from them, and its failure skips the rest. The same client challenge goes into both
    // the blob and the LM response.
    if ((source ? source : DefaultSeed)(timestamp, client_challenge) < 0 ||
        NtlmV2Responses(v2_hash, challenge.server_challenge, client_challenge,
                        NtlmV2Blob(timestamp, client_challenge, challenge.target_info), lm, nt) < 0) {
        QP_ERROR("create ntlm2 response failed");
        return -1;
    }
    return 0;
}

} // namespace

std::string NtlmUpper(const std::string& text)
{
    std::string out(text);
    for (char& c : out) {
        // The C letter functions are defined only for unsigned char values and EOF, so a UTF-8
        // byte above 0x7f must not reach them as a negative char.
        const int u = static_cast<unsigned char>(c);
        if (std::islower(u))
            c = static_cast<char>(std::toupper(u));
    }
    return out;
}

int NtlmToUtf16Le(const std::string& utf8, std::string& out)
{
    out.clear();
    // Empty text is a success with empty output and has to leave here, because a unit count of 0
    // below means failure.
    if (utf8.empty())
        return 0;
    // An embedded NUL would cut the text short without a word.
    const ustring text(utf8);
    const bool convertible = utf8.find('\0') == std::string::npos && ustring::is_valid(text);
    const uchar16_t* const units = convertible ? text.c_str_utf16() : nullptr;
    const size_t n = units ? text.utf16_length() : 0;
    if (n == 0 || n > kMaxUtf16Units) {
        QP_ERROR("to unicode failed");
        return -1;
    }
    out.reserve(2 * n);
    for (size_t i = 0; i < n; ++i)
        PutLe(out, units[i], 2);
    return 0;
}

int NtlmNegotiateMessage(uint32_t flags, const std::string& workstation, const std::string& domain,
                         std::string& msg)
{
    if (workstation.size() > kMaxSecurityBuffer || domain.size() > kMaxSecurityBuffer)
        return -1;
    msg.assign(kSignature, sizeof kSignature);
    PutLe(msg, 1, 4);
    PutLe(msg, flags, 4);
    // Signature, type and flags take 8 + 4 + 4 = 16 bytes; the resize adds the 16 zero bytes that
    // the two buffers below overwrite.
    msg.resize(kNegotiateHeader);
    // The workstation comes first in the payload although its buffer is second in the header. With
    // "PC1" and "CORP" the workstation starts at 32, the domain at 35, and the message is 39 bytes
    // long.
    SetBuffer(msg, 16, domain.size(), kNegotiateHeader + workstation.size());
    SetBuffer(msg, 24, workstation.size(), kNegotiateHeader);
    msg += workstation;
    msg += domain;
    return 0;
}

int NtlmParseChallenge(const std::string& msg, NtlmChallenge& out)
{
    QP_WARN("challenge len = %d", static_cast<int>(msg.size()));
    if (msg.size() < kNtlmMinChallengeMessage) {
        QP_ERROR("Proxy server returning invalid challenge!");
        return -5;
    }
    // The minimum of 32 bytes checked above covers this read of bytes 24 to 31, the flag byte at
    // 20 and the name fields logged at the end.
    std::memcpy(out.server_challenge, msg.data() + 24, kNtlmChallengeSize);
    out.flag_byte = static_cast<uint8_t>(msg[20]);
    out.target_info.clear();
    // The two reads below touch bytes 40 to 41 and 44 to 45, hence 46. A shorter challenge is
    // still accepted and leaves target_info empty.
    if (msg.size() >= 46) {
        const size_t length = GetLe16(msg, 40);
        const size_t offset = GetLe16(msg, 44);
        QP_WARN("target_info_len = %d, target_info_offset = %d", static_cast<int>(length),
                static_cast<int>(offset));
        // Testing the offset first keeps the subtraction from wrapping. In a 60-byte message,
        // offset 50 with length 20 is refused, since only 10 bytes remain.
        if (offset > msg.size() || length > msg.size() - offset) {
            QP_ERROR("Target info lies outside the challenge");
            return -5;
        }
        out.target_info = msg.substr(offset, length);
    }
    QP_WARN("target_name_len = %d, target_name_offset = %d", static_cast<int>(GetLe16(msg, 12)),
            static_cast<int>(GetLe16(msg, 16)));
    return 0;
}

int NtlmNtHash(const std::string& password, uint8_t out[kNtlmHashSize])
{
    std::string unicode;
    if (NtlmToUtf16Le(password, unicode) < 0)
        return -1;
    Digest md4(Digest::MD4);
    if (!md4.Ok())
        return -1;
    md4.Update(unicode.data(), unicode.size());
    return md4.Final(out) == kNtlmHashSize ? 0 : -1;
}

int NtlmLmHash(const std::string& password, uint8_t out[kNtlmHashSize])
{
    static const uint8_t kMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    // Zero-filled, so a password shorter than 14 bytes is padded. The two 7-byte halves are
    // separate DES keys, each yielding 8 of the 16 hash bytes.
    uint8_t key[14] = {};
    const std::string upper = NtlmUpper(password);
    std::memcpy(key, upper.data(), std::min(upper.size(), sizeof key));
    if (DesEncryptBlock(key, kMagic, out) < 0 || DesEncryptBlock(key + 7, kMagic, out + 8) < 0)
        return -1;
    return 0;
}

int NtlmDesResponse(const uint8_t hash[kNtlmHashSize], const uint8_t challenge[kNtlmChallengeSize],
                    uint8_t out[kNtlmResponseSize])
{
    // 16 hash bytes and 5 zero bytes make three 7-byte keys, at 0, 7 and 14; the last holds just
    // two hash bytes. Their blocks land at 0, 8 and 16 of the 24-byte response.
    uint8_t keys[21] = {};
    std::memcpy(keys, hash, kNtlmHashSize);
    for (size_t i = 0; i < 3; ++i) {
        if (DesEncryptBlock(keys + 7 * i, challenge, out + 8 * i) < 0)
            return -1;
    }
    return 0;
}

int NtlmV2Hash(const uint8_t nt_hash[kNtlmHashSize], const std::string& identity, uint8_t out[kNtlmHashSize])
{
    std::string unicode;
    if (NtlmToUtf16Le(identity, unicode) < 0)
        return -1;
    return Hmac::Of(Digest::MD5, nt_hash, kNtlmHashSize, unicode.data(), unicode.size(), out) == kNtlmHashSize
               ? 0
               : -1;
}

std::string NtlmV2Blob(uint64_t timestamp, const uint8_t client_challenge[kNtlmChallengeSize],
                       const std::string& target_info)
{
    // The explicit length is needed because the literal contains NULs; without it the string would
    // end after two bytes.
    std::string blob("\x01\x01\0\0\0\0\0\0", 8);
    PutLe(blob, timestamp, 8);
    blob += Bytes(client_challenge, kNtlmChallengeSize);
    PutLe(blob, 0, 4);
    blob += target_info;
    // The parts add up to 8 + 8 + 8 + 4 + 4 = 32 bytes plus the target info, so 100 bytes of it
    // give a blob of 132.
    PutLe(blob, 0, 4);
    return blob;
}

int NtlmV2Responses(const uint8_t v2_hash[kNtlmHashSize], const uint8_t server_challenge[kNtlmChallengeSize],
                    const uint8_t client_challenge[kNtlmChallengeSize], const std::string& blob,
                    std::string& lm, std::string& nt)
{
    // The LM response is 16 bytes of proof and the 8-byte challenge, 24 in all, the same size as
    // in version 1.
    if (ProofFollowedBy(v2_hash, server_challenge, Bytes(client_challenge, kNtlmChallengeSize), lm) < 0)
        return -1;
    return ProofFollowedBy(v2_hash, server_challenge, blob, nt);
}

void NtlmSetV2SeedSource(NtlmV2SeedSource source)
{
    g_seed_source.store(source);
}

int NtlmComputeResponses(const QUIL_PROXY_AUTH_DATA& auth, const NtlmChallenge& challenge, std::string& lm,
                         std::string& nt)
{
    lm.clear();
    nt.clear();
    // hashntlm2 takes precedence: when it is set, hashnt and hashlm are not looked at. Missing
    // target info is logged but does not stop the computation.
    if (auth.hashntlm2) {
        if (challenge.target_info.empty())
            QP_ERROR("Target info not found");
        return V2Responses(auth, challenge, lm, nt);
    }
    return V1Responses(auth, challenge, lm, nt);
}

int NtlmAuthenticateMessage(const QUIL_PROXY_AUTH_DATA& auth, uint8_t flag_byte, const std::string& lm,
                            const std::string& nt, std::string& msg)
{
    std::string domain, user, workstation;
    if (NtlmToUtf16Le(NtlmUpper(auth.szDomainName), domain) < 0 || NtlmToUtf16Le(auth.szUserName, user) < 0 ||
        NtlmToUtf16Le(NtlmUpper(auth.szHostName), workstation) < 0)
        return -1;
    msg.assign(kSignature, sizeof kSignature);
    PutLe(msg, 3, 4);
    // The zero bytes added here are all overwritten: five buffers at 12 to 51, an empty one at 52
    // and the flags at 60.
    msg.resize(kAuthenticateHeader);
    // The payload follows the header in this order; each field's buffer sits
    // at its own place in the header.
    const std::pair<size_t, const std::string*> fields[] = {
        {28, &domain}, {36, &user}, {44, &workstation}, {12, &lm}, {20, &nt}};
    for (const auto& [at, bytes] : fields) {
        if (bytes->size() > kMaxSecurityBuffer)
            return -1;
        // The current size is the offset of the field about to be appended, so the buffer must be
        // set before the append. The domain "CORP" takes 8 bytes at 64, which puts the user name
        // at 72.
        SetBuffer(msg, at, bytes->size(), msg.size());
        msg += *bytes;
    }
    SetBuffer(msg, 52, 0, msg.size());
    // A flag byte of 0x05 becomes 0x00000005, while 0x85 becomes 0xffffff85.
    const int32_t sign_extended = static_cast<int8_t>(flag_byte);
    SetLe(msg, 60, static_cast<uint32_t>(sign_extended), 4);
    return 0;
}
