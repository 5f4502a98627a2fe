/*
 * Tests what happens to held-back file events when a session's selective sync rules change. The
 * fixture writes list files, puts filtered records into an event database and runs ReplaceFilter,
 * whose effects are read from a recording queue and from the stored rules. A first call usually
 * sets the baseline that a second one is compared with. Two further tests check the parts on their
 * own: turning rules into SQL conditions, and gathering rules from a black list and profile files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "client/core/filter-utils/filter-utils.h"
#include "client/eventdb/file-event-db.h"
#include "lib/filterlist/black-list2.h"
#include "lib/filterlist/white-list-cpp.h"
#include "tests/support/recording-queue.h"
#include "tests/support/temp-dir.h"

namespace {

using Calls = std::vector<std::string>;

class ReplaceFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(db.initialize(dir / "event-db.sqlite"), 0);
        ASSERT_EQ(filter_db.initialize(dir / "filter.sqlite"), 0);
        // The neutral starting point: nothing is blocked and every extension is accepted.
        Rules("", "\"*\"");
        session.sess_id = 3;
        // The session points at the fixture's own lists, so after Rules reloads them the next
        // ReplaceFilter sees the new content without further setup.
        session.black_list = &black;
        session.white_list = &white;
        session.event_db = &db;
        session.queue = &queue;
    }
    void TearDown() override
    {
        filter_db.destroy();
        db.destroy();
    }

    // The session's black list and white list files, read again.
    void Rules(const std::string& black_text, const std::string& white_ext)
    {
        dvtest::WriteFile(dir / "blacklist.filter", black_text);
        ASSERT_EQ(black.Load(dir / "blacklist.filter"), 0);
        dvtest::WriteFile(dir / "whitelist.filter", "[File]\nwhite_ext = " + white_ext + "\n");
        ASSERT_EQ(white.Load(dir / "whitelist.filter"), 0);
    }
    // A record held back by selective sync.
    void Filtered(const std::string& path, bool is_dir, bool exists, uint64_t size = 1, bool server = false)
    {
        FilteredEvent record;
        record.is_server = server;
        record.is_exist = exists;
        record.filter_type = FilteredEvent::FILTERED_SELECTIVE_SYNC;
        record.path = path;
        // Takes what follows the last slash: \"/a/f\" gives \"f\". Without a slash, rfind returns
        // npos, adding 1 wraps to 0, and the whole path is used.
        record.name = path.substr(path.rfind('/') + 1);
        record.file_type = is_dir ? 1 : 0;
        record.file_size = size;
        ASSERT_EQ(server ? db.setServerFilteredEvent(record) : db.setLocalFilteredEvent(record), 0);
    }
    SelectiveSyncInfo Stored()
    {
        SelectiveSyncInfo info;
        EXPECT_EQ(filter_db.getSelectiveSyncInfo(3, info), 0);
        return info;
    }

    dvtest::TempDir dir;
    FileEventDB db;
    FilterDB filter_db;
    BlackList2 black;
    WhiteListCpp white;
    RecordingQueue queue;
    FilterSession session;
};

TEST_F(ReplaceFilterTest, CheckingAFolderBackInQueuesItsRecordsAndRescansIt)
{
    Rules("[Common]\nblack_dir_prefix = \"/a\", \"/b\"\n", "\"*\"");
    // Stores both folders as the baseline; the calls it queues are of no interest and are cleared
    // below.
    ASSERT_EQ(ReplaceFilter(session, true, filter_db), 0);
    EXPECT_EQ(Stored().black_path.size(), 2u);
    Filtered("/a", true, true);
    Filtered("/a/f", false, true);
    Filtered("/a/g", false, false);
    Filtered("/b/h", false, true);
    Filtered("/a/s", false, true, 1, true);
    queue.calls.clear();

    Rules("[Common]\nblack_dir_prefix = \"/b\"\n", "\"*\"");
    ASSERT_EQ(ReplaceFilter(session, true, filter_db), 0);
    // Only \"/a\" was dropped, so \"/b/h\" stays held back. The folder comes before its files,
    // \"/a/g\" is gone locally and is downloaded in merge mode, and the rescan comes last.
    EXPECT_EQ(queue.calls,
              (Calls{"upload-dir /a", "upload /a/f", "download /a/g", "server /a/s", "rescan-merge /a"}));
    ASSERT_EQ(queue.server_events.size(), 1u);
    EXPECT_TRUE(queue.server_events[0].isServerEvent());
    EXPECT_EQ(queue.server_events[0].m_sess_id, 3u);
    const SelectiveSyncInfo stored = Stored();
    ASSERT_EQ(stored.black_path.size(), 1u);
    EXPECT_EQ(stored.black_path.begin()->filter_desc, "/b");

    // Without merge mode a record gone locally becomes a local removal.
    queue.calls.clear();
    ASSERT_EQ(ReplaceFilter(session, false, filter_db), 0);
    // The rules did not change this time, so there is no rescan. The records are queued again, as
    // queuing them does not remove them from the event database.
    EXPECT_EQ(queue.calls, (Calls{"upload-dir /a", "upload /a/f", "remove /a/g", "server /a/s"}));
}

TEST_F(ReplaceFilterTest, DroppingACommonPrefixRescansTheRootOnly)
{
    Rules("[Common]\nblack_prefix = \".\"\nblack_dir_prefix = \"/b\"\n", "\"*\"");
    ASSERT_EQ(ReplaceFilter(session, false, filter_db), 0);
    queue.calls.clear();
    Rules("", "\"*\"");
    ASSERT_EQ(ReplaceFilter(session, false, filter_db), 0);
    // Both the prefix and \"/b\" were dropped, but a rescan of the root already covers \"/b\", so
    // a single call is expected.
    EXPECT_EQ(queue.calls, Calls{"rescan /"});
}

TEST_F(ReplaceFilterTest, RemainingRulesKeepTheirRecordsBack)
{
    // One rule of each kind, with characters that mean something in SQL or LIKE. The records below
    // come in pairs or near misses, so that a wildcard taken literally, or the reverse, changes
    // the result.
    Rules("[File]\nblack_prefix = \"a_\"\nblack_name = \"it's\"\nblack_glob = \"x*.o\"\nmax_size = 1048576\n"
          "[Common]\nblack_dir_prefix = \"/100%\"\n",
          "\"jpg\"");
    Filtered("/abc.jpg", false, true); // "a_" is no wildcard
    Filtered("/a_c.jpg", false, true); // blocked by the prefix
    Filtered("/IT'S", false, true);    // a name, ignoring case
    Filtered("/x1.o", false, true);    // the glob
    Filtered("/b.txt", false, true);   // refused by the white list
    Filtered("/c.JPG", false, true, 1048575);
    Filtered("/d.jpg", false, true, 1048576); // the limit itself is too big
    Filtered("/100%/e.jpg", false, true);
    Filtered("/100x/f.jpg", false, true); // "%" is no wildcard
    ASSERT_EQ(ReplaceFilter(session, false, filter_db), 0);
    // Three of the nine records pass. \"/c.JPG\" shows that extensions ignore case and that a size
    // one byte under the limit is accepted.
    EXPECT_EQ(queue.calls, (Calls{"upload /abc.jpg", "upload /c.JPG", "upload /100x/f.jpg"}));
}

TEST_F(ReplaceFilterTest, StoredRulesThatCannotBeReadAreNotReplaced)
{
    Filtered("/f", false, true);
    FilterDB closed;
    // This FilterDB was never initialized, so reading the old rules fails and the result is -1.
    // The held-back record is queued all the same, but no rescan is.
    EXPECT_EQ(ReplaceFilter(session, false, closed), -1);
    EXPECT_EQ(queue.calls, Calls{"upload /f"});
    EXPECT_TRUE(Stored().black_size.filter_desc.empty());
}

TEST(ResumeCondition, ConvertsEveryRuleWithBoundValues)
{
    SelectiveSyncInfo info;
    info.black_path.insert(FilterInfo(0, "/a_b"));
    info.black_glob.insert(FilterInfo(0, "*_x"));
    info.black_size = FilterInfo(0, "0");
    info.white_ext.insert(FilterInfo(0, "jpg"));
    info.white_ext.insert(FilterInfo(0, "png"));
    const std::list<SqlClause> conditions = MakeResumeCondition(info);
    // Three clauses for path, glob and white list; the size \"0\" means no limit and adds none.
    ASSERT_EQ(conditions.size(), 3u);
    auto it = conditions.begin();
    EXPECT_EQ(it->text, "path NOT LIKE ? ESCAPE '\\' AND path != ?");
    // A folder rule needs two values: an escaped pattern for everything below it, and the plain
    // path for the folder itself, which the pattern with its trailing slash does not match.
    EXPECT_EQ(it->values, (std::vector<SqlValue>{std::string("/a\\_b/%"), std::string("/a_b")}));
    ++it;
    EXPECT_EQ(it->text, "name NOT LIKE ?");
    EXPECT_EQ(it->values, std::vector<SqlValue>{std::string("%_x")});
    ++it;
    // Matching one accepted extension is enough, hence OR, while a blocked path or name is
    // expressed by negation.
    EXPECT_EQ(it->text, "name LIKE ? ESCAPE '\\' OR name LIKE ? ESCAPE '\\'");
    EXPECT_EQ(it->values, (std::vector<SqlValue>{std::string("%.jpg"), std::string("%.png")}));

    info.white_ext.insert(FilterInfo(0, "*"));
    info.black_size = FilterInfo(0, "12; DROP TABLE x");
    // \"*\" accepts everything and removes the white list clause, and a size that is not a plain
    // number adds none, leaving path and glob.
    EXPECT_EQ(MakeResumeCondition(info).size(), 2u);
}

TEST(SelectiveSyncInfo, ProfilesAddTheirRulesAndTheLastSizeWins)
{
    dvtest::TempDir dir;
    ASSERT_EQ(::mkdir((dir / "profiles").c_str(), 0700), 0);
    dvtest::WriteFile(dir / "profiles/p1", "[File]\nblack_ext = \"iso\", \"tmp\"\nmax_size = 5\n");
    dvtest::WriteFile(dir / "black.filter", "[File]\nblack_ext = \"tmp\"\nmax_size = 9\n");
    BlackList2 black;
    ASSERT_EQ(black.Load(dir / "black.filter"), 0);
    WhiteListCpp white;
    SelectiveSyncInfo info;
    EXPECT_EQ(GetSelectiveSyncInfo(black, white, dir / "profiles", info), 0);
    // \"tmp\" occurs in both the black list and the profile but counts once, giving \".iso\" and
    // \".tmp\". The profile's size 5 replaces the black list's 9.
    ASSERT_EQ(info.black_suffix.size(), 2u);
    EXPECT_EQ(info.black_suffix.begin()->filter_desc, ".iso");
    EXPECT_EQ(info.black_size.filter_desc, "5");

    SelectiveSyncInfo without_profiles;
    // A missing profile directory is not an error; the black list alone supplies the rules, with
    // its one suffix and size 9.
    EXPECT_EQ(GetSelectiveSyncInfo(black, white, dir / "missing", without_profiles), 0);
    EXPECT_EQ(without_profiles.black_suffix.size(), 1u);
    EXPECT_EQ(without_profiles.black_size.filter_desc, "9");
}

} // namespace
