#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "client/eventmgr/event-manager.h"
#include "client/eventmgr/file-status-sink.h"
#include "client/task/task.h"
#include "lib/filestatus/file-status-db.h"
#include "tests/client/eventmgr/manager-test-support.h"
#include "tests/support/temp-dir.h"

namespace {

using namespace mgrtest;

constexpr uint64_t B = 2;
constexpr uint64_t UNKNOWN = 9;

Event Renamed(uint64_t sess, const char* from, const char* to)
{
    Event e = Ev(sess, Event::EV_RENAME, from);
    e.m_opt = to;
    return e;
}

class Manager : public testing::Test {
protected:
    void SetUp() override
    {
        mgr.SetSessionLookup(std::make_shared<FixedSessions>(
            std::map<uint64_t, std::string>{{A, "/home/u/a"}, {B, "/home/u/b"}}));
        mgr.SetStatusSink(sink);
    }

    // The path handed to the task, or "-" when nothing was.
    std::string Pull(Task& task)
    {
        Event out;
        return mgr.PullEvent(&task, out) == 0 ? Str(out.m_path) : "-";
    }

    EventManager::registry_entry_t Entry(Task& task)
    {
        EventManager::registry_entry_t entry;
        EXPECT_EQ(mgr.Inspect(&task, entry), 0);
        return entry;
    }

    EventManager mgr;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    Task t1{nullptr, nullptr};
    Task t2{nullptr, nullptr};
    Task t3{nullptr, nullptr};
};

TEST_F(Manager, NothingQueuedLeavesOutUntouched)
{
    Event out = Modify(A, "/keep");
    EXPECT_EQ(mgr.PullEvent(&t1, out), -1);
    EXPECT_EQ(Str(out.m_path), "/keep");
    EventManager::registry_entry_t entry;
    EXPECT_EQ(mgr.Inspect(&t1, entry), -1);
}

TEST_F(Manager, ServesSessionsInTurnOneEventEach)
{
    ASSERT_EQ(mgr.PushEvent(Modify(A, "/a1")), 0);
    ASSERT_EQ(mgr.PushEvent(Modify(A, "/a2")), 0);
    ASSERT_EQ(mgr.PushEvent(Modify(B, "/b1")), 0);
    EXPECT_EQ(Pull(t1), "/a1");
    EXPECT_EQ(Pull(t2), "/b1");
    EXPECT_EQ(Pull(t3), "/a2");
    EXPECT_EQ(Str(Entry(t1).processing.m_path), "/a1");
    EXPECT_FALSE(Entry(t1).is_dirty());
}

TEST_F(Manager, PoolWithRunningEventsStaysInTurnUntilTheyAreDone)
{
    mgr.PushEvent(Modify(A, "/a"));
    mgr.PushEvent(Modify(B, "/b1"));
    mgr.PushEvent(Modify(B, "/b2"));
    EXPECT_EQ(Pull(t1), "/a");
    EXPECT_EQ(Pull(t2), "/b1");
    // A's only event runs: A goes to the back, keeping its place in turn,
    // and the same pull asks B.
    EXPECT_EQ(Pull(t3), "/b2");
    Event out;
    EXPECT_EQ(mgr.DoneEvent(&t1, out), 0);
    // A's next turn finds it empty and it leaves the rotation, so B's new
    // events come one after the other.
    EXPECT_EQ(Pull(t1), "-");
    mgr.PushEvent(Modify(B, "/b3"));
    mgr.PushEvent(Modify(B, "/b4"));
    EXPECT_EQ(Pull(t1), "/b3");
    EXPECT_EQ(Pull(t1), "/b4");
}

// A worker that found nothing waits for a push or a finish after its pull,
// not for the clock; one that came before the wait began is not missed.
TEST_F(Manager, AWaitForWorkEndsAtAPushOrAFinishAfterThePull)
{
    const auto never = [] { return false; };
    const auto hour = std::chrono::hours(1);
    uint64_t seen = 0;
    Event out;
    ASSERT_EQ(mgr.PullEvent(&t1, out, &seen), -1);
    mgr.PushEvent(Modify(A, "/a"));
    EXPECT_TRUE(mgr.AwaitWork(seen, hour, never)) << "pushed between the pull and the wait";
    ASSERT_EQ(mgr.PullEvent(&t1, out, &seen), 0);

    ASSERT_EQ(mgr.PullEvent(&t2, out, &seen), -1);
    std::thread finisher([&] {
        Event next;
        mgr.DoneEvent(&t1, next);
    });
    EXPECT_TRUE(mgr.AwaitWork(seen, hour, never));
    finisher.join();

    ASSERT_EQ(mgr.PullEvent(&t2, out, &seen), -1);
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        stop = true;
        mgr.WakeWaiters();
    });
    EXPECT_TRUE(mgr.AwaitWork(seen, hour, [&] { return stop.load(); }));
    stopper.join();

    const EventManager::SchedulingCounts before = mgr.GetSchedulingCounts();
    EXPECT_FALSE(mgr.AwaitWork(seen, std::chrono::milliseconds(1), never));
    const EventManager::SchedulingCounts after = mgr.GetSchedulingCounts();
    EXPECT_EQ(after.timeouts, before.timeouts + 1);
    EXPECT_EQ(after.wakes, 3u);
    EXPECT_EQ(after.pulls, 4u);
    EXPECT_EQ(after.empty_pulls, 3u);
    EXPECT_EQ(after.peak_running, 1u);
}

