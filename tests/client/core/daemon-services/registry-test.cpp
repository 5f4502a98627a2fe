/*
 * Checks the table of sync sessions: entries are stored under their session id, handed out as
 * copies, found by id, by criteria or by cycling through the ids, and changed whole or one field
 * at a time. Tests that need a Registry build their own and fill it from one helper, so no test
 * depends on another. A copy is a snapshot of the plain fields but shares the objects behind its
 * pointers, and several tests therefore hold copies from before and after a change. The last test
 * reads the same table through the adapter meant for the event manager.
 */
#include "client/core/daemon-services/registry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/daemon/registry-session-lookup.h"
#include "tests/support/temp-dir.h"

namespace {

// The local path ends in the session id, so Session(5) lives in /home/u/folder5; the adapter test
// relies on that.
Registry::Entry Session(uint64_t sess_id, uint64_t conn_id = 1, uint64_t view_id = 42)
{
    Registry::Entry e;
    e.sess_id = sess_id;
    e.conn_id = conn_id;
    e.view_id = view_id;
    e.local_path = "/home/u/folder" + std::to_string(sess_id);
    e.remote_path = "/";
    return e;
}

// Keeps the order of the entries, so comparing the result checks the order of a query as well as
// its members.
std::vector<uint64_t> Ids(const std::vector<Registry::Entry>& entries)
{
    std::vector<uint64_t> ids;
    for (const Registry::Entry& e : entries)
        ids.push_back(e.sess_id);
    return ids;
}

TEST(RegistryTest, ANewEntryHoldsTheDocumentedValues)
{
    const Registry::Entry e;
    EXPECT_EQ(e.conn_id + e.sess_id + e.view_id + e.node_id + e.recycle_time, 0u);
    EXPECT_FALSE(e.recursive || e.isMSDOS || e.pause || e.read_only);
    EXPECT_EQ(e.perm_mode, PERM_SYNC_ALL);
    // The shared objects are absent in a new entry, not empty, so a user has to test the pointer
    // first.
    EXPECT_FALSE(e.event_db || e.black_list || e.white_list || e.server_black_lists ||
                 e.force_hash_check_list);
}

TEST(RegistryTest, PermissionModeTexts)
{
    EXPECT_EQ(GetPermissionMode("sync-all"), PERM_SYNC_ALL);
    EXPECT_EQ(GetPermissionMode("domain-only"), PERM_SYNC_DOMAIN_ONLY);
    // The match is exact in case and length, and a text that is not known falls back to the
    // exec-bit mode instead of failing.
    for (const char* other : {"", "Sync-All", "sync-all ", "exec"})
        EXPECT_EQ(GetPermissionMode(other), PERM_SYNC_EXEC_BIT_ONLY) << other;
}

TEST(RegistryTest, FindNextCyclesInAscendingOrder)
{
    Registry r;
    Registry::Entry out;
    // A marker value: with no session to return, FindNext gives 0 and must leave the caller's
    // entry alone.
    out.sess_id = 77;
    EXPECT_EQ(r.FindNext(5, out), 0);
    EXPECT_EQ(out.sess_id, 77u);

    r.Set(Session(5));
    // A lone session is its own successor, because the search wraps around.
    EXPECT_EQ(r.FindNext(5, out), 1);
    EXPECT_EQ(out.sess_id, 5u);

    r.Set(Session(9));
    // The last case is the subtle one: 7 is not registered, and the answer is 5, the lowest id,
    // not 9, the next higher one. Only a registered id leads to its successor, and the highest
    // wraps to the lowest.
    const struct {
        uint64_t from, expected;
    } cases[] = {{0, 5}, {5, 9}, {9, 5}, {7, 5}};
    for (const auto& c : cases) {
        ASSERT_EQ(r.FindNext(c.from, out), 1);
        EXPECT_EQ(out.sess_id, c.expected) << "after " << c.from;
    }
    // Taking from 0 and removing what came empties it in ascending order.
    std::vector<uint64_t> removed;
    while (r.FindNext(0, out) == 1) {
        removed.push_back(out.sess_id);
        // Without this the loop would not end, since asking from 0 would return session 5 again
        // each time.
        r.Clear(out.sess_id);
    }
    EXPECT_EQ(removed, (std::vector<uint64_t>{5, 9}));
}

TEST(RegistryTest, CriteriaSelectByConnectionViewAndPath)
{
    Registry r;
    r.Set(Session(3, 1, 42));
    // Added in the order 3, 1, 2, so that the ascending results below can't come from the order of
    // insertion.
    r.Set(Session(1, 2, 42));
    Registry::Entry other_path = Session(2, 2, 7);
    other_path.remote_path = "/docs";
    r.Set(other_path);

    const auto find = [&r](uint64_t conn, uint64_t view, const char* path) {
        Registry::SearchCriteria c;
        // Zero means that the criterion is left unset, so this helper can't search for an id of 0.
        if (conn != 0)
            c.connection_id = conn;
        if (view != 0)
            c.view_id = view;
        c.remote_path = path;
        std::vector<Registry::Entry> out;
        const int added = r.Find(c, out);
        // Holds only because out starts empty: Find returns how many entries it added, not how
        // many the vector has.
        EXPECT_EQ(static_cast<size_t>(added), out.size());
        return Ids(out);
    };
    EXPECT_EQ(find(0, 0, ""), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(find(0, 42, ""), (std::vector<uint64_t>{1, 3}));
    EXPECT_EQ(find(2, 0, ""), (std::vector<uint64_t>{1, 2}));
    // Criteria narrow each other: connection 2 has sessions 1 and 2, view 42 has 1 and 3, and only
    // 1 is in both.
    EXPECT_EQ(find(2, 42, ""), (std::vector<uint64_t>{1}));
    EXPECT_EQ(find(0, 0, "/docs"), (std::vector<uint64_t>{2}));
    EXPECT_EQ(find(9, 0, ""), (std::vector<uint64_t>{}));

    // A query appends; GetAll replaces.
    std::vector<Registry::Entry> out = {Session(100)};
    Registry::SearchCriteria any;
    EXPECT_EQ(r.Find(any, out), 3);
    EXPECT_EQ(Ids(out), (std::vector<uint64_t>{100, 1, 2, 3}));
    r.GetAll(out);
    EXPECT_EQ(Ids(out), (std::vector<uint64_t>{1, 2, 3}));
    any.view_id = 5;
    any.Clear();
    EXPECT_EQ(any.view_id, Registry::SearchCriteria::kAny);
}

TEST(RegistryTest, RecycleTimeKeepsTheEarliestUntilUpdated)
{
    Registry r;
    r.Set(Session(5));
    // Carries nothing but the id, which shows that the recycle time calls look up the stored entry
    // by it and ignore the rest.
    Registry::Entry only_id;
    only_id.sess_id = 5;
    Registry::Entry out;
    // A stored 0 means no time yet, so 1000 is taken. Then 2000 is later and ignored, and 500 is
    // earlier and wins. The update writes its 0 unconditionally, which clears the time, so 800
    // counts as a first one again.
    const struct {
        bool init;
        uint32_t time, expected;
    } steps[] = {{true, 1000, 1000}, {true, 2000, 1000}, {true, 500, 500}, {false, 0, 0}, {true, 800, 800}};
    for (const auto& s : steps) {
        if (s.init)
            r.InitRecycleTime(only_id, s.time);
        else
            r.UpdateRecycleTime(only_id, s.time);
        ASSERT_EQ(r.Find(5, out), 1);
        EXPECT_EQ(out.recycle_time, s.expected) << s.time;
    }
    // Session 6 was never set, and neither call may create it.
    only_id.sess_id = 6;
    r.InitRecycleTime(only_id, 1);
    r.UpdateRecycleTime(only_id, 1);
    EXPECT_EQ(r.Size(), 1u);
}

TEST(RegistryTest, FieldWiseSettersKeepTheOtherFieldsAndSkipAGoneSession)
{
    Registry r;
    Registry::Entry stale = Session(5);
    r.Set(stale);
    // A change made from a copy taken earlier must not undo another one.
    EXPECT_EQ(r.SetPause(5, true), 1);
    EXPECT_EQ(r.SetReadOnly(5, true), 1);
    // The stale copy still says that pause and read_only are off. Storing it whole would undo the
    // two calls above, so only the time may be taken from it.
    r.UpdateRecycleTime(stale, 77);
    const auto profiles = make_shared_pointer<ProfileSet>();
    EXPECT_EQ(r.SetServerBlackLists(5, profiles), 1);
    EXPECT_EQ(r.SetRecursive(5, true), 1);
    Registry::Entry out;
    ASSERT_EQ(r.Find(5, out), 1);
    EXPECT_TRUE(out.pause);
    EXPECT_TRUE(out.read_only);
    EXPECT_TRUE(out.recursive);
    EXPECT_EQ(out.recycle_time, 77u);
    // Compares addresses: the registry keeps the very set it was given.
    EXPECT_EQ(out.server_black_lists.get(), profiles.get());
    EXPECT_EQ(out.local_path, stale.local_path);

    r.Remove(5);
    EXPECT_EQ(r.SetPause(5, false), 0);
    EXPECT_EQ(r.SetServerBlackLists(5, profiles), 0);
    EXPECT_EQ(r.Size(), 0u);
}

TEST(RegistryTest, CopiesShareTheSessionObjectsAndSnapshotTheRest)
{
    dvtest::TempDir dir;
    Registry r;
    Registry::Entry e = Session(5);
    e.event_db = make_shared_pointer<FileEventDB>();
    ASSERT_EQ(e.event_db->initialize(dir / "event-db.sqlite"), 0);
    e.black_list = make_shared_pointer<BlackList2>();
    r.Set(e);
    // Drops only the caller's own references; the registry holds its copy, so the lookup below
    // still succeeds.
    e.clear();
    EXPECT_FALSE(e.event_db);

    Registry::Entry before;
    ASSERT_EQ(r.Find(5, before), 1);
    Registry::Entry paused = before;
    paused.pause = true;
    r.Set(paused);
    Registry::Entry after;
    ASSERT_EQ(r.Find(5, after), 1);
    EXPECT_FALSE(before.pause);
    EXPECT_TRUE(after.pause);

    // A reloaded list is the one list of every holder.
    dvtest::WriteFile(dir / "black.filter",
                      "[Version]\nmajor = 1\nminor = 1\n\n[Common]\nblack_name = \"x.tmp\"\n");
    ASSERT_EQ(before.black_list->Load(dir / "black.filter"), 0);
    EXPECT_NE(after.black_list->TestFilePath("/a/x.tmp"), 0);
    EXPECT_EQ(after.black_list.get(), before.black_list.get());

    // A removed session's database lives on in the copies.
    r.Remove(5);
    // A failed lookup leaves the entry as it was, so after still holds the database.
    EXPECT_EQ(r.Find(5, after), 0);
    // The three holders are before, paused and after: e was cleared and the registry's own entry
    // is removed.
    EXPECT_EQ(before.event_db.use_count(), 3u);
    EXPECT_EQ(before.event_db->setSyncId(12), 0);
    uint64_t id = 0;
    EXPECT_EQ(after.event_db->getSyncId(id), 0);
    EXPECT_EQ(id, 12u);
}

TEST(RegistryTest, TheEventManagerFindsLocalPathsThroughTheAdapter)
{
    Registry r;
    const RegistrySessionLookup lookup(r);
    ustring path = "unchanged";
    EXPECT_FALSE(lookup.FindLocalPath(5, path));
    EXPECT_EQ(path.str(), "unchanged");
    // Set after the adapter was built, so the adapter has to look into the live registry and not
    // into a copy of it.
    r.Set(Session(5));
    EXPECT_TRUE(lookup.FindLocalPath(5, path));
    EXPECT_EQ(path.str(), "/home/u/folder5");
}

} // namespace
