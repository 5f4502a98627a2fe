/*
 * Checks that the home path comes from the user database and not from HOME, and that
 * HomePathOverride objects replace it for their scope, the innermost one winning.
 */
#include "lib/util/home-dir.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(HomeDirTest, UserDatabaseNotTheEnvironment)
{
    const struct passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    const char* saved = getenv("HOME");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string old = saved ? saved : "";
    setenv("HOME", "/nowhere/else", 1);
    ustring home;
    const int rc = GetCurrentUserHomePath(home);
    // Restored before the assertions, since a failing ASSERT leaves the function and later tests
    // would see the changed HOME.
    if (saved)
        setenv("HOME", old.c_str(), 1);
    else
        unsetenv("HOME");
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(home.str(), pw->pw_dir);
}

TEST(HomeDirTest, OverridesNestAndRestore)
{
    ustring real;
    ASSERT_EQ(GetCurrentUserHomePath(real), 0);
    {
        HomePathOverride outer("/tmp/outer-home");
        ustring home;
        ASSERT_EQ(GetCurrentUserHomePath(home), 0);
        EXPECT_EQ(home.str(), "/tmp/outer-home");
        {
            HomePathOverride inner("/tmp/inner-home");
            ASSERT_EQ(GetCurrentUserHomePath(home), 0);
            EXPECT_EQ(home.str(), "/tmp/inner-home");
        }
        ASSERT_EQ(GetCurrentUserHomePath(home), 0);
        EXPECT_EQ(home.str(), "/tmp/outer-home");
    }
    ustring home;
    ASSERT_EQ(GetCurrentUserHomePath(home), 0);
    EXPECT_EQ(home.str(), real.str());
}

} // namespace
