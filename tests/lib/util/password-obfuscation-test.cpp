/*
 * Pins the text form that SyncPassEnc and SyncPassDec exchange: fixed texts, damaged input,
 * lengths up to 2687 bytes and a changed key. Enc and Dec wrap the two calls. The key is shared
 * state that both calls read, so the fixture's teardown keeps one test's key out of the next.
 */
#include "lib/util/password-obfuscation.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string Enc(const std::string& s)
{
    // The old content shows that the call replaces its output, also when the result is empty.
    std::string out = "stale";
    SyncPassEnc(s, out);
    return out;
}

std::string Dec(const std::string& s)
{
    std::string out = "stale";
    SyncPassDec(s, out);
    return out;
}

// Restores the default key whatever a test did.
class ObfuscationTest : public ::testing::Test {
protected:
    void TearDown() override { SetObfuscationKey(DefaultObfuscationKey()); }
};

// Stored settings and the server hold texts in exactly these bytes.
TEST_F(ObfuscationTest, KnownTextsBothWays)
{
    const std::pair<std::string, std::string> known[] = {
        {"abc", "vspW"},
        {"password", "r8lGDwVX6kE="},
        {"secret123", "rM1WDhdMqRcv"},
        {"", ""},
    };
    for (const auto& k : known) {
        EXPECT_EQ(Enc(k.first), k.second) << k.first;
        EXPECT_EQ(Dec(k.second), k.first) << k.second;
    }
}

TEST_F(ObfuscationTest, DefaultKeyIsTheSharedSetting)
{
    EXPECT_EQ(DefaultObfuscationKey(), std::string("\x7c\xe1\x0b\x96", 4));
    EXPECT_EQ(GetObfuscationKey(), DefaultObfuscationKey());
}

TEST_F(ObfuscationTest, DamagedTextReadsAsEmpty)
{
    for (const char* bad : {"vsp", "vs pW", "vspW\n", "****", "r8lGDwVX6kE", "="})
        EXPECT_EQ(Dec(bad), "") << bad;
}

TEST_F(ObfuscationTest, PlainTextEndsAtItsFirstNul)
{
    // The explicit length 5 carries the zero byte into the string.
    EXPECT_EQ(Dec(Enc(std::string("ab\0cd", 5))), "ab");
}

// Texts were once cut to 2304 bytes; any length must come back whole.
TEST_F(ObfuscationTest, RoundTripsEveryLength)
{
    std::string plain;
    // Every length from 0 to 20, then 41, 83 and so on up to 2687.
    for (size_t n = 0; n <= 3000; n = n < 20 ? n + 1 : n * 2 + 1) {
        plain.resize(n);
        // Values run from 1 to 255: a zero byte would end the text early.
        for (size_t i = 0; i < n; ++i)
            plain[i] = static_cast<char>(1 + (i * 31) % 255);
        const std::string text = Enc(plain);
        // Base64 with padding: 20 bytes give 22 / 3 * 4 = 28 characters.
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4) << n;
        EXPECT_EQ(Dec(text), plain) << n;
    }
}

TEST_F(ObfuscationTest, KeyIsASetting)
{
    EXPECT_EQ(SetObfuscationKey("abc"), -1);
    EXPECT_EQ(SetObfuscationKey("abcde"), -1);
    EXPECT_EQ(GetObfuscationKey(), DefaultObfuscationKey());

    ASSERT_EQ(SetObfuscationKey(std::string("\x01\x02\x03\x04", 4)), 0);
    const std::string text = Enc("password");
    EXPECT_NE(text, "r8lGDwVX6kE=");
    EXPECT_EQ(Dec(text), "password");

    ASSERT_EQ(SetObfuscationKey(DefaultObfuscationKey()), 0);
    EXPECT_EQ(Enc("password"), "r8lGDwVX6kE=");
    EXPECT_NE(Dec(text), "password");
}

} // namespace
