/*
 * Drives EventList2 through the end of an event's life: finishing it, putting it back for another
 * try, and dropping the local events. A test starts with its own empty pool and gives RunScenario
 * a list of steps that push, take and finish events and check nodes, child order and counters in
 * between. The steps share that one pool, so each relies on the state left by those before it.
 * Calls that must be refused go straight to the pool and expect -1; where the tree must not
 * change, a Dump taken before is compared with one taken after.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "client/eventpool/event-list2.h"
#include "tests/client/eventpool/pool-test-support.h"
#include "tests/client/eventpool/scenario.h"

namespace {

using namespace pooltest;

// Finishing the file removes /d1/d2 and then /d1, since neither has an event or another child. The
// root stays as a node, with status DN and no children.
TEST(Finish, FreesEmptiedFoldersUpToTheRoot)
{
    EventList2 pool;
    RunScenario(pool, {PushStep(Ev(MODIFY, "/d1/d2/f")), Gives("/d1/d2/f", 0), Finish("/d1/d2/f"),
                       Absent("/d1/d2", true), Absent("/d1", true), Order("/", true, {}),
                       Holds("/", true, DN, 0), Counts(0, 0)});
}

// The file g is handed out before d2/f because a folder's files go before its sub-folders.
// Finishing f frees /d1/d2, but the climb ends at /d1, which still has g.
TEST(Finish, StopsFreeingAtAFolderThatStillHoldsSomething)
{
    EventList2 pool;
    RunScenario(pool,
                {PushStep(Ev(MODIFY, "/d1/d2/f")), PushStep(Ev(MODIFY, "/d1/g")), Gives("/d1/g", 0),
                 Gives("/d1/d2/f", 0), Finish("/d1/d2/f"), Absent("/d1/d2", true), Holds("/d1", true, DN, 0),
                 Order("/d1", false, {"g"}), Finish("/d1/g"), Absent("/d1", true)});
}

TEST(Finish, FolderWithoutChildrenLeavesWithItsEmptyParents)
{
    EventList2 pool;
    RunScenario(pool, {PushStep(Ev(CREATE, "/a/d", S | D, 2)), Gives("/a/d", S | D), Finish("/a/d", true),
                       Absent("/a", true), Counts(0, 0), RootRefs(0, 0)});
}

// Each row ends with a DoneEvent that must be refused without touching the tree.
struct Refusal {
    const char* name;
    std::vector<Step> setup;
    Event finish;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Refusal& row, std::ostream* os)
{
    *os << row.name;
}

class DoneRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(DoneRefusal, LeavesTreeAndCountersUnchanged)
{
    EventList2 pool;
    RunScenario(pool, GetParam().setup);
    // A fatal assertion inside RunScenario leaves that function alone, so the test has to stop
    // itself here rather than go on with a half-built tree.
    ASSERT_FALSE(HasFatalFailure());
    const std::string before = Dump(pool);
    EXPECT_EQ(pool.DoneEvent(GetParam().finish), -1);
    EXPECT_EQ(Dump(pool), before);
}

// In NodeWithMergedEvent the second push leaves a newer event on the running /a, which would be
// lost if the finish removed the node. A rename finishes as a pair, so putting back either half is
// enough to have it refused.
const Refusal kRefusals[] = {
    {"NodeWithMergedEvent",
     {PushStep(Ev(MODIFY, "/a")), PopAny(), PushStep(Ev(MODIFY, "/a"))},
     Ev(MODIFY, "/a")},
    {"OtherSide", {PushStep(Ev(MODIFY, "/a")), PopAny()}, Ev(MODIFY, "/a", S)},
    {"WaitingNode", {PushStep(Ev(MODIFY, "/a"))}, Ev(MODIFY, "/a")},
    {"MissingFile", {PushStep(Ev(MODIFY, "/a")), PopAny()}, Ev(MODIFY, "/b")},
    {"MissingParent", {PushStep(Ev(MODIFY, "/a")), PopAny()}, Ev(MODIFY, "/x/a")},
    {"FileFinishedAsFolder", {PushStep(Ev(MODIFY, "/a")), PopAny()}, Ev(MODIFY, "/a", D)},
    {"PathEndingInSlash", {PushStep(Ev(MODIFY, "/a")), PopAny()}, Ev(MODIFY, "/a/")},
    {"FolderWithoutEvent", {PushStep(Ev(MODIFY, "/d/f")), PopAny()}, Ev(MODIFY, "/d", D)},
    {"RootNotRunning", {PushStep(Ev(MODIFY, "/", D))}, Ev(MODIFY, "/", D)},
    {"RootOtherSide", {PushStep(Ev(MODIFY, "/", D)), PopAny()}, Ev(MODIFY, "/", S | D)},
    {"RenameWhoseTargetWasPutBack",
     {PushStep(Rename("/a", "/b")), PopAny(), RedoWith(Ev(CREATE, "/b"))},
     Rename("/a", "/b")},
    {"RenameWhoseSourceWasPutBack",
     {PushStep(Rename("/a", "/b")), PopAny(), RedoWith(Ev(REMOVE, "/a"))},
     Rename("/a", "/b")},
    {"RenameOfAWaitingPair", {PushStep(Rename("/x", "/y", D))}, Rename("/x", "/y", D)},
};

INSTANTIATE_TEST_SUITE_P(Rows, DoneRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) {
                             return std::string(info.param.name);
                         });

// The retried file goes behind its sibling and its folder goes behind the other folder, so the
// order becomes e/h, d/g, d/f. A retried event still counts: three pushed and one finished leaves
// two.
TEST(Retry, PutsARunningFileBehindTheOtherPendingWork)
{
    EventList2 pool;
    RunScenario(pool,
                {PushStep(Ev(MODIFY, "/d/f")), PushStep(Ev(MODIFY, "/d/g")), PushStep(Ev(MODIFY, "/e/h")),
                 Gives("/d/f", 0), RootRefs(1, 0), Retry("/d/f"), Holds("/d/f", false, W, 0), RootRefs(0, 0),
                 Order("/", true, {"e", "d"}), Order("/d", false, {"g", "f"}), Gives("/e/h", 0),
                 Finish("/e/h"), Gives("/d/g", 0), Gives("/d/f", 0), Counts(2, 0)});
}

// Both halves count as running, hence two root references. The retry names just the source, yet
// the target goes back with it and the pair stays a rename.
TEST(Retry, PutsBothHalvesOfARenameBack)
{
    EventList2 pool;
    RunScenario(pool, {PushStep(Rename("/a", "/b", D)), Gives("/a", D, Event::EV_RENAME), RootRefs(2, 0),
                       Retry("/a", true), Holds("/a", true, W, D | REN), Holds("/b", true, W, D | REN | VIRT),
                       RootRefs(0, 0), Gives("/a", D, Event::EV_RENAME), Holds("/b", true, P, D | REN | VIRT),
                       Finish("/a", true), Counts(0, 0)});
}

TEST(Retry, PutsTheRootBack)
{
    EventList2 pool;
    RunScenario(pool,
                {PushStep(Ev(MODIFY, "/", D)), PushStep(Ev(MODIFY, "/a")), Gives("/", D), Retry("/", true),
                 Holds("/", true, W, D), RootRefs(0, 0), Gives("/", D), Finish("/", true), Gives("/a", 0)});
}

// A root with an event waiting holds back all work below it, so a wrongly accepted retry could
// block /a. The scenario after the refusal shows that /a still goes.
TEST(Retry, RootWithoutEventIsRefusedAndHandOutGoesOn)
{
    EventList2 pool;
    ASSERT_EQ(pool.Push(Ev(MODIFY, "/a")), 0);
    const std::string before = Dump(pool);
    EXPECT_EQ(pool.Redo(Ev(MODIFY, "/", D | Event::F_EXPAND | Event::F_RESCAN)), -1);
    EXPECT_EQ(Dump(pool), before);
    RunScenario(pool, {Gives("/a", 0), Finish("/a"), Counts(0, 0)});
}

// The folder /d is there just as the parent of /d/f. That /d/f is still handed out before /e/g
// shows the refused retry did not move /d to the back.
TEST(Retry, FolderWithoutEventIsRefused)
{
    EventList2 pool;
    ASSERT_EQ(pool.Push(Ev(MODIFY, "/d/f")), 0);
    ASSERT_EQ(pool.Push(Ev(MODIFY, "/e/g")), 0);
    const std::string before = Dump(pool);
    EXPECT_EQ(pool.Redo(Ev(MODIFY, "/d", D | Event::F_EXPAND)), -1);
    EXPECT_EQ(Dump(pool), before);
    RunScenario(pool, {Gives("/d/f", 0), Finish("/d/f"), Gives("/e/g", 0), Finish("/e/g"), Counts(0, 0)});
}

TEST(Retry, MissingNodeIsRefused)
{
    EventList2 pool;
    ASSERT_EQ(pool.Push(Ev(MODIFY, "/d/f")), 0);
    EXPECT_EQ(pool.Redo(Ev(MODIFY, "/d/nothing")), -1);
    EXPECT_EQ(pool.Redo(Ev(MODIFY, "/x/f")), -1);
    EXPECT_EQ(pool.Redo(Ev(MODIFY, "/d/f/")), -1);
    EXPECT_EQ(pool.Redo(Rename("/q", "/r")), -1);
}

// /d loses its own event but stays as the parent of the server file /d/s, while /l goes together
// with the chain below it. The counts fall from 3 and 2 to 0 and 2.
TEST(ClearLocal, KeepsServerWorkAndFoldersAboveIt)
{
    EventList2 pool;
    RunScenario(pool, {PushStep(Ev(CREATE, "/d", D)), PushStep(Ev(MODIFY, "/d/s", S, 5)),
                       PushStep(Ev(MODIFY, "/x")), PushStep(Ev(MODIFY, "/y", S, 6)),
                       PushStep(Ev(MODIFY, "/l/m/n")), Counts(3, 2)});
    pool.ClearLocalEvent();
    RunScenario(pool, {Holds("/d", true, DN, 0), Holds("/d/s", false, W, S), Absent("/x", false),
                       Holds("/y", false, W, S), Absent("/l", true), Counts(0, 2)});
}

// The file is held back by its FTC mark while the folder of the same name waits. Dropping the
// folder must also clear that mark, or the file would never be handed out.
TEST(ClearLocal, LetsTheServerNodeOfTheSameNameGo)
{
    EventList2 pool;
    RunScenario(pool, {PushStep(Ev(CREATE, "/x", D)), PushStep(Ev(MODIFY, "/x", S, 5)),
                       Holds("/x", false, W, S | FTC)});
    pool.ClearLocalEvent();
    RunScenario(pool, {Absent("/x", true), Holds("/x", false, W, S), Gives("/x", S)});
}

// The root cannot be removed like other nodes, and its own event survives the clearing. Of the two
// local events just /a goes, so the count must be 1, not 0.
TEST(ClearLocal, RootsOwnLocalEventStillCounts)
{
    EventList2 pool;
    RunScenario(pool, {PushStep(Ev(MODIFY, "/", D)), PushStep(Ev(MODIFY, "/a")), Counts(2, 0)});
    pool.ClearLocalEvent();
    RunScenario(pool, {Counts(1, 0), Gives("/", D), Finish("/", true), Counts(0, 0), Nothing()});
    EXPECT_TRUE(pool.IsEmpty());
}

} // namespace
