/*
 * Turns address texts into numbers by hand, character by character, without a system call. The
 * public parsers split off a port, pass the rest to the helpers and fill the caller's arrays only
 * once the whole text has matched, so a failed parse leaves the outputs as they were. ParseDecimal
 * and ParseDottedQuad advance a shared pos and stop at the first character they do not take; their
 * callers decide whether what follows is allowed. An IPv6 text with a dotted tail goes back
 * through ParseIPv4.
 */
#include "libquilcat/lib/io/net.h"

#include <cctype>
#include <vector>

namespace DriftvaleApplication {

namespace Net {

namespace {

// Longest address part taken from a text, and longest text looked at.
constexpr size_t kMaxAddress = 64;
constexpr size_t kMaxIPv6Text = 128;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One unsigned decimal number of at least one digit, not above max.
bool ParseDecimal(const std::string& text, size_t& pos, unsigned long max, unsigned long& value)
{
    const size_t start = pos;
    value = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        value = value * 10 + static_cast<unsigned long>(text[pos] - '0');
        // Tested after each digit, so a long run of digits is refused before value can overflow:
        // with max 255, "256" fails at its third digit. Leading zeros pass and stay decimal, so
        // "010" is 10.
        if (value > max) {
            return false;
        }
        ++pos;
    }
    return pos > start;
}

// The rest of an address text: nothing (port -1) or ":port" and nothing else.
bool ParsePortSuffix(const std::string& rest, int* port)
{
    if (rest.empty()) {
        *port = -1;
        return true;
    }
    if (rest.size() > kMaxAddress || rest[0] != ':') {
        return false;
    }
    size_t pos = 1;
    unsigned long value = 0;
    // A lone ":" fails because ParseDecimal wants a digit, and ":80x" fails because pos stops at 3
    // of 4 characters. ":0" gives port 0, which stays distinct from the -1 for no port.
    if (!ParseDecimal(rest, pos, 65535, value) || pos != rest.size()) {
        return false;
    }
    *port = static_cast<int>(value);
    return true;
}

// Four dotted octets at the start of text; pos ends after the fourth.
bool ParseDottedQuad(const std::string& text, size_t& pos, unsigned int out[4])
{
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') {
                return false;
            }
            ++pos;
        }
        unsigned long value = 0;
        if (!ParseDecimal(text, pos, 255, value)) {
            return false;
        }
        out[i] = static_cast<unsigned int>(value);
    }
    return true;
}

int HexValue(char c)
{
    if (IsDigit(c)) {
        return c - '0';
    }
    // The cast matters: tolower is undefined for a negative char other than EOF.
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Groups of 1 to 4 hex digits separated by single colons.
bool ParseGroupList(const std::string& text, std::vector<unsigned int>& groups)
{
    groups.clear();
    // Empty is valid because one side of a "::" may hold nothing, as the left side of "::1" does.
    if (text.empty()) {
        return true;
    }
    size_t pos = 0;
    for (;;) {
        unsigned int value = 0;
        size_t digits = 0;
        while (pos < text.size() && HexValue(text[pos]) >= 0) {
            value = value * 16 + static_cast<unsigned int>(HexValue(text[pos]));
            ++pos;
            // Refusing a fifth digit keeps each group within 16 bits.
            if (++digits > 4) {
                return false;
            }
        }
        if (digits == 0) {
            return false;
        }
        groups.push_back(value);
        if (pos == text.size()) {
            return true;
        }
        if (text[pos] != ':') {
            return false;
        }
        // Another group must follow the colon, so "1:" comes round with no digits and fails.
        ++pos;
    }
}

// A dotted IPv4 tail after the last colon becomes the two groups it stands for.
bool TranslateIpv4MappedIpv6(const std::string& address, std::string& groupsText,
                             std::vector<unsigned int>& tail)
{
    tail.clear();
    groupsText = address;
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos || address.find('.', colon) == std::string::npos) {
        return true;
    }
    unsigned int octets[4];
    int port = 0;
    if (ParseIPv4(address.substr(colon + 1), octets, &port) != 0 || port != -1) {
        return false;
    }
    tail.push_back(octets[0] << 8 | octets[1]);
    tail.push_back(octets[2] << 8 | octets[3]);
    // "::a.b.c.d" keeps its double colon; "x:a.b.c.d" ends with a group.
    groupsText = address.substr(0, colon + 1);
    if (groupsText.size() < 2 || groupsText.compare(groupsText.size() - 2, 2, "::") != 0) {
        groupsText.pop_back();
    }
    return true;
}

