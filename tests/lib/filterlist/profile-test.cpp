/*
 * Checks how filter profiles are loaded, grouped into sets and handed out. Rules reach a Profile
 * from a filter file, or from a JSON description that the manager first writes out as such a file.
 * ProfileManager files profiles under user and view numbers, and callers take a ProfileSet, which
 * answers path and size tests with the code of the rule that blocks, or 0. In these tests the Add
 * calls and Clear run between GetProfileManagerLock and PutProfileManagerLock, while LoadProfiles
 * and the set getters are called without it.
 */
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/filterlist/profile-manager.h"
#include "lib/util/hash-md5.h"
#include "tests/support/temp-dir.h"

namespace {

// Expected from CalFileMD5 for a missing file and for a folder, so a failed read shows up as an
// ordinary 32-digit text, not as an empty string.
const char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";

// Builds a complete filter file with a single rule. The text goes between the quotes as it is, so
// it must not contain a quote itself.
std::string ExtRule(const std::string& ext)
{
    return "[File]\nblack_ext = \"" + ext + "\"\n";
}

std::string NameRule(const std::string& name)
{
    return "[File]\nblack_name = \"" + name + "\"\n";
}

TEST(CalFileMD5, ContentAndUnreadableFiles)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "abc", "abc");
    EXPECT_EQ(CalFileMD5(dir / "abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(CalFileMD5(dir / "missing"), kEmptyMd5);
    EXPECT_EQ(CalFileMD5(dir.path()), kEmptyMd5); // a folder cannot be read
    const std::string big(200000, 'x');           // more than one read
    dvtest::WriteFile(dir / "big", big);
    // Hashing the same bytes in one call must agree with hashing the file piece by piece.
    EXPECT_EQ(CalFileMD5(dir / "big"), HashMD5(big));
}

TEST(Profile, LoadFromFileKeepsPathAndMd5EvenWhenRefused)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "good", ExtRule("mp3"));
    dvtest::WriteFile(dir / "bad", "not a filter\n");
    Profile none;
    EXPECT_EQ(none.TestFilePath("/a.mp3"), 0);
    EXPECT_EQ(none.GetId(), 0u);

    Profile good;
    EXPECT_EQ(good.LoadFromFile(dir / "good"), 0);
    EXPECT_EQ(good.TestFilePath("/x/a.MP3"), FILTER_FILE_EXT);
    EXPECT_EQ(good.GetPath(), dir / "good");
    EXPECT_EQ(good.GetMd5(), CalFileMD5(dir / "good"));

    Profile bad;
    // A refused file still returns 0: the profile then has no rules but keeps its MD5, so a caller
    // cannot learn from this result whether the rules were taken.
    EXPECT_EQ(bad.LoadFromFile(dir / "bad"), 0);
    EXPECT_EQ(bad.TestFilePath("/a.mp3"), 0);
    EXPECT_EQ(bad.GetMd5(), CalFileMD5(dir / "bad"));
}

class ProfileManagerTest : public ::testing::Test {
protected:
    // Makes a fresh folder on each call (profiles0, profiles1 and so on), so one test can hold
    // several loads side by side. Files are created in the order given. EXPECT is used because
    // ASSERT can only return from a void function.
    std::string Folder(const std::vector<std::pair<std::string, std::string>>& files)
    {
        const std::string folder = dir / ("profiles" + std::to_string(folders++));
        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
        for (const auto& f : files)
            dvtest::WriteFile(folder + "/" + f.first, f.second);
        return folder;
    }
    // If the user has no set, the EXPECT fails and the returned set is empty, so a test that
    // indexes into it should check its size first.
    ProfileSet UserSet(uint64_t user = 0)
    {
        ProfileSet set;
        EXPECT_EQ(manager.GetUserProfileSet(user, set), 0);
        return set;
    }

    // Declared before the manager and therefore destroyed after it, so the folder still exists
    // while the manager is torn down.
    dvtest::TempDir dir;
    ProfileManager manager;
    int folders = 0;
};

