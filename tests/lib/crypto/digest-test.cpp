/*
 * Runs one table of messages and digests through both ways of hashing, the one-shot HexOf and an
 * object fed by Update and Final, so both answer to the same values. Further tests fix the digest
 * sizes, the hex text and the state that a move leaves in both objects.
 */
#include "lib/crypto/digest.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// The message is a std::string, so its length travels with it; hex is the expected digest in lower
// case.
struct Vector {
    Digest::Algo algo;
    std::string message;
    const char* hex;
};

// 62 bytes: with the padding byte and the 8-byte length this exceeds a 64-byte block, so the
// padding runs into a second one. The 56 bytes of kFips2 do the same, as 56 + 1 + 8 is 65.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string kDigits =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
const std::string kFips2 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string kMillionA(1000000, 'a');

// RFC 1320 (MD4), RFC 1321 (MD5), FIPS 180-2 examples (SHA-1, SHA-256).
const Vector kVectors[] = {
    {Digest::MD4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {Digest::MD4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {Digest::MD4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {Digest::MD4, "message digest", "d9130a8164549fe818874806e1c7014b"},
    {Digest::MD4, "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {Digest::MD4, kAlnum, "043f8582f241db351ce627e153e7f0e4"},
    {Digest::MD4, kDigits, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    {Digest::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {Digest::MD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {Digest::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {Digest::MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {Digest::MD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {Digest::MD5, kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {Digest::MD5, kDigits, "57edf4a22be3c955ac49da2e2107b67a"},
    {Digest::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {Digest::SHA1, kFips2, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {Digest::SHA1, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {Digest::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {Digest::SHA256, kFips2, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {Digest::SHA256, kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(DigestTest, PublishedVectorsOneShot)
{
    for (const Vector& v : kVectors)
        EXPECT_EQ(Digest::HexOf(v.algo, v.message.data(), v.message.size()), v.hex)
            << "algo " << v.algo << " message of " << v.message.size() << " bytes";
}

// Feeding a message in odd-sized pieces, and reusing one object for the next
// message, must give the same digests: the delta engine relies on both.
TEST(DigestTest, PiecewiseUpdatesAndReuseAfterFinal)
{
    for (Digest::Algo algo : {Digest::MD4, Digest::MD5, Digest::SHA1, Digest::SHA256}) {
        // One object serves all messages of its algorithm, so every message after the first
        // depends on Final having restarted it.
        Digest d(algo);
        ASSERT_TRUE(d.Ok());
        for (const Vector& v : kVectors) {
            if (v.algo != algo)
                continue;
            // Pieces of 7 do not divide a 64-byte block, so the tenth, bytes 63 to 69, crosses the
            // first boundary. The empty message gets no Update at all, and Final must still give
            // its digest.
            for (size_t at = 0; at < v.message.size(); at += 7)
                d.Update(v.message.data() + at, std::min<size_t>(7, v.message.size() - at));
            uint8_t out[Digest::MAX_SIZE];
            ASSERT_EQ(d.Final(out), d.Size());
            EXPECT_EQ(Digest::Hex(out, d.Size()), v.hex);
        }
    }
}

TEST(DigestTest, SizesAndHex)
{
    EXPECT_EQ(Digest(Digest::MD4).Size(), 16u);
    EXPECT_EQ(Digest(Digest::MD5).Size(), 16u);
    EXPECT_EQ(Digest(Digest::SHA1).Size(), 20u);
    EXPECT_EQ(Digest(Digest::SHA256).Size(), 32u);
    const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    // Every byte gives two digits, so leading zeros stay: 0x0f becomes "0f".
    EXPECT_EQ(Digest::Hex(bytes, sizeof bytes), "000fa0ff");
    EXPECT_EQ(Digest::Hex(bytes, 0), "");
}

TEST(DigestTest, MovedObjectKeepsItsState)
{
    Digest a(Digest::MD4);
    // The message is split around the move. The result is the digest of "abc" from the table only
    // if the bytes already taken in move along.
    a.Update("ab", 2);
    Digest b(std::move(a));
    b.Update("c", 1);
    uint8_t out[Digest::MAX_SIZE];
    ASSERT_EQ(b.Final(out), 16u);
    EXPECT_EQ(Digest::Hex(out, 16), "a448017aaf21d8525fc10ae87aa6729d");

    // The moved-from object stays usable in a limited way: it reports not Ok, accepts an Update,
    // and Final returns 0 bytes.
    EXPECT_FALSE(a.Ok());
    a.Update("x", 1);
    EXPECT_EQ(a.Final(out), 0u);
}

} // namespace
