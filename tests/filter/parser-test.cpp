/*
 * Tests the schema-driven parser that turns rule text into the fields of a result struct. A run
 * looks up each section and key in the schema, which leads to the field to fill, and ends as done,
 * partial or error. ParseText hands over the text and collects the result, the code and both
 * output streams, which the tests compare along with the filled struct. One group covers the
 * errors and what they leave behind, another the accepted values, and the last one the schema
 * lookup itself.
 */
#include "filter/parser.h"

#include <climits>
#include <cstddef>
#include <gtest/gtest.h>
#include <string>

#include "filter/dv-filter.h"
#include "tests/filter/rule-text.h"
#include "tests/support/temp-dir.h"

using dvtest::Items;
using dvtest::ParseRun;
using dvtest::ParseText;
using dvtest::ScopedFilter;

namespace {

// The value is the positive constant, whereas a run reports it negated. The message holds the
// error's name and the line, without the "parser: " prefix and the line feed that the parser adds.
struct ErrorCase {
    int value;
    const char* message;
    std::string text;
};

// One fixture per error the reader raises; the message names the line.
const ErrorCase kErrorCases[] = {
    {SECTION_MISSING_RIGHT_BRACKET, "SECTION_MISSING_RIGHT_BRACKET at line 1", "[File\n"},
    {SECTION_MISSING_RIGHT_BRACKET, "SECTION_MISSING_RIGHT_BRACKET at line 1", "[Fi#le]\n"},
    {SECTION_MISSING_SECTION, "SECTION_MISSING_SECTION at line 2", "# rules\n[]\n"},
    {SECTION_ILLEGAL_CHARACTER, "SECTION_ILLEGAL_CHARACTER at line 1", "[ File ]\n"},
    {SECTION_TOO_LONG, "SECTION_TOO_LONG at line 1", "[" + std::string(33, 'S') + "]\n"},
    {SECTION_UNDEFINED_SECTION, "SECTION_UNDEFINED_SECTION at line 1", "[file]\n"},
    {KEY_MISSING_KEY, "KEY_MISSING_KEY at line 2", "[File]\n.black_ext = \"a\"\n"},
    {KEY_MISSING_KEY, "KEY_MISSING_KEY at line 3", "[File]\nfuture = \"a\",\n\"b\"\n"},
    {KEY_ILLEGAL_CHARACTER, "KEY_ILLEGAL_CHARACTER at line 2", "[File]\nblack.ext = \"a\"\n"},
    {KEY_ILLEGAL_CHARACTER, "KEY_ILLEGAL_CHARACTER at line 2", "[File]\nfuture \"a\"\n"},
    {KEY_TOO_LONG, "KEY_TOO_LONG at line 2", "[File]\n" + std::string(33, 'k') + " = 1\n"},
    {VALUE_NUMERIC_MISSING_INTEGER_PART, "VALUE_NUMERIC_MISSING_INTEGER_PART at line 2",
     "[File]\nmax_size = -\n"},
    {VALUE_NUMERIC_MISSING_INTEGER_PART, "VALUE_NUMERIC_MISSING_INTEGER_PART at line 2",
     "[File]\nmax_size = .5\n"},
    {VALUE_NUMERIC_MISSING_FRACTIONAL_PART, "VALUE_NUMERIC_MISSING_FRACTIONAL_PART at line 2",
     "[File]\nmax_size = 12.\n"},
    {VALUE_NUMERIC_MISSING_VALUE, "VALUE_NUMERIC_MISSING_VALUE at line 2", "[File]\nmax_size =   # none\n"},
    {VALUE_NUMERIC_ILLEGAL_SYNTAX, "VALUE_NUMERIC_ILLEGAL_SYNTAX at line 2", "[File]\nmax_size = 012\n"},
    {VALUE_NUMERIC_ILLEGAL_SYNTAX, "VALUE_NUMERIC_ILLEGAL_SYNTAX at line 2", "[File]\nmax_size = 12kb\n"},
    // The limits are unsigned: a negative one would stand for the largest.
    {VALUE_NUMERIC_ILLEGAL_SYNTAX, "VALUE_NUMERIC_ILLEGAL_SYNTAX at line 2", "[Common]\nmax_length = -1\n"},
    {VALUE_NUMERIC_ILLEGAL_SYNTAX, "VALUE_NUMERIC_ILLEGAL_SYNTAX at line 3",
     "[Common]\nmax_length = 1\nmax_path = -0.5\n"},
    {VALUE_NUMERIC_ILLEGAL_SYNTAX, "VALUE_NUMERIC_ILLEGAL_SYNTAX at line 2",
     "[File]\nmax_size_selective_sync = -99999999999999999999\n"},
    {VALUE_STRING_MISSING_LEFT_QUOTE, "VALUE_STRING_MISSING_LEFT_QUOTE at line 2",
     "[File]\nblack_ext = txt\n"},
    {VALUE_STRING_MISSING_RIGHT_QUOTE, "VALUE_STRING_MISSING_RIGHT_QUOTE at line 2",
     "[File]\nblack_ext = \"txt\n"},
    {VALUE_STRING_ILLEGAL_CHARACTER, "VALUE_STRING_ILLEGAL_CHARACTER at line 2",
     "[File]\nblack_ext = \"t\\qt\"\n"},
    {VALUE_STRING_ILLEGAL_CHARACTER, "VALUE_STRING_ILLEGAL_CHARACTER at line 2",
     "[File]\nblack_ext = \"\\x4G\"\n"},
    {VALUE_STRING_ILLEGAL_CHARACTER, "VALUE_STRING_ILLEGAL_CHARACTER at line 2",
     "[File]\nblack_ext = \"a\tb\"\n"},
    {VALUE_STRING_EMPTY, "VALUE_STRING_EMPTY at line 2", "[File]\nblack_ext = \"\"\n"},
    {VALUE_SET_MISSING_SEPARATER, "VALUE_SET_MISSING_SEPARATER at line 2",
     "[File]\nblack_ext = \"a\" \"b\"\n"},
    {VALUE_TOO_LONG, "VALUE_TOO_LONG at line 2", "[File]\nblack_ext = \"" + std::string(4097, 'x') + "\"\n"},
    {VALUE_TOO_LONG, "VALUE_TOO_LONG at line 2", "[File]\nmax_size = " + std::string(4096, '1') + "\n"},
    {LINE_NOT_ENDED, "LINE_NOT_ENDED at line 1", "[File] extra\n"},
    {LINE_NOT_ENDED, "LINE_NOT_ENDED at line 2", "[File]\nmax_size = 12 34\n"},
    {LINE_NOT_ENDED, "LINE_NOT_ENDED at line 2", "[File]\nblack_char = \"a\" b\n"},
    {LINE_NOT_EXPECTED, "LINE_NOT_EXPECTED at line 1", "black_ext = \"a\"\n"},
    {LINE_NOT_EXPECTED, "LINE_NOT_EXPECTED at line 3", "[File]\nblack_ext = \"a\",\nblack_name = \"b\"\n"},
    // A line longer than one read parses as several lines: the tail of this
    // comment is a key line without "=".
    {KEY_ILLEGAL_CHARACTER, "KEY_ILLEGAL_CHARACTER at line 3",
     "[File]\n#" + std::string(10295, 'c') + "tail\n"},
};

// Several rows sit just beyond a limit: 33 characters for a section or key name, 4097 for a
// string. A number is refused at 4096 digits already, a length that a string may still have. Other
// rows fix where an error is counted: when a set ends in a comma and a key follows, the blame
// falls on the line of the key.
TEST(ParserErrors, EachFixtureGivesItsCodeAndMessage)
{
    for (const ErrorCase& c : kErrorCases) {
        SCOPED_TRACE(c.message);
        // A new filter per row, so values stored before one error cannot influence the next.
        ScopedFilter filter;
        const ParseRun run = ParseText(c.text, &dv_filter_schema, &filter.f);
        EXPECT_EQ(run.result, PARSE_ERROR);
        EXPECT_EQ(run.code, -c.value);
        EXPECT_EQ(run.err, std::string("parser: ") + c.message + "\n");
        EXPECT_EQ(parser_error_text(run.code), std::string(c.message, std::string(c.message).find(' ')));
    }
}

// A wrong key type is a mistake in the schema and not in the text, so it gets a code of its own.
// It is noticed when the key's value is due, hence the second line in the message.
TEST(ParserErrors, BadKeyTypeIsInternalError)
{
    struct Target {
        int value;
    };
    // 9 is a type the parser does not handle; the rest of the entry is valid, so the type alone
    // causes the error.
    static const schema_key keys[] = {{"value", 9, &schema_detail::reach<&Target::value>, false}};
    // The section function maps the whole result to the struct that holds the section's keys. Here
    // both are the same object, so it returns its argument.
    static const schema_section sections[] = {{"S", [](void* result) { return result; }, 1, keys}};
    static const schema_parser schema = {1, 1, 1, sections};
    Target target{};
    const ParseRun run = ParseText("[S]\nvalue = 1\n", &schema, &target);
    EXPECT_EQ(run.result, PARSE_ERROR);
    EXPECT_EQ(run.code, -INTERNAL_ERROR);
    EXPECT_EQ(run.err, "parser: INTERNAL_ERROR at line 2\n");
}

// Names exist for codes from 0 down to -MAX_ERROR_CODE, both included. Codes are negative, so a
// positive 3 has no name even though 3 lies within the range of the constants.
TEST(ParserErrors, NamesOutsideTheTableAreUnknown)
{
    EXPECT_STREQ(parser_error_text(0), "NO_ERROR");
    EXPECT_STREQ(parser_error_text(-MAX_ERROR_CODE), "MAX_ERROR_CODE");
    EXPECT_STREQ(parser_error_text(-MAX_ERROR_CODE - 1), "Unknown error");
    EXPECT_STREQ(parser_error_text(3), "Unknown error");
}

TEST(ParserErrors, ValuesBeforeTheErrorStay)
{
    ScopedFilter filter;
    const ParseRun run = ParseText("[File]\nblack_ext = \"a\"\nmax_size = x\n", &dv_filter_schema, &filter.f);
    EXPECT_EQ(run.result, PARSE_ERROR);
    // The parser does not undo what it stored before the error. A caller that wants all or nothing
    // has to clear the result itself, as filter_read does.
    EXPECT_EQ(Items(filter.f.file.black_ext), std::vector<std::string>{"a"});
}

TEST(ParserFiles, MissingOrUnreadableFileFailsSilently)
{
    dvtest::TempDir dir;
    ScopedFilter filter;
    testing::internal::CaptureStderr();
    // A file that cannot be opened gives an error result but no message, because there is no line
    // to name.
    EXPECT_EQ(parse((dir / "absent.filter").c_str(), &dv_filter_schema, &filter.f), PARSE_ERROR);
    // A folder opens but cannot be read: a read error must not pass for an
    // empty, accepted file.
    EXPECT_EQ(parse(dir.path().c_str(), &dv_filter_schema, &filter.f), PARSE_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ParserValues, Numbers)
{
    ScopedFilter filter;
    // Covers fractions, signs and values beyond the field's range. A comment may follow a number
    // after spaces or directly, as in the last value.
    const ParseRun run = ParseText("[Version]\nmajor = 5.9\nminor = -99999999999\n"
                                   "[Common]\nmax_length = 12  # bytes\nmax_path = +0.75\n"
                                   "[File]\nmax_size = 99999999999999999999#huge\n",
                                   &dv_filter_schema, &filter.f);
    ASSERT_EQ(run.result, PARSE_DONE) << run.err;
    // The fraction is checked for syntax and then dropped, not rounded: 5.9 becomes 5 and +0.75
    // becomes 0.
    EXPECT_EQ(filter.f.version.major, 5);
    // A value that does not fit is clamped to the nearest limit of the field and is no error.
    // Negative numbers are accepted here because the version fields are signed.
    EXPECT_EQ(filter.f.version.minor, INT32_MIN);
    EXPECT_EQ(filter.f.common.max_length, 12u);
    EXPECT_EQ(filter.f.common.max_path, 0u);
    // The field is unsigned, yet the clamp is at the signed 64-bit maximum.
    EXPECT_EQ(filter.f.file.max_size, static_cast<uint64_t>(INT64_MAX));

    ScopedFilter big;
    ASSERT_EQ(ParseText("[Version]\nmajor = 99999999999\n", &dv_filter_schema, &big.f).result, PARSE_DONE);
    EXPECT_EQ(big.f.version.major, INT32_MAX);
}

TEST(ParserValues, StringEscapes)
{
    ScopedFilter filter;
    const ParseRun run =
        ParseText("[Common]\nblack_char = \"a\\x41\\101\\n\"\n"
                  "[File]\nblack_char = \"\\a\\b\\f\\n\\r\\t\\v\\'\\\"\\\\\\?\\x4a\\x4A\\377\"\n"
                  "[Directory]\nblack_char = \"\xc3\xa9t\xc3\xa9",
                  &dv_filter_schema, &filter.f);
    ASSERT_EQ(run.result, PARSE_DONE) << run.err;
    // Hexadecimal 41 and octal 101 are both 65, the letter A, so the four pieces of the value give
    // "aAA" and a line feed.
    EXPECT_STREQ(filter.f.common.black_char.str.get(), "aAA\n");
    // Hexadecimal digits may be in either case, so \x4a and \x4A both give J; octal 377 is 255,
    // the largest byte.
    EXPECT_STREQ(filter.f.file.black_char.str.get(), "\a\b\f\n\r\t\v'\"\\?JJ\377");
    // The last line of a file may end inside the string.
    EXPECT_STREQ(filter.f.directory.black_char.str.get(), "\xc3\xa9t\xc3\xa9");

    ScopedFilter longest;
    // The longest string that is accepted; one more character gives VALUE_TOO_LONG.
    const std::string max(4096, 'm');
    ASSERT_EQ(ParseText("[File]\nblack_ext = \"" + max + "\"\n", &dv_filter_schema, &longest.f).result,
              PARSE_DONE);
    EXPECT_EQ(Items(longest.f.file.black_ext), std::vector<std::string>{max});
}

TEST(ParserValues, SetsContinueAfterTrailingComma)
{
    ScopedFilter filter;
    // After a trailing comma the set stays open across blank lines and comments until the next
    // string arrives.
    const ParseRun run = ParseText("[File]\nblack_ext = \"a\", \"b\",\n\n# between\n   \"c\"\n"
                                   "[Directory]\nblack_name = \"x\",",
                                   &dv_filter_schema, &filter.f);
    ASSERT_EQ(run.result, PARSE_DONE) << run.err;
    EXPECT_EQ(Items(filter.f.file.black_ext), (std::vector<std::string>{"a", "b", "c"}));
    // The file may end where a continuation is due.
    EXPECT_EQ(Items(filter.f.directory.black_name), std::vector<std::string>{"x"});
}

// A section may be opened again. Characters and numbers are replaced by the later value, while
// sets grow: the values of a repeated key or an alias are appended in reading order, and
// duplicates stay, so "x" appears twice.
TEST(ParserValues, RepeatsAndAliases)
{
    ScopedFilter filter;
    const ParseRun run = ParseText("[Common]\nblack_char = \"a\"\nmax_length = 1\n"
                                   "black_dir_prefix = \"/p\"\nblack_path_prefix_selective_sync = \"/q\"\n"
                                   "[File]\nblack_ext = \"x\"\n"
                                   "[Common]\nblack_char = \"b\"\nmax_length = 2\n"
                                   "[File]\nblack_ext = \"x\", \"y\"\nblack_ext_selective_sync = \"z\"\n"
                                   "max_size_selective_sync = 9\n",
                                   &dv_filter_schema, &filter.f);
    ASSERT_EQ(run.result, PARSE_DONE) << run.err;
    EXPECT_STREQ(filter.f.common.black_char.str.get(), "b");
    EXPECT_EQ(filter.f.common.max_length, 2u);
    EXPECT_EQ(Items(filter.f.common.black_dir_prefix), (std::vector<std::string>{"/p", "/q"}));
    EXPECT_EQ(Items(filter.f.file.black_ext), (std::vector<std::string>{"x", "x", "y", "z"}));
    EXPECT_EQ(filter.f.file.max_size, 9u);
}

TEST(ParserValues, CarriageReturnsReadLikeLineFeeds)
{
    const std::string lf =
        "[Version]\nmajor = 1\n[File] # files\nblack_ext = \"a\",\n\"b\"\nblack_char = \":\"\n";
    std::string crlf;
    // Turns each line feed into a carriage return and a line feed, so both texts differ in nothing
    // but their line ends. These fall after a section with a comment, after a number, after a
    // string and inside an open set.
    for (const char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ScopedFilter a, b;
    ASSERT_EQ(ParseText(lf, &dv_filter_schema, &a.f).result, PARSE_DONE);
    const ParseRun run = ParseText(crlf, &dv_filter_schema, &b.f);
    ASSERT_EQ(run.result, PARSE_DONE) << run.err;
    // Comparing the printed forms covers the whole filter, including fields that the text does not
    // set.
    EXPECT_EQ(dvtest::PrintFilter(a.f), dvtest::PrintFilter(b.f));
    EXPECT_EQ(Items(b.f.file.black_ext), (std::vector<std::string>{"a", "b"}));
}

// An unknown key costs a warning on standard output and the rest of its line, whatever its value
// looks like: "12 words" would be an error under a known key. The known key in between is still
// stored, and the run ends as PARSE_PARTIAL with code 0, which tells it from both a full success
// and an error.
TEST(ParserValues, UnknownKeysWarnAndAreSkipped)
{
    ScopedFilter filter;
    const ParseRun run = ParseText("[File]\nfuture = \"a\", \"b\"\nblack_ext = \"c\"\nlater-key = 12 words\n",
                                   &dv_filter_schema, &filter.f);
    EXPECT_EQ(run.result, PARSE_PARTIAL);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "warning: unknown key (future)\nwarning: unknown key (later-key)\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Items(filter.f.file.black_ext), std::vector<std::string>{"c"});
}

TEST(ParserSchema, LookupIsExactAndInTableOrder)
{
    // Section and key names are compared with their case, so "file" and "Black_ext" find nothing.
    EXPECT_EQ(search_section_schema("file", &dv_filter_schema), nullptr);
    const schema_section* file = search_section_schema("File", &dv_filter_schema);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->name, "File");
    EXPECT_EQ(search_key_schema("Black_ext", file), nullptr);
    const schema_key* ext = search_key_schema("black_ext", file);
    const schema_key* alias = search_key_schema("black_ext_selective_sync", file);
    ASSERT_NE(ext, nullptr);
    ASSERT_NE(alias, nullptr);
    ScopedFilter filter;
    // field() expects the section's struct and not the whole filter, so target() has to be applied
    // first. The key and its alias lead to the same address, which is how both spellings fill one
    // set.
    EXPECT_EQ(ext->field(&filter.f.file), &filter.f.file.black_ext);
    EXPECT_EQ(alias->field(&filter.f.file), &filter.f.file.black_ext);
    EXPECT_EQ(file->target(&filter.f), &filter.f.file);
}

} // namespace
