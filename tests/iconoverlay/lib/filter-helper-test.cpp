/*
 * Runs the filter code against real filter files in a temporary home folder and checks which paths
 * and sizes it refuses. The fixture lays out the system filter, the blacklist of session 7 and an
 * empty profile folder; each test then overwrites the files it cares about before loading. Folder
 * rules are tested through BlackList alone, including how edits come back from disk. FilterHelper
 * is tested with the three kinds of filter together, where the return value tells which of them
 * refused.
 */
#include "iconoverlay/lib/filter-helper.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/util/home-dir.h"
#include "tests/support/emblem-home.h"
#include "tests/support/filter-rules.h"
#include "tests/support/temp-dir.h"

namespace {

using dvtest::EmblemHome;
using dvtest::WriteFile;
using IconOverlay::BlackList;
using IconOverlay::FilterHelper;

// Put in front of the rules a test adds, so that a case which should load differs from this
// accepted text only by those rules.
const char kVersion[] = "[Version]\nmajor = 1\nminor = 0\n";

// The order of the members matters: home_ is built first because override_ takes its path, and
// override_ is destroyed first, while the folder is still there.
class FilterHelperTest : public ::testing::Test {
protected:
    FilterHelperTest() : override_(home_.path())
    {
        // The folders come before the files written into them. Both filters start with a version
        // and no rules, so a test that writes nothing still loads with 0.
        EmblemHome::MakeFolders(home_.path() + "/.Driftvale/Driftvale.app/conf");
        EmblemHome::MakeFolders(Session() + "/conf");
        EmblemHome::MakeFolders(Profiles());
        WriteFile(System(), kVersion);
        WriteFile(Blacklist(), kVersion);
    }

    std::string Session() const { return home_.path() + "/.Driftvale/data/session/7"; }
    std::string Blacklist() const { return Session() + "/conf/blacklist.filter"; }
    std::string Profiles() const { return Session() + "/db/profiles"; }
    std::string System() const { return home_.path() + "/.Driftvale/Driftvale.app/conf/filter"; }