TEST_F(Manager, BusyPathGoesBackToItsWorker)
{
    mgr.PushEvent(Modify(A, "/f", S, 1));
    ASSERT_EQ(Pull(t1), "/f");
    mgr.PushEvent(Modify(A, "/f", S, 2));
    const EventManager::registry_entry_t marked = Entry(t1);
    ASSERT_TRUE(marked.is_dirty());
    EXPECT_EQ(marked.waiting.m_sync_id, 2u);
    EXPECT_EQ(marked.processing.m_sync_id, 1u);
    // Another worker never gets the path meanwhile.
    EXPECT_EQ(Pull(t2), "-");

    Event out;
    ASSERT_EQ(mgr.DoneEvent(&t1, out), -1);
    EXPECT_EQ(Str(out.m_path), "/f");
    EXPECT_EQ(out.m_sync_id, 2u);
    const EventManager::registry_entry_t carried = Entry(t1);
    EXPECT_EQ(carried.processing.m_sync_id, 2u);
    EXPECT_FALSE(carried.is_dirty());
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 1u);

    EXPECT_EQ(mgr.DoneEvent(&t1, out), 0);
    EventManager::registry_entry_t gone;
    EXPECT_EQ(mgr.Inspect(&t1, gone), -1);
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 0u);
}

// An edit set aside after its failed tries meets the server's removal of
// its file in the pool, as it would have had it not been set aside: the
// edit goes first, carrying the removal's ids, instead of the removal
// finding the file changed and taking it aside as a conflict copy.
TEST_F(Manager, AServerChangeBringsBackTheLocalChangeOfItsPathSetAside)
{
    for (const char* path : {"/f/e.txt", "/g.txt"}) {
        mgr.PushLocalEvent(Modify(A, path));
        ASSERT_EQ(Pull(t1), path);
        for (unsigned i = 0; i < FailureLedger::kMaxTries; ++i)
            mgr.CountFailure(Entry(t1).processing);
        Event next;
        bool first = false;
        ASSERT_EQ(mgr.ParkEvent(&t1, next, first), 0);
        EXPECT_TRUE(first);
    }
    ASSERT_EQ(mgr.GetParkedCount(A), 2u);
    ASSERT_EQ(mgr.GetAllPendingEventCount(A), 0u);

    mgr.PushServerEvent(Ev(A, Event::EV_REMOVE, "/f/e.txt", 0, 7));
    EXPECT_EQ(mgr.GetParkedCount(A), 1u) << "another path's stays aside";
    Event out;
    ASSERT_EQ(mgr.PullEvent(&t1, out), 0);
    EXPECT_EQ(Str(out.m_path), "/f/e.txt");
    EXPECT_EQ(out.m_type, Event::EV_MODIFY);
    EXPECT_TRUE(out.isLocalEvent());
    EXPECT_TRUE(out.isConflict());
    EXPECT_EQ(out.m_sync_id, 7u);
    EXPECT_EQ(mgr.CountFailure(out), FailureLedger::kMaxTries) << "one try left";
}

