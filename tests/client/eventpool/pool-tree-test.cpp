/*
 * Checks the tree that an event pool builds from event paths: which folders appear, how reference
 * counts move, which paths are refused, what happens to events dropped by a remove, and whether
 * the pool drains under several threads. Each test fills its own EventList2 and reads it back
 * through Pop, Inspect, ChildNames or a dump, or gives a list of steps to RunScenario. A popped
 * event counts as running until DoneEvent, so the order of push, pop and done decides what the
 * checks expect.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/eventpool/event-list2.h"
#include "tests/client/eventpool/pool-test-support.h"
#include "tests/client/eventpool/scenario.h"

namespace {

using namespace pooltest;

// The second push finds /d1 in place and adds only e below it, so the root lists d1 once. A folder
// made on the way holds a default event and the status DONE, which sets it apart from a folder
// with work waiting.
TEST(PoolTree, NewEventCreatesItsFoldersInOrder)
{
    EventList2 pool;
    ASSERT_EQ(pool.Push(Ev(MODIFY, "/d1/d2/f")), 0);
    ASSERT_EQ(pool.Push(Ev(MODIFY, "/d1/e/g")), 0);
    EXPECT_EQ(Names(pool, "/", true), std::vector<std::string>{"d1"});
    EXPECT_EQ(Names(pool, "/d1", true), (std::vector<std::string>{"d2", "e"}));
    EXPECT_EQ(Names(pool, "/d1/d2", false), std::vector<std::string>{"f"});
    for (const char* folder : {"/d1", "/d1/d2", "/d1/e"}) {
        EventList2::NodeInfo info;
        ASSERT_EQ(pool.Inspect(ustring(folder), true, info), 0) << folder;
        EXPECT_EQ(info.status, DN);
        EXPECT_EQ(info.event, Event()) << folder;
    }
}

// A running event is counted in the folders above it and nowhere else. With /a/b/f running, /a/b,
// /a and the root show 0 local and 1 server, while /a/c, whose file only waits, stays at 0 and 0.
TEST(PoolTree, ReferenceCountsFollowTheRunningEvent)
{
    EventList2 pool;
    ASSERT_EQ(pool.Push(Ev(MODIFY, "/a/b/f", S, 3)), 0);
    ASSERT_EQ(pool.Push(Ev(MODIFY, "/a/c/g", S, 3)), 0);
    RunScenario(pool, {Gives("/a/b/f", S)});
    const auto refs = [&](const char* folder) {
        EventList2::NodeInfo info;
        EXPECT_EQ(pool.Inspect(ustring(folder), true, info), 0) << folder;
        return std::make_pair(info.refLocalCount, info.refServerCount);
    };
    EXPECT_EQ(refs("/a/b"), std::make_pair(0, 1));
    EXPECT_EQ(refs("/a"), std::make_pair(0, 1));
    EXPECT_EQ(refs("/"), std::make_pair(0, 1));
    EXPECT_EQ(refs("/a/c"), std::make_pair(0, 0));
    // RunScenario forgets what it was handed when it returns, so the event is built again here
    // with the same type, path, mode and sync id.
    EXPECT_EQ(pool.DoneEvent(Ev(MODIFY, "/a/b/f", S, 3)), 0);
    EXPECT_EQ(refs("/a"), std::make_pair(0, 0));
    EXPECT_EQ(refs("/"), std::make_pair(0, 0));
}

TEST(PoolTree, EmptyAfterConstructionAndAfterClear)
{
    EventList2 pool;
    EXPECT_TRUE(pool.IsEmpty());
    // Leaves the pool with an event on the root itself, events below it, and one popped but not
    // finished, so Clear has both waiting and running work to drop.
    RunScenario(pool, {PushStep(Ev(MODIFY, "/", D)), PushStep(Ev(MODIFY, "/a/b", S, 1)),
                       PushStep(Ev(MODIFY, "/c")), PopAny()});
    EXPECT_FALSE(pool.IsEmpty());
    pool.Clear();
    EXPECT_TRUE(pool.IsEmpty());
    EventList2::NodeInfo root;
    ASSERT_EQ(pool.Inspect(ustring("/"), true, root), 0);
    EXPECT_EQ(Str(root.name), "/");
    EXPECT_EQ(root.status, DN);
    EXPECT_EQ(root.event, Event());
    EXPECT_EQ(root.refLocalCount + root.refServerCount, 0);
    EXPECT_EQ(Names(pool, "/", true), std::vector<std::string>{});
    EXPECT_EQ(Names(pool, "/", false), std::vector<std::string>{});
    Event out;
    EXPECT_EQ(pool.Pop(out), -1);
    // A full cycle after Clear shows that the pool still takes work and that nothing from before
    // is left to be handed out or counted.
    RunScenario(pool, {PushStep(Ev(MODIFY, "/c")), Gives("/c", 0), Finish("/c"), Counts(0, 0)});
}

TEST(PoolTree, BadPathsAreRefusedEverywhereWithoutChange)
{
    EventList2 pool;
    // /a/f exists and is running, so spellings such as "/a/f/" or "/a//f" would reach a real node
    // if they were tidied up instead of refused.
    RunScenario(pool, {PushStep(Ev(MODIFY, "/a/f")), PopAny()});
    const std::string before = Dump(pool);
    for (const char* path : {"/a/", "//", "", "/a/f/", "a/f", "/a//f", "/a/./f", "/a/../f", "/.", "/.."}) {
        SCOPED_TRACE(std::string("path '") + path + "'");
        Event out;
        EXPECT_EQ(pool.Push(Ev(MODIFY, path)), -1);
        EXPECT_EQ(pool.Push(Ev(CREATE, path, D)), -1);
        // The source /a/g is a good path, so a refusal here comes from the target in m_opt.
        Event rename = Ev(Event::EV_RENAME, "/a/g");
        rename.m_opt = path;
        EXPECT_EQ(pool.Push(rename), -1) << "rename target";
        EXPECT_EQ(pool.DoneEvent(Ev(MODIFY, path)), -1);
        EXPECT_EQ(pool.Redo(Ev(MODIFY, path)), -1);
        EXPECT_EQ(pool.Pop(ustring(path), false, out), -1);
        EXPECT_EQ(pool.Pop(ustring(path), true, out), -1);
        // Compared after each path, so that the trace names the one that changed the tree. A
        // refused rename must not leave its source /a/g behind either.
        EXPECT_EQ(Dump(pool), before);
    }
}

// Paths and names past the limits are refused whole rather than cut, since
// a cut path names another file.
TEST(PoolTree, OverLongPathsAreRefusedNotCut)
{
    // Five parts of 818 characters, each with its slash, make 5 * 819 = 4095, the longest path
    // accepted here; one more character is refused.
    const std::string part(818, 'p');
    std::string longest;
    for (int i = 0; i < 5; ++i)
        longest += "/" + part;
    ASSERT_EQ(longest.size(), 4095u);
    const std::string tooLong = longest + "x";
    // A single name may have 1023 characters. With 1024 it is refused as a file name, as a folder
    // on the way and as a rename target, although the whole path is only a little over a thousand
    // characters long.
    const std::string widestName = "/d/" + std::string(1023, 'n');
    const std::string tooWideName = "/d/" + std::string(1024, 'n');
    const std::string tooWideFolder = "/" + std::string(1024, 'n') + "/f";

    EventList2 pool;
    EXPECT_EQ(pool.Push(Ev(MODIFY, longest.c_str())), 0);
    EXPECT_EQ(pool.Push(Ev(MODIFY, widestName.c_str())), 0);
    const std::string before = Dump(pool);
    EXPECT_EQ(pool.Push(Ev(MODIFY, tooLong.c_str())), -1);
    EXPECT_EQ(pool.Push(Ev(MODIFY, tooWideName.c_str())), -1);
    EXPECT_EQ(pool.Push(Ev(MODIFY, tooWideFolder.c_str())), -1);
    EXPECT_EQ(pool.Push(Rename("/a", tooWideName.c_str())), -1);
    EXPECT_EQ(Dump(pool), before);

    EventList2::NodeInfo info;
    EXPECT_EQ(pool.Inspect(ustring(longest.c_str()), false, info), 0);
    EXPECT_EQ(pool.Inspect(ustring(widestName.c_str()), false, info), 0);
    EXPECT_EQ(pool.GetLocalEventCount(), 2);
}

// The pool keeps the usual hash and the rarer fields in compact forms; what
// goes out is what came in, whatever form each field takes.
TEST(PoolTree, EveryFieldComesOutAsItWentIn)
{
    // The first is 32 lower-case hex digits. The others each depart from that: upper case, a last
    // character that is no hex digit, too short, and empty. Upper case must come back as upper
    // case, not folded.
    const std::vector<std::string> hashes{"0123456789abcdef0123456789abcdef",
                                          "0123456789ABCDEF0123456789ABCDEF",
                                          "0123456789abcdef0123456789abcdeg", "abc", ""};
    for (const std::string& hash : hashes) {
        for (const bool rich : {false, true}) {
            SCOPED_TRACE(hash + (rich ? " with attributes" : ""));
            Event in = Ev(MODIFY, "/d/f", S, 7);
            in.m_data_hash = hash;
            in.m_data_size = 42;
            in.m_time = 1700000000;
            in.m_max_id = 9;
            in.m_exec_bit = 1;
            if (rich) {
                in.m_mac_attr_hash = "mac";
                in.m_mac_attr_size = 3;
                in.m_privilege.unix_mode.mode = 0644;
                in.m_privilege.quil_acl.quil_acl = "acl text";
                in.m_privilege.share_priv.share_priv_rw_list = "alice";
            }
            EventList2 pool;
            ASSERT_EQ(pool.Push(in), 0);
            Event out;
            ASSERT_EQ(pool.Pop(out), 0);
            EXPECT_EQ(out, in);
            // A later event without them leaves none of the earlier fields.
            in.m_data_hash = hashes[0];
            in.m_mac_attr_hash.clear();
            in.m_privilege.clear();
            // The first event has not been finished, so the next push lands on a node already in
            // use, and the newer event is then fetched by its path.
            in.m_sync_id = 8;
            ASSERT_EQ(pool.Push(in), 0);
            ASSERT_EQ(pool.Pop(ustring("/d/f"), false, out), 0);
            EXPECT_EQ(out, in);
        }
    }
}

// The second rename onto /b ends the first one, and the two-argument Push reports what /b held
// until then. The exact match with VIRT shows that REN is gone from the mode, while m_opt still
// names the old source /a. Afterwards both sources and the target hold a plain event with mode 0,
// which makes the count of 3.
TEST(PoolTree, PreviousOfASplitRenameKeepsPoolFlagsButNotRename)
{
    EventList2 pool;
    ASSERT_EQ(pool.Push(Rename("/a", "/b")), 0);
    Event previous;
    ASSERT_EQ(pool.Push(Rename("/c", "/b"), previous), 0);
    EXPECT_EQ(previous.m_type, CREATE);
    EXPECT_EQ(previous.m_mode, VIRT);
    EXPECT_EQ(Str(previous.m_opt), "/a");
    RunScenario(pool,
                {Holds("/a", false, W, 0), Holds("/c", false, W, 0), Holds("/b", false, W, 0), Counts(3, 0)});
}

struct Report {
    std::string call;
    std::string path;
    // Stays empty for an "rm" report, since RemoveFileStatus is given no folder.
    std::string folder;
};

// Both calls go into one list, so a test can check how they alternate and not just how often each
// came.
class RecordingSink : public EventPoolStatusSink {
public:
    explicit RecordingSink(int result) : m_result(result) {}
    int RemoveFileStatus(const ustring& absPath) override
    {
        reports.push_back({"rm", Str(absPath), ""});
        return m_result;
    }
    void ReportUptodate(const ustring& absPath, const ustring& syncFolder) override
    {
        reports.push_back({"uptodate", Str(absPath), Str(syncFolder)});
    }
    std::vector<Report> reports;

private:
    const int m_result;
};

// The parameter is what the sink answers from RemoveFileStatus. The same reports are expected for
// zero and nonzero, so the answer must not stop the second call.
class DroppedPaths : public testing::TestWithParam<int> {};

// Events dropped under a removed folder end their syncing status, a folder
// without an event of its own under its place in the tree, not the root's.
TEST_P(DroppedPaths, AreReportedWithTheWatchPath)
{
    auto sink = std::make_shared<RecordingSink>(GetParam());
    EventList2 pool;
    pool.SetWatchPath(ustring("/home/u/sync"));
    pool.SetStatusSink(sink);
    ASSERT_EQ(pool.Push(Ev(MODIFY, "/d/a")), 0);
    ASSERT_EQ(pool.Push(Ev(MODIFY, "/d/sub/b")), 0);
    // A server event beside the local ones: the local remove of /d leaves it waiting, so no report
    // is expected for it.
    ASSERT_EQ(pool.Push(Ev(MODIFY, "/d/s", S, 1)), 0);
    EXPECT_TRUE(sink->reports.empty());

    ASSERT_EQ(pool.Push(Ev(REMOVE, "/d", D)), 0);

    // Contents come before their folder, and the subfolder before the file beside it. /d itself is
    // not listed, as it stays in the tree with the remove.
    const std::vector<std::string> paths = {"/home/u/sync/d/sub/b", "/home/u/sync/d/sub", "/home/u/sync/d/a"};
    ASSERT_EQ(sink->reports.size(), 2 * paths.size());
    // Two reports belong to each path, so path i sits at 2 * i and 2 * i + 1: /d/sub, path 1, is
    // found at 2 and 3.
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(sink->reports[2 * i].call, "rm");
        EXPECT_EQ(sink->reports[2 * i].path, paths[i]);
        EXPECT_EQ(sink->reports[2 * i + 1].call, "uptodate");
        EXPECT_EQ(sink->reports[2 * i + 1].path, paths[i]);
        EXPECT_EQ(sink->reports[2 * i + 1].folder, "/home/u/sync");
    }
    RunScenario(pool, {Absent("/d/a", false), Absent("/d/sub", true), Holds("/d/s", false, W, S),
                       Holds("/d", true, W, D), Counts(1, 1)});
}

INSTANTIATE_TEST_SUITE_P(SinkResults, DroppedPaths, testing::Values(0, 14));

// Removing /d drops the target /d/b, so the source /a must go on as a plain event: it is held with
// mode 0, without REN, and is handed out before the remove. No watch path is set, so the reported
// path is the bare "/d/b", and the two reports are the pair for that one path.
TEST(PoolTree, WaitingRenameTargetDroppedByRemoveAboveUndoesThePair)
{
    auto sink = std::make_shared<RecordingSink>(0);
    EventList2 pool;
    pool.SetStatusSink(sink);
    RunScenario(pool, {PushStep(Rename("/a", "/d/b")), PushStep(Ev(REMOVE, "/d", D)),
                       Holds("/a", false, W, 0), Absent("/d/b", false), Holds("/d", true, W, D), Counts(2, 0),
                       Gives("/a", 0), Finish("/a"), Gives("/d", D), Finish("/d", true), Counts(0, 0)});
    ASSERT_EQ(sink->reports.size(), 2u);
    EXPECT_EQ(sink->reports[0].path, "/d/b");
}

// Workers and producers at once, as the daemon runs them: every pushed
// event is handed out exactly once and the pool ends empty.
TEST(PoolTree, ConcurrentProducersAndWorkersDrainThePool)
{
    constexpr int kProducers = 2;
    constexpr int kWorkers = 3;
    constexpr int kPerProducer = 400;
    EventList2 pool;
    std::atomic<int> produced{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        // p is captured by value because the loop changes it while earlier threads run. The locals
        // captured by reference outlive the threads, which are joined below.
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                // The producer number and i are both in the path, so no two of the 800 paths are
                // equal and no push merges with another. For p = 1 and i = 9 the path is
                // /p1/d2/f9, as 9 % 7 is 2.
                const std::string path =
                    "/p" + std::to_string(p) + "/d" + std::to_string(i % 7) + "/f" + std::to_string(i);
                // Producer 1 pushes server events and producer 0 local ones, so both kinds are in
                // the pool together.
                EXPECT_EQ(pool.Push(Ev(MODIFY, path.c_str(), p ? S : 0, 1)), 0);
                ++produced;
            }
        });
    }
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([&] {
            // A failed Pop does not mean the work is over, since a producer may still be pushing.
            // Workers therefore stop on the number finished, 2 * 400 = 800, and yield in between.
            while (finished.load() < kProducers * kPerProducer) {
                Event out;
                if (pool.Pop(out) == 0) {
                    EXPECT_EQ(pool.DoneEvent(out), 0);
                    ++finished;
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(produced.load(), kProducers * kPerProducer);
    EXPECT_TRUE(pool.IsEmpty());
    // Folders go with the last event below them, so a drained pool has no subfolder left under the
    // root.
    EXPECT_EQ(Names(pool, "/", true), std::vector<std::string>{});
}

} // namespace
