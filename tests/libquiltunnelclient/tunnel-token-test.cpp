#include "libquiltunnelclient/tunnel-token.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/crypto/digest.h"
#include "tests/libquiltunnelclient/stand-in-relay.h"

namespace {

// Gives the encryption a buffer of exactly the size it asks for and expects it to be filled, so a
// size function that disagrees with the writer shows up in each test that uses this.
std::vector<uint8_t> Token(const std::string& plain, const QUILTunnelSettings& settings)
{
    std::vector<uint8_t> token(QUILCryptoTokenSize(plain.size()));
    const int n = QUILCryptoEncrypt(token.data(), token.size(), plain.data(), plain.size(), settings);
    EXPECT_EQ(n, static_cast<int>(token.size()));
    return token;
}

std::string Text(const std::vector<uint8_t>& token)
{
    // Base64 needs about four thirds of the input, so twice the size leaves room and nothing is
    // cut. The text is then shortened to the returned length.
    std::string text(token.size() * 2, '\0');
    text.resize(
        static_cast<size_t>(QUILCryptoBase64Encode(&text[0], text.size(), token.data(), token.size())));
    return text;
}

TEST(TunnelTokenTest, TokenOfATargetCarriesItsFieldsAndDecryptsAtTheRelay)
{
    const std::string plain("192.0.2.7:6690", 15); // with its zero byte
    const QUILTunnelSettings settings;
    const std::vector<uint8_t> token = Token(plain, settings);
    // 15 bytes pad to 16, and 16 + 26 = 42.
    ASSERT_EQ(token.size(), 42u);
    EXPECT_EQ(token[0], 0xff);
    EXPECT_EQ(token[1], 0xff);
    EXPECT_EQ(token[2], 0x00);
    EXPECT_EQ(token[3], 0x01);
    // Bytes 20 to 23 hold the length of the cipher text, 16, with the highest byte first.
    EXPECT_EQ(std::vector<uint8_t>(token.begin() + 20, token.begin() + 24),
              (std::vector<uint8_t>{0, 0, 0, 16}));

    const std::string text = Text(token);
    EXPECT_EQ(text.size(), 56u);
    std::string decoded;
    EXPECT_EQ(dvtest::DecodeRelayToken(text, settings, &decoded), "");
    EXPECT_EQ(decoded, plain);

    // A fresh seed and fresh random fields each time.
    const std::vector<uint8_t> again = Token(plain, settings);
    EXPECT_NE(std::vector<uint8_t>(again.begin() + 10, again.begin() + 14),
              std::vector<uint8_t>(token.begin() + 10, token.begin() + 14));
    EXPECT_NE(again, token);
}

TEST(TunnelTokenTest, CipherTextGrowsToTheNextWholeBlock)
{
    // Padding adds at least one byte, so a plain text of whole blocks gains a full one: 7 bytes
    // become 8, but 8 become 16 and 16 become 24. Even an empty text makes a token of 8 + 26 = 34
    // bytes.
    for (const size_t plain : {0, 1, 7, 8, 15, 16, 17}) {
        EXPECT_EQ(QUILCryptoTokenSize(plain), (plain / 8 + 1) * 8 + 26) << plain;
        EXPECT_EQ(Token(std::string(plain, 'a'), QUILTunnelSettings()).size(), QUILCryptoTokenSize(plain));
    }
}

TEST(TunnelTokenTest, RelayWithAnotherKeyOrVectorCannotReadTheToken)
{
    const std::string plain("files.example.net:443", 22);
    QUILTunnelSettings ours;
    // Key and vector both differ from the built-in ones, so the relays below can each get one of
    // them wrong.
    ours.derive_key = QUILTunnelMixDigestKey({1, 2, 3}, {4, 5, 6});
    ours.iv = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::string text = Text(Token(plain, ours));

    std::string decoded;
    EXPECT_EQ(dvtest::DecodeRelayToken(text, ours, &decoded), "");
    EXPECT_EQ(decoded, plain);

    QUILTunnelSettings otherKey = ours;
    otherKey.derive_key = QUILTunnelDefaultKeyDerivation();
    QUILTunnelSettings otherIv = ours;
    otherIv.iv = QUILTunnelDefaultIv();
    for (const QUILTunnelSettings* relay : {&otherKey, &otherIv}) {
        // A failed decode leaves the string as it was, so the text from the good decode has to be
        // removed first.
        decoded.clear();
        const std::string problem = dvtest::DecodeRelayToken(text, *relay, &decoded);
        // Either outcome counts. A wrong vector spoils only the first block in CBC mode, so the
        // padding at the end still fits and the decode succeeds with other text; a wrong key can
        // also hit valid padding by chance.
        EXPECT_TRUE(!problem.empty() || decoded != plain);
    }
}

TEST(TunnelTokenTest, MixDigestKeyIsShaOneThenMdFiveOfTheMixedSeed)
{
    // SHA-1 of "ab" 01 02 03 04 "cd", then MD5 of "cd" 01 02 03 04 "ab" cut to 4 bytes.
    QUILTunnelKey key{};
    ASSERT_EQ(QUILTunnelMixDigestKey({'a', 'b'}, {'c', 'd'})(0x01020304, key), 0);
    // 20 bytes of SHA-1 and 4 of MD5 make the 24 bytes of a three-part DES key.
    EXPECT_EQ(Digest::Hex(key.data(), key.size()), "e419d5dd64f14c831cbed7c2ce442eb80f391e9f"
                                                   "dac8d7f2");

    QUILTunnelKey first{};
    QUILTunnelKey second{};
    const QUILTunnelKeyDerivation builtIn = QUILTunnelDefaultKeyDerivation();
    ASSERT_EQ(builtIn(7, first), 0);
    ASSERT_EQ(builtIn(8, second), 0);
    EXPECT_NE(first, second);
    // Overwrites the key of seed 8, so the comparison shows that the same seed gives the same key
    // again.
    ASSERT_EQ(builtIn(7, second), 0);
    EXPECT_EQ(first, second);
}

TEST(TunnelTokenTest, RefusesWhatItCannotBuild)
{
    uint8_t out[64];
    const char plain[] = "h:1";
    // sizeof counts the zero byte, so 4 bytes need 8 + 26 = 34 and the room given is 33, one
    // short.
    EXPECT_EQ(QUILCryptoEncrypt(out, QUILCryptoTokenSize(sizeof plain) - 1, plain, sizeof plain,
                                QUILTunnelSettings()),
              -1);
    EXPECT_EQ(QUILCryptoEncrypt(nullptr, sizeof out, plain, sizeof plain, QUILTunnelSettings()), -1);
    QUILTunnelSettings noKey;
    noKey.derive_key = nullptr;
    // 64 bytes are room enough, so this call and the one after it can fail only because of the key
    // derivation.
    EXPECT_EQ(QUILCryptoEncrypt(out, sizeof out, plain, sizeof plain, noKey), -1);
    QUILTunnelSettings failingKey;
    failingKey.derive_key = [](uint32_t, QUILTunnelKey&) { return -1; };
    EXPECT_EQ(QUILCryptoEncrypt(out, sizeof out, plain, sizeof plain, failingKey), -1);
}

TEST(TunnelTokenTest, BaseSixtyFourIsCutToTheRoomGiven)
{
    const uint8_t in[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    struct Case {
        size_t room;
        std::string text;
    };
    // Seven bytes encode to 12 characters. A room of 12 takes them without a closing zero, and a
    // room of 5 cuts the text in the middle of a group of four; the result is the number of
    // characters written.
    for (const Case& c :
         {Case{64, "YWJjZGVmZw=="}, Case{12, "YWJjZGVmZw=="}, Case{5, "YWJjZ"}, Case{0, ""}}) {
        // Filled with zeros, so the string read from it ends where the writing stopped, and a
        // write past the room would show.
        char out[64] = {};
        EXPECT_EQ(QUILCryptoBase64Encode(out, c.room, in, sizeof in), static_cast<int>(c.text.size()))
            << c.room;
        EXPECT_EQ(std::string(out), c.text) << c.room;
    }
    EXPECT_EQ(QUILCryptoBase64Encode(nullptr, 8, in, sizeof in), -1);
}

} // namespace
