/*
 * Pins down the behaviour of ustring, a string whose value is its UTF-8 bytes and which builds a
 * zero-terminated UTF-16 copy when asked. Many tests are tables: a row gives the input and the
 * exact expected result, and a loop runs the rows on fresh strings, so no state passes from one to
 * the next. units() and utf16_of() carry text into and out of the string's own unit type, and
 * run() lets one table cover six searches. Where a conversion is meant to fail, standard error is
 * captured around the calls, as the failure shows there and not as an exception.
 */
#include "ustring/ustring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Serves in two roles below: as the result for "not found", and as the start of a backward search
// over the whole string.
const size_t npos = ustring::npos;

// Zero-terminated UTF-16 units of a literal, in the string type's unit type.
std::vector<uchar16_t> units(const std::u16string& s)
{
    // Copies unit by unit, as uchar16_t need not be char16_t. A caller must keep the vector in a
    // variable for as long as it uses the pointer from data().
    std::vector<uchar16_t> out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

// Asking for the units builds the copy, so a check that no copy exists has to come before this
// call. Reading stops at the first zero unit.
std::u16string utf16_of(const ustring& s)
{
    const uchar16_t* p = s.c_str_utf16();
    std::u16string out;
    for (; *p != 0; ++p) {
        out.push_back(static_cast<char16_t>(*p));
    }
    return out;
}

// --- buffer sizing -------------------------------------------------------

TEST(UstringSizing, FollowsExactRequestAndHalfShrinkRule)
{
    struct Case {
        const char* name;
        size_t start_length; // a string of this many bytes, freshly built
        std::function<void(ustring&)> change;
        size_t capacity;
    };
    // Capacities count the terminator. A buffer is replaced when the need exceeds it or falls
    // below half of it, and the new one has exactly the size needed. From 15 bytes in a 16-byte
    // buffer, "0123456" needs 8, just half, and stays; "012345" needs 7 and shrinks it to 7; six
    // bytes more need 22 and get 22. The smallest rows show a first buffer of 4.
    const std::vector<Case> cases = {
        {"fresh empty string", 0, [](ustring&) {}, 4},
        {"short text keeps the first buffer", 3, [](ustring&) {}, 4},
        {"long text is sized exactly", 20, [](ustring&) {}, 21},
        {"10 bytes into a 101-byte buffer shrink it", 100, [](ustring& s) { s.assign("0123456789"); }, 11},
        {"one more byte fits a 16-byte buffer", 15,
         [](ustring& s) {
             // Needs 11 of the 16 bytes, then 12 with the appended one, so neither step touches
             // the buffer.
             s.assign("0123456789");
             s.append('x');
         },
         16},
        {"growth is exact, not geometric", 15, [](ustring& s) { s.append("abcdef"); }, 22},
        {"request of half the buffer keeps it", 15, [](ustring& s) { s.assign("0123456"); }, 16},
        {"request below half shrinks", 15, [](ustring& s) { s.assign("012345"); }, 7},
    };
    for (const Case& c : cases) {
        ustring s(std::string(c.start_length, 'a'));
        c.change(s);
        EXPECT_EQ(s.capacity(), c.capacity) << c.name;
        EXPECT_EQ(s.c_str()[s.length()], '\0') << c.name;
    }
}

TEST(UstringSizing, Utf16BufferFollowsTheSameRule)
{
    ustring s("0123456789");
    s.c_str_utf16();
    EXPECT_EQ(s.utf16_capacity(), 11u);
    // Only the next request for units resizes the buffer: "ab" needs 3 units, less than half of
    // 11, so it shrinks to 3.
    s.assign("ab");
    s.c_str_utf16();
    EXPECT_EQ(s.utf16_capacity(), 3u);
}

// --- the UTF-16 copy -----------------------------------------------------

TEST(UstringUtf16, CopyIsBuiltOnDemandAndDroppedOnChange)
{
    // Six bytes but five units, as the accented letter takes two bytes in UTF-8 and one unit in
    // UTF-16.
    ustring s("h\xC3\xA9llo");
    EXPECT_EQ(s.utf16_length(), 0u) << "no conversion before it is asked for";
    EXPECT_EQ(utf16_of(s), u"h\u00E9llo");
    EXPECT_EQ(s.utf16_length(), 5u);

    struct Change {
        const char* name;
        std::function<void(ustring&)> apply;
        std::u16string expected;
    };
    // The trim row removes bytes of the set from both ends, the h in front and the o behind, and
    // so changes the text at both.
    const std::vector<Change> changes = {
        {"append", [](ustring& t) { t.append("!"); }, u"h\u00E9llo!"},
        {"assign", [](ustring& t) { t.assign("other"); }, u"other"},
        {"clear", [](ustring& t) { t.clear(); }, u""},
        {"trim that removes", [](ustring& t) { t.trim("ho"); }, u"\u00E9ll"},
        {"replace", [](ustring& t) { t.replace('l', 'L'); }, u"h\u00E9LLo"},
        {"write through operator[]", [](ustring& t) { t[0] = 'H'; }, u"H\u00E9llo"},
    };
    for (const Change& change : changes) {
        ustring t("h\xC3\xA9llo");
        // Built before the change, so that the zero length afterwards shows a dropped copy and not
        // one that never existed.
        t.c_str_utf16();
        change.apply(t);
        EXPECT_EQ(t.utf16_length(), 0u) << change.name;
        EXPECT_EQ(utf16_of(t), change.expected) << change.name;
    }
}

TEST(UstringUtf16, WriteThroughIndexIsSeenByTheCopy)
{
    ustring s("abc");
    s.c_str_utf16();
    s[0] = 'x';
    EXPECT_EQ(utf16_of(s), u"xbc");
}

TEST(UstringUtf16, UnchangedStringKeepsItsCopy)
{
    ustring s("abc");
    s.c_str_utf16();
    // None of the three calls finds anything to do: no blank at the ends, no z, nothing to append.
    // The copy is still exact and must not be thrown away.
    s.trim(" ");
    s.replace('z', 'y');
    s.append("");
    EXPECT_EQ(s.utf16_length(), 3u);
}

TEST(UstringUtf16, EmptyStringNeverHoldsACopy)
{
    ustring s;
    // The pointer can be read even for an empty string and leads to a zero unit. A UTF-16 length
    // of 0 therefore means either no copy yet or an empty text.
    EXPECT_EQ(s.c_str_utf16()[0], 0);
    EXPECT_EQ(s.utf16_length(), 0u);
}

TEST(UstringUtf16, ConstructionAndAppendFromUnits)
{
    // The last character lies beyond U+FFFF: two units in UTF-16, four bytes in UTF-8. The length
    // of 7 is 1 + 2 + 4 bytes.
    const auto text = units(u"h\u00E9\U0001F600");
    const ustring s(text.data());
    EXPECT_STREQ(s.c_str(), "h\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(s.length(), 7u);

    ustring t("a");
    t += static_cast<uchar16_t>(0x00E9);
    t.append(static_cast<uchar16_t>('z'), 2);
    // The count is in units, not bytes: two units give h and the accented letter, which add three
    // bytes.
    t.append(text.data(), 2);
    EXPECT_STREQ(t.c_str(), "a\xC3\xA9zzh\xC3\xA9");
    EXPECT_EQ(utf16_of(t), u"a\u00E9zzh\u00E9") << "the copy stays exact after a UTF-16 append";

    EXPECT_STREQ((ustring("x") + text.data()).c_str(), "xh\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(UstringUtf16, InvalidBytesGiveEmptyCopyAndAWarningPerCall)
{
    // 0x80 is a continuation byte with no lead byte before it. A failed conversion is not
    // remembered, so the second call tries again and warns again.
    const ustring s("ab\x80");
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.c_str_utf16()[0], 0);
    EXPECT_EQ(s.c_str_utf16()[0], 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, testing::MatchesRegex("Warning: u_strFromUTF8: error code 10 at line [0-9]+\n"
                                           "Warning: u_strFromUTF8: error code 10 at line [0-9]+\n"));
    EXPECT_STREQ(s.c_str(), "ab\x80") << "the bytes are the value and stay";
}

TEST(UstringUtf16, UnpairedSurrogateClearsTheString)
{
    ustring s("keep?");
    testing::internal::CaptureStderr();
    // Half of a surrogate pair has no UTF-8 form. The failed append does not leave the old text
    // standing: the whole string becomes empty.
    s += static_cast<uchar16_t>(0xD800);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.utf16_length(), 0u);
    EXPECT_THAT(err, testing::MatchesRegex("Warning: u_strToUTF8: error code 10 at line [0-9]+\n"));
}

TEST(UstringUtf16, UnitsAppendedToInvalidBytesKeepTheBytes)
{
    // The opposite of the unpaired surrogate: here the bad part is already in the string, and the
    // new unit is good. It is converted by itself and added behind the bytes as they are.
    ustring s("\xFF");
    testing::internal::CaptureStderr();
    s += static_cast<uchar16_t>(0x00E9);
    // Ends the capture and drops the text; whether a warning came is not checked here.
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(s.c_str(), "\xFF\xC3\xA9");
}

TEST(UstringUtf16, AssignFromOwnCopy)
{
    ustring s("h\xC3\xA9llo");
    const uchar16_t* w = s.c_str_utf16();
    // The source lies in the string's own UTF-16 copy, which an assign drops, so the units have to
    // be read before that. Skipping the h and taking two units gives the accented letter and one
    // l.
    s.assign(w + 1, 2);
    EXPECT_STREQ(s.c_str(), "\xC3\xA9l");
    w = s.c_str_utf16();
    // Only two units are left, so a count of 10 must end at the terminator instead of reading past
    // it.
    s.assign(w, 10);
    EXPECT_STREQ(s.c_str(), "\xC3\xA9l");
}

// --- searching -----------------------------------------------------------

enum class Search { FIND, RFIND, FIRST_OF, FIRST_NOT_OF, LAST_OF, LAST_NOT_OF };

size_t run(const ustring& s, Search op, const char* needle, size_t pos)
{
    switch (op) {
    case Search::FIND:
        return s.find(needle, pos);
    case Search::RFIND:
        return s.rfind(needle, pos);
    case Search::FIRST_OF:
        return s.find_first_of(needle, pos);
    case Search::FIRST_NOT_OF:
        return s.find_first_not_of(needle, pos);
    case Search::LAST_OF:
        return s.find_last_of(needle, pos);
    case Search::LAST_NOT_OF:
        return s.find_last_not_of(needle, pos);
    }
    // No enumerator gets here; the line gives the function a value on every path.
    return npos;
}

// For the forward searches pos is the first position looked at. For the backward ones it is the
// last position where a match may start, with npos for no limit.
struct SearchCase {
    const char* text;
    Search op;
    const char* needle;
    size_t pos;
    size_t expected;
};

// An empty needle matches only at a position that holds a byte: in "hello" find gives 2 from 2 but
// npos from 5, and rfind gives 4, where std::string would give 5 for both. A backward limit
// applies to the start of a match: "ll" from 2 is found at 2, while "lo" starts at 3 and is not.
// An empty set contains no byte, so the "of" searches fail and the "not of" searches take the
// first byte they look at.
const std::vector<SearchCase> kSearchCases = {
    {"hello", Search::FIND, "l", 0, 2},
    {"hello", Search::FIND, "lo", 0, 3},
    {"hello", Search::FIND, "l", 3, 3},
    {"hello", Search::FIND, "xyz", 0, npos},
    {"hello", Search::FIND, "", 2, 2},
    {"hello", Search::FIND, "", 5, npos},
    {"hello", Search::FIND, "o", 5, npos},
    {"hello", Search::FIND, "hello!", 0, npos},
    {"", Search::FIND, "", 0, npos},
    {"hello", Search::RFIND, "l", npos, 3},
    {"hello", Search::RFIND, "l", 2, 2},
    {"hello", Search::RFIND, "ll", 2, 2},
    {"hello", Search::RFIND, "lo", 2, npos},
    {"hello", Search::RFIND, "h", 0, 0},
    {"hello", Search::RFIND, "", npos, 4},
    {"hello", Search::RFIND, "", 1, 1},
    {"", Search::RFIND, "", npos, npos},
    {"/a/b/c", Search::RFIND, "/", npos, 4},
    {"hello", Search::FIRST_OF, "ol", 0, 2},
    {"hello", Search::FIRST_OF, "ol", 4, 4},
    {"hello", Search::FIRST_OF, "", 0, npos},
    {"hello", Search::FIRST_OF, "xyz", 0, npos},
    {"hello", Search::FIRST_OF, "o", 5, npos},
    {"hello", Search::FIRST_NOT_OF, "he", 0, 2},
    {"hello", Search::FIRST_NOT_OF, "", 1, 1},
    {"hello", Search::FIRST_NOT_OF, "", 5, npos},
    {"hello", Search::FIRST_NOT_OF, "helo", 0, npos},
    {"hello", Search::LAST_OF, "l", npos, 3},
    {"hello", Search::LAST_OF, "h", 3, 0},
    {"hello", Search::LAST_OF, "o", 2, npos},
    {"hello", Search::LAST_OF, "", npos, npos},
    {"", Search::LAST_OF, "a", npos, npos},
    {"hello", Search::LAST_NOT_OF, "o", npos, 3},
    {"hello", Search::LAST_NOT_OF, "", npos, 4},
    {"hello", Search::LAST_NOT_OF, "", 2, 2},
    {"hello", Search::LAST_NOT_OF, "helo", npos, npos},
    {"", Search::LAST_NOT_OF, "", npos, npos},
};

TEST(UstringSearch, PositionsAndEmptyNeedles)
{
    for (const SearchCase& c : kSearchCases) {
        // The operation is printed as its number in the enum, from 0 for FIND to 5 for
        // LAST_NOT_OF.
        EXPECT_EQ(run(ustring(c.text), c.op, c.needle, c.pos), c.expected)
            << "text \"" << c.text << "\" op " << static_cast<int>(c.op) << " needle \"" << c.needle
            << "\" pos " << c.pos;
    }
}

TEST(UstringSearch, ArgumentFormsAgree)
{
    // The separators stand at 1, 3, 5 and 7. From limit 4 the last slash is thus the one at 1, and
    // skipping dots and e from the end stops at the d at 6.
    const ustring s("a/b.c/d.e");
    EXPECT_EQ(s.find('/'), s.find(ustring("/")));
    EXPECT_EQ(s.find('/', 2), s.find(std::string("/"), 2));
    EXPECT_EQ(s.rfind('.'), 7u);
    EXPECT_EQ(s.rfind(ustring(".")), 7u);
    EXPECT_EQ(s.rfind(std::string(".c"), 6), 3u);
    EXPECT_EQ(s.find_first_of('.'), 3u);
    EXPECT_EQ(s.find_first_of(std::string("./"), 2), 3u);
    EXPECT_EQ(s.find_first_not_of('a'), 1u);
    EXPECT_EQ(s.find_first_not_of(ustring("a/")), 2u);
    EXPECT_EQ(s.find_last_of('/'), 5u);
    EXPECT_EQ(s.find_last_of(ustring("/"), 4), 1u);
    EXPECT_EQ(s.find_last_not_of('e'), 7u);
    EXPECT_EQ(s.find_last_not_of(std::string(".e")), 6u);
    // The terminator is not part of the text, so a search for it finds nothing.
    EXPECT_EQ(s.find('\0'), npos);
}

// --- comparison ----------------------------------------------------------

TEST(UstringCompare, ByteWiseWithOptionalAsciiFolding)
{
    struct Case {
        const char* a;
        const char* b;
        bool nocase;
        int expected;
    };
    // The result is the difference of the first two bytes that differ, taken as 0 to 255, with the
    // end of a string counting as 0: "a" against "ab" gives -'b'. Folding goes to lower case, as
    // the row with '[' shows: it sorts before 'a' though it comes after 'A'. Only ASCII letters
    // fold, so the two accented letters still differ by 0x84 - 0xA4, or -32.
    const std::vector<Case> cases = {
        {"a", "ab", false, -'b'},
        {"ab", "a", false, 'b'},
        {"abc", "abc", false, 0},
        {"", "", false, 0},
        {"ABC", "abc", true, 0},
        {"ABC", "abc", false, 'A' - 'a'},
        {"[", "a", true, '[' - 'a'},
        {"\xC3\x84", "\xC3\xA4", true, 0x84 - 0xA4},
        {"\xFF", "a", false, 0xFF - 'a'},
        {"Zeta", "alpha", true, 'z' - 'a'},
        {"Zeta", "alpha", false, 'Z' - 'a'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ustring::compare(c.a, c.b, c.nocase), c.expected) << c.a << " vs " << c.b;
    }
    EXPECT_LT(ustring("a").compare(ustring("ab")), 0);
}

TEST(UstringCompare, PrefixCompare)
{
    // The second argument limits how many bytes count. With 2 only "ab" is compared; with 3 the
    // first difference is 'c' - 'X', or 11; with 0 anything is equal. A limit beyond both ends
    // does no harm, as two strings that end together are equal.
    const ustring s("abcd");
    EXPECT_EQ(s.compare(ustring("abXY"), 2), 0);
    EXPECT_EQ(s.compare(ustring("abXY"), 3), 'c' - 'X');
    EXPECT_EQ(s.compare(ustring("zzz"), 0), 0);
    EXPECT_EQ(ustring("ab").compare(ustring("abc"), 5), -'c');
    EXPECT_EQ(ustring("ab").compare(ustring("ab"), 5), 0);
}

TEST(UstringCompare, OperatorsAndContainers)
{
    const ustring a("a"), b("b");
    EXPECT_TRUE(a < b && b > a && a <= b && b >= a && a != b && !(a == b));
    EXPECT_TRUE(a <= ustring("a") && a >= ustring("a"));
    EXPECT_TRUE(a == "a" && "a" == a && a != "b" && "b" != a);
    EXPECT_TRUE(a == std::string("a"));
    // The first byte is 0xC3, or 195, against 122 for z. Compared as signed char it would be
    // negative and sort first.
    EXPECT_FALSE(ustring("\xC3\xA9") < ustring("z")) << "bytes compare unsigned";

    // The map orders by operator<, which does not fold case: B is 66, a is 97 and b is 98.
    std::map<ustring, int> ordered = {{"b", 1}, {"B", 2}, {"a", 3}};
    std::vector<ustring> keys;
    for (const auto& entry : ordered) {
        keys.push_back(entry.first);
    }
    EXPECT_EQ(keys, (std::vector<ustring>{"B", "a", "b"}));

    std::unordered_map<ustring, int> hashed;
    hashed["/x/y"] = 1;
    // The key made from a std::string must hash and compare like the one from the literal;
    // otherwise there would be two entries of 1 instead of one of 2.
    hashed[std::string("/x/y")] += 1;
    EXPECT_EQ(hashed.size(), 1u);
    EXPECT_EQ(hashed["/x/y"], 2);
}

// --- trimming and replacing ----------------------------------------------

TEST(UstringTrim, RemovesSetBytesFromTheEnds)
{
    enum Side { LEFT, RIGHT, BOTH };
    struct Case {
        const char* text;
        Side side;
        const char* set;
        const char* expected;
    };
    // The set is a collection of bytes, not a prefix or suffix: "cba" eats all of "abc" from the
    // right. Blanks inside the text stay, and an empty set removes nothing.
    const std::vector<Case> cases = {
        {"   ", LEFT, " ", ""},       {"   ", RIGHT, " ", ""},   {"  a  ", LEFT, " ", "a  "},
        {"  a  ", RIGHT, " ", "  a"}, {"xxaxx", BOTH, "x", "a"}, {"\t a b \n", BOTH, " \t\n", "a b"},
        {"abc", BOTH, "", "abc"},     {"abc", RIGHT, "cba", ""}, {"", BOTH, " ", ""},
    };
    for (const Case& c : cases) {
        ustring s(c.text);
        ustring t(c.text);
        switch (c.side) {
        case LEFT:
            s.ltrim(c.set);
            t.ltrim(ustring(c.set));
            break;
        case RIGHT:
            s.rtrim(c.set);
            t.rtrim(ustring(c.set));
            break;
        case BOTH:
            s.trim(c.set);
            t.trim(ustring(c.set));
            break;
        }
        EXPECT_STREQ(s.c_str(), c.expected) << '"' << c.text << '"';
        // Checks the stored length apart from the terminator, as the comparison above would pass
        // with a stale length.
        EXPECT_EQ(s.length(), strlen(c.expected));
        EXPECT_EQ(t, s);
    }
}

TEST(UstringTrim, ReplaceStopsAtTheFirstNul)
{
    ustring s("a/b/c");
    s.replace('/', '\\');
    EXPECT_STREQ(s.c_str(), "a\\b\\c");

    // The explicit size of 6 keeps the NUL and what follows it. The dot before the NUL is
    // replaced, the one behind it stays, and str() still returns all six bytes.
    ustring embedded(std::string("a.b\0.c", 6));
    embedded.replace('.', '_');
    EXPECT_EQ(embedded.str(), std::string("a_b\0.c", 6));
}

// --- normalisation and validity ------------------------------------------

TEST(UstringUnicode, NormalizeNfcAndNfd)
{
    struct Case {
        const char* decomposed;
        const char* composed;
    };
    // Each pair is used both ways, composed by the static form and decomposed by the member. The
    // last literals are split before the b because it is a hex digit and would otherwise be read
    // as part of the escape.
    const std::vector<Case> cases = {
        {"e\xCC\x81", "\xC3\xA9"},                    // e + U+0301 <-> U+00E9
        {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"}, // Hangul jamo <-> U+AC00
        {"plain ascii", "plain ascii"},               // unchanged
        {"A\xCC\x8A"
         "b",
         "\xC3\x85"
         "b"}, // A + ring <-> U+00C5
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(ustring::normalize(c.decomposed, ustring::NFC).c_str(), c.composed) << c.decomposed;
        EXPECT_STREQ(ustring(c.composed).normalize(ustring::NFD).c_str(), c.decomposed) << c.composed;
    }
    EXPECT_TRUE(ustring::normalize(ustring(), ustring::NFD).empty());
}

TEST(UstringUnicode, IsValid)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // The bad rows are, in order: a lone continuation byte, a lead byte cut off by the end, an
    // encoded surrogate (U+D800), a value past U+10FFFF, and a slash in two bytes where one is
    // enough.
    const std::vector<Case> cases = {
        {"", true},          {"abc", true},    {"\xC3\xA9", true},      {"\xF0\x9F\x98\x80", true},
        {"\x80", false},     {"a\xC3", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
        {"\xC0\xAF", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ustring::is_valid(c.text), c.valid) << ustring(c.text).view().size();
    }
}

// --- substrings, appends and self-reference ------------------------------

TEST(UstringEdit, Substr)
{
    const ustring s("hello");
    EXPECT_STREQ(s.substr(1, 2).c_str(), "el");
    EXPECT_STREQ(s.substr(1).c_str(), "ello");
    EXPECT_STREQ(s.substr(3, 100).c_str(), "lo");
    EXPECT_TRUE(s.substr(5, 3).empty());
    try {
        // A start equal to the length gives an empty string, as above, but one past it throws even
        // when no bytes are asked for. The try block is there to check the text of the exception
        // too.
        s.substr(6, 0);
        ADD_FAILURE() << "substr beyond the end did not throw";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "substr");
    }
}

TEST(UstringEdit, AppendForms)
{
    ustring s;
    // A number after a literal is a count, but after a std::string it is a start: "cdef", 2 adds
    // cd, while "XYZ", 2 adds Z. For a ustring the pair is start and count, so 1, 2 adds 12.
    s.append("ab")
        .append("cdef", 2)
        .append('x', 3)
        .append(ustring("0123"), 1, 2)
        .append(std::string("XYZ"), 2);
    s += 'q';
    s += ustring("!");
    s += std::string("?");
    EXPECT_STREQ(s.c_str(), "abcdxxx12Zq!?");
    // The text had 13 bytes. Despite the count of 3 only the a before the NUL is added, which
    // makes 14.
    EXPECT_EQ(s.append("a\0b", 3).length(), 14u) << "an append stops at the NUL";

    EXPECT_STREQ((ustring("a") + ustring("b") + "c" + 'd').c_str(), "abcd");
    EXPECT_STREQ(("x" + ustring("y")).c_str(), "xy");
}

TEST(UstringEdit, OutOfRangeSourcePositionThrowsAndKeepsTheString)
{
    ustring s("keep");
    // Start 4 lies past the end of the three-byte source. Start 3, just at its end, is allowed and
    // adds nothing, as the last check of this test shows.
    EXPECT_THROW(s.append(ustring("abc"), 4, 1), std::out_of_range);
    try {
        s.assign(std::string("abc"), 4, 1);
        ADD_FAILURE() << "no throw";
    } catch (const std::out_of_range& e) {
        EXPECT_THAT(e.what(), testing::StartsWith("basic_string::substr"));
    }
    EXPECT_STREQ(s.c_str(), "keep");
    EXPECT_TRUE(ustring("abc").append(ustring("abc"), 3).length() == 3);
}

TEST(UstringEdit, SelfReference)
{
    ustring s("abc");
    // The source is the string's own buffer, which may be replaced as it grows. The count of 100
    // must be cut to the three bytes present before the append, or it would go on to read what it
    // has just written.
    s.append(s.c_str(), 100);
    EXPECT_STREQ(s.c_str(), "abcabc");
    s.append(s);
    EXPECT_STREQ(s.c_str(), "abcabcabcabc");

    ustring t("abcdef");
    t.assign(t.c_str(), 10);
    EXPECT_STREQ(t.c_str(), "abcdef");
    t.assign(t.c_str(), 4);
    EXPECT_STREQ(t.c_str(), "abcd");
    // Source and target overlap, shifted by one byte, so the bytes must be moved in a way that
    // allows for that.
    t.assign(t.c_str() + 1);
    EXPECT_STREQ(t.c_str(), "bcd");
    t.assign(t, 1, 1);
    EXPECT_STREQ(t.c_str(), "c");
    // Self-assignment goes through a reference, as a plain t = t can draw a compiler warning.
    const ustring& same = t;
    t = same;
    EXPECT_STREQ(t.c_str(), "c");
}

TEST(UstringEdit, CopyMoveAndSwap)
{
    ustring a(std::string(40, 'a'));
    // Gives a its UTF-16 copy first, so that the checks can show which operations carry it along:
    // copying does not, swapping does.
    a.c_str_utf16();
    const ustring copy(a);
    EXPECT_EQ(copy, a);
    EXPECT_EQ(copy.utf16_length(), 0u) << "copies take the bytes only";

    ustring b("b");
    swap(a, b);
    EXPECT_EQ(a, "b");
    EXPECT_EQ(b.length(), 40u);
    EXPECT_EQ(b.utf16_length(), 40u) << "swap exchanges the copy too";

    ustring moved(std::move(b));
    EXPECT_EQ(moved.length(), 40u);
    // A moved-from string can be assigned to and used again.
    b = "reusable";
    EXPECT_EQ(b, "reusable");
}

TEST(UstringEdit, BytesSurviveTheMoveBetweenInObjectAndHeapBuffers)
{
    ustring s("short");
    // Grows the text to 35 bytes, out of the object and into a heap buffer; the short assign below
    // brings it back.
    s.append(std::string(30, 'x'));
    EXPECT_EQ(s, ("short" + std::string(30, 'x')).c_str());
    s.assign("tiny");
    EXPECT_EQ(s, "tiny");

    // A text held inside the object has no heap buffer to hand over, so its bytes must be copied
    // to the new string and the old one emptied.
    ustring moved(std::move(s));
    EXPECT_EQ(moved, "tiny");
    EXPECT_STREQ(s.c_str(), "") << "a moved-from string is empty";
    s.append("again");
    EXPECT_EQ(s, "again");

    ustring grown("0123456789");
    // The pointer passed in leads into the buffer that this append outgrows, so the bytes must be
    // taken before it is given up.
    grown.append(grown.c_str());
    EXPECT_EQ(grown, "01234567890123456789") << "its own bytes, appended as it leaves the object";
}

TEST(UstringEdit, CharAndNullInputs)
{
    ustring s('x');
    EXPECT_EQ(s, "x");
    s = 'y';
    EXPECT_EQ(s, "y");
    s.assign('z', 3);
    EXPECT_EQ(s, "zzz");
    // The cast selects the form for C strings. A null pointer counts as an empty text and replaces
    // the old value.
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.empty());
}

TEST(UstringStream, ReadsWordsAndWritesBytes)
{
    // Reading skips leading blanks, ends at the next one and replaces the old value, so the second
    // read gives "second" alone.
    std::istringstream in("  first second");
    ustring s;
    in >> s;
    EXPECT_EQ(s, "first");
    in >> s;
    EXPECT_EQ(s, "second");

    std::ostringstream out;
    out << ustring("h\xC3\xA9") << '|';
    EXPECT_EQ(out.str(), "h\xC3\xA9|");
}

} // namespace
