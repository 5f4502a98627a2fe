/*
 * Tests filter_glob, which matches a whole name against a pattern and returns 0 for a match and -1
 * otherwise. A table fixes the syntax, a second test bounds the cost of patterns full of stars,
 * and a third covers null arguments.
 */
#include "filter/glob.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The star is the one wildcard: "?", "[" and the backslash stand for themselves. Case is ignored
// for ASCII letters but not for UTF-8 ones. In "a*b*c" against "abcbc" the second star has to take
// "cb", as stopping at the first "c" would leave text over.
TEST(Glob, Table)
{
    const struct {
        const char* pattern;
        const char* name;
        int result;
    } cases[] = {
        {"", "", 0},
        {"", "a", -1},
        {"*", "", 0},
        {"*", "anything/at all", 0},
        {"**", "x", 0},
        {"data*", "Data", 0},
        {"data*", "data.bin", 0},
        {"data*", "mydata", -1},
        {"a*b*c", "abc", 0},
        {"a*b*c", "axxbyyc", 0},
        {"a*b*c", "abcd", -1},
        {"a*b*c", "abcbc", 0},
        {"*.TXT", "notes.txt", 0},
        {"*.txt", "notes.txt.bak", -1},
        {"*a", "banana", 0},
        {"*ana", "banana", 0},
        {"*anab", "banana", -1},
        {"a?c", "abc", -1},
        {"a?c", "a?C", 0},
        {"[a]", "a", -1},
        {"[a]", "[A]", 0},
        {"\\*", "\\anything", 0},
        {"x*/y", "x/a/y", 0},
        {"\xc3\x89*", "\xc3\xa9t\xc3\xa9", -1},
        {"*\xc3\xa9", "caf\xc3\xa9", 0},
    };
    // The name is the first argument, although the rows list the pattern first.
    for (const auto& c : cases)
        EXPECT_EQ(filter_glob(c.name, c.pattern), c.result) << c.pattern << " / " << c.name;
}

TEST(Glob, HostilePatternsStayCheap)
{
    // Backtracking into every earlier star would take exponential time here,
    // and a recursive matcher would need one frame per star.
    std::string pattern;
    for (int i = 0; i < 40; ++i)
        pattern += "*a";
    pattern += "*b";
    // Contains no "b", so each way of sharing out the letters among the 41 stars fails at the end.
    const std::string name(4096, 'a');
    EXPECT_EQ(filter_glob(name.c_str(), pattern.c_str()), -1);

    // 1 << 20 is 1,048,576 stars, which match like a single one.
    const std::string stars(1 << 20, '*');
    EXPECT_EQ(filter_glob(name.c_str(), stars.c_str()), 0);
    EXPECT_EQ(filter_glob(name.c_str(), (stars + "b").c_str()), -1);
}

TEST(Glob, NullNeverMatches)
{
    EXPECT_EQ(filter_glob(nullptr, "*"), -1);
    EXPECT_EQ(filter_glob("a", nullptr), -1);
}

} // namespace