// Folders list entries in no fixed order; profiles load by their number, so
// the profile the server listed first decides a path several of them block.
TEST_F(ProfileManagerTest, LoadsInNumberOrderAndTheFirstBlockingProfileDecides)
{
    // Created out of order, with numbers whose byte order is not their order.
    const std::string folder = Folder({{"10", NameRule("a.mp3")},
                                       {"2", ExtRule("avi")},
                                       {"0", ExtRule("mp3")},
                                       {"1", NameRule("a.mp3")},
                                       {"notes", NameRule("b.txt")}});
    ASSERT_EQ(manager.LoadProfiles(0, folder), 0);
    const ProfileSet set = UserSet();
    ASSERT_EQ(set.size(), 5u);
    // Numbers sort by value, so "10" follows "2" although its bytes sort before it, and a name
    // that is no number comes last.
    const char* order[] = {"0", "1", "2", "10", "notes"};
    for (size_t i = 0; i < set.size(); ++i) {
        EXPECT_EQ(set[i]->GetPath(), folder + "/" + order[i]);
        // Ids count positions in the load and are not taken from the file names: the file "10" is
        // fourth and gets id 3.
        EXPECT_EQ(set[i]->GetId(), i);
        EXPECT_EQ(set[i]->GetName(), "");
    }
    // Profile 0 blocks this path by extension, and profiles 1 and 10 block it by name. The
    // extension code shows that 0 decided.
    EXPECT_EQ(set.TestFilePath("/x/a.mp3"), FILTER_FILE_EXT);
    EXPECT_EQ(set.TestFilePath("/x/b.txt"), FILTER_FILE_NAME);
    EXPECT_EQ(set.TestFilePath("/x/c.txt"), 0);
}

TEST_F(ProfileManagerTest, HashIsTheSortedMd5Texts)
{
    const std::string same = ExtRule("mp3");
    // Two files with the same content show that equal digests are kept, not merged.
    const std::string folder = Folder({{"0", same}, {"1", "garbage that is no filter"}, {"2", same}});
    ASSERT_EQ(manager.LoadProfiles(0, folder), 0);
    const ProfileSet set = UserSet();
    std::vector<std::string> md5 = {CalFileMD5(folder + "/0"), CalFileMD5(folder + "/1"),
                                    CalFileMD5(folder + "/2")};
    // The hash joins the digests in text order, not in load order, so the same files under other
    // numbers give the same hash. Three digests of 32 digits make the 96 characters checked below.
    std::sort(md5.begin(), md5.end());
    const std::string expected = md5[0] + md5[1] + md5[2];
    EXPECT_EQ(set.GetHash(), expected);
    EXPECT_EQ(manager.GetHash(0), expected);
    EXPECT_EQ(set.GetHash().size(), 96u);
    // The unreadable profile counts in the hash but blocks nothing.
    EXPECT_EQ(set[1]->TestFilePath("/garbage"), 0);
}

TEST_F(ProfileManagerTest, EmptyAndMissingFolders)
{
    const std::string full = Folder({{"0", ExtRule("mp3")}});
    ASSERT_EQ(manager.LoadProfiles(0, full), 0);

    // A folder that cannot be read is an error and leaves the loaded profiles in force, unlike an
    // empty folder, which replaces them with none.
    EXPECT_EQ(manager.LoadProfiles(0, dir / "missing"), -1);
    ProfileSet untouched = UserSet();
    EXPECT_EQ(untouched.TestFilePath("/a.mp3"), FILTER_FILE_EXT); // kept

    // The server dropping its last profile unblocks what it blocked: the
    // caller is handed an empty set, not left with its old one.
    ASSERT_EQ(manager.LoadProfiles(0, Folder({})), 0);
    ASSERT_EQ(manager.GetUserProfileSet(0, untouched), 0);
    EXPECT_EQ(untouched.size(), 0u);
    EXPECT_EQ(untouched.TestFilePath("/a.mp3"), 0);
    EXPECT_EQ(untouched.GetHash(), "");
    EXPECT_EQ(manager.GetHash(0), "");
    EXPECT_EQ(ProfileSet().GetHash(), "");
    EXPECT_EQ(ProfileSet().TestFilePath("/a.mp3"), 0);
    // User 7 was not loaded at all and gives -1, whereas user 0, loaded from an empty folder,
    // gives 0 and an empty set.
    EXPECT_EQ(manager.GetUserProfileSet(7, untouched), -1);
    EXPECT_EQ(manager.GetViewProfileSet(7, untouched), -1);
}

