/*
 * Feeds byte strings to ParseCopyList, which takes the first line as the destination and the other
 * nonempty lines as sources, and compares the result code and both outputs.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui-client/ui-client2/daemon/copy-list.h"

namespace {

TEST(CopyListTest, OnlyALineOfAbsoluteTextPathsAfterADestinationIsAList)
{
    using R = CopyListResult;
    // The zero-byte row needs its length of 8, or the string would end after "/a". The malformed
    // UTF-8 rows hold a slash encoded in two bytes, U+D800 and U+110000.
    struct Case {
        const char* what;
        std::string bytes;
        R result;
        std::vector<std::string> sources;
    } cases[] = {
        {"one source", "/d\n/a\n", R::Ok, {"/a"}},
        {"no final line feed", "/d\n/a", R::Ok, {"/a"}},
        {"an empty line is skipped", "/d\n\n/b c\n", R::Ok, {"/b c"}},
        {"UTF-8", "/d\n/caf\xc3\xa9\n", R::Ok, {"/caf\xc3\xa9"}},
        {"empty", "", R::Empty, {}},
        {"destination only", "/d\n", R::NoSource, {}},
        {"relative destination", "d\n/a\n", R::NoDestination, {}},
        {"empty destination", "\n/a\n", R::NoDestination, {}},
        {"relative source", "/d\na\n", R::NotAPath, {}},
        {"a carriage return", "/d\n/a\r\n", R::NotAPath, {}},
        {"a zero byte", std::string("/d\n/a\0b\n", 8), R::NotAPath, {}},
        {"a stray continuation byte", "/d\n/a\x80\n", R::NotAPath, {}},
        {"an overlong form", "/d\n/\xc0\xaf\n", R::NotAPath, {}},
        {"a surrogate", "/d\n/\xed\xa0\x80\n", R::NotAPath, {}},
        {"past U+10FFFF", "/d\n/\xf4\x90\x80\x80\n", R::NotAPath, {}},
        {"a cut sequence at the end", "/d\n/\xe2\x82", R::NotAPath, {}},
    };
    for (const Case& c : cases) {
        // Both outputs start with stale content, so a parser that returns an error without
        // clearing them fails here.
        std::string destination = "old";
        std::vector<std::string> sources{"old"};
        EXPECT_EQ(ParseCopyList(c.bytes, destination, sources), c.result) << c.what;
        EXPECT_EQ(sources, c.sources) << c.what;
        EXPECT_EQ(destination, c.result == R::Ok ? "/d" : "") << c.what;
    }
}

} // namespace
