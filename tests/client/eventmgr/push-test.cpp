/*
 * Checks what EventManager does with pushed events: the order in which rescans and expands come
 * out, when a push breaks off work already running, and which paths are dropped as invalid. Most
 * tests share a fixture with one session, a recording sink and a single worker that pulls and
 * finishes events on the test's own thread. The abort rows keep that worker busy with one event
 * while another is pushed, then look at the worker and its registry entry. The logging test builds
 * its own manager, because it must set up the logger first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client/eventmgr/event-manager.h"
#include "client/task/task.h"
#include "lib/log/logger.h"
#include "tests/client/eventmgr/manager-test-support.h"
#include "tests/support/temp-dir.h"

namespace {

using namespace mgrtest;

constexpr uint32_t M = Event::F_MERGE;

// A worker that only remembers being told to break off its work.
class AbortRecorder : public Task {
public:
    AbortRecorder() : Task(nullptr, nullptr) {}
    // Only calls with true are counted, so clearing the abort flag leaves the number alone.
    int SetAbort(bool abort) override
    {
        aborts += abort ? 1 : 0;
        return 0;
    }
    int aborts = 0;
};

// The sink is shared with the manager, so a test can read the reports while the manager goes on
// using it.
class Pushes : public testing::Test {
protected:
    void SetUp() override
    {
        mgr.SetSessionLookup(
            std::make_shared<FixedSessions>(std::map<uint64_t, std::string>{{A, "/home/u/a"}}));
        mgr.SetStatusSink(sink);
    }

    // Every event handed out to one worker that finishes each at once, as
    // "<path> <mode>".
    std::vector<std::string> DrainOrder()
    {
        std::vector<std::string> order;
        Event out;
        while (mgr.PullEvent(&worker, out) == 0) {
            order.push_back(Str(out.m_path) + " " + std::to_string(out.m_mode));
            Event next;
            // A result of 0 means no follow-up event was handed over in next. Were there one, the
            // worker would still be busy, and the order would miss that event.
            EXPECT_EQ(mgr.DoneEvent(&worker, next), 0);
        }
        return order;
    }

    EventManager mgr;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    AbortRecorder worker;
};

// The number after each path is the event's mode in decimal. A rescan of "/" gives two events, the
// folder's own change with mode 1 and then the rescan; passing true as the last argument adds 16
// to the rescan's mode, 13 becoming 29.
TEST_F(Pushes, RescanOfTheSyncFolderPushesItsOwnChangeFirst)
{
    mgr.IssueRescan(A, "/", false);
    EXPECT_EQ(DrainOrder(), (std::vector<std::string>{"/ 1", "/ 13"}));
    mgr.IssueRescan(A, "/", true);
    EXPECT_EQ(DrainOrder(), (std::vector<std::string>{"/ 1", "/ 29"}));
    // Only the sync folder's own change shows as syncing, as the folder.
    EXPECT_EQ(sink->Syncing(), (std::vector<std::string>{"/home/u/a dir", "/home/u/a dir"}));

    // Below the root neither call adds a change of the folder itself, so each gives one event and
    // the sink's list stays at two rows.
    mgr.IssueExpand(A, "/d");
    mgr.IssueRescan(A, "/e", true);
    EXPECT_EQ(DrainOrder(), (std::vector<std::string>{"/d 5", "/e 29"}));
    EXPECT_EQ(sink->Syncing().size(), 2u);
}

// Both waiting expands vanish, since the rescan of the whole folder covers them; the folder's own
// change still comes out ahead of it.
TEST_F(Pushes, RescanOfTheSyncFolderReplacesQueuedExpands)
{
    mgr.IssueExpand(A, "/d1");
    mgr.IssueExpand(A, "/d2");
    mgr.IssueRescan(A, "/", false);
    EXPECT_EQ(DrainOrder(), (std::vector<std::string>{"/ 1", "/ 13"}));
}

// running is handed to the worker before pushed arrives, and local chooses between PushLocalEvent
// and PushServerEvent. aborts is the number of break-off calls expected, marks whether the
// worker's entry must end up dirty.
struct AbortCase {
    const char* name;
    Event running;
    Event pushed;
    bool local;
    int aborts;
    bool marks;
};

void PrintTo(const AbortCase& row, std::ostream* os)
{
    *os << row.name;
}

// Pushes already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class Aborts : public Pushes, public testing::WithParamInterface<AbortCase> {};

TEST_P(Aborts, LocalChangesBreakOffOnlyTheWorkTheySupersede)
{
    const AbortCase& row = GetParam();
    ASSERT_EQ(mgr.PushEvent(row.running), 0);
    Event out;
    // The worker must hold the event before the second push, or there would be no running work to
    // break off.
    ASSERT_EQ(mgr.PullEvent(&worker, out), 0);
    if (row.local)
        mgr.PushLocalEvent(row.pushed);
    else
        mgr.PushServerEvent(row.pushed);
    EXPECT_EQ(worker.aborts, row.aborts);
    EventManager::registry_entry_t entry;
    // The event is still unfinished, so the worker must have an entry to inspect.
    ASSERT_EQ(mgr.Inspect(&worker, entry), 0);
    EXPECT_EQ(entry.is_dirty(), row.marks);
}

// The event has neither folder nor server flag, so it is a local rename of a file, with the target
// in m_opt.
Event Renamed(const char* from, const char* to)
{
    Event e = Ev(A, Event::EV_RENAME, from);
    e.m_opt = to;
    return e;
}

// Aborting and marking are separate outcomes. Removing a file during its upload does both, a
// second modify only marks, and repeating the same expand only aborts. A local remove leaves a
// download running but marks it, while removing a folder that shares the uploaded file's name
// touches nothing.
INSTANTIATE_TEST_SUITE_P(
    Rows, Aborts,
    testing::Values(
        AbortCase{"RemoveOfAnUpload", Modify(A, "/f"), Ev(A, Event::EV_REMOVE, "/f"), true, 1, true},
        AbortCase{"RenameOfANewUpload", Ev(A, Event::EV_CREATE, "/f"), Renamed("/f", "/g"), true, 1, true},
        AbortCase{"RemoveOfAFolderUpload", Modify(A, "/d", D), Ev(A, Event::EV_REMOVE, "/d", D), true, 1,
                  true},
        AbortCase{"RemoveOfADownload", Modify(A, "/f", S, 4), Ev(A, Event::EV_REMOVE, "/f"), true, 0, true},
        AbortCase{"ModifyOfAnUpload", Modify(A, "/f"), Modify(A, "/f"), true, 0, true},
        AbortCase{"ServerRemoveOfAnUpload", Modify(A, "/f"), Ev(A, Event::EV_REMOVE, "/f", S, 5), false, 0,
                  true},
        AbortCase{"RemoveOfAFolderOfTheUploadsName", Modify(A, "/f"), Ev(A, Event::EV_REMOVE, "/f", D), true,
                  0, false},
        AbortCase{"SameExpandAgain", Expand(A, "/d"), Expand(A, "/d"), true, 1, false},
        AbortCase{"ExpandWithMerge", Expand(A, "/d", R), Expand(A, "/d", R | M), true, 0, false},
        AbortCase{"ServerExpandMarksNothing", Expand(A, "/d"), Expand(A, "/d"), false, 0, false}),
    [](const testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.name); });

// The dropped paths' warning, logged before anything else happens.
TEST(PushLog, InvalidPathsAreDroppedWithTheWarning)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "levels", "event_mgr_debug=4\n");
    // The levels file has to exist by now, since its path is handed over here.
    ASSERT_EQ(Logger::Initialize(Logger::FILE_LOGGER, (dir / "log").c_str(), (dir / "levels").c_str(), 50),
              0);
    EventManager mgr;
    mgr.SetSessionLookup(std::make_shared<FixedSessions>(std::map<uint64_t, std::string>{{A, "/r"}}));
    auto sink = std::make_shared<RecordingSink>();
    mgr.SetStatusSink(sink);
    const std::vector<std::string> bad{"/../x", "x", "/a/..", "/a/.", "/a//b", "/a/", "", "/\xff\xfe"};
    // Each bad path is tried as the event's own path and as a rename target, the latter from both
    // sides. The renames start from the valid "/ok", so only the target can cause their drop.
    for (const std::string& path : bad) {
        mgr.PushServerEvent(Modify(A, path.c_str(), 0, 1));
        mgr.PushServerEvent(Renamed("/ok", path.c_str()));
        mgr.PushLocalEvent(Renamed("/ok", path.c_str()));
    }
    mgr.PushLocalEvent(Modify(A, "/ok/fine"));
    // The logger is set up through static calls and outlives this test, so it is pointed back at
    // stderr before the temporary directory goes out of scope.
    dvtest::WriteFile(dir / "levels", "");
    Logger::Initialize(Logger::STDERR_LOGGER, "", (dir / "levels").c_str(), 50);

    const std::string log = dvtest::ReadFile(dir / "log");
    size_t warnings = 0;
    for (size_t at = log.find("File path is not valid, drop it."); at != std::string::npos;
         at = log.find("File path is not valid, drop it.", at + 1))
        ++warnings;
    // Eight bad paths pushed three times each make 24 warnings, one for every dropped event.
    EXPECT_EQ(warnings, 3 * bad.size());
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 1u);
    // The dropped local renames must not have been shown as syncing, so the valid path is the only
    // row.
    EXPECT_EQ(sink->Syncing(), std::vector<std::string>{"/r/ok/fine file"});
}

} // namespace