TEST_F(ProfileManagerTest, SetsHandedOutOutliveReloads)
{
    ASSERT_EQ(manager.LoadProfiles(0, Folder({{"0", ExtRule("mp3")}})), 0);
    const ProfileSet old = UserSet();
    ASSERT_EQ(manager.LoadProfiles(0, Folder({{"0", ExtRule("avi")}})), 0);
    // The set taken before the reload goes on answering with its own rules; only a newly taken set
    // sees the new ones.
    EXPECT_EQ(old.TestFilePath("/a.mp3"), FILTER_FILE_EXT);
    EXPECT_EQ(old.TestFilePath("/a.avi"), 0);
    EXPECT_EQ(UserSet().TestFilePath("/a.avi"), FILTER_FILE_EXT);
}

TEST_F(ProfileManagerTest, ProfilesFiledByUsersAndViews)
{
    const std::string folder = Folder({{"0", ExtRule("mp3")}, {"1", ExtRule("avi")}});
    manager.GetProfileManagerLock();
    // The first list holds user numbers and the second view numbers. One profile can be filed
    // under several: user 2 ends up with both, in the order they were added.
    EXPECT_EQ(manager.AddProfileByFile(5, "music", folder + "/0", {1, 2}, {9}), 0);
    EXPECT_EQ(manager.AddProfileByFile(6, "video", folder + "/1", {2}, {9}), 0);
    manager.PutProfileManagerLock();

    EXPECT_EQ(UserSet(1).size(), 1u);
    EXPECT_EQ(UserSet(2).size(), 2u);
    EXPECT_EQ(UserSet(2)[1]->GetName(), "video");
    ProfileSet view;
    ASSERT_EQ(manager.GetViewProfileSet(9, view), 0);
    EXPECT_EQ(view.TestFilePath("/a.avi"), FILTER_FILE_EXT);

    manager.GetProfileManagerLock();
    manager.Clear();
    manager.PutProfileManagerLock();
    ProfileSet after;
    // Clear removes the users entirely, so the lookup fails instead of giving an empty set.
    EXPECT_EQ(manager.GetUserProfileSet(2, after), -1);
    EXPECT_EQ(manager.GetViewProfileSet(9, after), 0); // views stay
    EXPECT_EQ(after.TestFilePath("/a.mp3"), FILTER_FILE_EXT);
    EXPECT_TRUE(::access((folder + "/0").c_str(), F_OK) == 0); // no clean-up asked for
}

