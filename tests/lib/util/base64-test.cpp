/*
 * Checks the Base64 encoders and the strict decoder against fixed texts and against each other.
 * Two helpers turn the encoders' returned buffers into strings, so that the tests can compare
 * plain values. The decoder takes the room in the output buffer through its length argument and
 * reports the bytes written through the same variable, which is why the tests set it before a call
 * and read it afterwards.
 */
#include "lib/util/base64.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A null result becomes "<null>", because building a std::string from a null pointer is undefined.
// A failed encoding then shows up as a readable mismatch.
std::string EncBuffer(const std::string& s)
{
    auto text =
        SzBase64EncBuffer(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    return text ? reinterpret_cast<const char*>(text.get()) : "<null>";
}

std::string EncOneLine(const std::string& s)
{
    auto text =
        SzBase64EncOneLine(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    return text ? reinterpret_cast<const char*>(text.get()) : "<null>";
}

TEST(Base64Test, EncodesRfc4648Vectors)
{
    // The last case reaches the end of the alphabet: the bytes 00 ff fe split into the 6-bit
    // values 0, 15, 63 and 62, which are A, P, / and +. Its length is given because the literal
    // starts with a NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
        {"ab", "YWI="},
        {"a", "YQ=="},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncBuffer(c.first), c.second) << c.first;
        EXPECT_EQ(Base64Encode(c.first.data(), c.first.size()), c.second) << c.first;
    }
}

TEST(Base64Test, NullOrNegativeInputGivesNull)
{
    EXPECT_EQ(SzBase64EncBuffer(nullptr, 3), nullptr);
    EXPECT_EQ(SzBase64EncOneLine(nullptr, 0), nullptr);
    const unsigned char abc[] = "abc";
    EXPECT_EQ(SzBase64EncBuffer(abc, -1), nullptr);
    EXPECT_EQ(Base64Encode(nullptr, 5), "");
}

// Input is taken in groups of three bytes. In "abc\0de" the second group starts with NUL, so the
// one-line form ends after "YWJj", while SzBase64EncBuffer goes on and adds "AGRl".
TEST(Base64Test, OneLineStopsBeforeAGroupStartingWithNul)
{
    EXPECT_EQ(EncOneLine(std::string("abc\0de", 6)), "YWJj");
    EXPECT_EQ(EncOneLine(std::string("abc\0\0\0\0", 7)), "YWJj");
    // A NUL inside a group is kept.
    EXPECT_EQ(EncOneLine(std::string("a\0c", 3)), "YQBj");
    EXPECT_EQ(EncOneLine(std::string("\0ab", 3)), "");
    EXPECT_EQ(EncBuffer(std::string("abc\0de", 6)), "YWJjAGRl");
}

// Encoding used to stop at 2304 input bytes, silently dropping the rest.
TEST(Base64Test, EncodesAndDecodesAnyLength)
{
    // The lengths leave remainders of 0, 1 and 2 when divided by three, so each kind of padding
    // occurs. For example, 2305 bytes give 769 groups and 3076 characters.
    for (size_t n : {2303u, 2304u, 2305u, 2306u, 9000u, 100000u}) {
        std::string data(n, '\0');
        // The shifted term changes the pattern every 256 bytes, so a block that is lost or
        // repeated is noticed.
        for (size_t i = 0; i < n; ++i)
            data[i] = static_cast<char>(i * 7 + (i >> 8));
        const std::string text = EncBuffer(data);
        ASSERT_EQ(text.size(), (n + 2) / 3 * 4) << n;
        // Exactly n bytes: the decoder must not ask for room for padding or a terminator.
        std::vector<char> out(n);
        unsigned outlen = static_cast<unsigned>(out.size());
        ASSERT_TRUE(EncBase64Dec(text.data(), static_cast<unsigned>(text.size()), out.data(), &outlen)) << n;
        ASSERT_EQ(outlen, n);
        EXPECT_EQ(std::string(out.data(), outlen), data) << n;
    }
}

// The bytes are what the output holds after the call, on failure too.
struct DecodeCase {
    const char* in;
    unsigned capacity;
    bool ok;
    std::string bytes;
};

TEST(Base64Test, StrictDecoding)
{
    // A failure keeps what was decoded before it. "YWJj" with room for 2 bytes fails but leaves
    // "ab", and "YWJjYQ" leaves "abc" from its one complete group.
    const DecodeCase cases[] = {
        {"", 4, true, ""},
        {"Y", 4, false, ""},
        {"YWI=", 2, true, "ab"},
        {"YWI=", 1, false, "a"},
        {"YWI", 4, false, ""},
        {"YQ=", 4, false, ""},
        {"YQ==", 4, true, "a"},
        {"YWJj", 3, true, "abc"},
        {"YWJj", 2, false, "ab"},
        {"YWJjYQ==", 8, true, "abca"},
        {"YWJjYQ", 8, false, "abc"},
        {"YWJjY", 8, false, "abc"},
        // Padding only at the end of the final group.
        {"YQ==YWJj", 8, false, ""},
        {"YW=j", 8, false, ""},
        {"Y===", 8, false, ""},
        {"====", 8, false, ""},
        // Blanks, line breaks and other characters are outside the alphabet.
        {"YWJj\nYWJj", 8, false, "abc"},
        {"YW Jj", 8, false, ""},
        {"YWJjYW-j", 8, false, "abc"},
        {"AP/+", 3, true, std::string("\0\xff\xfe", 3)},
    };
    for (const DecodeCase& c : cases) {
        // One byte more than the decoder is told about, to catch a write past the end.
        std::vector<char> out(c.capacity + 1, 'X');
        unsigned outlen = c.capacity;
        EXPECT_EQ(EncBase64Dec(c.in, static_cast<unsigned>(strlen(c.in)), out.data(), &outlen), c.ok) << c.in;
        EXPECT_EQ(std::string(out.data(), outlen), c.bytes) << c.in;
        EXPECT_EQ(out[c.capacity], 'X') << "wrote past the capacity: " << c.in;
    }
}

TEST(Base64Test, DecodeNullArgumentsWriteNothing)
{
    char out[4] = {'X', 'X', 'X', 'X'};
    unsigned outlen = 4;
    EXPECT_FALSE(EncBase64Dec(nullptr, 4, out, &outlen));
    EXPECT_FALSE(EncBase64Dec("YWJj", 4, nullptr, &outlen));
    // A refused call must leave the length alone as well as the buffer.
    EXPECT_EQ(outlen, 4u);
    EXPECT_FALSE(EncBase64Dec("YWJj", 4, out, nullptr));
    EXPECT_EQ(std::string(out, 4), "XXXX");
}

} // namespace
