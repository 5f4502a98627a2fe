/*
 * Checks the NTLM hashes, responses and messages against fixed vectors and by reading fields back
 * from raw bytes. The tests follow the handshake: a password gives hashes, a hash and the server
 * challenge give responses, and the negotiate, challenge and authenticate messages carry the rest.
 * NtlmComputeResponses joins the first steps and picks the version from flags in the auth record.
 * While a FixedNtlmSeed object lives, its client challenge and time are repeatable; otherwise they
 * are fresh on each call.
 */
#include "quilproxy/lib/ntlm.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "lib/crypto/digest.h"
#include "tests/quilproxy/lib/ntlm-vectors.h"

namespace {

using dvtest::Hex;
using dvtest::Unhex;

// Reads four bytes, lowest first, so 01 82 00 00 gives 0x8201. Going through unsigned char keeps
// bytes from 0x80 up from being sign-extended over the higher ones. The caller must make sure that
// at + 3 lies inside s.
uint32_t Le32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

uint16_t Le16(const std::string& s, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1])
                                                                         << 8);
}

// The pointer is good only while s lives. A temporary written directly in a call's arguments lasts
// until that whole expression ends, which is enough here.
const uint8_t* U8(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

std::string Str(const uint8_t* p, size_t n)
{
    return std::string(reinterpret_cast<const char*>(p), n);
}

TEST(NtlmTest, Version1MatchesThePublishedExample)
{
    uint8_t nt_hash[kNtlmHashSize], lm_hash[kNtlmHashSize], nt[kNtlmResponseSize], lm[kNtlmResponseSize];
    ASSERT_EQ(NtlmNtHash("Password", nt_hash), 0);
    ASSERT_EQ(NtlmLmHash("Password", lm_hash), 0);
    EXPECT_EQ(Digest::Hex(nt_hash, sizeof nt_hash), dvtest::kNtHash);
    EXPECT_EQ(Digest::Hex(lm_hash, sizeof lm_hash), dvtest::kLmHash);
    // One function makes both responses; only the hash passed in differs.
    ASSERT_EQ(NtlmDesResponse(nt_hash, U8(dvtest::ServerChallenge()), nt), 0);
    ASSERT_EQ(NtlmDesResponse(lm_hash, U8(dvtest::ServerChallenge()), lm), 0);
    EXPECT_EQ(Digest::Hex(nt, sizeof nt), dvtest::kV1NtResponse);
    EXPECT_EQ(Digest::Hex(lm, sizeof lm), dvtest::kV1LmResponse);
}

TEST(NtlmTest, Version2MatchesThePublishedExampleAndTheUpperCasedDomainRule)
{
    struct Case {
        std::string identity;
        const char* v2_hash;
        const char* nt_proof;
        const char* lm;
    };
    // The identities are USERDomain and USERDOMAIN. They differ only in the case of the domain,
    // yet every expected value changes, so NtlmV2Hash must use the identity exactly as given.
    const Case cases[] = {
        {"USERDomain", "0c868a403bfd7a93a3001ef22ef02e3f", "68cd0ab851e51c96aabc927bebef6a1c",
         "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa"},
        {NtlmUpper(std::string("User") + "Domain"), dvtest::kV2Hash, dvtest::kV2NtProof,
         dvtest::kV2LmResponse},
    };
    uint8_t nt_hash[kNtlmHashSize];
    ASSERT_EQ(NtlmNtHash("Password", nt_hash), 0);
    // A time of 0 and a fixed client challenge make the blob repeatable. It does not depend on the
    // identity, so both cases share it.
    const std::string blob = NtlmV2Blob(0, U8(dvtest::ClientChallenge()), dvtest::TargetInfo());
    EXPECT_EQ(Hex(blob), dvtest::ExpectedBlobHex());
    for (const Case& c : cases) {
        uint8_t v2_hash[kNtlmHashSize];
        ASSERT_EQ(NtlmV2Hash(nt_hash, c.identity, v2_hash), 0) << c.identity;
        EXPECT_EQ(Digest::Hex(v2_hash, sizeof v2_hash), c.v2_hash) << c.identity;
        std::string lm, nt;
        ASSERT_EQ(NtlmV2Responses(v2_hash, U8(dvtest::ServerChallenge()), U8(dvtest::ClientChallenge()), blob,
                                  lm, nt),
                  0);
        EXPECT_EQ(Hex(lm), c.lm) << c.identity;
        // The NT response is the 16-byte proof followed by the blob it was computed with.
        EXPECT_EQ(Hex(nt), std::string(c.nt_proof) + Hex(blob)) << c.identity;
    }
}

TEST(NtlmTest, ComputeResponsesFollowsTheRecordAndTheSeed)
{
    NtlmChallenge challenge;
    std::memcpy(challenge.server_challenge, dvtest::ServerChallenge().data(), kNtlmChallengeSize);
    challenge.target_info = dvtest::TargetInfo();
    QUIL_PROXY_AUTH_DATA auth;
    auth.szUserName = "User";
    auth.szUserPasswd = "Password";
    auth.szDomainName = "Domain";
    std::string lm, nt;

    auth.hashnt = auth.hashlm = 1;
    ASSERT_EQ(NtlmComputeResponses(auth, challenge, lm, nt), 0);
    EXPECT_EQ(Hex(nt), dvtest::kV1NtResponse);
    EXPECT_EQ(Hex(lm), dvtest::kV1LmResponse);

    // The two version 1 flags are still set, so this also shows that hashntlm2 takes precedence
    // over them.
    auth.hashntlm2 = 1;
    // Has to stay in scope across the call below, or the responses would not match the fixed
    // vectors.
    const dvtest::FixedNtlmSeed seed;
    ASSERT_EQ(NtlmComputeResponses(auth, challenge, lm, nt), 0);
    EXPECT_EQ(Hex(lm), dvtest::kV2LmResponse);
    // Matches the vector for USERDOMAIN although the record says Domain, so the domain is
    // upper-cased on the way.
    EXPECT_EQ(Hex(nt), std::string(dvtest::kV2NtProof) + dvtest::ExpectedBlobHex());
}

TEST(NtlmTest, WithoutTheSeamTheClientChallengeIsFreshAndTheTimeIsNow)
{
    NtlmChallenge challenge;
    QUIL_PROXY_AUTH_DATA auth;
    auth.szUserName = "u";
    auth.szUserPasswd = "p";
    auth.hashntlm2 = 1;
    std::string lm1, nt1, lm2, nt2;
    ASSERT_EQ(NtlmComputeResponses(auth, challenge, lm1, nt1), 0);
    ASSERT_EQ(NtlmComputeResponses(auth, challenge, lm2, nt2), 0);
    ASSERT_EQ(lm1.size(), 24u);
    // A version 2 LM response is 16 bytes of proof and then the 8-byte client challenge, which
    // must differ between two calls.
    EXPECT_NE(lm1.substr(16), lm2.substr(16));
    // In the NT response the same challenge lies 16 bytes into the blob, after the 16-byte proof,
    // so at byte 32.
    EXPECT_EQ(lm1.substr(16), nt1.substr(16 + 16, 8));
    uint64_t stamp = 0;
    // The time is 8 bytes into the blob, lowest byte first.
    for (size_t i = 0; i < 8; ++i)
        stamp |= static_cast<uint64_t>(static_cast<unsigned char>(nt1[16 + 8 + i])) << (8 * i);
    // The stamp counts 100 ns steps from 1601, so dividing by ten million gives seconds, and
    // 11644473600 is the distance in seconds from 1601 to 1970.
    const long long unix_seconds = static_cast<long long>(stamp / 10000000ULL) - 11644473600LL;
    EXPECT_LE(std::llabs(unix_seconds - static_cast<long long>(std::time(nullptr))), 5);
    // The time is taken in whole seconds, with no fraction left over.
    EXPECT_EQ(stamp % 10000000ULL, 0u);
}

TEST(NtlmTest, NegotiateMessageCarriesTheNamesAfterTheHeader)
{
    std::string msg;
    ASSERT_EQ(NtlmNegotiateMessage(kNtlmV1NegotiateFlags, NtlmUpper("pc1"), NtlmUpper("corp"), msg), 0);
    ASSERT_EQ(msg.size(), 32u + 3 + 4);
    // The explicit length keeps the closing zero byte, which is part of the signature.
    EXPECT_EQ(msg.substr(0, 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(Le32(msg, 8), 1u);
    EXPECT_EQ(Le32(msg, 12), 0x00008201u);
    // Each name is described by its length, the length again and its offset. The domain's
    // descriptor comes first, but its text comes second: PC1 lies at 32 and CORP at 32 + 3 = 35.
    EXPECT_EQ(Le16(msg, 16), 4);
    EXPECT_EQ(Le16(msg, 18), 4);
    EXPECT_EQ(Le32(msg, 20), 35u);
    EXPECT_EQ(Le16(msg, 24), 3);
    EXPECT_EQ(Le16(msg, 26), 3);
    EXPECT_EQ(Le32(msg, 28), 32u);
    EXPECT_EQ(msg.substr(32, 3), "PC1");
    EXPECT_EQ(msg.substr(35), "CORP");

    // Empty names leave just the 32-byte header, and the text from the previous call must be gone
    // from msg.
    ASSERT_EQ(NtlmNegotiateMessage(kNtlmV2NegotiateFlags, "", "", msg), 0);
    EXPECT_EQ(msg.size(), 32u);
    EXPECT_EQ(Le32(msg, 12), 0x00088205u);
}

// A challenge message of n bytes whose target information buffer says
// (length, offset).
std::string Challenge(size_t n, uint16_t info_len, uint16_t info_off)
{
    // Built with at least 48 bytes so that the writes below, up to index 45, stay in range; the
    // final resize then cuts it to n. With n = 40 the length and offset fields are cut away
    // altogether.
    std::string msg(std::max<size_t>(n, 48), '\x5a');
    msg.replace(0, 8, std::string("NTLMSSP\0", 8));
    msg[20] = '\x05';
    msg.replace(24, 8, dvtest::ServerChallenge());
    msg[40] = static_cast<char>(info_len & 0xff);
    msg[41] = static_cast<char>(info_len >> 8);
    msg[44] = static_cast<char>(info_off & 0xff);
    msg[45] = static_cast<char>(info_off >> 8);
    msg.resize(n);
    return msg;
}

TEST(NtlmTest, ChallengeMustHoldItsFieldsAndItsTargetInformation)
{
    struct Case {
        size_t size;
        uint16_t info_len, info_off;
        int result;
        size_t info_size;
    };
    // The information must end within the message: 48 + 12 = 60 fits and 48 + 13 = 61 does not.
    // For length 0xffff at offset 8 the sum is 65543, which would wrap to 7 in 16 bits and seem to
    // fit, so it has to be computed in a wider type.
    const Case cases[] = {
        {24, 0, 0, -5, 0},      // too short for the server challenge
        {31, 0, 0, -5, 0},      // one byte short of the fixed fields
        {32, 0, 0, 0, 0},       // no target information
        {40, 0, 0, 0, 0},       // no target information
        {60, 12, 48, 0, 12},    // ends exactly at the end
        {60, 13, 48, -5, 0},    // one byte past the end
        {60, 4, 0xfff0, -5, 0}, // offset far outside
        {60, 0xffff, 8, -5, 0}, // length far outside
        {60, 0, 0xffff, -5, 0}, // empty but placed outside
    };
    for (const Case& c : cases) {
        NtlmChallenge parsed;
        EXPECT_EQ(NtlmParseChallenge(Challenge(c.size, c.info_len, c.info_off), parsed), c.result) << c.size;
        if (c.result == 0) {
            EXPECT_EQ(parsed.target_info.size(), c.info_size) << c.size;
            EXPECT_EQ(Str(parsed.server_challenge, 8), dvtest::ServerChallenge());
            EXPECT_EQ(parsed.flag_byte, 0x05);
        }
    }
}

TEST(NtlmTest, AuthenticateMessageLaysOutThePayloadAndSignExtendsTheFlagByte)
{
    QUIL_PROXY_AUTH_DATA auth;
    auth.szUserName = "User";
    auth.szDomainName = "Domain";
    auth.szHostName = "pc1";
    const std::string lm(24, 'L'), nt(40, 'N');
    struct Case {
        uint8_t flag_byte;
        uint32_t flags;
    };
    // 0x85 has its top bit set, so as a signed byte it widens to 0xffffff85, while 0x05 stays 5.
    for (const Case c : {Case{0x05, 0x00000005u}, Case{0x85, 0xffffff85u}}) {
        std::string msg;
        ASSERT_EQ(NtlmAuthenticateMessage(auth, c.flag_byte, lm, nt, msg), 0);
        EXPECT_EQ(msg.substr(0, 8), std::string("NTLMSSP\0", 8));
        EXPECT_EQ(Le32(msg, 8), 3u);
        EXPECT_EQ(Le32(msg, 60), c.flags);
        // Names are expected upper-cased in UTF-16LE. The counts are explicit because the literals
        // contain zero bytes, and the digit 1 is written \x31 because directly after \0 it would
        // be read as part of an octal escape.
        const std::string domain("D\0O\0M\0A\0I\0N\0", 12), user("U\0s\0e\0r\0", 8), ws("P\0C\0\x31\0", 6);
        // Buffer offset, then the field it must hold, in payload order.
        const std::pair<size_t, std::string> fields[] = {
            {28, domain}, {36, user}, {44, ws}, {12, lm}, {20, nt}};
        // The payload starts after a 64-byte header, and the fields follow without gaps at 64, 76,
        // 84, 90 and 114, ending at 154.
        size_t at = 64;
        for (const auto& [buffer, bytes] : fields) {
            EXPECT_EQ(Le16(msg, buffer), bytes.size());
            EXPECT_EQ(Le16(msg, buffer + 2), bytes.size());
            EXPECT_EQ(Le32(msg, buffer + 4), at);
            EXPECT_EQ(msg.substr(at, bytes.size()), bytes);
            at += bytes.size();
        }
        EXPECT_EQ(msg.size(), at);
        // The last descriptor is empty, but its offset still points to the end of the payload.
        EXPECT_EQ(Le16(msg, 52), 0);
        EXPECT_EQ(Le32(msg, 56), at);
    }
}

TEST(NtlmTest, TextRules)
{
    // Only ASCII letters change; the two bytes of each accented letter pass through as they are.
    EXPECT_EQ(NtlmUpper("corp\\pc-1 \xc3\xa9t\xc3\xa9"), "CORP\\PC-1 \xc3\xa9T\xc3\xa9");
    std::string out;
    ASSERT_EQ(NtlmToUtf16Le("A\xc3\xa9\xf0\x9f\x98\x80", out), 0);
    // A becomes 41 00, the accented letter e9 00, and the character beyond 16 bits the surrogate
    // pair d83d de00, each unit low byte first.
    EXPECT_EQ(Hex(out), "4100e9003dd800de");
    // A sequence broken off after its lead byte is refused, and so is text with a zero byte
    // inside.
    EXPECT_EQ(NtlmToUtf16Le("\xc3", out), -1);
    EXPECT_EQ(NtlmToUtf16Le(std::string("a\0b", 3), out), -1);
    // 8192 characters, or 16384 bytes of output, is the largest text accepted; one more fails.
    EXPECT_EQ(NtlmToUtf16Le(std::string(8192, 'a'), out), 0);
    EXPECT_EQ(out.size(), 16384u);
    EXPECT_EQ(NtlmToUtf16Le(std::string(8193, 'a'), out), -1);
}

} // namespace
