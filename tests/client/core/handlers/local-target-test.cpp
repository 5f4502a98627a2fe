/*
 * Checks the helpers that test and create the parent folders of a path below a root. One temporary
 * tree holds a real folder, a plain file and a link to a folder outside the root, and the calls
 * run against it in turn. Missing parents are accepted, but a link or a file among them gives -1.
 */
#include "client/core/handlers/internal/local-target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"

namespace {

using dvtest::TempDir;
using dvtest::WriteFile;

TEST(LocalTargetTest, AParentThatIsALinkOrAFileIsRefusedAndNeverMadeThrough)
{
    TempDir dir;
    const std::string root = dir / "root", outside = dir / "outside";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (root + "/link").c_str()), 0);
    WriteFile(root + "/file", "x");

    EXPECT_EQ(LocalTarget::CheckParents(root.c_str(), "/real/a"), 0);
    EXPECT_EQ(LocalTarget::CheckParents(root.c_str(), "/missing/deeper/a"), 0);
    EXPECT_EQ(LocalTarget::CheckParents(root.c_str(), "/a"), 0);
    EXPECT_EQ(LocalTarget::CheckParents(root.c_str(), "/link/a"), -1);
    EXPECT_EQ(LocalTarget::CheckParents(root.c_str(), "/file/a"), -1);

    EXPECT_EQ(LocalTarget::MakeParents(root.c_str(), "/real/x/y/z"), 0);
    struct stat st;
    EXPECT_EQ(::lstat((root + "/real/x/y").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the parents are made: x and y exist now, while the last component z is left to the
    // caller.
    EXPECT_NE(::lstat((root + "/real/x/y/z").c_str(), &st), 0);
    EXPECT_EQ(LocalTarget::MakeParents(root.c_str(), "/link/x/z"), -1);
    // The return value alone would not show whether a folder was made through the link before the
    // refusal.
    EXPECT_NE(::lstat((outside + "/x").c_str(), &st), 0);
    EXPECT_EQ(LocalTarget::MakeParents(root.c_str(), "/file/x/z"), -1);

    EXPECT_TRUE(LocalTarget::IsLink((root + "/link").c_str()));
    EXPECT_FALSE(LocalTarget::IsLink((root + "/real").c_str()));
    EXPECT_FALSE(LocalTarget::IsLink((root + "/missing").c_str()));
}

} // namespace
