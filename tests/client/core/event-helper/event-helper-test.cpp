#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/event-helper/event-helper.h"
#include "client/eventdb/file-event-db.h"
#include "lib/filterlist/black-list2.h"
#include "tests/support/recording-queue.h"
#include "tests/support/temp-dir.h"

namespace {

using Calls = std::vector<std::string>;

class EventHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dvtest::WriteFile(dir / "black.filter", "[Common]\nmax_length = 12\n[File]\nblack_ext = \"tmp\"\n");
        ASSERT_EQ(black.Load(dir / "black.filter"), 0);
        ASSERT_EQ(db.initialize(dir / "event-db.sqlite"), 0);
        session.queue = &queue;
        session.black_list = &black;
        session.event_db = &db;
    }
    void TearDown() override { db.destroy(); }

    int Diff(const ustring& root, bool merge, const int* abort_flag = nullptr)
    {
        static const int kNotAborted = 0;
        return EventHelper::GenerateEventByDiff(session, root, fs, dbl, merge,
                                                abort_flag != nullptr ? abort_flag : &kNotAborted);
    }
    size_t FilteredRecords(const ustring& path)
    {
        std::vector<FilteredEvent> found;
        EXPECT_EQ(db.getLocalFilteredEvent(FilteredEvent::FILTERED_SELECTIVE_SYNC, path, 0, found), 0);
        return found.size();
    }

    dvtest::TempDir dir;
    BlackList2 black;
    FileEventDB db;
    RecordingQueue queue;
    EventHelper::Session session;
    StringBuffer sb;
    FileList fs{sb};
    FileList dbl{sb};
};

// Every row of the decision table in one folder.
class DecisionTable : public EventHelperTest {
protected:
    void SetUp() override
    {
        EventHelperTest::SetUp();
        ASSERT_EQ(fs.AddDirectory("/new", 1, ""), 1);
        ASSERT_EQ(fs.AddFile("/new/f", 1, 1, ""), 0);
        ASSERT_EQ(dbl.AddFile("/gone.txt", 1, 1, ""), 0);
        ASSERT_EQ(dbl.AddFile("/blocked.tmp", 1, 1, ""), 0);
        ASSERT_EQ(dbl.AddFile("/name-too-long", 1, 1, ""), 0);
        for (FileList* list : {&fs, &dbl}) {
            ASSERT_GE(list->AddDirectory("/dir", 5, ""), 0);
            ASSERT_EQ(list->AddFile("/same", 7, 3, "acl"), 0);
        }
        ASSERT_EQ(fs.AddFile("/mtime", 8, 3, ""), 0);
        ASSERT_EQ(dbl.AddFile("/mtime", 9, 3, ""), 0);
        ASSERT_EQ(fs.AddFile("/acl", 8, 3, "a"), 0);
        ASSERT_EQ(dbl.AddFile("/acl", 8, 3, "b"), 0);
        ASSERT_EQ(fs.AddFile("/kind", 1, 1, ""), 0);
        ASSERT_GE(dbl.AddDirectory("/kind", 1, ""), 0);
        ASSERT_EQ(dbl.AddFile("/kind/x", 1, 1, ""), 0);
    }
};

TEST_F(DecisionTable, WithoutMergeRemovesWhatTheDiskLacks)
{
    EXPECT_EQ(Diff("/", false), 0);
    EXPECT_EQ(queue.calls, (Calls{"upload /acl", "remove /gone.txt", "upload /kind", "remove /kind/x",
                                  "upload /mtime", "upload-dir /new", "upload /new/f"}));
    // Blocked by an extension rule: recorded as filtered; by a name-length
    // rule: nothing at all.
    EXPECT_EQ(FilteredRecords("/blocked.tmp"), 1u);
    EXPECT_EQ(FilteredRecords("/name-too-long"), 0u);
}

TEST_F(DecisionTable, WithMergeDownloadsInsteadAndRestoresTheOtherKind)
{
    EXPECT_EQ(Diff("/x", true), 0);
    EXPECT_EQ(queue.calls,
              (Calls{"upload /x/acl", "download /x/gone.txt", "download-dir /x/kind", "upload /x/kind",
                     "download /x/kind/x", "upload /x/mtime", "upload-dir /x/new", "upload /x/new/f"}));
    EXPECT_EQ(FilteredRecords("/x/blocked.tmp"), 1u);
}

