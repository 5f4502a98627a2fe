/*
 * Reads a text file of "[Section]" headers and "key = value" lines and stores each known value
 * straight into the caller's struct, at the address the schema gives for its name. parse runs the
 * line loop, and parse_line picks the handler by the first character and by next_expect, which the
 * previous line left behind. The current section and key also live on between lines, so a set can
 * continue on the next one. The first error ends the loop, but values stored before it stay in the
 * result.
 */
#include "filter/parser.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "filter/value-type.h"

namespace {

// One read takes at most 10,296 bytes with the line feed; a longer line comes
// in several pieces, each parsed as a line of its own.
constexpr size_t kLineBufferSize = 10297;
// Longest section or key name without its NUL; the name buffers are one byte larger.
constexpr size_t kNameMax = 32;
// Counted after the escapes are decoded, so \x41 uses up one byte, not four.
constexpr size_t kStringMax = 4096;
constexpr size_t kNumberMax = 4095;

// Bits for what the next line may be; next_expect can hold several. A continuation is a line that
// begins with a quote.
enum {
    EXPECT_SECTION = 1,
    EXPECT_KEY = 2,
    EXPECT_CONTINUATION = 4,
};

// Indexed by the negated error code, so the order must follow the error constants. The assertion
// below checks only the count and would miss two swapped names.
const char* const kErrorNames[] = {
    "NO_ERROR",
    "SECTION_MISSING_LEFT_BRACKET",
    "SECTION_MISSING_RIGHT_BRACKET",
    "SECTION_MISSING_SECTION",
    "SECTION_ILLEGAL_CHARACTER",
    "SECTION_TOO_LONG",
    "SECTION_UNDEFINED_SECTION",
    "KEY_MISSING_KEY",
    "KEY_ILLEGAL_CHARACTER",
    "KEY_TOO_LONG",
    "KEY_UNDEFINED_KEY",
    "VALUE_NUMERIC_MISSING_INTEGER_PART",
    "VALUE_NUMERIC_MISSING_FRACTIONAL_PART",
    "VALUE_NUMERIC_MISSING_VALUE",
    "VALUE_NUMERIC_ILLEGAL_SYNTAX",
    "VALUE_STRING_MISSING_LEFT_QUOTE",
    "VALUE_STRING_MISSING_RIGHT_QUOTE",
    "VALUE_STRING_ESCAPE_ILLEGAL_SEQUENCE",
    "VALUE_STRING_ESCAPE_ILLEGAL_HEX_VALUE",
    "VALUE_STRING_ESCAPE_ILLEGAL_OCT_VALUE",
    "VALUE_STRING_ILLEGAL_CHARACTER",
    "VALUE_STRING_EMPTY",
    "VALUE_SET_MISSING_SEPARATER",
    "VALUE_TOO_LONG",
    "LINE_NOT_ENDED",
    "LINE_NOT_EXPECTED",
    "INTERNAL_ERROR",
    "MAX_ERROR_CODE",
};
static_assert(sizeof(kErrorNames) / sizeof(kErrorNames[0]) == MAX_ERROR_CODE + 1, "one name per error");

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// State of one parse call. section and key point into the caller's result, the schema pointers
// into the caller's schema; only the line buffer is owned here.
struct parser {
    void* result = nullptr;
    const schema_parser* parser_schema = nullptr;
    void* section = nullptr;
    // Null until the first header. parse_key uses it unchecked, which holds because next_expect
    // starts without EXPECT_KEY.
    const schema_section* section_schema = nullptr;
    char section_name[kNameMax + 1] = {};
    void* key = nullptr;
    // Null after an unknown key, which tells parse_value to skip the value.
    const schema_key* key_schema = nullptr;
    char key_name[kNameMax + 1] = {};
    int line_count = 0;
    const char* line_pos = nullptr;
    std::unique_ptr<char[]> line_buffer;
    int unknown_key_count = 0;
    int next_expect = EXPECT_SECTION;
    int error_code = 0;
};

// The carriage return counts as blank, so lines ending in CR LF parse like those ending in LF.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The end of the line, of the text, or the start of a comment.
bool IsLineEnd(char c)
{
    return c == '\n' || c == '\0' || c == '#';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsNameChar(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// Takes an unsigned char so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and
// pass for control characters.
bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

int HexDigit(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsOctal(char c)
{
    return c >= '0' && c <= '7';
}

void SkipBlanks(const char*& p)
{
    while (IsBlank(*p))
        ++p;
}

// p is at a backslash; returns the byte it stands for and moves past the
// escape, or -1 for a sequence the language does not have.
int DecodeEscape(const char*& p)
{
    // Pairs of the character after the backslash and the byte it yields, hence the step of two.
    static const char kSimple[] = "a\ab\bf\fn\nr\rt\tv\v''\"\"\\\\??";
    const char e = p[1];
    for (const char* s = kSimple; *s; s += 2) {
        if (e == s[0]) {
            p += 2;
            return static_cast<unsigned char>(s[1]);
        }
    }
    // Needs exactly two hex digits: \x41 gives 4 * 16 + 1 = 65. The tests run left to right and
    // stop at the first failure, so nothing past the terminating NUL is read.
    if (e == 'x' && HexDigit(p[2]) >= 0 && HexDigit(p[3]) >= 0) {
        const int value = HexDigit(p[2]) * 16 + HexDigit(p[3]);
        p += 4;
        return value;
    }
    // Three octal digits, the first at most 3, so that the result fits a byte: \377 gives 192 + 56
    // + 7 = 255. A bare \0 is refused.
    if (e >= '0' && e <= '3' && IsOctal(p[2]) && IsOctal(p[3])) {
        const int value = (e - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0');
        p += 4;
        return value;
    }
    return -1;
}

// One quoted text at p into out; p ends past the closing quote. A last line
// without a line feed may end the text without its closing quote.
int parse_string_value_text(const char*& p, char (&out)[kStringMax + 1])
{
    if (*p != '"')
        return -VALUE_STRING_MISSING_LEFT_QUOTE;
    ++p;
    size_t n = 0;
    for (;;) {
        const unsigned char c = *p;
        // Line feed and NUL are control characters too, so both must be handled before the
        // IsControl test.
        if (c == '\n')
            return -VALUE_STRING_MISSING_RIGHT_QUOTE;
        if (c == '\0')
            break;
        if (IsControl(c))
            return -VALUE_STRING_ILLEGAL_CHARACTER;
        if (c == '"') {
            ++p;
            break;
        }
        // Tested after the closing quote, so a text of exactly 4096 bytes passes and out still has
        // room for the NUL.
        if (n == kStringMax)
            return -VALUE_TOO_LONG;
        if (c == '\\') {
            const int byte = DecodeEscape(p);
            if (byte < 0)
                return -VALUE_STRING_ILLEGAL_CHARACTER;
            out[n++] = static_cast<char>(byte);
        } else {
            out[n++] = static_cast<char>(c);
            ++p;
        }
    }
    out[n] = '\0';
    // Values are NUL-terminated: an escaped NUL first leaves nothing.
    if (out[0] == '\0')
        return -VALUE_STRING_EMPTY;
    return 0;
}

// Accepts blanks and a "#" comment after a value or header. p is a copy, so the caller's position
// does not move.
int ExpectLineEnd(const char* p)
{
    SkipBlanks(p);
    return IsLineEnd(*p) ? 0 : -LINE_NOT_ENDED;
}

// Takes an optional sign, an integer part without extra leading zeros ("07" is refused) and an
// optional fraction. The field is written only after the whole line has passed the checks.
int parse_numeric_value(parser& ps)
{
    const char* const start = ps.line_pos;
    if (IsLineEnd(*start))
        return -VALUE_NUMERIC_MISSING_VALUE;
    size_t text_length = 0;
    while (!IsBlank(start[text_length]) && !IsLineEnd(start[text_length]))
        ++text_length;
    if (text_length > kNumberMax)
        return -VALUE_TOO_LONG;

    const char* p = start;
    // Kept apart from the magnitude, so even "-0" is seen as negative and refused for an unsigned
    // field.
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    // Saturates at 2^63, enough to clamp to either end of a signed 64-bit value.
    constexpr unsigned long long kCap = 1ULL << 63;
    unsigned long long magnitude = 0;
    if (*p == '0') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        for (; IsDigit(*p); ++p) {
            const unsigned digit = static_cast<unsigned>(*p - '0');
            // The division tests for overflow before multiplying. With magnitude
            // 922337203685477580, a digit 8 gives exactly 2^63, while a 9 lowers the bound by one
            // and saturates. Once at the cap, further digits leave it there.
            magnitude = magnitude > (kCap - digit) / 10 ? kCap : magnitude * 10 + digit;
        }
    } else {
        return -VALUE_NUMERIC_MISSING_INTEGER_PART;
    }
    if (*p == '.') {
        ++p;
        if (!IsDigit(*p))
            return -VALUE_NUMERIC_MISSING_FRACTIONAL_PART;
        // The fraction is checked but dropped: 2.9 stores 2 and -0.9 stores 0.
        while (IsDigit(*p))
            ++p;
    }
    if (!IsBlank(*p) && !IsLineEnd(*p))
        return -VALUE_NUMERIC_ILLEGAL_SYNTAX;
    if (const int rc = ExpectLineEnd(p))
        return rc;
    // A limit stored unsigned would take -1 as its largest value, and would
    // not even read back as that once written.
    if (negative && ps.key_schema->is_unsigned)
        return -VALUE_NUMERIC_ILLEGAL_SYNTAX;

    int64_t value;
    if (negative)
        value = magnitude >= kCap ? INT64_MIN : -static_cast<int64_t>(magnitude);
    else
        value = magnitude >= kCap ? INT64_MAX : static_cast<int64_t>(magnitude);
    // Out-of-range numbers are clamped, not refused: 3000000000 becomes 2147483647 in a 32-bit
    // field. The schema type decides how many bytes are written, so it must match the field's
    // width.
    if (ps.key_schema->value_type == integer32_type) {
        const int32_t narrow = value > INT32_MAX   ? INT32_MAX
                               : value < INT32_MIN ? INT32_MIN
                                                   : static_cast<int32_t>(value);
        std::memcpy(ps.key, &narrow, sizeof narrow);
    } else {
        std::memcpy(ps.key, &value, sizeof value);
    }
    ps.next_expect = EXPECT_SECTION | EXPECT_KEY;
    return 0;
}

// Assigns only after the rest of the line is checked, so a syntax error leaves the field's earlier
// value in place.
int parse_string_value(parser& ps)
{
    char text[kStringMax + 1];
    const char* p = ps.line_pos;
    if (const int rc = parse_string_value_text(p, text))
        return rc;
    if (const int rc = ExpectLineEnd(p))
        return rc;
    if (vt_string_assign(static_cast<value_type_string*>(ps.key), text) != 0)
        return -INTERNAL_ERROR;
    ps.next_expect = EXPECT_SECTION | EXPECT_KEY;
    return 0;
}

// Inserts each text as soon as it is read, so an error later in the line leaves the earlier ones
// in the set. The set is not emptied first: a repeated key adds to it.
int parse_string_set_value(parser& ps)
{
    auto* const set = static_cast<value_type_string_set*>(ps.key);
    char text[kStringMax + 1];
    const char* p = ps.line_pos;
    for (;;) {
        if (const int rc = parse_string_value_text(p, text))
            return rc;
        if (vt_string_set_insert(set, text) != 0)
            return -INTERNAL_ERROR;
        SkipBlanks(p);
        if (*p == ',') {
            ++p;
            SkipBlanks(p);
            // A comma at the end of the line promises more: after "tmp", the next line that is
            // neither blank nor a comment must begin with a quote. ps.key and ps.key_schema stay
            // set for it.
            if (IsLineEnd(*p)) {
                ps.next_expect = EXPECT_CONTINUATION;
                return 0;
            }
            continue;
        }
        if (IsLineEnd(*p)) {
            ps.next_expect = EXPECT_SECTION | EXPECT_KEY;
            return 0;
        }
        return -VALUE_SET_MISSING_SEPARATER;
    }
}

int parse_value(parser& ps)
{
    // An unknown key's value is passed over without any syntax check.
    if (!ps.key_schema) {
        ps.next_expect = EXPECT_SECTION | EXPECT_KEY;
        return 0;
    }
    switch (ps.key_schema->value_type) {
    case integer32_type:
    case integer64_type:
        return parse_numeric_value(ps);
    case string_type:
        return parse_string_value(ps);
    case string_set_type:
        return parse_string_set_value(ps);
    default:
        return -INTERNAL_ERROR;
    }
}

int parse_section_header(parser& ps)
{
    const char* p = ps.line_pos + 1;
    size_t length = 0;
    while (*p != ']') {
        if (IsLineEnd(*p))
            return -SECTION_MISSING_RIGHT_BRACKET;
        if (!IsNameChar(*p))
            return -SECTION_ILLEGAL_CHARACTER;
        // Checked before the write, so the 32nd character is still stored and the NUL after it
        // fits.
        if (length == kNameMax)
            return -SECTION_TOO_LONG;
        ps.section_name[length++] = *p++;
    }
    ps.section_name[length] = '\0';
    if (length == 0)
        return -SECTION_MISSING_SECTION;
    if (const int rc = ExpectLineEnd(p + 1))
        return rc;
    // Unlike an unknown key, an unknown section is an error and ends the parse.
    const schema_section* const section = search_section_schema(ps.section_name, ps.parser_schema);
    if (!section)
        return -SECTION_UNDEFINED_SECTION;
    ps.section_schema = section;
    ps.section = section->target(ps.result);
    // Forgets the previous section's key, so no value can reach it from here.
    ps.key_schema = nullptr;
    ps.key = nullptr;
    ps.next_expect = EXPECT_SECTION | EXPECT_KEY;
    return 0;
}

// Reads the key name and the "=" after it; the value follows at line_pos.
int parse_key(parser& ps)
{
    const char* p = ps.line_pos;
    size_t length = 0;
    // Stops at the line feed or NUL at the latest, as neither is a name character. The length is
    // checked before the copy into key_name.
    while (IsNameChar(p[length]))
        ++length;
    if (length == 0)
        return -KEY_MISSING_KEY;
    if (length > kNameMax)
        return -KEY_TOO_LONG;
    std::memcpy(ps.key_name, p, length);
    ps.key_name[length] = '\0';
    p += length;

    // Looked up in the current section only, so the same key name may stand in several sections.
    ps.key_schema = search_key_schema(ps.key_name, ps.section_schema);
    if (ps.key_schema) {
        ps.key = ps.key_schema->field(ps.section);
    } else {
        std::fprintf(stdout, "warning: unknown key (%s)\n", ps.key_name);
        ++ps.unknown_key_count;
        ps.key = nullptr;
    }
    SkipBlanks(p);
    if (*p != '=')
        return -KEY_ILLEGAL_CHARACTER;
    ++p;
    SkipBlanks(p);
    ps.line_pos = p;
    // Replaced by parse_value on the same line; the value must therefore start on the key's own
    // line.
    ps.next_expect = EXPECT_CONTINUATION;
    return 0;
}

// Returns 0 or a negated error constant. A key before the first header, or a header where a set
// must continue, ends in LINE_NOT_EXPECTED.
int parse_line(parser& ps)
{
    const char first = *ps.line_pos;
    if ((ps.next_expect & EXPECT_SECTION) && first == '[')
        return parse_section_header(ps);
    if ((ps.next_expect & EXPECT_CONTINUATION) && first == '"')
        return parse_value(ps);
    if (ps.next_expect & EXPECT_KEY) {
        if (const int rc = parse_key(ps))
            return rc;
        return parse_value(ps);
    }
    return -LINE_NOT_EXPECTED;
}

} // namespace

// result must already be initialised, since string and set fields are changed through their
// existing contents. error_code may be null; it stays 0 when the failure is memory, opening or
// reading rather than syntax.
int parse(const char* path, const schema_parser* schema, void* result, int* error_code)
{
    if (error_code)
        *error_code = 0;
    parser ps;
    ps.line_buffer.reset(new (std::nothrow) char[kLineBufferSize]);
    if (!ps.line_buffer)
        return PARSE_ERROR;
    FilePtr file(std::fopen(path, "re"));
    if (!file)
        return PARSE_ERROR;
    ps.result = result;
    ps.parser_schema = schema;

    char* const line = ps.line_buffer.get();
    // The error is tested before fgets, so line_count still names the line that failed.
    while (ps.error_code == 0 && std::fgets(line, kLineBufferSize, file.get())) {
        ++ps.line_count;
        const char* p = line;
        SkipBlanks(p);
        if (IsLineEnd(*p))
            continue;
        ps.line_pos = p;
        ps.error_code = parse_line(ps);
    }
    // A read error is no end of file: the rules after it would be lost.
    const bool read_failed = ps.error_code == 0 && std::ferror(file.get());
    // Closes the stream, so ferror had to be asked before.
    file.reset();
    ps.line_buffer.reset();

    if (ps.error_code != 0) {
        std::fprintf(stderr, "parser: %s at line %d\n", parser_error_text(ps.error_code), ps.line_count);
        if (error_code)
            *error_code = ps.error_code;
        return PARSE_ERROR;
    }
    if (read_failed)
        return PARSE_ERROR;
    // Unknown keys do not fail the parse; the separate result leaves it to the caller whether to
    // accept such a file.
    return ps.unknown_key_count > 0 ? PARSE_PARTIAL : PARSE_DONE;
}

// Exact, case-sensitive match. The pointer returned leads into the schema's own array, so it is
// valid as long as the schema is.
const schema_section* search_section_schema(const char* name, const schema_parser* schema)
{
    for (int i = 0; i < schema->section_count; ++i) {
        if (std::strcmp(schema->section_schema[i].name, name) == 0)
            return &schema->section_schema[i];
    }
    return nullptr;
}

const schema_key* search_key_schema(const char* name, const schema_section* section_schema)
{
    for (int i = 0; i < section_schema->key_count; ++i) {
        if (std::strcmp(section_schema->key_schema[i].name, name) == 0)
            return &section_schema->key_schema[i];
    }
    return nullptr;
}

// Expects 0 or a negative code; the range test keeps the negated index inside kErrorNames.
const char* parser_error_text(int error_code)
{
    if (error_code > 0 || error_code < -MAX_ERROR_CODE)
        return "Unknown error";
    return kErrorNames[-error_code];
}
