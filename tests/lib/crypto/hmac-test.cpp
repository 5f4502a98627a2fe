/*
 * Checks HMAC results against published values through the one-shot Hmac::Of, then through an
 * object that is fed in pieces and used twice. Results are compared as lower-case hex text.
 */
#include "lib/crypto/hmac.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/lib/crypto/hex.h"

namespace {

using cryptotest::Bytes;
using cryptotest::Unhex;

// Key and data are strings of arbitrary bytes, so their length comes from size() and not from a
// terminating null; both may be empty.
struct HmacVector {
    Digest::Algo algo;
    std::string key;
    std::string data;
    const char* hex;
};

// RFC 2202 (HMAC-MD5 and HMAC-SHA-1), RFC 4231 case 2 (HMAC-SHA-256), and
// the empty key and message.
const HmacVector kHmacVectors[] = {
    {Digest::MD5, std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
    {Digest::MD5, "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
    {Digest::MD5, std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
    {Digest::MD5, Bytes(Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819")), std::string(50, '\xcd'),
     "697eaf0aca3a3aea3a75164746ffaa79"},
    {Digest::MD5, std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
    {Digest::MD5, std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
     "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {Digest::MD5, std::string(80, '\xaa'),
     "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
     "6f630fad67cda0ee1fb1f562db3aa53e"},
    {Digest::MD5, "", "", "74e6f7298a9c2d168935f58c001bad88"},
    {Digest::SHA1, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {Digest::SHA256, "Jefe", "what do ya want for nothing?",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
};

TEST(HmacTest, PublishedVectors)
{
    for (const HmacVector& v : kHmacVectors) {
        uint8_t out[Digest::MAX_SIZE];
        // The returned length decides how much of the buffer is turned into hex, so a result of
        // the wrong size fails the comparison too.
        const size_t n = Hmac::Of(v.algo, v.key.data(), v.key.size(), v.data.data(), v.data.size(), out);
        EXPECT_EQ(Digest::Hex(out, n), v.hex) << "algo " << v.algo << " key of " << v.key.size() << " bytes";
    }
}

// NTLM builds its responses with HMAC-MD5 keyed by an MD4 hash; MD4 comes
// from the legacy provider, which HMAC must reach too.
TEST(HmacTest, WorksOverMd4)
{
    uint8_t out[Digest::MAX_SIZE];
    // Only the length is checked, the 16 bytes of an MD4 digest.
    EXPECT_EQ(Hmac::Of(Digest::MD4, "key", 3, "data", 4, out), 16u);
}

TEST(HmacTest, FinalRestartsWithTheSameKey)
{
    Hmac h(Digest::MD5, "Jefe", 4);
    ASSERT_TRUE(h.Ok());
    uint8_t out[Digest::MAX_SIZE];
    // The key is given once, in the constructor. The second round matches only if Final went back
    // to the keyed start and kept nothing of the first message.
    for (int round = 0; round < 2; ++round) {
        // The pieces of 16 and 12 bytes make up the 28-byte "Jefe" message of the table, so the
        // MD5 answer is the same.
        h.Update("what do ya want ", 16);
        h.Update("for nothing?", 12);
        ASSERT_EQ(h.Final(out), 16u);
        EXPECT_EQ(Digest::Hex(out, 16), "750c783e6ab0b503eaa86e310a5db738") << "round " << round;
    }
}

} // namespace
