#include "filter/printer.h"

#include <cstring>

namespace {

constexpr size_t kEscapedBudget = 4095;
// The reader takes a line in one read only up to this many bytes, line feed
// included; a longer line would be cut inside an item.
constexpr size_t kLineMax = 10296;

// Writes the escaped form of one byte into buf; returns its length.
size_t EscapeByte(unsigned char c, char (&buf)[5])
{
    switch (c) {
    case '"':
    case '\\':
        buf[0] = '\\';
        buf[1] = static_cast<char>(c);
        return 2;
    case '\t':
        std::memcpy(buf, "\\t", 2);
        return 2;
    case '\n':
        std::memcpy(buf, "\\n", 2);
        return 2;
    case '\v':
        std::memcpy(buf, "\\v", 2);
        return 2;
    case '\f':
        std::memcpy(buf, "\\f", 2);
        return 2;
    default:
        break;
    }
    // Files of this format never hold a bare at sign, dollar sign or grave accent.
    if (c >= 0x20 && c <= 0x7e && c != '@' && c != '$' && c != '`') {
        buf[0] = static_cast<char>(c);
        return 1;
    }
    static const char kHex[] = "0123456789abcdef";
    buf[0] = '\\';
    buf[1] = 'x';
    buf[2] = kHex[c >> 4];
    buf[3] = kHex[c & 0xf];
    return 4;
}

int Put(FILE* out, const char* text)
{
    return std::fputs(text, out) < 0 ? -1 : 0;
}

// The escaped text within the budget, quotes excluded; returns its length.
size_t EscapeText(const char* text, char (&escaped)[kEscapedBudget])
{
    size_t n = 0;
    for (const char* p = text; *p; ++p) {
        char buf[5];
        const size_t cost = EscapeByte(static_cast<unsigned char>(*p), buf);
        if (cost > kEscapedBudget - n)
            break;
        std::memcpy(escaped + n, buf, cost);
        n += cost;
    }
    return n;
}

int PutQuoted(FILE* out, const char* escaped, size_t n)
{
    if (std::fputc('"', out) == EOF || std::fwrite(escaped, 1, n, out) != n || std::fputc('"', out) == EOF)
        return -1;
    return 0;
}

} // namespace

int print_escaped_string(FILE* out, const char* text)
{
    char escaped[kEscapedBudget];
    return PutQuoted(out, escaped, EscapeText(text, escaped));
}

int print_string_rule(FILE* out, const char* key, const value_type_string* value)
{
    if (!value->str || value->str[0] == '\0')
        return 0;
    if (std::fprintf(out, "%s = ", key) < 0 || print_escaped_string(out, value->str.get()) != 0)
        return -1;
    return Put(out, "\n");
}

int print_string_set_rule(FILE* out, const char* key, const value_type_string_set* set)
{
    if (set->used == 0)
        return 0;
    const int head = std::fprintf(out, "%s = ", key);
    if (head < 0)
        return -1;
    size_t line = static_cast<size_t>(head);
    char escaped[kEscapedBudget];
    for (size_t i = 0; i < set->used; ++i) {
        const size_t n = EscapeText(set->set[i].get(), escaped);
        // With its quotes, ", " and the line feed, an item that would take
        // the line past what one read takes starts a line of its own.
        if (line > 0 && line + n + 5 > kLineMax) {
            if (Put(out, "\n") != 0)
                return -1;
            line = 0;
        }
        if (PutQuoted(out, escaped, n) != 0)
            return -1;
        line += n + 2;
        if (i + 1 < set->used) {
            if (Put(out, ", ") != 0)
                return -1;
            line += 2;
        }
        if ((i + 1) % 5 == 0) {
            if (Put(out, "\n") != 0)
                return -1;
            line = 0;
        }
    }
    return Put(out, "\n");
}
