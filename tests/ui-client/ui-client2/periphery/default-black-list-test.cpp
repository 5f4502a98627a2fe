/*
 * Fills a black list for a sync folder and checks which sub-folders are left out by path and which
 * names by prefix. Each test builds a tree in a temporary HOME, runs the filling steps on the
 * fixture's list and reads the rules back sorted. For home itself certain sub-folders are left out
 * by what they are; for other folders the user's read and write permission decides.
 */
#include "ui-client/ui-client2/periphery/default-black-list.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/effective-user.h"
#include "tests/support/temp-dir.h"

namespace {

// Sorting makes the comparisons independent of the order in which the set holds its entries.
std::vector<std::string> Sorted(const value_type_string_set& set)
{
    std::vector<std::string> items;
    for (size_t i = 0; i < set.used; ++i)
        items.emplace_back(set.set[i].get());
    std::sort(items.begin(), items.end());
    return items;
}

// A tree of folders in a temporary HOME whose standard folders are at
// their usual places.
class DefaultBlackListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_old_home = getenv("HOME");
        setenv("HOME", Path("home").c_str(), 1);
        // Set as well because, where present, it takes precedence over .config in HOME as the
        // configuration folder.
        setenv("XDG_CONFIG_HOME", Path("home/.config").c_str(), 1);
        m_list.Clear();
    }
    void TearDown() override
    {
        setenv("HOME", m_old_home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
    }

    std::string Path(const std::string& rel) const { return m_dir / rel; }
    // mkdir -p makes the parents too, but mode is applied only to the last folder of each path.
    void MakeFolders(const std::vector<std::string>& folders, mode_t mode = 0755)
    {
        for (const std::string& f : folders) {
            ASSERT_EQ(system(("mkdir -p '" + Path(f) + "'").c_str()), 0);
            ASSERT_EQ(chmod(Path(f).c_str(), mode), 0);
        }
    }

    // Does not clear the list, so a second call adds to the rules of the first.
    void Run(const std::string& sync_folder)
    {
        DefaultBlackList defaults(QString::fromStdString(sync_folder), &m_list);
        defaults.filterOutSubTree(QString::fromStdString(sync_folder));
        defaults.initializeCommonBlackPrefix();
    }
    std::vector<std::string> PathRules()
    {
        const BlackList2::Hold hold(m_list);
        return Sorted(hold->common.black_dir_prefix);
    }
    std::vector<std::string> PrefixRules()
    {
        const BlackList2::Hold hold(m_list);
        return Sorted(hold->common.black_prefix);
    }

    dvtest::TempDir m_dir;
    std::string m_old_home;
    BlackList2 m_list;
};

TEST_F(DefaultBlackListTest, HomeKeepsOnlyItsStandardFoldersWithOrWithoutATrailingSlash)
{
    MakeFolders({"home/Desktop", "home/Documents/notes", "home/Downloads", "home/Music", "home/Pictures",
                 "home/Videos/clips", "home/.config/app"});
    // Rules are relative to the sync folder and start with one slash: home/Desktop gives /Desktop,
    // also when the folder is given with extra slashes.
    for (const std::string& given : {Path("home"), Path("home") + "/", Path("home") + "//"}) {
        SCOPED_TRACE(given);
        m_list.Clear();
        Run(given);
        EXPECT_EQ(PathRules(), (std::vector<std::string>{"/.config", "/Desktop", "/Downloads"}));
        EXPECT_EQ(PrefixRules(), std::vector<std::string>{"."});
    }
}

TEST_F(DefaultBlackListTest, ElsewhereOnlyFoldersTheUserMayNotReadAndWriteAreLeftOutAndLinksAreNotFollowed)
{
    // Sub-folders of home's sub-folders are no home folders.
    MakeFolders(
        {"home/work/Desktop/deep", "home/work/open/inner", "home/work/read-only/inner", "outside/read-only"});
    MakeFolders({"home/work/no-read/inner"});
    MakeFolders({"home/work/empty"});
    // Following this link would add a rule for the read-only folder under outside.
    ASSERT_EQ(symlink(Path("outside").c_str(), Path("home/work/link").c_str()), 0);
    ASSERT_EQ(chmod(m_dir.path().c_str(), 0755), 0);
    const struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(system(("chown -R nobody '" + Path("home") + "' '" + Path("outside") + "'").c_str()), 0);
    // 0555 gives nobody write permission, and 0300 below gives nobody read permission, so each
    // folder lacks just one of the two.
    ASSERT_EQ(chmod(Path("home/work/read-only").c_str(), 0555), 0);
    ASSERT_EQ(chmod(Path("outside/read-only").c_str(), 0555), 0);
    ASSERT_EQ(chmod(Path("home/work/no-read").c_str(), 0300), 0);

    // Root passes the permission checks whatever the mode, so the filling must run as another
    // user. Ownership and modes are set before this, while the rights to do so are still there.
    const dvtest::EffectiveUser user;
    if (!user.ok())
        GTEST_SKIP() << "cannot act as another user here";
    for (const std::string& given : {Path("home/work"), Path("home/work") + "/"}) {
        SCOPED_TRACE(given);
        m_list.Clear();
        Run(given);
        EXPECT_EQ(PathRules(), (std::vector<std::string>{"/no-read", "/read-only"}));
        EXPECT_EQ(PrefixRules(), std::vector<std::string>{"."});
    }
    m_list.Clear();
    Run(Path("home/work/empty"));
    EXPECT_TRUE(PathRules().empty());
    EXPECT_EQ(PrefixRules(), std::vector<std::string>{"."});
}

TEST_F(DefaultBlackListTest, ARuleAlreadyThereIsNotAddedTwiceAndAMissingFolderAddsNothing)
{
    MakeFolders({"home/Desktop"});
    Run(Path("home"));
    Run(Path("home"));
    EXPECT_EQ(PathRules(), std::vector<std::string>{"/Desktop"});
    m_list.Clear();
    DefaultBlackList defaults(QString::fromStdString(Path("gone")), &m_list);
    defaults.filterOutSubTree(QString::fromStdString(Path("gone")));
    EXPECT_TRUE(PathRules().empty());
}

} // namespace
