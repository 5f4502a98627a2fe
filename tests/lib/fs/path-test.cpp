/*
 * Pins down the path helpers, nearly all of which work on the text alone and touch no file. One
 * table drives split, normalize, parent and base name together, so that their answers for the same
 * odd input can be compared. ResolvePath is the exception: it asks the file system, and its test
 * builds a real folder and link.
 */
#include "lib/fs/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp-dir.h"

namespace {

// Parent and base cut at the last slash without normalizing first: "a/b/" has parent "a/b" and an
// empty base. A path with no slash, or one whose only slash is the first character, has parent
// "/". Normalizing merges slashes but leaves "." and ".." alone.
struct PathCase {
    const char* path;
    const char* normalized;
    const char* parent;
    const char* base;
    std::vector<std::string> components;
};

// One row per input, every helper's answer side by side.
const PathCase kCases[] = {
    {"//a///b/", "/a/b", "//a///b", "", {"a", "b"}},
    {"a//b/", "a/b", "a//b", "", {"a", "b"}},
    {"///", "/", "//", "", {}},
    {"", "", "/", "", {}},
    {"/a/./b/..", "/a/./b/..", "/a/./b", "..", {"a", ".", "b", ".."}},
    {"/a/b", "/a/b", "/a", "b", {"a", "b"}},
    {"/a", "/a", "/", "a", {"a"}},
    {"abc", "abc", "/", "abc", {"abc"}},
    {"a/b/", "a/b", "a/b", "", {"a", "b"}},
    {"/a/", "/a", "/a", "", {"a"}},
    {"/", "/", "/", "", {}},
};

TEST(PathHelpers, TableOfSplitNormalizeParentBase)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string("path '") + c.path + "'");
        std::vector<std::string> parts;
        SplitPath(c.path, parts);
        EXPECT_EQ(parts, c.components);
        EXPECT_EQ(NormalizePath(c.path), c.normalized);
        EXPECT_EQ(ParentPath(c.path), c.parent);
        EXPECT_EQ(BaseName(c.path), c.base);
    }
}

TEST(PathHelpers, SplitAppendsWithoutClearing)
{
    // The vector starts out filled, so "x" must survive and each call must add its parts behind
    // it.
    std::vector<std::string> parts{"x"};
    SplitPath("/a//b/", parts);
    SplitPath("/a//b/", parts);
    EXPECT_EQ(parts, (std::vector<std::string>{"x", "a", "b", "a", "b"}));
}

TEST(PathHelpers, CombineJoinsWithoutOuterSlashes)
{
    EXPECT_EQ(CombinePath({}), "");
    EXPECT_EQ(CombinePath({"one"}), "one");
    EXPECT_EQ(CombinePath({"a", "b", "c"}), "a/b/c");
}

TEST(PathHelpers, ResolvePathFollowsLinksAndDots)
{
    dvtest::TempDir tmp;
    const std::string real = ResolvePath(tmp.path());
    ASSERT_FALSE(real.empty());
    ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((tmp / "dir").c_str(), (tmp / "link").c_str()), 0);

    // The link is followed before ".." is applied, so "link/.." is the parent of "dir", and the
    // second "link" leads to "dir" again.
    EXPECT_EQ(ResolvePath(tmp / "link/../link/."), real + "/dir");
    // An empty string is the sign of failure.
    EXPECT_EQ(ResolvePath(tmp / "missing"), "");
    EXPECT_EQ(ResolvePath(""), "");
}

} // namespace
