/*
 * Checks what one push does to a pool that already holds events: which event wins, which flags and
 * sync id it carries, what becomes of a rename pair, and what the counters say. A row first brings
 * the pool into a known state with pushes and takes, then makes the push under test and compares
 * the result with the nodes and counts it lists. A second, smaller table covers the path that Push
 * reports for an event's status. It proves that a node of the pushed kind is found at that path.
 * Both tables use the same setup code, whose order decides which events are already running.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "client/eventpool/event-list2.h"
#include "tests/client/eventpool/pool-test-support.h"

namespace {

using namespace pooltest;

// Set when a server and a local modification of one file meet, and carried on when a newer event
// replaces the one that had it.
constexpr uint32_t CONF = Event::F_CONFLICT;
// Put on pending events to show that, unlike CONF, it does not survive when another event takes
// their place.
constexpr uint32_t MERGE = Event::F_MERGE;
// Expected when a pending local folder removal is overridden, whichever side the new event comes
// from. The removal itself is gone from the node, so this flag is what remains of it.
constexpr uint32_t LRESCAN = Event::F_LOCAL_SUBDIR_RESCAN;
// The same for an overridden server removal. A server removal that wins over a local create stays
// as it is and gets no flag.
constexpr uint32_t SRESCAN = Event::F_SERVER_SUBDIR_RESCAN;
// A pending event with this id gives way to a server event with an id as low as 1 or 2, so it is
// not compared by size like other ids.
constexpr uint64_t FORCED = Event::kForcedSyncId;

// A push, or a Pop() when `pop` is set, run before the row's own push.
struct Prep {
    // When true, the event beside it is ignored, and the setup takes whatever the pool hands out
    // first.
    bool pop;
    Event event;
};

Prep Push(const Event& e)
{
    return {false, e};
}

// Which event gets taken depends on the pushes before it. Rows that need a certain event running
// therefore place this right after that push, before adding more work.
Prep PopOne()
{
    return {true, Event()};
}

// The pool as the row's steps leave it.
void Prepare(EventList2& pool, const std::vector<Prep>& setup)
{
    // The assertions below leave this function alone when they fail, which requires a void return
    // type. Callers wrap the call in ASSERT_NO_FATAL_FAILURE so that the test stops as well.
    for (const Prep& step : setup) {
        Event out;
        if (step.pop)
            ASSERT_EQ(pool.Pop(out), 0);
        else
            ASSERT_EQ(pool.Push(step.event), 0);
    }
}

// What one node must look like after the push. The path alone does not name a node, since a file
// and a folder may share it, so dir is part of the key.
struct Node {
    std::string path;
    bool dir;
    // When false, the check ends once the node is found missing, and the fields below are not
    // compared.
    bool present;
    Event::Type type;
    uint32_t mode;
    uint64_t syncId;
    EventList2::Status status;
    // The other path of a rename, compared even when empty. An undone file pair may leave it on
    // the half that was not pushed to, as with /a keeping /b, while an undone folder pair must
    // have it cleared.
    std::string opt;
};

Node File(const char* path, Event::Type type, uint32_t mode, uint64_t syncId, EventList2::Status status,
          const char* opt = "")
{
    return {path, false, true, type, mode, syncId, status, opt};
}

Node Dir(const char* path, Event::Type type, uint32_t mode, uint64_t syncId, EventList2::Status status,
         const char* opt = "")
{
    return {path, true, true, type, mode, syncId, status, opt};
}

// The type, mode, id and status are fillers, because the test moves on to the next node before it
// would compare them.
Node Gone(const char* path, bool dir)
{
    return {path, dir, false, EMPTY, 0, 0, W, ""};
}

struct MergeRow {
    const char* name;
    std::vector<Prep> setup;
    Event pushed;
    int ret;
    // The type of the event the push met, or EMPTY if it met none. A pair is split before the
    // merge, so a push onto the source of a rename reports REMOVE and not RENAME.
    Event::Type previous;
    std::vector<Node> nodes;
    // Pending and running events both count. An event merged into a running node takes the place
    // of the old one, so push, take and push again on one file still gives 1.
    int local;
    int server;
    // Counts the events running in the whole tree, as seen from the root. A running rename counts
    // 2, one for each half. A node in status R counts 0 until its merged event is fetched.
    int rootRefLocal;
    int rootRefServer;
};

// Keeps failure messages to the row's name, since GoogleTest would otherwise dump the bytes of the
// struct.
void PrintTo(const MergeRow& row, std::ostream* os)
{
    *os << row.name;
}

class MergeTable : public testing::TestWithParam<MergeRow> {};

TEST_P(MergeTable, PushMergesIntoPendingEvent)
{
    const MergeRow& row = GetParam();
    EventList2 pool;
    // Without this stop a failed setup would go on to the push and report misleading differences.
    ASSERT_NO_FATAL_FAILURE(Prepare(pool, row.setup));

    Event previous;
    // A mismatch here does not end the test, so the nodes and counters are still compared and the
    // whole damage shows in one run.
    EXPECT_EQ(pool.Push(row.pushed, previous), row.ret);
    EXPECT_EQ(previous.m_type, row.previous);

    for (const Node& want : row.nodes) {
        SCOPED_TRACE(want.path + (want.dir ? " (folder)" : " (file)"));
        EventList2::NodeInfo got;
        // Inspect returns 0 and fills got when the node exists, and -1 when it does not.
        const int found = pool.Inspect(ustring(want.path), want.dir, got);
        if (!want.present) {
            EXPECT_EQ(found, -1);
            continue;
        }
        // This one has to be fatal, because got holds nothing worth comparing if the node was not
        // found.
        ASSERT_EQ(found, 0);
        EXPECT_EQ(got.event.m_type, want.type);
        EXPECT_EQ(got.event.m_mode, want.mode);
        EXPECT_EQ(got.event.m_sync_id, want.syncId);
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(Str(got.event.m_opt), want.opt);
    }
    EXPECT_EQ(pool.GetLocalEventCount(), row.local);
    EXPECT_EQ(pool.GetServerEventCount(), row.server);
    EventList2::NodeInfo root;
    // The root must be found even in an empty pool, and the rows without setup depend on that.
    ASSERT_EQ(pool.Inspect(ustring("/"), true, root), 0);
    EXPECT_EQ(root.refLocalCount, row.rootRefLocal);
    EXPECT_EQ(root.refServerCount, row.rootRefServer);
}

// Between two server events the higher id wins: with 5 pending, 7 replaces it while 5 and 3 do
// not. Between sides, a file change beats a removal: a local MODIFY that meets a server REMOVE
// with id 5 stays local, but takes over id 5 and gets CONF. A removal of a folder drops waiting
// work of its own side below it, for the server just ids under its own: a removal with id 50 drops
// 49 and keeps 50 and 51. Running nodes are never dropped. A rename that meets pending work splits
// into REMOVE and CREATE.
const MergeRow kRows[] = {
    // Folder events: a local pending event gives way, carrying its flags.
    {"DirLocalThenServer",
     {Push(Ev(MODIFY, "/d", D | CONF | MERGE))},
     Ev(MODIFY, "/d", S | D, 5),
     0,
     MODIFY,
     {Dir("/d", MODIFY, S | D | CONF, 5, W)},
     0,
     1,
     0,
     0},
    {"DirLocalThenLocal",
     {Push(Ev(CREATE, "/d", D))},
     Ev(REMOVE, "/d", D),
     0,
     CREATE,
     {Dir("/d", REMOVE, D, 0, W)},
     1,
     0,
     0,
     0},
    {"DirServerNewerWins",
     {Push(Ev(CREATE, "/d", S | D, 5))},
     Ev(MODIFY, "/d", S | D, 7),
     0,
     CREATE,
     {Dir("/d", MODIFY, S | D, 7, W)},
     0,
     1,
     0,
     0},
    {"DirServerEqualKeepsPending",
     {Push(Ev(CREATE, "/d", S | D, 5))},
     Ev(MODIFY, "/d", S | D, 5),
     0,
     CREATE,
     {Dir("/d", CREATE, S | D, 5, W)},
     0,
     1,
     0,
     0},
    {"DirServerOlderKeepsPending",
     {Push(Ev(CREATE, "/d", S | D, 5))},
     Ev(MODIFY, "/d", S | D, 3),
     0,
     CREATE,
     {Dir("/d", CREATE, S | D, 5, W)},
     0,
     1,
     0,
     0},
    {"DirForcedDownloadGivesWay",
     {Push(Ev(MODIFY, "/d", S | D, FORCED))},
     Ev(CREATE, "/d", S | D, 1),
     0,
     MODIFY,
     {Dir("/d", CREATE, S | D, 1, W)},
     0,
     1,
     0,
     0},
    {"DirServerThenLocalKeepsServer",
     {Push(Ev(MODIFY, "/d", S | D, 5))},
     Ev(MODIFY, "/d", D),
     0,
     MODIFY,
     {Dir("/d", MODIFY, S | D, 5, W)},
     0,
     1,
     0,
     0},
    {"DirLocalRemoveOverriddenMarksLocalRescan",
     {Push(Ev(REMOVE, "/d", D))},
     Ev(CREATE, "/d", D),
     0,
     REMOVE,
     {Dir("/d", CREATE, D | LRESCAN, 0, W)},
     1,
     0,
     0,
     0},
    {"DirLocalRemoveOverriddenByServerMarksLocalRescan",
     {Push(Ev(REMOVE, "/d", D))},
     Ev(MODIFY, "/d", S | D, 3),
     0,
     REMOVE,
     {Dir("/d", MODIFY, S | D | LRESCAN, 3, W)},
     0,
     1,
     0,
     0},
    {"DirServerRemoveOverriddenMarksServerRescan",
     {Push(Ev(REMOVE, "/d", S | D, 5))},
     Ev(CREATE, "/d", S | D, 6),
     0,
     REMOVE,
     {Dir("/d", CREATE, S | D | SRESCAN, 6, W)},
     0,
     1,
     0,
     0},
    {"DirServerRemoveBeatsLocalCreate",
     {Push(Ev(REMOVE, "/d", S | D, 5))},
     Ev(CREATE, "/d", D),
     0,
     REMOVE,
     {Dir("/d", REMOVE, S | D, 5, W)},
     0,
     1,
     0,
     0},

    // File events.
    {"FileServerNewerWinsCarryingConflict",
     {Push(Ev(MODIFY, "/f", S | CONF | MERGE, 5))},
     Ev(CREATE, "/f", S, 6),
     0,
     MODIFY,
     {File("/f", CREATE, S | CONF, 6, W)},
     0,
     1,
     0,
     0},
    {"FileServerEqualKeepsPending",
     {Push(Ev(CREATE, "/f", S, 5))},
     Ev(MODIFY, "/f", S, 5),
     0,
     CREATE,
     {File("/f", CREATE, S, 5, W)},
     0,
     1,
     0,
     0},
    {"FileServerOlderKeepsPending",
     {Push(Ev(CREATE, "/f", S, 5))},
     Ev(REMOVE, "/f", S, 4),
     0,
     CREATE,
     {File("/f", CREATE, S, 5, W)},
     0,
     1,
     0,
     0},
    {"FileForcedDownloadGivesWay",
     {Push(Ev(MODIFY, "/f", S, FORCED))},
     Ev(MODIFY, "/f", S, 2),
     0,
     MODIFY,
     {File("/f", MODIFY, S, 2, W)},
     0,
     1,
     0,
     0},
    {"FileServerThenLocalModifyIsConflict",
     {Push(Ev(MODIFY, "/f", S, 5))},
     Ev(MODIFY, "/f"),
     0,
     MODIFY,
     {File("/f", MODIFY, S | CONF, 5, W)},
     0,
     1,
     0,
     0},
    {"FileLocalThenServerModifyIsConflict",
     {Push(Ev(MODIFY, "/f"))},
     Ev(MODIFY, "/f", S, 5),
     0,
     MODIFY,
     {File("/f", MODIFY, S | CONF, 5, W)},
     0,
     1,
     0,
     0},
    {"FileLocalRemoveThenServerModify",
     {Push(Ev(REMOVE, "/f"))},
     Ev(MODIFY, "/f", S, 5),
     0,
     REMOVE,
     {File("/f", MODIFY, S, 5, W)},
     0,
     1,
     0,
     0},
    {"FileServerRemoveThenLocalModify",
     {Push(Ev(REMOVE, "/f", S, 5))},
     Ev(MODIFY, "/f"),
     0,
     REMOVE,
     {File("/f", MODIFY, CONF, 5, W)},
     1,
     0,
     0,
     0},
    {"FileServerModifyThenLocalRemove",
     {Push(Ev(MODIFY, "/f", S, 5))},
     Ev(REMOVE, "/f"),
     0,
     MODIFY,
     {File("/f", MODIFY, S, 5, W)},
     0,
     1,
     0,
     0},
    {"FileLocalModifyThenServerRemove",
     {Push(Ev(MODIFY, "/f"))},
     Ev(REMOVE, "/f", S, 5),
     0,
     MODIFY,
     {File("/f", MODIFY, CONF, 5, W)},
     1,
     0,
     0,
     0},
    {"FileLocalModifyAfterAServerRemovalGaveWayKeepsIt",
     {Push(Ev(MODIFY, "/f")), Push(Ev(REMOVE, "/f", S, 5))},
     Ev(MODIFY, "/f"),
     0,
     MODIFY,
     {File("/f", MODIFY, CONF, 5, W)},
     1,
     0,
     0,
     0},
    {"FileLocalRemoveThenServerRemove",
     {Push(Ev(REMOVE, "/f"))},
     Ev(REMOVE, "/f", S, 5),
     0,
     REMOVE,
     {File("/f", REMOVE, S, 5, W)},
     0,
     1,
     0,
     0},
    {"FileLocalThenLocal",
     {Push(Ev(CREATE, "/f"))},
     Ev(MODIFY, "/f"),
     0,
     CREATE,
     {File("/f", MODIFY, 0, 0, W)},
     1,
     0,
     0,
     0},

    // Node status through a merge.
    {"NewNodeWaitsBelowNewDoneFolders",
     {},
     Ev(CREATE, "/a/b"),
     0,
     EMPTY,
     {Dir("/a", EMPTY, 0, 0, DN), File("/a/b", CREATE, 0, 0, W)},
     1,
     0,
     0,
     0},
    {"RunningFileBecomesRetry",
     {Push(Ev(MODIFY, "/d/f")), PopOne()},
     Ev(MODIFY, "/d/f"),
     0,
     MODIFY,
     {File("/d/f", MODIFY, 0, 0, R)},
     1,
     0,
     0,
     0},
    {"RetryStaysRetry",
     {Push(Ev(MODIFY, "/f")), PopOne(), Push(Ev(MODIFY, "/f", S, 3))},
     Ev(MODIFY, "/f", S, 4),
     0,
     MODIFY,
     {File("/f", MODIFY, S | CONF, 4, R)},
     0,
     1,
     0,
     0},
    {"DoneFolderTakesEventWithoutMerge",
     {Push(Ev(MODIFY, "/d/f"))},
     Ev(REMOVE, "/d", S | D, 9),
     0,
     EMPTY,
     {Dir("/d", REMOVE, S | D, 9, W), File("/d/f", MODIFY, 0, 0, W)},
     1,
     1,
     0,
     0},
    {"EmptyRootTakesEvent", {}, Ev(CREATE, "/", D), 0, EMPTY, {Dir("/", CREATE, D, 0, W)}, 1, 0, 0, 0},
    {"RunningRootBecomesRetry",
     {Push(Ev(MODIFY, "/", D)), PopOne()},
     Ev(MODIFY, "/", S | D, 3),
     0,
     MODIFY,
     {Dir("/", MODIFY, S | D, 3, R)},
     0,
     1,
     0,
     0},

    // A file and a folder of one name.
    {"FileBesideWaitingFolderIsMarked",
     {Push(Ev(CREATE, "/x", S | D, 1))},
     Ev(MODIFY, "/x"),
     0,
     EMPTY,
     {File("/x", MODIFY, FTC, 0, W), Dir("/x", CREATE, S | D, 1, W)},
     1,
     1,
     0,
     0},
    {"FileBesideDoneFolderIsNotMarked",
     {Push(Ev(MODIFY, "/x/y"))},
     Ev(MODIFY, "/x"),
     0,
     EMPTY,
     {File("/x", MODIFY, 0, 0, W), Dir("/x", EMPTY, 0, 0, DN)},
     2,
     0,
     0,
     0},
    {"FolderBesideWaitingFileIsMarked",
     {Push(Ev(MODIFY, "/x"))},
     Ev(CREATE, "/x", D),
     0,
     EMPTY,
     {Dir("/x", CREATE, D | FTC, 0, W), File("/x", MODIFY, 0, 0, W)},
     2,
     0,
     0,
     0},
    {"RunningFolderMergeKeepsFileMarked",
     {Push(Ev(CREATE, "/x", S | D, 1)), Push(Ev(MODIFY, "/x")), PopOne()},
     Ev(MODIFY, "/x", S | D, 2),
     0,
     CREATE,
     {Dir("/x", MODIFY, S | D, 2, R), File("/x", MODIFY, FTC, 0, W)},
     1,
     1,
     0,
     0},

    // A folder whose event becomes a remove drops same-side waiting work below.
    {"LocalFolderRemoveDropsWaitingLocalEvents",
     {Push(Ev(MODIFY, "/d/run")), PopOne(), Push(Ev(MODIFY, "/d/a")), Push(Ev(MODIFY, "/d/s", S, 5)),
      Push(Ev(MODIFY, "/d/sub/b"))},
     Ev(REMOVE, "/d", D),
     0,
     EMPTY,
     {Dir("/d", REMOVE, D, 0, W), File("/d/run", MODIFY, 0, 0, P), File("/d/s", MODIFY, S, 5, W),
      Gone("/d/a", false), Gone("/d/sub", true)},
     2,
     1,
     1,
     0},
    {"ServerFolderRemoveDropsOlderServerEvents",
     {Push(Ev(MODIFY, "/d/old", S, 49)), Push(Ev(MODIFY, "/d/same", S, 50)),
      Push(Ev(MODIFY, "/d/new", S, 51)), Push(Ev(MODIFY, "/d/loc"))},
     Ev(REMOVE, "/d", S | D, 50),
     0,
     EMPTY,
     {Gone("/d/old", false), File("/d/same", MODIFY, S, 50, W), File("/d/new", MODIFY, S, 51, W),
      File("/d/loc", MODIFY, 0, 0, W), Dir("/d", REMOVE, S | D, 50, W)},
     1,
     3,
     0,
     0},
    {"FolderRemoveKeepsRunningFolderBelow",
     {Push(Ev(CREATE, "/d/e", D)), PopOne()},
     Ev(REMOVE, "/d", D),
     0,
     EMPTY,
     {Dir("/d", REMOVE, D, 0, W), Dir("/d/e", CREATE, D, 0, P)},
     2,
     0,
     1,
     0},
    {"FolderRemoveEmptiesWaitingFolderAboveRunningWork",
     {Push(Ev(MODIFY, "/d/e/f")), PopOne(), Push(Ev(MODIFY, "/d/e", D))},
     Ev(REMOVE, "/d", D),
     0,
     EMPTY,
     {Dir("/d", REMOVE, D, 0, W), Dir("/d/e", EMPTY, 0, 0, DN), File("/d/e/f", MODIFY, 0, 0, P)},
     2,
     0,
     1,
     0},
    {"TrailingSlashIsRefused",
     {},
     Ev(MODIFY, "/a/"),
     -1,
     EMPTY,
     {Gone("/a", true), Gone("/a", false)},
     0,
     0,
     0,
     0},

    // Renames.
    {"RenameFormsPair",
     {},
     Rename("/a", "/b"),
     0,
     EMPTY,
     {File("/a", RENAME, REN, 0, W, "/b"), File("/b", CREATE, REN | VIRT, 0, W, "/a")},
     2,
     0,
     0,
     0},
    {"RenameOverPendingSourceSplits",
     {Push(Ev(MODIFY, "/a"))},
     Rename("/a", "/b"),
     0,
     MODIFY,
     {File("/a", REMOVE, 0, 0, W), File("/b", CREATE, 0, 0, W)},
     2,
     0,
     0,
     0},
    {"RenameOntoPendingTargetSplits",
     {Push(Ev(MODIFY, "/b", S, 5))},
     Rename("/a", "/b"),
     0,
     MODIFY,
     {File("/a", REMOVE, 0, 0, W), File("/b", MODIFY, S | CONF, 5, W)},
     1,
     1,
     0,
     0},
    {"FolderRenameWithPendingChildSplits",
     {Push(Ev(MODIFY, "/d/f"))},
     Rename("/d", "/e", D),
     0,
     EMPTY,
     {Dir("/d", REMOVE, D, 0, W), Dir("/e", CREATE, D, 0, W), Gone("/d/f", false)},
     2,
     0,
     0,
     0},
    {"PushOntoWaitingTargetUndoesPair",
     {Push(Rename("/a", "/b"))},
     Ev(MODIFY, "/b"),
     0,
     CREATE,
     {File("/a", REMOVE, 0, 0, W, "/b"), File("/b", MODIFY, 0, 0, W)},
     2,
     0,
     0,
     0},
    {"PushOntoWaitingSourceUndoesPair",
     {Push(Rename("/a", "/b"))},
     Ev(MODIFY, "/a"),
     0,
     REMOVE,
     {File("/a", MODIFY, 0, 0, W), File("/b", CREATE, 0, 0, W, "/a")},
     2,
     0,
     0,
     0},
    {"PushOntoRunningSourceRetriesIt",
     {Push(Rename("/a", "/b")), PopOne()},
     Ev(MODIFY, "/a", S, 5),
     0,
     REMOVE,
     {File("/a", MODIFY, S, 5, R), File("/b", CREATE, 0, 0, W, "/a")},
     1,
     1,
     0,
     0},
    {"PushOntoRunningTargetRetriesSource",
     {Push(Rename("/a", "/b")), PopOne()},
     Ev(MODIFY, "/b"),
     0,
     CREATE,
     {File("/a", REMOVE, 0, 0, R, "/b"), File("/b", MODIFY, 0, 0, W)},
     2,
     0,
     0,
     0},
    {"DirPairFallbackForgetsOtherPath",
     {Push(Rename("/x", "/y", D))},
     Ev(MODIFY, "/y", D),
     0,
     CREATE,
     {Dir("/x", REMOVE, D, 0, W), Dir("/y", MODIFY, D, 0, W)},
     2,
     0,
     0,
     0},
    {"FolderRemoveAboveSourceUndoesPair",
     {Push(Rename("/d/a", "/b"))},
     Ev(REMOVE, "/d", D),
     0,
     EMPTY,
     {Gone("/d/a", false), File("/b", CREATE, 0, 0, W, "/d/a"), Dir("/d", REMOVE, D, 0, W)},
     2,
     0,
     0,
     0},
    // A server change pulled while a folder rename waits is older than the
    // rename, which takes it along; once the rename runs, a pulled change
    // may be the rename's own removal of the old path and stays there.
    {"ServerChangeBelowAWaitingFolderRenameFollowsIt",
     {Push(Rename("/d", "/e", D))},
     Ev(CREATE, "/d/sub", S | D, 6),
     0,
     EMPTY,
     {Dir("/d", RENAME, D | REN, 0, W, "/e"), Dir("/e", CREATE, D | REN | VIRT, 0, W, "/d"),
      Dir("/e/sub", CREATE, S | D, 6, W), Gone("/d/sub", true)},
     2,
     1,
     0,
     0},
    {"ServerChangeBelowARunningFolderRenameStays",
     {Push(Rename("/d", "/e", D)), PopOne()},
     Ev(REMOVE, "/d/x", S, 8),
     0,
     EMPTY,
     {File("/d/x", REMOVE, S, 8, W), Gone("/e/x", false)},
     2,
     1,
     2,
     0},
    {"RenameWithRefusedTargetAddsNothing",
     {},
     Rename("/a", "/b/"),
     -1,
     EMPTY,
     {Gone("/a", false), Gone("/b", false), Gone("/b", true)},
     0,
     0,
     0,
     0},
    {"RenameWithRefusedSourceAddsNothing",
     {},
     Rename("/a/", "/b", D),
     -1,
     EMPTY,
     {Gone("/a", true), Gone("/b", true)},
     0,
     0,
     0,
     0},
    {"RenameOntoItselfSplits", {}, Rename("/a", "/a"), 0, EMPTY, {File("/a", CREATE, 0, 0, W)}, 1, 0, 0, 0},
    // Another spelling of a path is refused, not taken for the path.
    {"RenameOntoItselfSpelledOtherwiseIsRefused",
     {},
     Rename("/d/a", "/d//a"),
     -1,
     EMPTY,
     {Gone("/d/a", false), Gone("/d", true)},
     0,
     0,
     0,
     0},
    {"FolderRenameOntoItsParentSplits",
     {},
     Rename("/d/e", "/d", D),
     0,
     EMPTY,
     {Dir("/d", CREATE, D, 0, W), Dir("/d/e", REMOVE, D, 0, W)},
     2,
     0,
     0,
     0},
};

// One test is made per row, so a failure names the merge case that broke and the others still run.
INSTANTIATE_TEST_SUITE_P(Rows, MergeTable, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<MergeRow>& info) {
                             return std::string(info.param.name);
                         });

// Where a push says the event's status is held, the node of its kind holds
// it: the syncing row and the worker that clears it meet at one path.
struct StatusRow {
    const char* name;
    std::vector<Prep> setup;
    Event pushed;
    // The path expected from Push, which differs from the pushed path when the event was
    // redirected. For a rename it is the target.
    const char* statusPath;
};

void PrintTo(const StatusRow& row, std::ostream* os)
{
    *os << row.name;
}

// With the rename of /d to /e waiting, a server change of id 6 at /d/sub is held at /e/sub, and
// one at /d/s/f at /e/s/f. The path is kept as pushed when the rename is already running, when the
// change is local, when the id is FORCED, or when the event is for /d itself and not for something
// below it.
const StatusRow kStatusRows[] = {
    {"ServerChangeBelowAWaitingFolderRename",
     {Push(Rename("/d", "/e", D))},
     Ev(CREATE, "/d/sub", S | D, 6),
     "/e/sub"},
    {"DeeperServerChangeBelowAWaitingFolderRename",
     {Push(Rename("/d", "/e", D))},
     Ev(MODIFY, "/d/s/f", S, 6),
     "/e/s/f"},
    {"ServerChangeBelowARunningFolderRename",
     {Push(Rename("/d", "/e", D)), PopOne()},
     Ev(REMOVE, "/d/x", S, 8),
     "/d/x"},
    {"ForcedDownloadBelowAWaitingFolderRename",
     {Push(Rename("/d", "/e", D))},
     Ev(MODIFY, "/d/x", S, FORCED),
     "/d/x"},
    {"LocalChangeBelowAWaitingFolderRename", {Push(Rename("/d", "/e", D))}, Ev(MODIFY, "/d/x"), "/d/x"},
    {"ServerChangeOfTheRenamedFolderItself", {Push(Rename("/d", "/e", D))}, Ev(MODIFY, "/d", S | D, 6), "/d"},
    {"LocalRename", {}, Rename("/a", "/b"), "/b"},
    {"SyncFolderItself", {}, Ev(MODIFY, "/", D), "/"},
};

class StatusTable : public testing::TestWithParam<StatusRow> {};

// The reported path is checked twice: against the row, and by looking up the node there. A path
// that matches the table but leads to no node would fail too.
TEST_P(StatusTable, StatusPathNamesTheNodeThatHoldsTheEvent)
{
    const StatusRow& row = GetParam();
    EventList2 pool;
    ASSERT_NO_FATAL_FAILURE(Prepare(pool, row.setup));
    ustring statusPath;
    // This overload reports where the status is held, while the one used for the merge rows
    // reports the event that was met.
    ASSERT_EQ(pool.Push(row.pushed, &statusPath), 0);
    EXPECT_EQ(Str(statusPath), row.statusPath);
    EventList2::NodeInfo held;
    // The lookup uses the path Push returned and the kind of the pushed event, because a node of
    // the other kind may exist under the same name.
    ASSERT_EQ(pool.Inspect(statusPath, row.pushed.isDir(), held), 0);
    // For the server rows the id, such as 6 or 8, shows that the node holds this very event and is
    // not merely a folder made on the way to it.
    EXPECT_EQ(held.event.m_sync_id, row.pushed.m_sync_id);
}

// Needs its own instantiation because the row type differs. The prefix may repeat, since the
// fixture's name keeps the tests apart.
INSTANTIATE_TEST_SUITE_P(Rows, StatusTable, testing::ValuesIn(kStatusRows),
                         [](const testing::TestParamInfo<StatusRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