TEST_F(Manager, DirtyRecordWithNothingHeldBackFinishesTheEvent)
{
    mgr.PushEvent(Modify(A, "/x"));
    ASSERT_EQ(Pull(t1), "/x");
    // A push for a session that has just left the registry marks the worker
    // and reaches no pool, so the running node holds nothing new.
    mgr.SetSessionLookup(std::make_shared<FixedSessions>(std::map<uint64_t, std::string>{{B, "/home/u/b"}}));
    EXPECT_EQ(mgr.PushEvent(Modify(A, "/x")), -1);
    mgr.SetSessionLookup(std::make_shared<FixedSessions>(std::map<uint64_t, std::string>{{A, "/home/u/a"}}));
    ASSERT_TRUE(Entry(t1).is_dirty());
    // A folder of the running file's name is a node of its own that waits
    // for the file; its push does not concern the file's worker.
    mgr.PushEvent(Modify(A, "/x", D));
    EXPECT_EQ(Str(Entry(t1).waiting.m_path), "/x");
    EXPECT_FALSE(Entry(t1).waiting.isDir());
    EXPECT_EQ(Pull(t2), "-");
    Event out;
    EXPECT_EQ(mgr.DoneEvent(&t1, out), 0);
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 1u);
    ASSERT_EQ(mgr.PullEvent(&t2, out), 0);
    EXPECT_EQ(Str(out.m_path), "/x");
    EXPECT_TRUE(out.isDir());
}

TEST_F(Manager, DoneWithoutRecordDoesNothing)
{
    mgr.PushEvent(Modify(A, "/a"));
    Event out = Modify(A, "/keep");
    EXPECT_EQ(mgr.DoneEvent(&t1, out), 0);
    EXPECT_EQ(Str(out.m_path), "/keep");
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 1u);
}

// An expand runs beside the tree's own event of the same folder; finishing
// the expand must leave that event to its worker, marked or not.
TEST_F(Manager, ExpandDoneLeavesTheTreeNodeOfItsFolderAlone)
{
    mgr.PushEvent(Modify(A, "/d", D));
    mgr.PushEvent(Expand(A, "/d"));
    ASSERT_EQ(Pull(t1), "/d");
    ASSERT_FALSE(Entry(t1).processing.isExpand());
    ASSERT_EQ(Pull(t2), "/d");
    ASSERT_TRUE(Entry(t2).processing.isExpand());

    Event out;
    EXPECT_EQ(mgr.DoneEvent(&t2, out), 0);
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 1u);
    EXPECT_EQ(mgr.DoneEvent(&t1, out), 0);
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 0u);
}

TEST_F(Manager, MarkedExpandDoesNotTakeOverAnotherWorkersPath)
{
    mgr.PushEvent(Modify(A, "/", D));
    mgr.PushEvent(Expand(A, "/", R));
    ASSERT_EQ(Pull(t1), "/");
    ASSERT_EQ(Pull(t2), "/");
    ASSERT_TRUE(Entry(t2).processing.isRescan());
    mgr.PushEvent(Modify(A, "/", D | S, 5));
    ASSERT_TRUE(Entry(t1).is_dirty());
    ASSERT_TRUE(Entry(t2).is_dirty());

    Event out;
    EXPECT_EQ(mgr.DoneEvent(&t2, out), 0);
    EventManager::registry_entry_t gone;
    EXPECT_EQ(mgr.Inspect(&t2, gone), -1);
    // The root's merged event stays with the worker that ran the root.
    ASSERT_EQ(mgr.DoneEvent(&t1, out), -1);
    EXPECT_EQ(out.m_sync_id, 5u);
    EXPECT_TRUE(out.isServerEvent());
    EXPECT_EQ(mgr.DoneEvent(&t1, out), 0);
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 0u);
}

