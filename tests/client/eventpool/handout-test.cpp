/*
 * Checks which event the pool hands out next, and when it must hand out nothing although work is
 * pending. A row of the table is a script: its steps push events, take them, finish them and look
 * at nodes, folder order and counters, all on one pool. An event that was taken stays running
 * until its Finish step, and what is running decides what may go next, so the order of steps
 * within a row is the test itself. The rows share no state with each other.
 */
#include <gtest/gtest.h>

#include "client/eventpool/event-list2.h"
#include "tests/client/eventpool/pool-test-support.h"
#include "tests/client/eventpool/scenario.h"

namespace {

using namespace pooltest;

// Expected on a local folder removal that has to wait because server work is running below it. The
// mark is set by the search for the next event, not by the push, so rows ask for an event first
// and look for it afterwards.
constexpr uint32_t LSTAT = Event::F_LOCAL_SUBDIR_RESCAN_STAT;
// Expected on a server folder removal that is handed out while changes newer than it are pending
// below, as with a removal of id 50 over changes of id 100. If the pending events are themselves
// removals, the flag must be missing.
constexpr uint32_t SSTAT = Event::F_SERVER_SUBDIR_RESCAN_STAT;

class HandOut : public testing::TestWithParam<Scenario> {};

// A fresh pool for each row keeps running events and folder order from leaking into the next one.
TEST_P(HandOut, GivesEventsInOrder)
{
    EventList2 pool;
    // The steps that expect nothing are as telling as those that expect an event. They catch a
    // pool that lets go too early, for example a folder handed out while a file below it is still
    // running.
    RunScenario(pool, GetParam().steps);
}

// The search goes down from the root: a node's own event first, then its files, then its
// sub-folders in order. A rename goes out through its source, and a target met first is passed
// over. In RenameTargetAloneWithNothingReadyRotatesItsFolderBack the target is under /d1 and the
// source is held back by the running /d2, so nothing goes and the root's order turns from d1, d2
// to d2, d1. GivesBack fetches an event merged into a running node, for the worker that already
// has that path and kind; other workers get nothing.
const Scenario kScenarios[] = {
    {"RootFirstAndAlone",
     {PushStep(Ev(MODIFY, "/", D)), PushStep(Ev(MODIFY, "/a")), Gives("/", D), Nothing(), Finish("/", true),
      Gives("/a", 0), Nothing(), Finish("/a"), Counts(0, 0)}},
    {"RootGoesWhileEventsBelowRun",
     {PushStep(Ev(MODIFY, "/a")), Gives("/a", 0), PushStep(Ev(MODIFY, "/", S | D, 4)), Gives("/", S | D),
      RootRefs(1, 1), PushStep(Ev(MODIFY, "/b")), Nothing(), Finish("/a"), Nothing(), Finish("/", true),
      RootRefs(0, 0), Gives("/b", 0)}},
    {"FilesInInsertionOrder",
     {PushStep(Ev(MODIFY, "/a")), PushStep(Ev(MODIFY, "/b")), Gives("/a", 0), Gives("/b", 0), Nothing()}},
    {"FilesBeforeSubFolders",
     {PushStep(Ev(CREATE, "/d", S | D, 1)), PushStep(Ev(MODIFY, "/z")), Gives("/z", 0), Gives("/d", S | D),
      Nothing()}},
    {"FolderOnlyWhenNothingBelowRuns",
     {PushStep(Ev(MODIFY, "/d/x")), Gives("/d/x", 0), PushStep(Ev(MODIFY, "/d", D)), Nothing(),
      Finish("/d/x"), Gives("/d", D)}},
    {"FolderGoesBeforeItsContents",
     {PushStep(Ev(MODIFY, "/d/x")), PushStep(Ev(CREATE, "/d", S | D, 1)), Gives("/d", S | D), Nothing()}},
    {"RunningFolderHoldsBackItsSubTree",
     {PushStep(Ev(CREATE, "/d", S | D, 1)), PushStep(Ev(MODIFY, "/d/f")), PushStep(Ev(MODIFY, "/d/e/g")),
      Gives("/d", S | D), Nothing(), Finish("/d", true), Holds("/d", true, DN, 0), Gives("/d/f", 0),
      Gives("/d/e/g", 0)}},
    // A sub-tree with nothing ready lets the folders after it go, at any
    // depth, and every rule above still holds within each sub-tree.
    {"LaterFolderGoesWhileTheFirstOnesWorkRuns",
     {PushStep(Ev(MODIFY, "/d1/f")), PushStep(Ev(MODIFY, "/d2/g")), Gives("/d1/f", 0), Gives("/d2/g", 0),
      Nothing(), Finish("/d1/f"), Nothing(), Finish("/d2/g"), Counts(0, 0)}},
    {"DeepSubTreesYieldToLaterOnes",
     {PushStep(Ev(MODIFY, "/a/b/f")), PushStep(Ev(MODIFY, "/a/c/g")), PushStep(Ev(MODIFY, "/z/h")),
      Gives("/a/b/f", 0), Gives("/a/c/g", 0), Gives("/z/h", 0), Nothing()}},
    {"RunningFolderHoldsBackOnlyItsOwnSubTree",
     {PushStep(Ev(CREATE, "/d1", S | D, 1)), PushStep(Ev(MODIFY, "/d1/f")), PushStep(Ev(MODIFY, "/d2/g")),
      Gives("/d1", S | D), Gives("/d2/g", 0), Nothing(), Finish("/d1", true), Gives("/d1/f", 0)}},
    {"FolderWaitingBehindItsContentsLetsLaterFoldersGo",
     {PushStep(Ev(MODIFY, "/d1/x")), Gives("/d1/x", 0), PushStep(Ev(MODIFY, "/d1", D)),
      PushStep(Ev(MODIFY, "/d2/y")), Gives("/d2/y", 0), Nothing(), Finish("/d1/x"), Gives("/d1", D),
      Nothing()}},
    {"MarkedFolderWithNothingReadyLetsLaterFoldersGo",
     {PushStep(Ev(MODIFY, "/x")), PushStep(Ev(CREATE, "/x", D)), PushStep(Ev(MODIFY, "/y/q")), Gives("/x", 0),
      Gives("/y/q", 0), Nothing(), Finish("/x"), Gives("/x", D)}},
    {"RemoveBehindOtherSideWorkIsMarkedAsTheSearchGoesOn",
     {PushStep(Ev(MODIFY, "/d/f", S, 1)), Gives("/d/f", S), PushStep(Ev(REMOVE, "/d", D)),
      PushStep(Ev(MODIFY, "/e/g")), Gives("/e/g", 0), Holds("/d", true, W, D | LSTAT), Nothing()}},
    {"RenameHalvesGoTogether",
     {PushStep(Rename("/a", "/b", S, 3)), Gives("/a", S, RENAME), Holds("/b", false, P, S | REN | VIRT),
      RootRefs(0, 2), Nothing(), Finish("/a"), Absent("/a", false), Absent("/b", false), RootRefs(0, 0),
      Counts(0, 0)}},
    {"RenameTargetAloneLetsItsSourceGo",
     {PushStep(Ev(MODIFY, "/d1/x")), Gives("/d1/x", 0), PushStep(Rename("/d2/s", "/d1/t")), Finish("/d1/x"),
      Order("/", true, {"d1", "d2"}), Gives("/d2/s", 0, RENAME), Order("/", true, {"d1", "d2"}),
      Holds("/d1/t", false, P, REN | VIRT)}},
    // With nothing ready anywhere, the target's folders go to the back.
    {"RenameTargetAloneWithNothingReadyRotatesItsFolderBack",
     {PushStep(Ev(MODIFY, "/d1/x")), Gives("/d1/x", 0), PushStep(Ev(CREATE, "/d2", S | D, 1)),
      Gives("/d2", S | D), PushStep(Rename("/d2/s", "/d1/t")), Order("/", true, {"d1", "d2"}), Nothing(),
      Order("/", true, {"d2", "d1"}), Finish("/d2", true), Gives("/d2/s", 0, RENAME)}},
    {"FileAndFolderOfOneNameOneAtATime",
     {PushStep(Ev(CREATE, "/x", S | D, 1)), PushStep(Ev(MODIFY, "/x")), Holds("/x", false, W, FTC),
      Gives("/x", S | D), Nothing(), Finish("/x", true), Holds("/x", false, W, 0), Gives("/x", 0)}},
    {"MarkedFolderIsEnteredButWaits",
     {PushStep(Ev(MODIFY, "/x")), PushStep(Ev(CREATE, "/x", D)), PushStep(Ev(MODIFY, "/x/in")),
      Gives("/x", 0), Gives("/x/in", 0), Nothing(), Finish("/x/in"), Nothing(), Finish("/x"),
      Holds("/x", true, W, D), Gives("/x", D)}},
    {"LocalRemoveBehindServerWorkIsMarked",
     {PushStep(Ev(MODIFY, "/d/f", S, 1)), Gives("/d/f", S), PushStep(Ev(REMOVE, "/d", D)), Nothing(),
      Holds("/d", true, W, D | LSTAT), Finish("/d/f"), Gives("/d", D | LSTAT)}},
    {"LocalRemoveBehindLocalRemovesWaitsUnmarked",
     {PushStep(Ev(REMOVE, "/d/f")), Gives("/d/f", 0), PushStep(Ev(REMOVE, "/d", D)), Nothing(),
      Holds("/d", true, W, D), Finish("/d/f"), Gives("/d", D)}},
    {"ServerRemoveOverPendingWorkGoesMarked",
     {PushStep(Ev(MODIFY, "/d/m", S, 100)), PushStep(Ev(MODIFY, "/d/sub/x", S, 100)),
      PushStep(Ev(REMOVE, "/d", S | D, 50)), Gives("/d", S | D | SSTAT)}},
    {"ServerRemoveOverRemovesGoesUnmarked",
     {PushStep(Ev(REMOVE, "/d/a", S, 100)), PushStep(Ev(REMOVE, "/d/sub/b", S, 100)),
      PushStep(Ev(REMOVE, "/d", S | D, 50)), Gives("/d", S | D)}},
    {"MergedEventGoesBackToTheSameWorker",
     {PushStep(Ev(MODIFY, "/a")), PushStep(Ev(MODIFY, "/b")), Gives("/a", 0), NothingBack("/b"),
      NothingBack("/a"), PushStep(Ev(MODIFY, "/a", S, 5)), Gives("/b", 0), Nothing(),
      GivesBack("/a", S | Event::F_CONFLICT), NothingBack("/a"), Finish("/a"), Finish("/b"), Counts(0, 0)}},
    // A file and a folder of one name: the merged event of one never goes
    // back to the worker of the other.
    {"MergedEventGoesBackOnlyToItsKind",
     {PushStep(Ev(MODIFY, "/x/c")), PushStep(Ev(MODIFY, "/x")), Gives("/x", 0), Gives("/x/c", 0),
      PushStep(Ev(MODIFY, "/x", S, 5)), NothingBack("/x", true), GivesBack("/x", S | Event::F_CONFLICT),
      Finish("/x"), Finish("/x/c"), Counts(0, 0)}},
    {"FolderTakingItsEventWaitsBehindItsRunningFile",
     {PushStep(Ev(MODIFY, "/x/c")), PushStep(Ev(MODIFY, "/x")), Gives("/x", 0), PushStep(Ev(CREATE, "/x", D)),
      Holds("/x", true, W, D | FTC), Gives("/x/c", 0), Nothing(), Finish("/x"), Finish("/x/c"),
      Gives("/x", D), Finish("/x", true), Counts(0, 0)}},
    {"MergedRootEventGoesBack",
     {PushStep(Ev(MODIFY, "/", D)), Gives("/", D), PushStep(Ev(MODIFY, "/", S | D, 3)), Nothing(),
      GivesBack("/", S | D), RootRefs(0, 1), Finish("/", true), Counts(0, 0)}},
};

// ValuesIn makes one test of each row, so a new scenario needs just a new entry in the table.
INSTANTIATE_TEST_SUITE_P(Scenarios, HandOut, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and hold no spaces or punctuation.
                             return std::string(info.param.name);
                         });

} // namespace