bool ParseGroups(const std::string& address, unsigned int out[8])
{
    std::string text;
    std::vector<unsigned int> tail;
    if (address.empty() || address.size() > kMaxAddress || !TranslateIpv4MappedIpv6(address, text, tail)) {
        return false;
    }
    std::vector<unsigned int> head;
    std::vector<unsigned int> after;
    const size_t gap = text.find("::");
    if (gap == std::string::npos) {
        if (!ParseGroupList(text, head)) {
            return false;
        }
        head.insert(head.end(), tail.begin(), tail.end());
        if (head.size() != 8) {
            return false;
        }
    } else {
        // Searching from gap + 1 rather than gap + 2 also catches ":::", whose second pair
        // overlaps the first.
        if (text.find("::", gap + 1) != std::string::npos || !ParseGroupList(text.substr(0, gap), head) ||
            !ParseGroupList(text.substr(gap + 2), after)) {
            return false;
        }
        after.insert(after.end(), tail.begin(), tail.end());
        const size_t given = head.size() + after.size();
        // At most seven written groups, since the "::" has to stand for at least one zero group.
        if (given < 1 || given > 7) {
            return false;
        }
        // Pads the head with the zeros the gap stands for. In "fe80::1:2" after holds 2 groups, so
        // head grows from 1 to 6, and appending after makes 8.
        head.resize(8 - after.size(), 0);
        head.insert(head.end(), after.begin(), after.end());
    }
    for (int i = 0; i < 8; ++i) {
        out[i] = head[static_cast<size_t>(i)];
    }
    return true;
}

} // namespace

int ParseIPv4(const std::string& text, unsigned int out[4], int* port)
{
    unsigned int octets[4];
    size_t pos = 0;
    int found = -1;
    if (!ParseDottedQuad(text, pos, octets) || !ParsePortSuffix(text.substr(pos), &found)) {
        return -1;
    }
    for (int i = 0; i < 4; ++i) {
        out[i] = octets[i];
    }
    *port = found;
    return 0;
}

bool IsIPv4(const std::string& text)
{
    unsigned int octets[4];
    int port = 0;
    return ParseIPv4(text, octets, &port) == 0;
}

int ParseIPv6(const std::string& text, unsigned int out[8], int* port)
{
    if (text.size() > kMaxIPv6Text) {
        return -1;
    }
    std::string address = text;
    int found = -1;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        // Only the bracketed form can carry a port, as a bare colon would read as a group
        // separator: "[::1]:443" yields "::1" and 443.
        if (close == std::string::npos || !ParsePortSuffix(text.substr(close + 1), &found)) {
            return -1;
        }
        address = text.substr(1, close - 1);
    }
    unsigned int groups[8];
    if (!ParseGroups(address, groups)) {
        return -1;
    }
    for (int i = 0; i < 8; ++i) {
        out[i] = groups[i];
    }
    *port = found;
    return 0;
}

bool IsIPv6(const std::string& text)
{
    unsigned int groups[8];
    int port = 0;
    return ParseIPv6(text, groups, &port) == 0;
}

bool IsLocalAddressv4(const unsigned int octets[4])
{
    // The mask keeps the upper four bits, so second octets 16 to 31 match: 31 & 0xf0 is 16, while
    // 32 & 0xf0 is 32.
    return octets[0] == 10 || (octets[0] == 172 && (octets[1] & 0xf0) == 16) ||
           (octets[0] == 192 && octets[1] == 168);
}

bool IsLocalAddressv6(const unsigned int groups[8])
{
    // Compares the top seven bits only, so both fc and fd prefixes match: 0xfd12 & 0xfe00 is
    // 0xfc00.
    return (groups[0] & 0xfe00) == 0xfc00;
}

} // namespace Net

} // namespace DriftvaleApplication