TEST_F(Manager, PullReplacesTheTasksRecordDirtyOrNot)
{
    mgr.PushEvent(Modify(A, "/a"));
    mgr.PushEvent(Modify(A, "/b"));
    ASSERT_EQ(Pull(t1), "/a");
    mgr.PushEvent(Modify(A, "/a"));
    ASSERT_TRUE(Entry(t1).is_dirty());
    ASSERT_EQ(Pull(t1), "/b");
    const EventManager::registry_entry_t entry = Entry(t1);
    EXPECT_EQ(Str(entry.processing.m_path), "/b");
    EXPECT_FALSE(entry.is_dirty());
    Event out;
    EXPECT_EQ(mgr.DoneEvent(&t1, out), 0);
}

TEST_F(Manager, RedoPutsTheEventBackAndForgetsTheRecord)
{
    mgr.PushEvent(Modify(A, "/a"));
    mgr.PushEvent(Modify(A, "/b"));
    Event held;
    ASSERT_EQ(mgr.PullEvent(&t1, held), 0);
    mgr.PushEvent(Modify(A, "/a"));
    ASSERT_EQ(mgr.RedoEvent(&t1, held), 0);
    EventManager::registry_entry_t gone;
    EXPECT_EQ(mgr.Inspect(&t1, gone), -1);
    // The retry waits behind the other pending work.
    EXPECT_EQ(Pull(t2), "/b");
    EXPECT_EQ(Pull(t3), "/a");
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 2u);
}

TEST_F(Manager, FailedRedoKeepsTheRecord)
{
    mgr.PushEvent(Modify(A, "/a"));
    Event held;
    ASSERT_EQ(mgr.PullEvent(&t1, held), 0);

    EXPECT_EQ(mgr.RedoEvent(&t1, Modify(A, "/elsewhere")), -1);
    EXPECT_EQ(Str(Entry(t1).processing.m_path), "/a");

    mgr.ClearSessionEventPool(A);
    EXPECT_EQ(mgr.RedoEvent(&t1, held), -1);
    EXPECT_EQ(Str(Entry(t1).processing.m_path), "/a");
    // Without its pool the record is only erased.
    Event out;
    EXPECT_EQ(mgr.DoneEvent(&t1, out), 0);
    EventManager::registry_entry_t gone;
    EXPECT_EQ(mgr.Inspect(&t1, gone), -1);
}

TEST_F(Manager, RedoneExpandQueuesAgain)
{
    mgr.PushEvent(Expand(A, "/x"));
    mgr.PushEvent(Expand(A, "/y"));
    Event held;
    ASSERT_EQ(mgr.PullEvent(&t1, held), 0);
    ASSERT_EQ(Str(held.m_path), "/x");
    ASSERT_EQ(mgr.RedoEvent(&t1, held), 0);
    EventManager::registry_entry_t gone;
    EXPECT_EQ(mgr.Inspect(&t1, gone), -1);
    EXPECT_EQ(Pull(t1), "/y");
    EXPECT_EQ(Pull(t1), "/x");
    EXPECT_EQ(Pull(t1), "-");
    // The pool had left the rotation; a redo brings it back.
    ASSERT_EQ(mgr.RedoEvent(&t1, held), 0);
    EXPECT_EQ(Pull(t2), "/x");
}

TEST_F(Manager, CountsTreeEventsUntilDoneButNoExpands)
{
    EXPECT_EQ(mgr.GetPendingServerEvent(A), 0u);
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 0u);
    mgr.PushEvent(Modify(A, "/s1", S, 1));
    mgr.PushEvent(Modify(A, "/s2", S, 1));
    mgr.PushEvent(Modify(A, "/l"));
    mgr.PushEvent(Expand(A, "/x"));
    mgr.PushEvent(Modify(B, "/other", S, 1));
    EXPECT_EQ(mgr.GetPendingServerEvent(A), 2u);
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 3u);

    Event out;
    ASSERT_EQ(mgr.PullEvent(&t1, out), 0);
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 3u);
    EXPECT_EQ(mgr.DoneEvent(&t1, out), 0);
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 2u);
    EXPECT_EQ(mgr.GetPendingServerEvent(UNKNOWN), 0u);
}

