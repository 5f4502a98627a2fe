#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "client/eventdb/file-event-db.h"
#include "lib/filterlist/profile-manager.h"
#include "tests/support/temp-dir.h"

namespace {

// The road of a session's server profiles: files numbered in the order the
// server lists them, in the profile folder of the session's event database,
// loaded as user 0 and taken as the session's set.
TEST(SessionProfiles, LoadFromTheEventDatabasesProfileFolder)
{
    dvtest::TempDir dir;
    ASSERT_EQ(::mkdir((dir / "db").c_str(), 0700), 0);
    FileEventDB db;
    ASSERT_EQ(db.initialize(dir / "db/event-db.sqlite"), 0);
    const std::string folder = db.getProfilePath().str();
    ASSERT_EQ(folder, dir / "db/profiles");

    Json::Value first;
    first["filtered_extensions"].append("mp3");
    Json::Value second;
    second["filtered_names"].append("a.mp3");
    second["filtered_max_upload_size"] = 1024;
    ASSERT_EQ(ProfileManager::JsonValueToFilterFile(first, ProfileManager::ProfileFilePath(folder, 0)), 0);
    ASSERT_EQ(ProfileManager::JsonValueToFilterFile(second, ProfileManager::ProfileFilePath(folder, 1)), 0);

    ProfileManager manager;
    ASSERT_EQ(manager.LoadProfiles(0, db.getProfilePath()), 0);
    ProfileSet set;
    ASSERT_EQ(manager.GetUserProfileSet(0, set), 0);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set.TestFilePath("/music/a.mp3"), FILTER_FILE_EXT);
    EXPECT_EQ(set.TestFilePath("/music/a.ogg"), 0);
    EXPECT_EQ(set.TestFileSize(1025), FILTER_FILE_FILE_SIZE);
    EXPECT_EQ(set.GetHash().size(), 64u);
    EXPECT_EQ(manager.GetHash(0), set.GetHash());
}

} // namespace
