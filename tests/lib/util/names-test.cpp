/*
 * Checks the small string helpers for user names, URL hosts, delimiters, MD5 and native strings,
 * and the host name lookup. Many results come back through reference arguments, so these often
 * start as "stale" to show that they are overwritten even when the result is empty.
 */
#include "lib/util/names.h"

#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "lib/util/hash-md5.h"
#include "lib/util/native-string.h"

namespace {

struct UserCase {
    std::string in;
    std::string name;
    std::string domain;
};

// The split is at the last separator, whether slash or backslash: "a\b/c" gives the name "c" and
// the domain "a\b".
TEST(NamesTest, ParseUsrName)
{
    const UserCase cases[] = {
        {"OFFICE\\alice", "alice", "OFFICE"},
        {"alice", "alice", ""},
        {"a/b/d", "d", "a/b"},
        {"a\\b/c", "c", "a\\b"},
        {"a\\b\\c", "c", "a\\b"},
        {"OFFICE\\", "", "OFFICE"},
        {"/alice", "alice", ""},
        {"", "", ""},
    };
    for (const UserCase& c : cases) {
        std::string name = c.in, domain = "stale";
        ParseUsrName(name, domain);
        EXPECT_EQ(name, c.name) << c.in;
        EXPECT_EQ(domain, c.domain) << c.in;
    }
}

// An address already in brackets must not get a second pair.
TEST(NamesTest, UrlHostBracketsABareIPv6AddressOnly)
{
    const std::pair<std::string, std::string> cases[] = {
        {"::1", "[::1]"},           {"fe80::1%eth0", "[fe80::1%eth0]"}, {"[::1]", "[::1]"},
        {"127.0.0.1", "127.0.0.1"}, {"proxy.lan", "proxy.lan"},         {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlHost(c.first), c.second) << c.first;
}

// A delimiter of several bytes is cut out whole, not just its first byte.
TEST(NamesTest, ParsingByDelimiter)
{
    std::string a, b;
    // The last delimiter counts. Cutting only one byte of it would leave ":80" in b.
    ParsingByDelimiter("host::port::80", a, b, "::");
    EXPECT_EQ(a, "host::port");
    EXPECT_EQ(b, "80");
    ParsingByDelimiter("no-delimiter", a, b, "/");
    EXPECT_EQ(a, "no-delimiter");
    EXPECT_EQ(b, "");
    // An empty delimiter splits nothing: all the text goes to a, and b is emptied.
    ParsingByDelimiter("x/", a, b, "");
    EXPECT_EQ(a, "x/");
    EXPECT_EQ(b, "");
}

TEST(NamesTest, HostNameIsTheSystemsNodeName)
{
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    std::string host = "stale";
    ASSERT_EQ(GetSysHostName(host), 0);
    EXPECT_EQ(host, u.nodename);
}

TEST(NamesTest, HashMD5)
{
    EXPECT_EQ(HashMD5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(HashMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(HashMD5(std::string("a\0b", 3)), HashMD5(std::string("a\0b", 3)));
    // The hash covers the whole length and does not stop at the NUL.
    EXPECT_NE(HashMD5(std::string("a\0b", 3)), HashMD5("a"));
}

TEST(NamesTest, NativeStringsCopyBytes)
{
    // The final byte is not valid UTF-8, so the round trip also shows that nothing is checked or
    // replaced.
    const std::string bytes = "caf\xc3\xa9 \xff";
    ustring native = "stale";
    ASSERT_EQ(UTF8ToNativeStr(bytes, native), 0);
    EXPECT_EQ(native.str(), bytes);
    std::string back = "stale";
    ASSERT_EQ(NativeStrToCodePage(native, back), 0);
    EXPECT_EQ(back, bytes);
    ASSERT_EQ(CodePageToNativeStr("", native), 0);
    EXPECT_TRUE(native.empty());
    ASSERT_EQ(NativeStrToUTF8(native, back), 0);
    EXPECT_EQ(back, "");
}

} // namespace
