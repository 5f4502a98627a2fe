/*
 * Checks, against real files in a temporary folder, which files the clearing of a message deletes,
 * and which members survive when two maps are merged. The clearing tests share a fixture that
 * makes a working directory and a sibling whose name merely extends it. They build a message
 * around some paths, clear it with that directory as the limit, then look at the disk and at the
 * message. The merge tests need no files and compare values only.
 */
#include "client/core/pobject-helper/pobject-helper.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"
#include "tests/support/working-path.h"

namespace {

using dvtest::TempDir;
using dvtest::WriteFile;

// lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
// existing.
bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

PObject::binary_type Binary(const std::string& path)
{
    PObject::binary_type b;
    b.path = path;
    return b;
}

class ClearPObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdir makes one level only, so this relies on the initialiser of `work`, which has
        // already made the parent "sync".
        mkdir(work.c_str(), 0700);
        mkdir((work + "X").c_str(), 0700);
    }
    // A message with its two binaries where a reply holds them.
    PObject Message(const std::string& file, const std::string& mac)
    {
        PObject m;
        m["file"]["data"] = Binary(file);
        m["mac_attribute"]["data"] = Binary(mac);
        m["other"] = "kept until cleared";
        return m;
    }

    TempDir dir;
    // Must stay below `dir`: members are initialised in the order of their declaration, and this
    // one builds its path from `dir`.
    const std::string work = [this] {
        mkdir((dir / "sync").c_str(), 0700);
        return dir / "sync" + dvtest::WorkingPath();
    }();
};

TEST_F(ClearPObjectTest, DeletesBothTemporaryFilesOfTheWorkingDirectoryAndEmptiesTheMessage)
{
    WriteFile(work + "/body.tmp", "x");
    WriteFile(work + "/attr.tmp", "y");
    PObject m = Message(work + "/body.tmp", work + "/attr.tmp");
    PObjectHelper::ClearPObject(m, work);
    EXPECT_FALSE(Exists(work + "/body.tmp"));
    EXPECT_FALSE(Exists(work + "/attr.tmp"));
    EXPECT_TRUE(m.isNull());
}

TEST_F(ClearPObjectTest, AFileOutsideTheWorkingDirectoryIsNeverDeleted)
{
    struct Case {
        const char* name;
        std::string path;
    };
    // The user's own file that an upload sends, a folder that merely shares
    // the prefix, and a path that climbs out of the folder.
    const Case cases[] = {
        {"user's file", dir / "sync/photo.jpg"},
        {"sibling with the prefix", work + "X/f"},
        {"climbing out", work + "/../photo2.jpg"},
        {"the folder itself", work},
    };
    for (const Case& c : cases) {
        if (c.path != work)
            WriteFile(c.path, "mine");
        // Tries the path in both places of a message, with an empty path in the other one. The
        // file survives the first round, so the second finds it again.
        for (const bool as_mac : {false, true}) {
            PObject m = as_mac ? Message("", c.path) : Message(c.path, "");
            PObjectHelper::ClearPObject(m, work);
            EXPECT_TRUE(Exists(c.path)) << c.name << (as_mac ? " as mac_attribute" : " as file");
            EXPECT_TRUE(m.isNull());
        }
    }
}

TEST_F(ClearPObjectTest, AMessageWithoutBinariesIsOnlyEmptied)
{
    PObject m;
    m["file"] = "not a map";
    // The keys stand the other way round here, "data" before "file", so this binary is not where a
    // reply holds one.
    m["data"]["file"] = Binary(work + "/old-place");
    PObjectHelper::ClearPObject(m, work);
    EXPECT_TRUE(m.isNull());
}

TEST(MergeIfNotExistTest, MembersOfTheFirstMapAreNeverOverwritten)
{
    PObject a;
    a["a"] = uint64_t{1};
    PObject b;
    b["a"] = uint64_t{2};
    b["b"] = uint64_t{3};
    const PObject merged = PObjectHelper::MergeIfNotExist(a, b);
    EXPECT_EQ(merged["a"].asUInt64(), 1u);
    EXPECT_EQ(merged["b"].asUInt64(), 3u);
    EXPECT_EQ(merged.asMap().size(), 2u);
    EXPECT_EQ(a.asMap().size(), 1u) << "the inputs stay as they were";
}

// A download's reply and its prepared one are both given up: what the reply
// lacks moves over, and what it has stays with the prepared one, whose
// local copy is then cleared.
TEST(MergeIfNotExistTest, AGivenUpSecondMapLosesOnlyTheMembersTheFirstLacked)
{
    PObject reply;
    reply["file"]["hash"] = "server";
    PObject prepared;
    prepared["file"]["hash"] = "local";
    prepared["mtime"]["mtime"] = uint64_t{1700000000};
    const PObject merged = PObjectHelper::MergeIfNotExist(std::move(reply), std::move(prepared));
    EXPECT_EQ(merged["file"]["hash"].asString(), "server");
    EXPECT_EQ(merged["mtime"]["mtime"].asUInt64(), 1700000000u);
    // Reading the moved-from map is intended: a member that the first map had too must still be in
    // it.
    const PObject& rest = prepared;
    EXPECT_EQ(rest["file"]["hash"].asString(), "local");
}

} // namespace