    dvtest::TempDir home_;
    HomePathOverride override_;
};

TEST_F(FilterHelperTest, FolderRulesCompareWithoutCaseAndOnlyWhole)
{
    // The rule keeps its capital P, so "/photos" and "/PHOTOS" match only if case is ignored.
    // "/Photos/2014" and "/Photo" show that neither a child nor a shorter name counts as the rule
    // itself.
    WriteFile(Blacklist(), std::string(kVersion) + "[Common]\nblack_dir_prefix = \"/Photos\"\n");
    BlackList list;
    ASSERT_EQ(list.Load(Blacklist()), 0);
    for (const auto& [path, rule] : std::vector<std::pair<std::string, bool>>{{"/Photos", true},
                                                                              {"/photos", true},
                                                                              {"/PHOTOS", true},
                                                                              {"/Photos/2014", false},
                                                                              {"/Photo", false}})
        EXPECT_EQ(list.IsFilteredFolderRule(path), rule) << path;
    // A list that was never loaded can be asked and holds no rule.
    BlackList empty;
    EXPECT_FALSE(empty.IsFilteredFolderRule("/Photos"));
}

TEST_F(FilterHelperTest, RulesChangeAsTheyAreStored)
{
    struct Case {
        std::vector<std::string> insert;
        std::vector<std::string> remove;
        int remove_rc;
        std::vector<std::string> stored;
    };
    // Removing "/a" from /a, /b, /c leaves /c, /b: the last rule moves into the gap, so order is
    // not kept. "/C" removes "/c", as removal ignores case too. A rule inserted twice is stored
    // twice, and one removal takes one copy. Removing an unknown rule gives -1 and leaves the list
    // as it was.
    const std::vector<Case> cases = {
        {{"/a", "/b", "/c"}, {"/b"}, 0, {"/a", "/c"}},
        {{"/a", "/b", "/c"}, {"/a"}, 0, {"/c", "/b"}},
        {{"/a", "/b", "/c"}, {"/C"}, 0, {"/a", "/b"}},
        {{"/a", "/a"}, {}, 0, {"/a", "/a"}},
        {{"/a", "/a"}, {"/a"}, 0, {"/a"}},
        {{"/a"}, {"/z"}, -1, {"/a"}},
    };
    for (const Case& c : cases) {
        // Starts each case from a file without rules, since the previous case wrote its result to
        // the same path.
        WriteFile(Blacklist(), kVersion);
        BlackList list;
        ASSERT_EQ(list.Load(Blacklist()), 0);
        for (const std::string& rule : c.insert)
            EXPECT_EQ(list.InsertFilteredFolderRule(rule), 0);
        for (const std::string& rule : c.remove)
            EXPECT_EQ(list.RemoveFilteredFolderRule(rule), c.remove_rc);
        ASSERT_EQ(list.Write(Blacklist()), 0);
        EXPECT_EQ(dvtest::FolderRules(Blacklist()), c.stored) << c.insert.size() << " " << c.remove.size();
    }
}

TEST_F(FilterHelperTest, TheFirstRefusingFilterDecides)
{
    // "tmp" is refused by both the system filter and the blacklist, so the kSystemFiltered
    // expected for /a.tmp proves that the system filter is asked first.
    WriteFile(System(), std::string(kVersion) + "[File]\nblack_ext = \"tmp\"\n");
    WriteFile(Blacklist(), std::string(kVersion) + "[File]\nblack_ext = \"tmp\", \"bak\"\nmax_size = 100\n");
    WriteFile(Profiles() + "/p1",
              std::string(kVersion) +
                  "[Common]\nblack_dir_prefix = \"/Private\"\n[File]\nblack_ext = \"iso\"\n");
    // The section header is not closed, so this profile is skipped without failing the load: the
    // count stays 1 and /a.log passes.
    WriteFile(Profiles() + "/broken", "[File\nblack_ext = \"log\"\n");
    FilterHelper filters;
    ASSERT_EQ(filters.LoadFilters(7), 0);
    EXPECT_EQ(filters.ProfileCount(), 1u);
    struct Case {
        const char* path;
        uint64_t size;
        int expected;
    };
    for (const Case& c : std::vector<Case>{{"/a.txt", 1, 0},
                                           {"/a.tmp", 1, FilterHelper::kSystemFiltered},
                                           {"/a.bak", 1, FilterHelper::kSessionFiltered},
                                           {"/a.txt", 101, FilterHelper::kSessionFiltered},
                                           {"/a.iso", 1, FilterHelper::kProfileFiltered},
                                           {"/a.log", 1, 0},
                                           {"/Private/a.txt", 1, FilterHelper::kProfileFiltered}}) {
        // Starts nonzero so that an accepted path passes the check below only if TestFile itself
        // sets the rule to 0.
        int rule = 1;
        EXPECT_EQ(filters.TestFile(c.path, "/home/u/S" + std::string(c.path), c.size, &rule), c.expected)
            << c.path;
        EXPECT_EQ(rule != 0, c.expected != 0) << c.path;
    }
    // A folder of that name is not a file; a profile's folder rule holds for
    // folders as it does for the files in them.
    EXPECT_EQ(filters.TestDirectory("/a.tmp", "/home/u/S/a.tmp"), 0);
    EXPECT_EQ(filters.TestDirectory("/Private", "/home/u/S/Private"), FilterHelper::kProfileFiltered);
    EXPECT_EQ(filters.TestDirectory("/Public", "/home/u/S/Public"), 0);
}

TEST_F(FilterHelperTest, LoadingReportsTheMissingFilter)
{
    // One object is loaded again and again, so each failure below also shows that an earlier good
    // load does not hide it. Session 8 has no folder, while the system filter is still readable at
    // that point.
    FilterHelper filters;
    EXPECT_EQ(filters.LoadFilters(7), 0);
    EXPECT_EQ(filters.ProfileCount(), 0u);
    EXPECT_EQ(filters.LoadFilters(8), FilterHelper::kSessionFilterUnreadable);
    ::unlink(System().c_str());
    EXPECT_EQ(filters.LoadFilters(7), FilterHelper::kSystemFilterUnreadable);
    WriteFile(System(), "garbage\n");
    EXPECT_EQ(filters.LoadFilters(7), FilterHelper::kSystemFilterUnreadable);
    // Unknown keys are refused at version 1.0.
    WriteFile(System(), kVersion);
    // The system filter is valid again by now, so the error can only come from the blacklist.
    WriteFile(Blacklist(), std::string(kVersion) + "[Common]\nno_such_key = \"x\"\n");
    EXPECT_EQ(filters.LoadFilters(7), FilterHelper::kSessionFilterUnreadable);
}

TEST(FilterPathsTest, PathsFollowTheHomeFolder)
{
    HomePathOverride home("/home/u");
    EXPECT_EQ(FilterHelper::GetSystemFilterPath(3), "/home/u/.Driftvale/Driftvale.app/conf/filter");
    EXPECT_EQ(FilterHelper::GetSessionFilterPath(3),
              "/home/u/.Driftvale/data/session/3/conf/blacklist.filter");
    EXPECT_TRUE(FilterHelper::GetProfileFilterPaths(3).empty());
}

} // namespace
