/*
 * Checks two path rules of the client: which folder may serve as a sync folder, tried on real disk
 * entries, and which paths belong to the client's own folder, tried on paths under a home folder
 * set beforehand.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/core/filters/policy.h"
#include "tests/support/temp-dir.h"

namespace {

TEST(IsValidSyncFolder, OnlyARealFolderWithoutBackslash)
{
    dvtest::TempDir dir;
    ASSERT_EQ(::mkdir((dir / "sync").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir / "back\\slash").c_str(), 0700), 0);
    dvtest::WriteFile(dir / "file", "x");
    ASSERT_EQ(::symlink((dir / "sync").c_str(), (dir / "link").c_str()), 0);

    EXPECT_TRUE(IsValidSyncFolder(dir / "sync"));
    EXPECT_FALSE(IsValidSyncFolder(dir / "back\\slash"));
    EXPECT_FALSE(IsValidSyncFolder(dir / "missing"));
    EXPECT_FALSE(IsValidSyncFolder(dir / "file"));
    // The link leads to a folder that passes by itself, so the refusal is due to the link.
    EXPECT_FALSE(IsValidSyncFolder(dir / "link"));
}

TEST(IsValidNode, RefusesTheClientFolderAndItsLookalikes)
{
    SetPolicyHomeFolder("/home/u");
    EXPECT_FALSE(IsValidNode("/home/u", "/home/u/.Driftvale"));
    EXPECT_FALSE(IsValidNode("/home/u", "/home/u/.Driftvale/data/x"));
    EXPECT_FALSE(IsValidNode("/home/u", "/home/u/.Driftvale2"));
    EXPECT_TRUE(IsValidNode("/home/u", "/home/u/Driftvale"));
    // A shorter name does not match, nor does the same name under another home.
    EXPECT_TRUE(IsValidNode("/home/u", "/home/u/.Drift"));
    EXPECT_TRUE(IsValidNode("/home/u", "/home/v/.Driftvale"));
}

} // namespace
