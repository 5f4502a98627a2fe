/*
 * Tables of address texts drive the IPv4 and IPv6 parsers, and short lists of octets and groups
 * drive the private-address checks. Each text goes through both the parser and the matching
 * yes-or-no check, and both must agree with the row's verdict. Parsed numbers are compared only
 * for rows that should parse and did.
 */
#include "libquilcat/lib/io/net.h"

#include <gtest/gtest.h>

#include <vector>

using namespace DriftvaleApplication;

namespace {

// A port of -1 is what the parser must report for a text that names none. In rows with ok false
// the octets and port are never compared.
struct V4Case {
    const char* text;
    bool ok;
    unsigned int octets[4];
    int port;
};

TEST(NetTest, ParsesIPv4TextsWithAndWithoutPort)
{
    const std::vector<V4Case> cases = {
        {"10.0.0.1", true, {10, 0, 0, 1}, -1},
        {"10.0.0.1:8080", true, {10, 0, 0, 1}, 8080},
        {"255.255.255.255:0", true, {255, 255, 255, 255}, 0},
        {"192.168.1.2:65535", true, {192, 168, 1, 2}, 65535},
        {"10.0.0.256", false, {}, 0},
        {"10.0.0.1:65536", false, {}, 0},
        {"10.0.0.1:80x", false, {}, 0},
        {"10.0.0.1:", false, {}, 0},
        {"10.0.0", false, {}, 0},
        {"10.0.0.1.5", false, {}, 0},
        {"server.example", false, {}, 0},
        {"", false, {}, 0},
        {"10.0.0.1 ", false, {}, 0},
        {"10.0.0.1:99999999999999999999", false, {}, 0},
    };
    for (const V4Case& c : cases) {
        // No accepted row expects a 9 or port 7, so a parser that returned 0 without filling its
        // outputs would fail below.
        unsigned int out[4] = {9, 9, 9, 9};
        int port = 7;
        const int r = Net::ParseIPv4(c.text, out, &port);
        EXPECT_EQ(r == 0, c.ok) << c.text;
        EXPECT_EQ(Net::IsIPv4(c.text), c.ok) << c.text;
        if (c.ok && r == 0) {
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(out[i], c.octets[i]) << c.text;
            }
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

// The groups are plain numbers, and a dotted tail fills the last two: 192.168 becomes 0xc0a8 and
// 1.2 becomes 0x0102.
struct V6Case {
    const char* text;
    bool ok;
    unsigned int groups[8];
    int port;
};

TEST(NetTest, ParsesIPv6TextsPlainBracketedAndWithPort)
{
    // A double colon must stand for at least one zero group: 1:2:3:4:5:6::8 writes seven and gains
    // one, while 1:2:3:4::5:6:7:8 already has eight and is refused.
    const std::vector<V6Case> cases = {
        {"::1", true, {0, 0, 0, 0, 0, 0, 0, 1}, -1},
        {"[::1]", true, {0, 0, 0, 0, 0, 0, 0, 1}, -1},
        {"[::1]:5001", true, {0, 0, 0, 0, 0, 0, 0, 1}, 5001},
        {"::ffff:192.168.1.2", true, {0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0102}, -1},
        {"[::ffff:192.168.1.2]:80", true, {0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0102}, 80},
        {"FE80::AbCd", true, {0xfe80, 0, 0, 0, 0, 0, 0, 0xabcd}, -1},
        {"1:2:3:4:5:6:7:8", true, {1, 2, 3, 4, 5, 6, 7, 8}, -1},
        {"1::", true, {1, 0, 0, 0, 0, 0, 0, 0}, -1},
        {"1:2:3:4:5:6::8", true, {1, 2, 3, 4, 5, 6, 0, 8}, -1},
        {"::", false, {}, 0},
        {"1:2:3:4:5:6:7", false, {}, 0},
        {"1:2:3:4:5:6:7:8:9", false, {}, 0},
        {"1::2::3", false, {}, 0},
        {"1:2:3:4::5:6:7:8", false, {}, 0},
        {"fe80::1%eth0", false, {}, 0},
        {"12345::1", false, {}, 0},
        {":1:2:3:4:5:6:7", false, {}, 0},
        {"1:2:3:4:5:6:7:", false, {}, 0},
        {"[::1]:65536", false, {}, 0},
        {"[::1", false, {}, 0},
        {"[::1]x", false, {}, 0},
        {"::ffff:192.168.1.256", false, {}, 0},
        {"10.0.0.1", false, {}, 0},
        {"", false, {}, 0},
    };
    for (const V6Case& c : cases) {
        unsigned int out[8] = {};
        int port = 7;
        const int r = Net::ParseIPv6(c.text, out, &port);
        EXPECT_EQ(r == 0, c.ok) << c.text;
        EXPECT_EQ(Net::IsIPv6(c.text), c.ok) << c.text;
        if (c.ok && r == 0) {
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(out[i], c.groups[i]) << c.text << " group " << i;
            }
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(NetTest, ClassifiesPrivateAddresses)
{
    const unsigned int a[][4] = {{10, 1, 2, 3}, {172, 16, 0, 1}, {172, 31, 255, 1}, {192, 168, 0, 1}};
    for (const auto& o : a) {
        EXPECT_TRUE(Net::IsLocalAddressv4(o)) << o[0] << "." << o[1];
    }
    const unsigned int b[][4] = {
        {172, 32, 0, 1}, {172, 15, 0, 1}, {192, 169, 0, 1}, {127, 0, 0, 1}, {11, 0, 0, 1}};
    for (const auto& o : b) {
        EXPECT_FALSE(Net::IsLocalAddressv4(o)) << o[0] << "." << o[1];
    }
    // fc00 and fd12 cover both halves of the unique local range fc00::/7; loopback and link-local
    // addresses must not count as local.
    const unsigned int fd12[8] = {0xfd12, 0, 0, 0, 0, 0, 0, 1};
    const unsigned int fc00[8] = {0xfc00, 0, 0, 0, 0, 0, 0, 1};
    const unsigned int loop[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    const unsigned int link[8] = {0xfe80, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_TRUE(Net::IsLocalAddressv6(fd12));
    EXPECT_TRUE(Net::IsLocalAddressv6(fc00));
    EXPECT_FALSE(Net::IsLocalAddressv6(loop));
    EXPECT_FALSE(Net::IsLocalAddressv6(link));
}

} // namespace
