/*
 * Checks the moves that refuse to overwrite, on real files in a temporary folder. The
 * NoReplaceMove tests run once for each of RenameNoReplace and LinkNoReplace, so both must give
 * the same results and negative errno codes. Moving a folder, where the two differ, and exchanging
 * two entries are tested apart.
 */
#include "lib/conflict/no-replace-rename.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp-dir.h"

namespace {

using MoveFn = int (*)(const ustring&, const ustring&, LocalFs&);

using dvtest::Exists;

// The rename and its link fallback refuse a taken name in the same way.
class NoReplaceMove : public ::testing::TestWithParam<MoveFn> {
protected:
    // A function pointer carries no default argument, so the file system has to be passed here.
    int Move(const ustring& from, const ustring& to) { return GetParam()(from, to, LocalFs::Real()); }

    dvtest::TempDir dir;
};

TEST_P(NoReplaceMove, MovesToAFreeName)
{
    dvtest::WriteFile(dir / "from", "data");
    ASSERT_EQ(Move(dir / "from", dir / "to"), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "to"), "data");
    EXPECT_FALSE(Exists(dir / "from"));
}

TEST_P(NoReplaceMove, RefusesEveryKindOfTakenName)
{
    dvtest::WriteFile(dir / "from", "data");
    dvtest::WriteFile(dir / "file", "kept");
    ::mkdir((dir / "folder").c_str(), 0700);
    // The link is an entry of its own although its target is missing, so the name counts as taken.
    ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
    for (const char* taken : {"file", "folder", "dangling"}) {
        EXPECT_EQ(Move(dir / "from", dir / taken), -EEXIST) << taken;
        EXPECT_EQ(dvtest::ReadFile(dir / "from"), "data") << taken;
    }
    EXPECT_EQ(dvtest::ReadFile(dir / "file"), "kept");
}

TEST_P(NoReplaceMove, MovesALinkAsItself)
{
    dvtest::WriteFile(dir / "target", "data");
    ASSERT_EQ(::symlink("target", (dir / "link").c_str()), 0);
    ASSERT_EQ(Move(dir / "link", dir / "moved"), 0);
    char buf[16] = {};
    // The length of "target" is 6. readlink writes no terminating null, so the zeroed buffer and
    // the spare byte end the string.
    EXPECT_EQ(::readlink((dir / "moved").c_str(), buf, sizeof(buf) - 1), 6);
    EXPECT_STREQ(buf, "target");
}

TEST_P(NoReplaceMove, MissingSourceIsENOENT)
{
    EXPECT_EQ(Move(dir / "missing", dir / "to"), -ENOENT);
}

INSTANTIATE_TEST_SUITE_P(RenameAndLink, NoReplaceMove, ::testing::Values(&RenameNoReplace, &LinkNoReplace),
                         [](const ::testing::TestParamInfo<MoveFn>& info) {
                             return std::string(info.param == &RenameNoReplace ? "Rename" : "Link");
                         });

TEST(NoReplaceFolder, OnlyTheRenameMovesIt)
{
    dvtest::TempDir dir;
    ::mkdir((dir / "folder").c_str(), 0700);
    // Linux allows no hard link to a folder, so the fallback fails and the folder is still there
    // for the rename below.
    EXPECT_LT(LinkNoReplace(dir / "folder", dir / "moved"), 0);
    EXPECT_TRUE(Exists(dir / "folder"));
    ASSERT_EQ(RenameNoReplace(dir / "folder", dir / "moved"), 0);
    EXPECT_TRUE(Exists(dir / "moved"));
}

TEST(Exchange, SwapsTwoEntriesAndNeedsBoth)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "a", "first");
    ::mkdir((dir / "b").c_str(), 0700);
    ASSERT_EQ(RenameExchange(dir / "a", dir / "b"), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "b"), "first");
    struct stat st;
    ASSERT_EQ(::lstat((dir / "a").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // With one side missing nothing may move, so b keeps its content.
    EXPECT_EQ(RenameExchange(dir / "b", dir / "missing"), -ENOENT);
    EXPECT_EQ(dvtest::ReadFile(dir / "b"), "first");
}

} // namespace
