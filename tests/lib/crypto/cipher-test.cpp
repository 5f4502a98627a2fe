/*
 * Checks Cipher against known answers in both directions, then in piecewise use, in the expansion
 * of DES keys and on input it must refuse. The one-shot Cipher::Run returns 0 or -1 and fills a
 * vector, while BlowfishCfb64AcrossUpdates drives an object through Update and Final. Keys and
 * data in the table are hex text: Unhex makes bytes of them, and results are turned back into hex
 * for the comparison.
 */
#include "lib/crypto/cipher.h"

#include <string>

#include <gtest/gtest.h>

#include "lib/crypto/digest.h"
#include "tests/lib/crypto/hex.h"

namespace {

using cryptotest::Unhex;

std::string Hex(const std::vector<uint8_t>& v)
{
    return Digest::Hex(v.data(), v.size());
}

// Key, IV and texts are hex, and their lengths follow from the text: "7ce10b96" is a 4-byte key.
// An empty IV stands in the rows whose algorithm takes none.
struct KnownAnswer {
    const char* what;
    Cipher::Algo algo;
    const char* key;
    const char* iv;
    const char* plain;
    // Compared as text, so it must be in lower case. It can be longer than the plain text: 24
    // bytes fill three 3DES blocks, and PKCS#7 then adds a whole block, giving 32.
    const char* cipher;
};

const KnownAnswer kAnswers[] = {
    // Eric Young's Blowfish set: the all-zero ECB block (CFB's first block is
    // E(IV) xor P) and the CFB64 message.
    {"blowfish zero block", Cipher::BLOWFISH_CFB64, "0000000000000000", "0000000000000000",
     "0000000000000000", "4ef997456198dd78"},
    {"blowfish cfb64 message", Cipher::BLOWFISH_CFB64, "0123456789abcdeff0e1d2c3b4a59687", "fedcba9876543210",
     "37363534333231204e6f77206973207468652074696d6520666f722000",
     "e73214a2822139caf26ecf6d2eb9e76e3da3de04d1517200519d57a6c3"},
    // The stored-password key: "abc" and "password" as the server expects them.
    {"blowfish 4-byte key", Cipher::BLOWFISH_CFB64, "7ce10b96", "0000000000000000", "616263", "beca56"},
    {"blowfish 4-byte key, 8 bytes", Cipher::BLOWFISH_CFB64, "7ce10b96", "0000000000000000",
     "70617373776f7264", "afc9460f0557ea41"},
    // The textbook DES example.
    {"des", Cipher::DES_ECB, "133457799bbcdff1", "", "0123456789abcdef", "85e813540f0ab405"},
    // SP 800-67's example key and plain text; CBC with PKCS#7 padding, the
    // answer computed with the openssl command line tool.
    {"3des cbc", Cipher::DES_EDE3_CBC, "0123456789abcdef23456789abcdef01456789abcdef0123", "f69f2445df4f9b17",
     "54686520717566636b2062726f776e20666f78206a756d70",
     "a5c282bad0de3774becd2e04386b589fb5057d8552fc4336af45148b1b044b00"},
    // The classic RC4 examples and RFC 6229 (40-bit key, offset 0).
    {"rc4 Key", Cipher::RC4, "4b6579", "", "506c61696e74657874", "bbf316e8d940af0ad3"},
    {"rc4 rfc 6229", Cipher::RC4, "0102030405", "", "00000000000000000000000000000000",
     "b2396305f03dc027ccc3524a0a1118a8"},
    // SP 800-38A F.2.1, the first two blocks; no padding block follows.
    {"aes-128 cbc", Cipher::AES_128_CBC, "2b7e151628aed2a6abf7158809cf4f3c",
     "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
};

TEST(CipherTest, KnownAnswersBothWays)
{
    for (const KnownAnswer& k : kAnswers) {
        const std::vector<uint8_t> key = Unhex(k.key), iv = Unhex(k.iv), plain = Unhex(k.plain),
                                   cipher = Unhex(k.cipher);
        std::vector<uint8_t> out;
        ASSERT_EQ(Cipher::Run(k.algo, Cipher::ENCRYPT, key.data(), key.size(), iv.data(), plain.data(),
                              plain.size(), out),
                  0)
            << k.what;
        EXPECT_EQ(Hex(out), k.cipher) << k.what;
        // The vector still holds the encrypted bytes here, so Run has to replace its content and
        // not append to it.
        ASSERT_EQ(Cipher::Run(k.algo, Cipher::DECRYPT, key.data(), key.size(), iv.data(), cipher.data(),
                              cipher.size(), out),
                  0)
            << k.what;
        EXPECT_EQ(Hex(out), k.plain) << k.what;
    }
}

// CFB64 keeps its feedback position between calls, so a message fed in odd
// pieces encrypts to the same bytes as in one call.
TEST(CipherTest, BlowfishCfb64AcrossUpdates)
{
    const std::vector<uint8_t> key = Unhex("0123456789abcdeff0e1d2c3b4a59687"),
                               iv = Unhex("fedcba9876543210");
    // The explicit length keeps the zero byte at the end of the message, which a constructor that
    // stops at the first null would drop.
    const std::string plain("7654321 Now is the time for \0", 29);
    Cipher c(Cipher::BLOWFISH_CFB64, Cipher::ENCRYPT, key.data(), key.size(), iv.data());
    ASSERT_TRUE(c.Ok());
    std::vector<uint8_t> out(64);
    size_t done = 0;
    // 29 bytes make nine pieces of 3 and one of 2. Pieces cross the 8-byte block boundary: the
    // third covers bytes 6 to 8.
    for (size_t at = 0; at < plain.size(); at += 3) {
        const size_t n = std::min<size_t>(3, plain.size() - at);
        // CFB turns out as many bytes as it takes in, so nothing is held back for Final, which
        // returns 0 below.
        ASSERT_EQ(c.Update(plain.data() + at, n, out.data() + done), static_cast<int>(n));
        done += n;
    }
    ASSERT_EQ(c.Final(out.data() + done), 0);
    out.resize(done);
    EXPECT_EQ(Hex(out), "e73214a2822139caf26ecf6d2eb9e76e3da3de04d1517200519d57a6c3");
}

// The LM hash of "Password": the upper-cased, zero-padded 14 bytes make two
// 56-bit DES keys, each encrypting "KGS!@#$%".
TEST(CipherTest, DesKeyFrom56GivesTheLmHash)
{
    const uint8_t password[14] = {'P', 'A', 'S', 'S', 'W', 'O', 'R', 'D', 0, 0, 0, 0, 0, 0};
    std::string lm;
    for (int half = 0; half < 2; ++half) {
        uint8_t key[8];
        // The halves are "PASSWOR" and "D" with six zero bytes; each 7-byte half becomes an 8-byte
        // key.
        Cipher::DesKeyFrom56(password + 7 * half, key);
        std::vector<uint8_t> out;
        ASSERT_EQ(Cipher::Run(Cipher::DES_ECB, Cipher::ENCRYPT, key, 8, nullptr, "KGS!@#$%", 8, out), 0);
        lm += Hex(out);
    }
    EXPECT_EQ(lm, "e52cac67419a9a224a3b108f3fa6cb6d");
}

TEST(CipherTest, DesKeyFrom56SetsOddParity)
{
    const uint8_t zeros[7] = {0};
    const uint8_t ones[7] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    uint8_t key[8];
    Cipher::DesKeyFrom56(zeros, key);
    EXPECT_EQ(Digest::Hex(key, 8), "0101010101010101");
    Cipher::DesKeyFrom56(ones, key);
    EXPECT_EQ(Digest::Hex(key, 8), "fefefefefefefefe");
}

TEST(CipherTest, RefusesKeysAndIvsThatDoNotFit)
{
    // Larger than any length passed below, so a refusal comes from the length or the null pointer
    // and no read passes the end.
    const uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const uint8_t iv[8] = {0};
    EXPECT_FALSE(Cipher(Cipher::DES_ECB, Cipher::ENCRYPT, key, 7, nullptr).Ok());
    EXPECT_FALSE(Cipher(Cipher::DES_EDE3_CBC, Cipher::ENCRYPT, key, 16, iv).Ok());
    EXPECT_FALSE(Cipher(Cipher::DES_EDE3_CBC, Cipher::ENCRYPT, key, 24, nullptr).Ok());
    EXPECT_FALSE(Cipher(Cipher::BLOWFISH_CFB64, Cipher::ENCRYPT, key, 0, iv).Ok());
    EXPECT_FALSE(Cipher(Cipher::BLOWFISH_CFB64, Cipher::ENCRYPT, key, 4, nullptr).Ok());
    EXPECT_FALSE(Cipher(Cipher::RC4, Cipher::ENCRYPT, nullptr, 5, nullptr).Ok());
    // 24 bytes would fit AES-192, but this algorithm takes exactly 16.
    EXPECT_FALSE(Cipher(Cipher::AES_128_CBC, Cipher::ENCRYPT, key, 24, iv).Ok());
    // Filled beforehand to show that a failed Run empties it and leaves no old bytes for the
    // caller.
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_EQ(Cipher::Run(Cipher::DES_ECB, Cipher::ENCRYPT, key, 7, nullptr, "12345678", 8, out), -1);
    EXPECT_TRUE(out.empty());
}

TEST(CipherTest, BadBlocksAndPaddingFail)
{
    const uint8_t key[24] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                             13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    const uint8_t iv[8] = {0};
    std::vector<uint8_t> out;
    // DES_ECB adds no padding, so the input has to be whole 8-byte blocks when encrypting too.
    EXPECT_EQ(Cipher::Run(Cipher::DES_ECB, Cipher::ENCRYPT, key, 8, nullptr, "12345", 5, out), -1);
    // Padded cipher text is a multiple of 8 bytes long, so 7 bytes cannot be decrypted.
    EXPECT_EQ(Cipher::Run(Cipher::DES_EDE3_CBC, Cipher::DECRYPT, key, 24, iv, "1234567", 7, out), -1);
    const uint8_t aes_iv[16] = {0};
    EXPECT_EQ(
        Cipher::Run(Cipher::AES_128_CBC, Cipher::ENCRYPT, key, 16, aes_iv, "17 bytes of text.", 17, out), -1);

    std::vector<uint8_t> sealed;
    // The length 9 takes in the terminating null of "host:443"; seven bytes of padding fill it up
    // to 16.
    ASSERT_EQ(Cipher::Run(Cipher::DES_EDE3_CBC, Cipher::ENCRYPT, key, 24, iv, "host:443", 9, sealed), 0);
    EXPECT_EQ(sealed.size(), 16u);
    uint8_t other[24];
    std::copy(key, key + 24, other);
    // The lowest bit of a DES key byte is parity and does not affect the result, so the top bit is
    // flipped to get a key that really differs.
    other[23] ^= 0x80;
    // A wrong key shows only through bad padding, which could be valid by chance for other data.
    // The inputs here are fixed, so the outcome is the same on every run.
    EXPECT_EQ(
        Cipher::Run(Cipher::DES_EDE3_CBC, Cipher::DECRYPT, other, 24, iv, sealed.data(), sealed.size(), out),
        -1);
}

} // namespace
