/*
 * Checks the order in which FilterHelper consults its rule sources and the code it returns for the
 * first one that blocks a path. The common filter goes through the white list, black list and
 * profiles set on a context; the system filter goes through the path length, the client's own
 * folder and the rules held by the BlackList2 singleton. The fixture loads small rule files and
 * lends its lists to the contexts by pointer, so a context must not outlive its test. The last
 * test sends a context of another type through the same two calls.
 */
#include <gtest/gtest.h>

#include "client/core/filters/filter-helper.h"
#include "filter/dv-filter.h"
#include "lib/filterlist/black-list2.h"
#include "lib/filterlist/profile-set.h"
#include "lib/filterlist/white-list-cpp.h"
#include "lib/policy/policy.h"
#include "tests/support/temp-dir.h"

namespace {

class FilterHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetPolicyHomeFolder("/home/u");
        dvtest::WriteFile(dir / "white.filter", "[File]\nwhite_ext = \"jpg\"\n");
        ASSERT_EQ(white.Load(dir / "white.filter"), 0);
        dvtest::WriteFile(dir / "black.filter",
                          "[File]\nblack_ext = \"tmp\"\n[Directory]\nblack_name = \"cache\"\n");
        ASSERT_EQ(black.Load(dir / "black.filter"), 0);
        dvtest::WriteFile(dir / "profile.filter", "[File]\nblack_ext = \"tmp\", \"iso\"\n");
        auto profile = make_shared_pointer<Profile>();
        ASSERT_EQ(profile->LoadFromFile(dir / "profile.filter"), 0);
        profiles.Add(profile);
    }
    // The system rules live in one instance shared by the whole process. Without this, a rule such
    // as max_path = 40 would still apply in the next test.
    void TearDown() override { BlackList2::getInstance().Clear(); }

    FilterContext Context(bool is_dir, const ustring& path)
    {
        FilterContext context(is_dir, path, ustring("/sync") + path);
        context.SetLocalWatch("/sync");
        context.SetWhiteList(&white);
        context.SetBlackList(&black);
        context.SetProfileSet(&profiles);
        return context;
    }

    dvtest::TempDir dir;
    WhiteListCpp white;
    BlackList2 black;
    ProfileSet profiles;
};

TEST_F(FilterHelperTest, CommonFilterTestsWhiteThenBlackThenProfiles)
{
    struct Case {
        bool is_dir;
        const char* path;
        int expected;
    } cases[] = {
        {true, "/photos.2019", 0}, // the white list does not apply to folders
        {false, "/photos.2019/a.txt", FILTER_COMMON_EXT},
        {false, "/photos.2019/a.jpg", 0},
        {true, "/cache", FILTER_DIR_NAME},
        {false, "/", 0},
    };
    // The path a.txt is refused because the white list names jpg alone, while the folder /cache
    // falls to the black list's directory rule.
    for (const Case& c : cases) {
        FilterContext context = Context(c.is_dir, c.path);
        EXPECT_EQ(FilterHelper::TestCommonFilter(context), c.expected) << c.path;
    }

    // Blocked by both the black list and a profile: the black list's code.
    dvtest::WriteFile(dir / "white.filter", "[File]\nwhite_ext = \"*\"\n");
    // With "*" the .tmp and .iso files get past the white list. Under the old jpg rule both would
    // stop there with FILTER_COMMON_EXT and the later lists would not be reached.
    ASSERT_EQ(white.Load(dir / "white.filter"), 0);
    FilterContext both = Context(false, "/a.tmp");
    EXPECT_EQ(FilterHelper::TestCommonFilter(both), FILTER_FILE_EXT);
    FilterContext profile_only = Context(false, "/a.iso");
    EXPECT_EQ(FilterHelper::TestCommonFilter(profile_only), FILTER_FILE_EXT);
    // Once the black list is empty, the refusal of .iso can only come from the profile, which
    // reports the same code.
    black.Clear();
    EXPECT_EQ(FilterHelper::TestCommonFilter(profile_only), FILTER_FILE_EXT);

    // A context without lists blocks nothing, not even a .tmp file that the fixture's lists
    // refuse.
    FilterContext bare(false, "/a.tmp", "/sync/a.tmp");
    EXPECT_EQ(FilterHelper::TestCommonFilter(bare), 0);
}

TEST_F(FilterHelperTest, SystemFilterTestsLengthThenClientFolderThenRules)
{
    dvtest::WriteFile(dir / "system.filter", "[Common]\nmax_path = 40\n[File]\nblack_name = \"core\"\n");
    ASSERT_EQ(BlackList2::getInstance().Load(dir / "system.filter"), 0);

    FilterContext inside(true, "/.Driftvale/data", "/home/u/.Driftvale/data");
    inside.SetLocalWatch("/home/u");
    EXPECT_EQ(FilterHelper::TestSystemFilter(inside), FilterHelper::FILTER_WORKING_FOLDER);
    EXPECT_EQ(FilterHelper::FILTER_WORKING_FOLDER, -2563);
    // The match is on the start of the name, so .Driftvale2 is refused with the same code as the
    // client folder itself.
    FilterContext sibling(true, "/.Driftvale2", "/home/u/.Driftvale2");
    sibling.SetLocalWatch("/home/u");
    EXPECT_EQ(FilterHelper::TestSystemFilter(sibling), -2563);
    FilterContext plain(true, "/Driftvale", "/home/u/Driftvale");
    plain.SetLocalWatch("/home/u");
    EXPECT_EQ(FilterHelper::TestSystemFilter(plain), 0);
    // Without a local watch the client folder is not looked for.
    FilterContext unwatched(true, "/.Driftvale", "/home/u/.Driftvale");
    EXPECT_EQ(FilterHelper::TestSystemFilter(unwatched), 0);

    // The full path /sync/core has 10 characters, well under 40, so the test gets as far as the
    // name rule.
    FilterContext core = Context(false, "/core");
    EXPECT_EQ(FilterHelper::TestSystemFilter(core), FILTER_FILE_NAME);
    // Too long a full path is refused before any other test, the client
    // folder included.
    FilterContext longer(false, "/core", "/home/u/.Driftvale/a/very/long/path/to/core");
    longer.SetLocalWatch("/home/u");
    EXPECT_EQ(FilterHelper::TestSystemFilter(longer), FILTER_COMMON_PATH_LEN);
}

// What a worker's event context offers the helper.
struct StubEventContext {
    Event event;
    WhiteListCpp* white;
    BlackList2* black;
    ProfileSet* profiles;

    const Event& GetEvent() const { return event; }
    ustring GetPath() const { return event.m_path; }
    ustring GetFullPath() const { return ustring("/sync") + event.m_path; }
    ustring GetLocalWatch() const { return "/sync"; }
    WhiteListCpp* GetWhiteList() const { return white; }
    BlackList2* GetBlackList() const { return black; }
    ProfileSet& ServerBlackLists() const { return *profiles; }
};

TEST_F(FilterHelperTest, EventContextFormsTestTheEventsPath)
{
    StubEventContext context{Event(), &white, &black, &profiles};
    context.event.m_path = "/photos.2019";
    context.event.m_mode = Event::F_DIR;
    EXPECT_EQ(FilterHelper::TestCommonFilter(context), 0);
    // The path stays the same and the mode alone turns the folder into a file. Now the white list
    // applies, and the extension 2019 is not jpg.
    context.event.m_mode = 0;
    EXPECT_EQ(FilterHelper::TestCommonFilter(context), FILTER_COMMON_EXT);
    EXPECT_EQ(FilterHelper::TestSystemFilter(context), 0);
}

} // namespace