// The pull position waits for the session's server events: the last one
// done tells at once; local events and other sessions' do not count.
TEST_F(Manager, TheLastServerEventOfASessionDoneTellsTheListenerOnce)
{
    std::vector<uint64_t> told;
    mgr.SetServerEventsDoneListener([&told](uint64_t sess_id) { told.push_back(sess_id); });
    mgr.PushEvent(Modify(A, "/s1", S, 1));
    mgr.PushEvent(Modify(A, "/s2", S, 1));
    mgr.PushEvent(Modify(A, "/l"));
    mgr.PushEvent(Modify(B, "/other"));

    Task t4{nullptr, nullptr};
    std::vector<Event> pulled(4);
    Task* const tasks[] = {&t1, &t2, &t3, &t4};
    for (size_t i = 0; i < 4; ++i)
        ASSERT_EQ(mgr.PullEvent(tasks[i], pulled[i]), 0) << "every event is ready at once";
    int server_left = 2;
    for (size_t i = 0; i < 4; ++i) {
        Event next;
        EXPECT_EQ(mgr.DoneEvent(tasks[i], next), 0);
        if (pulled[i].m_sess_id == A && pulled[i].isServerEvent())
            --server_left;
        EXPECT_EQ(told, server_left == 0 ? std::vector<uint64_t>{A} : std::vector<uint64_t>{})
            << "after " << Str(pulled[i].m_path);
    }
    EXPECT_EQ(server_left, 0);

    mgr.SetServerEventsDoneListener(nullptr);
    mgr.PushEvent(Modify(A, "/s3", S, 1));
    Event out;
    ASSERT_EQ(mgr.PullEvent(&t1, out), 0);
    EXPECT_EQ(mgr.DoneEvent(&t1, out), 0);
    EXPECT_EQ(told.size(), 1u);
}

TEST_F(Manager, ClearingASessionTakesItsPoolOutOfTurn)
{
    mgr.ClearSessionEventPool(UNKNOWN);
    mgr.PushEvent(Modify(A, "/a1"));
    mgr.PushEvent(Modify(A, "/a2"));
    mgr.PushEvent(Modify(B, "/b1"));
    mgr.PushEvent(Modify(B, "/b2"));
    ASSERT_EQ(Pull(t1), "/a1");
    mgr.ClearSessionEventPool(A);
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 0u);
    EXPECT_EQ(mgr.GetAllPendingEventCount(B), 2u);
    EXPECT_EQ(Pull(t2), "/b1");
    EXPECT_EQ(Pull(t3), "/b2");
    // The record of the cleared session's event lives on until its done.
    EXPECT_EQ(Str(Entry(t1).processing.m_path), "/a1");
    Event out;
    EXPECT_EQ(mgr.DoneEvent(&t1, out), 0);

    // A new event makes a new pool, queued behind B, whose events run: the
    // pull passes B and takes it.
    mgr.PushEvent(Modify(A, "/a3"));
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 1u);
    EXPECT_EQ(Pull(t1), "/a3");
    EXPECT_EQ(Pull(t1), "-");
}

TEST_F(Manager, ClearDropsPoolsRecordsAndQueue)
{
    mgr.PushEvent(Modify(A, "/a"));
    mgr.PushEvent(Modify(B, "/b", S, 1));
    mgr.PushEvent(Expand(B, "/x"));
    ASSERT_EQ(Pull(t1), "/a");
    mgr.Clear();
    EventManager::registry_entry_t gone;
    EXPECT_EQ(mgr.Inspect(&t1, gone), -1);
    EXPECT_EQ(Pull(t2), "-");
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 0u);
    EXPECT_EQ(mgr.GetPendingServerEvent(B), 0u);
    mgr.PushEvent(Modify(A, "/a"));
    EXPECT_EQ(Pull(t2), "/a");
}

