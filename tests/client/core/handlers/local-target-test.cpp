#include "client/core/handlers/local-target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"

namespace {

using dvtest::TempDir;
using dvtest::WriteFile;

TEST(LocalTargetTest, OnlyCanonicalPathsOutsideTheWorkingFolderAreSafe)
{
    for (const char* path : {"/", "/a", "/a/b.txt", "/.QuillmarWorkingDirectoryX",
                             "/a/.QuillmarWorkingDirectory", "/..a", "/a..", "/.hidden"})
        EXPECT_TRUE(LocalTarget::IsSafePath(path)) << path;
    for (const char* path : {"", "a", "/../x", "/a/../../x", "/a/./b", "/a//b", "/a/", "//", "/.", "/..",
                             "/.QuillmarWorkingDirectory", "/.QuillmarWorkingDirectory/#QuilRecycle/x",
                             "/.quillmarworkingdirectory/x"})
        EXPECT_FALSE(LocalTarget::IsSafePath(path)) << path;
    EXPECT_FALSE(LocalTarget::IsSafePath(ustring(std::string("/a\0b", 4))));
}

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
    EXPECT_NE(::lstat((root + "/real/x/y/z").c_str(), &st), 0);
    EXPECT_EQ(LocalTarget::MakeParents(root.c_str(), "/link/x/z"), -1);
    EXPECT_NE(::lstat((outside + "/x").c_str(), &st), 0);
    EXPECT_EQ(LocalTarget::MakeParents(root.c_str(), "/file/x/z"), -1);

    EXPECT_TRUE(LocalTarget::IsLink((root + "/link").c_str()));
    EXPECT_FALSE(LocalTarget::IsLink((root + "/real").c_str()));
    EXPECT_FALSE(LocalTarget::IsLink((root + "/missing").c_str()));
}

} // namespace
