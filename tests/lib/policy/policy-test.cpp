/*
 * Checks two path rules against their edge cases: which folders on disk may be synced, using real
 * entries in a temporary folder, and which paths under a home folder are refused as belonging to
 * the client, using path strings alone.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/policy/policy.h"
#include "tests/support/temp-dir.h"

namespace {

TEST(PolicyTest, OnlyARealFolderWithoutBackslashIsASyncFolder)
{
    dvtest::TempDir dir;
    ASSERT_EQ(mkdir((dir / "Drift").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "a\\b").c_str(), 0700), 0);
    dvtest::WriteFile(dir / "file", "x");
    // The link leads to a folder that is itself accepted, so its refusal below is due to the link
    // alone.
    ASSERT_EQ(symlink((dir / "Drift").c_str(), (dir / "link").c_str()), 0);
    struct Case {
        std::string path;
        bool valid;
    };
    const Case cases[] = {
        {dir / "Drift", true},    {dir / "Drift/", true}, {dir / "a\\b", false},
        {dir / "missing", false}, {dir / "file", false},  {dir / "link", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidSyncFolder(ustring(c.path)), c.valid) << c.path;
}

TEST(PolicyTest, IsValidNodeRefusesTheClientFolderAndItsLookalikes)
{
    // The refused paths depend on this home folder, so it is set before the first check.
    SetPolicyHomeFolder("/home/u");
    EXPECT_FALSE(IsValidNode("/home/u", "/home/u/.Driftvale"));
    EXPECT_FALSE(IsValidNode("/home/u", "/home/u/.Driftvale/data/x"));
    EXPECT_FALSE(IsValidNode("/home/u", "/home/u/.Driftvale2"));
    EXPECT_TRUE(IsValidNode("/home/u", "/home/u/Driftvale"));
    EXPECT_TRUE(IsValidNode("/home/u", "/home/u/.Drift"));
    EXPECT_TRUE(IsValidNode("/home/u", "/home/v/.Driftvale"));
}

} // namespace