TEST_F(ProfileManagerTest, JsonDescriptionBlocksWhatItNames)
{
    manager.Initialize(dir / "made", false);
    manager.GetProfileManagerLock();
    // The result is kept and asserted only after the lock is released, because a failing ASSERT
    // returns from the test at once and would leave the lock held.
    const int r = manager.AddProfileByContext(3, "media",
                                              R"({"filtered_extensions": ["mp3", "avi"], /* sizes in bytes */
                        "filtered_max_upload_size": 1048576})",
                                              {0}, {});
    manager.PutProfileManagerLock();
    ASSERT_EQ(r, 0);
    const ProfileSet set = UserSet();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set.TestFilePath("/x/a.MP3"), FILTER_FILE_EXT);
    EXPECT_EQ(set.TestFilePath("/x/a.avi"), FILTER_FILE_EXT);
    EXPECT_EQ(set.TestFilePath("/x/a.mp4"), 0);
    // The limit itself is allowed: 1048576 bytes pass and one byte more is blocked.
    EXPECT_EQ(set.TestFileSize(1048577), FILTER_FILE_FILE_SIZE);
    EXPECT_EQ(set.TestFileSize(1048576), 0);
    EXPECT_EQ(set[0]->GetName(), "media");
    EXPECT_EQ(set[0]->GetId(), 3u);
    EXPECT_EQ(set[0]->GetPath(), dir / "made/3");
    // The whole text is compared, so the order of sections, the blank lines and the zeros written
    // for limits not given are all part of what is checked.
    EXPECT_EQ(dvtest::ReadFile(dir / "made/3"), "[Version]\nmajor = 0\nminor = 0\n\n"
                                                "[Common]\nmax_length = 0\nmax_path = 0\n\n"
                                                "[File]\nblack_ext = \"mp3\", \"avi\"\nmax_size = 1048576\n\n"
                                                "[Directory]\n\n[EA]\n\n");
    struct stat st;
    ASSERT_EQ(::stat((dir / "made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ProfileManagerTest, JsonMembersReachTheirRules)
{
    const std::string path = dir / "profile";
    Json::Value json;
    json["black_path_prefix_selective_sync"].append("/photos");
    json["filtered_names"].append("Thumbs.db");
    json["filtered_max_name_length"] = 9;
    ASSERT_EQ(ProfileManager::JsonValueToFilterFile(json, path), 0);
    Profile p;
    p.LoadFromFile(path);
    EXPECT_EQ(p.TestDirectoryPath("/photos/2020"), FILTER_COMMON_PATH);
    EXPECT_EQ(p.TestFilePath("/a/thumbs.DB"), FILTER_FILE_NAME);
    // The limit counts the last name, not the path: ten characters exceed 9, while "123456789"
    // passes although its whole path has twelve.
    EXPECT_EQ(p.TestFilePath("/a/1234567890"), FILTER_COMMON_NAME_LEN);
    EXPECT_EQ(p.TestFilePath("/a/123456789"), 0);
    ASSERT_EQ(ProfileManager::JsonValueToFilterFile(Json::Value(), path), 0); // nothing blocked
    // Loading into a Profile already in use replaces its rules, so the names blocked before are
    // free again.
    p.LoadFromFile(path);
    EXPECT_EQ(p.TestFilePath("/a/thumbs.db"), 0);
}

// A description the reader cannot take faithfully is refused as a whole
// instead of being written as a file that blocks less than it says, or
// nothing at all.
TEST_F(ProfileManagerTest, MalformedDescriptionsAreRefused)
{
    // Each entry breaks one expectation: a string where a list belongs, a list item that is a
    // number, an empty item, a NUL inside a name, a negative size, a size of 2^32, a number given
    // as text, a fraction, and a list at the top level.
    const char* bad[] = {
        R"({"filtered_extensions": "mp3"})",
        R"({"filtered_extensions": ["mp3", 7]})",
        R"({"filtered_extensions": ["mp3", ""]})",
        R"({"filtered_names": ["a\u0000b"]})",
        R"({"filtered_max_upload_size": -1})",
        R"({"filtered_max_upload_size": 4294967296})",
        R"({"filtered_max_upload_size": "1048576"})",
        R"({"filtered_max_name_length": 2.5})",
        R"(["filtered_extensions"])",
    };
    manager.Initialize(dir / "made", false);
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        manager.GetProfileManagerLock();
        EXPECT_EQ(manager.AddProfileByContext(0, "", text, {0}, {}), -1);
        manager.PutProfileManagerLock();
        // A refusal must not leave a file behind, not even an empty one.
        EXPECT_NE(::access((dir / "made/0").c_str(), F_OK), 0);
    }
    ProfileSet none;
    // Refused descriptions do not create the user either, so the lookup fails rather than giving
    // an empty set.
    EXPECT_EQ(manager.GetUserProfileSet(0, none), -1);
}

TEST_F(ProfileManagerTest, TextThatDoesNotParseIsAnEmptyProfile)
{
    manager.Initialize(dir / "made", false);
    const std::string deep(100000, '['); // deeper than the reader follows
    for (const std::string& text : {std::string("{not json"), deep}) {
        manager.GetProfileManagerLock();
        // Unlike JSON that parses but has wrong members, text that does not parse is accepted with
        // 0 and adds a profile that blocks nothing.
        EXPECT_EQ(manager.AddProfileByContext(1, "", text, {0}, {}), 0);
        manager.PutProfileManagerLock();
    }
    const ProfileSet set = UserSet();
    // Both were added under number 1, yet the set has two entries: adding does not replace an
    // earlier profile of the same number.
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set.TestFilePath("/.anything"), 0);
}

// The name comes from the server: it is recorded, never made into a path.
TEST_F(ProfileManagerTest, FilesAreNamedByNumberNotByTheServersName)
{
    manager.Initialize(dir / "made", false);
    manager.GetProfileManagerLock();
    EXPECT_EQ(manager.AddProfileByContext(12, "../../escaped", R"({"filtered_names": ["x"]})", {0}, {}), 0);
    manager.PutProfileManagerLock();
    EXPECT_EQ(UserSet()[0]->GetPath(), dir / "made/12");
    EXPECT_EQ(UserSet()[0]->GetName(), "../../escaped");
    // Joined to a path, the name could land in the temporary folder or, climbing two levels from
    // "made", in the folder above it. Both places are checked.
    EXPECT_NE(::access((dir / "escaped").c_str(), F_OK), 0);
    EXPECT_NE(::access((dir / "made/../../escaped").c_str(), F_OK), 0);
    EXPECT_EQ(ProfileManager::ProfileFilePath("/p", 3), "/p/3");

    ProfileManager unset; // no folder: nowhere to write, nothing written
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    unset.GetProfileManagerLock();
    EXPECT_EQ(unset.AddProfileByContext(4, "", "{}", {0}, {}), -1);
    unset.PutProfileManagerLock();
    // With an empty folder, joining could give "/4" at the root or "4" in the working directory,
    // so both are checked.
    EXPECT_NE(::access("/4", F_OK), 0);
    EXPECT_NE(::access((std::string(cwd) + "/4").c_str(), F_OK), 0);
}

TEST_F(ProfileManagerTest, AutoCleanupDeletesEachRecordedFileOnce)
{
    // The second argument turns on clean-up: Clear then deletes the files of the profiles it
    // drops.
    manager.Initialize(dir / "made", true);
    manager.GetProfileManagerLock();
    ASSERT_EQ(manager.AddProfileByContext(0, "", "{}", {0}, {}), 0);
    manager.PutProfileManagerLock();
    ASSERT_EQ(::access((dir / "made/0").c_str(), F_OK), 0);
    manager.GetProfileManagerLock();
    manager.Clear();
    manager.PutProfileManagerLock();
    EXPECT_NE(::access((dir / "made/0").c_str(), F_OK), 0);

    // A file written later under the same name is not the one recorded.
    dvtest::WriteFile(dir / "made/0", ExtRule("mp3"));
    manager.GetProfileManagerLock();
    // The first Clear also forgot the path, so this one has nothing to delete and the new file
    // stays.
    manager.Clear();
    manager.PutProfileManagerLock();
    EXPECT_EQ(::access((dir / "made/0").c_str(), F_OK), 0);
}

// Threads take the user's set and test with it while another reloads the
// manager again and again; every set they get is one whole load.
TEST_F(ProfileManagerTest, SetsTakenDuringReloadsAreWhole)
{
    // The two folders block the same two paths with the codes exchanged. A set mixed from both
    // loads would give the same code twice, for instance extension for both paths when it takes
    // "0" from a and "1" from b, and so match neither.
    const std::string a = Folder({{"0", ExtRule("mp3")}, {"1", NameRule("b.txt")}});
    const std::string b = Folder({{"0", NameRule("a.mp3")}, {"1", ExtRule("txt")}});
    ASSERT_EQ(manager.LoadProfiles(0, a), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> testers;
    for (int t = 0; t < 3; ++t) {
        testers.emplace_back([&] {
            while (!stop) {
                ProfileSet set;
                // A reload must not show a moment without the user or with only part of the
                // profiles, so a failed lookup counts as wrong just as a short set does.
                if (manager.GetUserProfileSet(0, set) != 0 || set.size() != 2) {
                    ++wrong;
                    continue;
                }
                const int mp3 = set.TestFilePath("/d/a.mp3");
                const int txt = set.TestFilePath("/d/b.txt");
                const bool from_a = mp3 == FILTER_FILE_EXT && txt == FILTER_FILE_NAME;
                const bool from_b = mp3 == FILTER_FILE_NAME && txt == FILTER_FILE_EXT;
                if (!from_a && !from_b)
                    ++wrong;
            }
        });
    }
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(manager.LoadProfiles(0, i % 2 ? a : b), 0);
    stop = true;
    for (std::thread& t : testers)
        t.join();
    EXPECT_EQ(wrong, 0);
}

TEST(ProfileManagerInstance, OneForTheProcess)
{
    EXPECT_EQ(&ProfileManager::GetInstance(), &ProfileManager::GetInstance());
}

} // namespace