TEST_F(Manager, DropsWhatItCannotPlace)
{
    ASSERT_EQ(Pull(t1), "-");
    mgr.PushEvent(Modify(A, "/f"));
    ASSERT_EQ(Pull(t1), "/f");

    Event badUtf8 = Modify(A, "/f");
    badUtf8.m_path = "/\xff";
    EXPECT_EQ(mgr.PushEvent(badUtf8), -1);
    badUtf8.m_opt = "/f";
    EXPECT_EQ(mgr.PushEvent(badUtf8), -1);
    EXPECT_FALSE(Entry(t1).is_dirty());

    EXPECT_EQ(mgr.PushEvent(Modify(UNKNOWN, "/g")), -1);
    EXPECT_EQ(mgr.GetAllPendingEventCount(UNKNOWN), 0u);

    // A session that has left the registry loses the event, but the worker
    // busy with its path has been told already.
    mgr.SetSessionLookup(std::make_shared<FixedSessions>(std::map<uint64_t, std::string>{{B, "/home/u/b"}}));
    EXPECT_EQ(mgr.PushEvent(Modify(A, "/f")), -1);
    EXPECT_TRUE(Entry(t1).is_dirty());
    mgr.SetSessionLookup(std::make_shared<FixedSessions>(std::map<uint64_t, std::string>{{A, "/home/u/a"}}));

    EXPECT_EQ(mgr.PushEvent(Modify(A, "/f/")), -1);
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 1u);

    EventManager lonely;
    EXPECT_EQ(lonely.PushEvent(Modify(A, "/f")), -1);
}

// Another spelling of a running path would merge into its node without
// marking its worker, and the node would wait for that worker for ever.
TEST_F(Manager, OnlyCanonicalPathsGetIn)
{
    ASSERT_EQ(mgr.PushEvent(Modify(A, "/a/f")), 0);
    ASSERT_EQ(Pull(t1), "/a/f");
    const std::string longName(256, 'n');
    const std::string nul("/a/f\0x", 6);
    for (const std::string& path : std::vector<std::string>{"", "a/f", "/a//f", "/a/f/", "//a/f", "/a/./f",
                                                            "/a/../f", "/..", "/.", nul, "/" + longName}) {
        SCOPED_TRACE("path '" + path + "'");
        Event bad = Modify(A, "/a/f");
        bad.m_path = ustring(std::string_view(path));
        EXPECT_EQ(mgr.PushEvent(bad), -1);
        Event rename = Renamed(A, "/a/f", "/ok");
        rename.m_opt = bad.m_path;
        EXPECT_EQ(mgr.PushEvent(rename), -1) << "rename target";
        mgr.PushServerEvent(bad);
        mgr.PushLocalEvent(bad);
        mgr.IssueExpand(A, bad.m_path);
        mgr.IssueRescan(A, bad.m_path, true);
    }
    EXPECT_TRUE(sink->Syncing().empty());
    // A folder name of 255 bytes is the longest a file system takes.
    EXPECT_EQ(mgr.PushEvent(Modify(A, ("/" + std::string(255, 'n')).c_str())), 0);
    EXPECT_FALSE(Entry(t1).is_dirty());
    Event next;
    ASSERT_EQ(mgr.DoneEvent(&t1, next), 0);
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 1u) << "the running node was finished";
    EXPECT_EQ(Pull(t1), "/" + std::string(255, 'n'));
    ASSERT_EQ(mgr.DoneEvent(&t1, next), 0);
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 0u);
    EXPECT_EQ(mgr.PushEvent(Modify(A, "/")), 0) << "the sync folder itself";
}

struct MatchCase {
    const char* name;
    Event running;
    Event pushed;
    bool marks;
};

void PrintTo(const MatchCase& row, std::ostream* os)
{
    *os << row.name;
}

class BusyMatch : public Manager, public testing::WithParamInterface<MatchCase> {};

