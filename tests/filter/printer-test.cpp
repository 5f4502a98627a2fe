/*
 * Checks the text the rule printer writes, byte for byte. Printed runs a print function against an
 * in-memory stream and returns what arrived, and the tests compare that with the expected rule
 * text. They cover escaping, the length at which a string is cut, the line breaks within a set,
 * and the values for which nothing is written.
 */
#include "filter/printer.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

// Takes any print function that returns 0 on success. The buffer belongs to the caller of
// open_memstream, so it is copied and then freed here.
std::string Printed(const std::function<int(FILE*)>& print)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    EXPECT_EQ(print(out), 0);
    // Must come before data and size are read: open_memstream brings them up to date only on a
    // flush or close.
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

std::string Escaped(const std::string& value)
{
    return Printed([&](FILE* out) { return print_escaped_string(out, value.c_str()); });
}

// Quote and backslash get a backslash, tab, line feed, vertical tab and form feed their short
// escapes. Carriage return, other control bytes, "@", "$", "`" and bytes above 7f become two-digit
// hex escapes, so in "\x40b" the "b" is already the next character.
TEST(EscapedString, EachKindOfByte)
{
    const struct {
        std::string value;
        std::string written;
    } cases[] = {
        {"plain text 123 ~!#%^&*()", "\"plain text 123 ~!#%^&*()\""},
        {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
        {"\t\n\v\f", "\"\\t\\n\\v\\f\""},
        {"\r\x01\x1f\x7f", "\"\\x0d\\x01\\x1f\\x7f\""},
        {"a@b$c`d", "\"a\\x40b\\x24c\\x60d\""},
        {"caf\xc3\xa9", "\"caf\\xc3\\xa9\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Escaped(c.value), c.written) << c.value;
}

// The budget is 4095 written bytes between the quotes. An escape counts with its written length
// and is never split.
TEST(EscapedString, CutWhereTheBudgetEnds)
{
    const std::string whole(4095, 'a');
    EXPECT_EQ(Escaped(whole), "\"" + whole + "\"");
    EXPECT_EQ(Escaped(whole + "b"), "\"" + whole + "\"");
    // Two bytes of budget left: a four-byte escape no longer fits.
    const std::string most(4093, 'a');
    // "@" would need 4093 + 4 = 4097 bytes. Output stops there, so the "z" is dropped too,
    // although it would fit alone.
    EXPECT_EQ(Escaped(most + "@z"), "\"" + most + "\"");
    // The escaped quote takes two bytes and fills the budget exactly, 4093 + 2 = 4095.
    EXPECT_EQ(Escaped(most + "\"z"), "\"" + most + "\\\"\"");
}

// The line break follows each fifth item, even the last one, so five items end in two line feeds.
TEST(SetRule, FivePerLineAndNothingForAnEmptySet)
{
    value_type_string_set set;
    ASSERT_EQ(vt_string_set_init(&set, 0), 0);
    EXPECT_EQ(Printed([&](FILE* out) { return print_string_set_rule(out, "k", &set); }), "");
    for (const char* item : {"a", "b", "c", "d", "e"})
        ASSERT_EQ(vt_string_set_insert(&set, item), 0);
    EXPECT_EQ(Printed([&](FILE* out) { return print_string_set_rule(out, "k", &set); }),
              "k = \"a\", \"b\", \"c\", \"d\", \"e\"\n\n");
    ASSERT_EQ(vt_string_set_insert(&set, "f"), 0);
    EXPECT_EQ(Printed([&](FILE* out) { return print_string_set_rule(out, "k", &set); }),
              "k = \"a\", \"b\", \"c\", \"d\", \"e\", \n\"f\"\n");
}

TEST(SetRule, NoLineLongerThanOneRead)
{
    value_type_string_set set;
    ASSERT_EQ(vt_string_set_init(&set, 0), 0);
    const std::string item(3000, 'x');
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(vt_string_set_insert(&set, item.c_str()), 0);
    const std::string text = Printed([&](FILE* out) { return print_string_set_rule(out, "k", &set); });
    const std::string q = "\"" + item + "\"";
    // A quoted item has 3002 bytes, so three make a line of about 9000 and a fourth would bring it
    // to about 12000. The break therefore comes after the third item, ahead of the usual fifth.
    EXPECT_EQ(text, "k = " + q + ", " + q + ", " + q + ", \n" + q + "\n");
}

TEST(StringRule, OnlyAValueThatCanBeReadBack)
{
    value_type_string value;
    vt_string_init(&value);
    // Captures value by reference, so each call prints what was assigned last.
    const auto print = [&](FILE* out) { return print_string_rule(out, "black_char", &value); };
    EXPECT_EQ(Printed(print), "");
    // The language has no empty string: writing one would make the file unreadable.
    ASSERT_EQ(vt_string_assign(&value, ""), 0);
    EXPECT_EQ(Printed(print), "");
    ASSERT_EQ(vt_string_assign(&value, ":"), 0);
    EXPECT_EQ(Printed(print), "black_char = \":\"\n");
}

} // namespace