TEST_F(DecisionTable, AnAbortBeforeTheFirstStepQueuesNothing)
{
    const int aborted = 1;
    EXPECT_EQ(Diff("/", false, &aborted), -1);
    EXPECT_TRUE(queue.calls.empty());
    EXPECT_EQ(FilteredRecords("/blocked.tmp"), 0u);
}

TEST_F(EventHelperTest, IdenticalListsQueueNothing)
{
    for (FileList* list : {&fs, &dbl}) {
        ASSERT_GE(list->AddDirectory("/a/b", 1, ""), 0);
        ASSERT_EQ(list->AddFile("/a/b/c", 1, 2, "h"), 0);
    }
    EXPECT_EQ(Diff("/", false), 0);
    EXPECT_TRUE(queue.calls.empty());
}

TEST_F(EventHelperTest, AnEmptyDiskRemovesParentsFirst)
{
    ASSERT_GE(dbl.AddDirectory("/a/b", 1, ""), 0);
    ASSERT_EQ(dbl.AddFile("/a/b/c", 1, 2, ""), 0);
    ASSERT_EQ(dbl.AddFile("/a/d", 1, 2, ""), 0);
    EXPECT_EQ(Diff("/", false), 0);
    EXPECT_EQ(queue.calls, (Calls{"remove-dir /a", "remove-dir /a/b", "remove /a/b/c", "remove /a/d"}));
}

// A folder "photos" sorts after a sibling "photos.zip" as a name, while its
// entries' paths sort before it as bytes ("/" is above "."). Compared path
// by path, a zip new on the disk would turn photos/a.jpg, present on both
// sides, into a removal that deletes the server's copy.
TEST_F(EventHelperTest, AFolderBesideANameItBeginsIsComparedNameByName)
{
    for (FileList* list : {&fs, &dbl}) {
        ASSERT_GE(list->AddDirectory("/photos", 1, ""), 0);
        ASSERT_EQ(list->AddFile("/photos/a.jpg", 1, 2, ""), 0);
        ASSERT_EQ(list->AddFile("/photos!", 1, 2, ""), 0);
    }
    ASSERT_EQ(fs.AddFile("/photos.zip", 1, 2, ""), 0);
    ASSERT_EQ(dbl.AddFile("/photos 2", 1, 2, ""), 0);
    EXPECT_EQ(Diff("/", false), 0);
    EXPECT_EQ(queue.calls, (Calls{"remove /photos 2", "upload /photos.zip"}));
}

TEST(EventHelperOrder, FollowsTheByteOrderOfThePaths)
{
    // Descending: each pair's first member comes first, a folder's contents
    // before its siblings that extend its name by a byte below "/".
    const char* pairs[][2] = {
        {"/photos/a.jpg", "/photos"},
        {"/photos/a.jpg", "/photos.zip"},
        {"/photos.zip", "/photos"},
        {"/b", "/a/z"},
        {"/ab", "/a/x"},
        {"/a/b/c", "/a/b"},
        {"/\xc3\xa9", "/z"},
    };
    for (const auto& p : pairs) {
        EXPECT_GT(EventHelper::CompareInWalkOrder(p[0], p[1]), 0) << p[0] << " " << p[1];
        EXPECT_LT(EventHelper::CompareInWalkOrder(p[1], p[0]), 0) << p[0] << " " << p[1];
    }
    EXPECT_EQ(EventHelper::CompareInWalkOrder("/a/b", "/a/b"), 0);
}

// The walk of a real list agrees with the comparison, entry after entry.
TEST(EventHelperOrder, AgreesWithTheFileListWalk)
{
    StringBuffer sb;
    FileList list(sb);
    for (const char* dir : {"/photos", "/photos/x", "/photos 2", "/p"})
        ASSERT_GE(list.AddDirectory(dir, 1, ""), 0);
    for (const char* file : {"/photos.zip", "/photos!", "/photos/x/y", "/photos/x.y", "/photo", "/p/q"})
        ASSERT_EQ(list.AddFile(file, 1, 1, ""), 0);
    ustring previous;
    int count = 0;
    // The root closes the walk with an empty path; the diff stops before it.
    for (auto it = list.rbegin(); !it->path.empty(); ++it, ++count) {
        if (count > 0) {
            EXPECT_GT(EventHelper::CompareInWalkOrder(previous, it->path), 0) << previous << " " << it->path;
        }
        previous = it->path;
    }
    EXPECT_EQ(count, 10);
}

} // namespace