// The running event is handed out first; then the push arrives.
TEST_P(BusyMatch, MarksOnlyWorkersOfTheSameSessionAndPath)
{
    const MatchCase& row = GetParam();
    ASSERT_EQ(mgr.PushEvent(row.running), 0);
    ASSERT_NE(Pull(t1), "-");
    mgr.PushEvent(row.pushed);
    const EventManager::registry_entry_t entry = Entry(t1);
    EXPECT_EQ(entry.is_dirty(), row.marks);
    if (row.marks) {
        EXPECT_EQ(entry.waiting, row.pushed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BusyMatch,
    testing::Values(MatchCase{"SamePath", Modify(A, "/p"), Modify(A, "/p", S, 4), true},
                    MatchCase{"OtherPath", Modify(A, "/p"), Modify(A, "/q"), false},
                    MatchCase{"OtherSession", Modify(A, "/p"), Modify(B, "/p"), false},
                    MatchCase{"CaseDiffers", Modify(A, "/p"), Modify(A, "/P"), false},
                    MatchCase{"FolderOfTheRunningFilesName", Modify(A, "/p"), Modify(A, "/p", D), false},
                    MatchCase{"RenameOntoRunningPath", Modify(A, "/p"), Renamed(A, "/q", "/p"), true},
                    MatchCase{"RunningRenamesOntoPushedPath", Renamed(A, "/q", "/p"), Modify(A, "/p"), true},
                    MatchCase{"RenamesToOneName", Renamed(A, "/q", "/p"), Renamed(A, "/r", "/p"), true},
                    MatchCase{"ExpandOfRunningPath", Modify(A, "/d", D), Expand(A, "/d"), false},
                    MatchCase{"EventForRunningExpand", Expand(A, "/d"), Modify(A, "/d", D | S, 2), true}),
    [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

TEST_F(Manager, PoolsReportDroppedPathsToTheSink)
{
    EventManager fresh;
    fresh.SetSessionLookup(
        std::make_shared<FixedSessions>(std::map<uint64_t, std::string>{{A, "/home/u/a"}}));
    fresh.PushEvent(Modify(A, "/d/f1"));
    fresh.PushEvent(Modify(A, "/d/f2"));
    // A pool made before the sink was given reports through it too.
    fresh.SetStatusSink(sink);
    fresh.PushEvent(Ev(A, Event::EV_REMOVE, "/d", D));
    EXPECT_EQ(sink->Removed(), (std::vector<std::string>{"/home/u/a/d/f1", "/home/u/a/d/f2"}));
    ASSERT_EQ(sink->Uptodate().size(), 2u);
    EXPECT_EQ(sink->Uptodate()[0].second, "/home/u/a");
    EXPECT_EQ(fresh.GetAllPendingEventCount(A), 1u);
}

TEST(FileStatusSinkTest, RemovesTheRowThenReportsUptodate)
{
    dvtest::TempDir dir;
    ASSERT_EQ(FileStatusDB::initialize((dir / "file-status.sqlite").c_str()), 0);
    FileStatusInfo row;
    row.syncStatus = FSTAT_SYNCING;
    row.path = "/home/u/a/d/f";
    ASSERT_EQ(FileStatusDB::setFileSyncStat(row), 0);
    row.path = "/home/u/a/d/keep";
    ASSERT_EQ(FileStatusDB::setFileSyncStat(row), 0);

    std::vector<std::string> told;
    EventManager mgr;
    mgr.SetSessionLookup(std::make_shared<FixedSessions>(std::map<uint64_t, std::string>{{A, "/home/u/a"}}));
    mgr.SetStatusSink(std::make_shared<FileStatusSink>([&told](const ustring& path, const ustring& folder) {
        FileStatusInfo seen;
        // The row is gone by the time the file manager is told.
        EXPECT_EQ(FileStatusDB::getFileSyncStat(path, &seen), 0);
        told.push_back(Str(path) + " in " + Str(folder));
    }));
    mgr.PushEvent(Modify(A, "/d/f"));
    mgr.PushEvent(Ev(A, Event::EV_REMOVE, "/d", D));
    EXPECT_EQ(told, (std::vector<std::string>{"/home/u/a/d/f in /home/u/a"}));

    FileStatusInfo seen;
    EXPECT_EQ(FileStatusDB::getFileSyncStat("/home/u/a/d/f", &seen), 0);
    EXPECT_EQ(FileStatusDB::getFileSyncStat("/home/u/a/d/keep", &seen), 1);
    FileStatusDB::destroy();
}

TEST(FileStatusSinkTest, WithoutSenderOnlyTheRowGoes)
{
    dvtest::TempDir dir;
    ASSERT_EQ(FileStatusDB::initialize((dir / "file-status.sqlite").c_str()), 0);
    FileStatusInfo row;
    row.path = "/r/x";
    ASSERT_EQ(FileStatusDB::setFileSyncStat(row), 0);
    FileStatusSink sink;
    EXPECT_EQ(sink.RemoveFileStatus("/r/x"), 0);
    sink.ReportUptodate("/r/x", "/r");
    FileStatusInfo seen;
    EXPECT_EQ(FileStatusDB::getFileSyncStat("/r/x", &seen), 0);
    FileStatusDB::destroy();
}

} // namespace
