// The worker pipeline inside the application: scripted handlers in the
// workers' slots, the desktop client's notices, the file status database
// and the extension's refreshes, interrupts from the command side.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/abort/abort-filter.h"
#include "client/core/worker/worker.h"
#include "include/error-code.h"
#include "lib/filestatus/file-status-db.h"
#include "libquilcat/lib/io/io-base.h"
#include "tests/client/core/daemon/pipeline-fixture.h"
#include "tests/support/working-path.h"

namespace {

using dvtest::CountOf;

// Gives an error code the unsigned form in which notices are compared. A negative code wraps
// round: -1 becomes 18446744073709551615.
uint64_t Code(int code)
{
    return static_cast<uint64_t>(static_cast<int64_t>(code));
}

// Waits up to 20 s for done(); its last value.
template <typename Done>
bool Eventually(Done done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        // The time is looked at only after done() has failed, so done() runs at least once even if
        // the thread was held up for long.
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Adds what the tests below share on top of the pipeline: full paths as the file status rows and
// the refreshes use them, a script that fails once per path, and a way to wait until earlier
// events are over.
class WorkerHarnessTest : public dvtest::PipelineTest {
protected:
    std::string Full(const std::string& rel) const { return sync_folder + rel; }

    // The first call of each path returns its code, every later one 0.
    void FailOnce(std::map<std::string, int> codes)
    {
        handlers.script.Set(
            [codes, seen = std::make_shared<std::set<std::string>>()](EventHandler& h, HandlerKind) mutable {
                const std::string path = h.GetContext().GetPath().c_str();
                // The insert comes first, so that every path is recorded, also one without a code.
                // The shared set keeps this memory common to all copies of the script.
                if (seen->insert(path).second && codes.count(path) != 0)
                    return codes.at(path);
                return 0;
            });
    }
    // Runs a last event through the one worker, so that everything before
    // it is over.
    void Settle(size_t calls_so_far)
    {
        // WaitForCalls counts from the start of the script: after nine calls this waits for the
        // tenth. The path must not be one that the test's script treats specially.
        Push(MakeEvent(Event::EV_MODIFY, 0, "/zz-last"));
        ASSERT_TRUE(handlers.script.WaitForCalls(calls_so_far + 1));
    }
};

TEST_F(WorkerHarnessTest, AFinishedEventSendsItsNoticeAndSettlesItsFileStatus)
{
    // The digit in the path chooses the notice: "/n3" gives '3' - '0', so 3. The settling event
    // "/zz-last" has no 'n' in second place and sets none.
    handlers.script.Set([](EventHandler& h, HandlerKind) {
        const std::string path = h.GetContext().GetPath().c_str();
        if (path.size() >= 3 && path[1] == 'n')
            h.SetUINotification(static_cast<UINotificationType>(path[2] - '0'));
        return 0;
    });
    for (int n = 0; n <= 7; ++n)
        Push(MakeEvent(Event::EV_MODIFY, 0, "/n" + std::to_string(n)));
    Push(MakeEvent(Event::EV_RENAME, 0, "/n8", "/n8-new"));
    ASSERT_TRUE(handlers.script.WaitForCalls(9));
    Settle(9);

    std::map<std::string, PObject> notices;
    for (const PObject& n : Notices()) {
        EXPECT_EQ(n["notify"].asString(), "recent_file") << n.toString().c_str();
        notices[n["path"].asString().c_str()] = n;
    }
    // Of the values 0 to 7 only 2 to 5 produce a file notice. With the rename that makes five, and
    // the size check below rules out a notice for the other paths.
    const std::map<std::string, int> types = {
        {"/n2", Event::EV_MODIFY}, {"/n3", Event::EV_REMOVE}, {"/n4", Event::EV_MODIFY},
        {"/n5", Event::EV_REMOVE}, {"/n8", Event::EV_RENAME},
    };
    ASSERT_EQ(notices.size(), types.size());
    for (const auto& [path, type] : types) {
        const PObject& n = notices[path];
        EXPECT_EQ(n["event_type"].asUInt64(), static_cast<uint64_t>(type)) << path;
        EXPECT_EQ(n["session_id"].asUInt64(), kSess) << path;
    }
    EXPECT_EQ(notices["/n8"]["opt"].asString(), "/n8-new");

    // The tests also expect -1 for paths that nothing has marked, so a finished event leaves no
    // status behind. Only the read-only and no-permission results keep one.
    for (const char* path : {"/n0", "/n1", "/n2", "/n3", "/n4", "/n5", "/n8-new"})
        EXPECT_EQ(Status(path), -1) << path;
    EXPECT_EQ(Status("/n6"), FSTAT_READ_ONLY);
    EXPECT_EQ(Status("/n7"), FSTAT_NO_PERM);
    const std::vector<std::string> up = Refreshes("uptodate");
    // Multisets keep duplicates, so the checks below also fail if a path is refreshed twice.
    const std::multiset<std::string> uptodate(up.begin(), up.end());
    const std::vector<std::string> ro = Refreshes("read-only");
    const std::vector<std::string> np = Refreshes("no-perm");
    const std::multiset<std::string> read_only(ro.begin(), ro.end()), no_perm(np.begin(), np.end());
    for (const char* path : {"/n0", "/n1", "/n2", "/n3", "/n4", "/n5", "/n8-new"})
        EXPECT_EQ(uptodate.count(Full(path)), 1u) << path;
    EXPECT_EQ(uptodate.count(Full("/n8")), 0u) << "a rename settles its target";
    EXPECT_EQ(read_only, std::multiset<std::string>{Full("/n6")});
    EXPECT_EQ(no_perm, std::multiset<std::string>{Full("/n7")});
}

TEST_F(WorkerHarnessTest, LockedQuotaAndAuthenticationErrorsReachTheDesktopClient)
{
    FailOnce({{"/locked", ERR_LOCKED_FILE}, {"/quota", ERR_QUOTA}, {"/auth", ERR_AUTH}});
    for (const char* path : {"/locked", "/quota", "/auth"})
        Push(MakeEvent(Event::EV_MODIFY, 0, path));
    // Each event is given back once and taken again.
    ASSERT_TRUE(handlers.script.WaitForCalls(6, std::chrono::seconds(60)));
    const std::vector<std::string> calls = handlers.script.Calls();
    for (const char* path : {"/locked", "/quota", "/auth"})
        EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("UploadLocalHandler ") + path), 2)
            << path;

    // Two kinds of notice share the name "error" and are told apart by "connection_id". A repeated
    // kind replaces the earlier one in the map, so the size below counts kinds, not notices.
    std::map<std::string, PObject> by_kind;
    for (const PObject& n : Notices()) {
        std::string key = n["notify"].asString().c_str();
        if (key == "error")
            key += n.hasMember("connection_id") ? " connection" : " session";
        by_kind[key] = n;
    }
    ASSERT_EQ(by_kind.size(), 3u);
    const PObject& locked = by_kind["locked_file"];
    EXPECT_EQ(locked["path"].asString(), "/locked");
    EXPECT_EQ(locked["session_id"].asUInt64(), kSess);
    EXPECT_EQ(locked["error"]["reason"].asString(), "file locked");
    EXPECT_EQ(locked["error"]["code"].asUInt64(), Code(ERR_LOCKED_FILE));
    EXPECT_EQ(by_kind["error session"]["session_id"].asUInt64(), kSess);
    // A session error carries its connection as "conn_id", not "connection_id", which is what lets
    // the loop above separate the two.
    EXPECT_EQ(by_kind["error session"]["conn_id"].asUInt64(), kConn);
    EXPECT_EQ(by_kind["error session"]["error_type"].asUInt64(), Code(ERR_QUOTA));
    EXPECT_EQ(by_kind["error connection"]["connection_id"].asUInt64(), kConn);
    EXPECT_EQ(by_kind["error connection"]["error_type"].asUInt64(), Code(ERR_AUTH));
}

TEST_F(WorkerHarnessTest, ReadOnlyAndNoPermissionResultsMarkTheirPaths)
{
    auto acl = [](const char* path, int file_type, FilteredEvent::FilterType type) {
        FilteredEvent record;
        record.is_server = true;
        record.is_exist = true;
        record.filter_type = type;
        record.path = path;
        record.file_type = file_type;
        return record;
    };
    // Of these four records only the first two may be marked with their folder "/np". The third
    // lies below it but is filtered by selective sync, and the fourth is filtered by permission
    // but lies elsewhere.
    ASSERT_EQ(event_db->setServerFilteredEvent(acl("/np/x", 0, FilteredEvent::FILTERED_ACL)), 0);
    ASSERT_EQ(event_db->setServerFilteredEvent(acl("/np/sub", 1, FilteredEvent::FILTERED_ACL)), 0);
    ASSERT_EQ(event_db->setServerFilteredEvent(acl("/np/sel", 0, FilteredEvent::FILTERED_SELECTIVE_SYNC)), 0);
    ASSERT_EQ(event_db->setServerFilteredEvent(acl("/other", 0, FilteredEvent::FILTERED_ACL)), 0);
    FailOnce({{"/ro", ERR_PERMISS_READ_ONLY}, {"/np", ERR_NO_ACCESS_PERM}});
    Push(MakeEvent(Event::EV_MODIFY, 0, "/ro"));
    Push(MakeEvent(Event::EV_MODIFY, Event::F_DIR, "/np"));
    ASSERT_TRUE(handlers.script.WaitForCalls(2));
    Settle(2);

    EXPECT_EQ(Status("/ro"), FSTAT_READ_ONLY);
    for (const char* path : {"/np", "/np/x", "/np/sub"})
        EXPECT_EQ(Status(path), FSTAT_NO_PERM) << path;
    EXPECT_EQ(Status("/np/sel"), -1);
    EXPECT_EQ(Status("/other"), -1);
    const std::vector<PObject> notices = Notices();
    // Both failures are over by now, yet only the read-only one is reported: the refused folder
    // shows up in the file status and the refreshes alone.
    ASSERT_EQ(notices.size(), 1u) << "no file notice, one session error";
    EXPECT_EQ(notices[0]["notify"].asString(), "error");
    EXPECT_EQ(notices[0]["error_type"].asUInt64(), Code(ERR_PERMISS_READ_ONLY));
    const std::vector<std::string> ro = Refreshes("read-only");
    const std::vector<std::string> np = Refreshes("no-perm");
    // Plain sets: these checks are about which paths are refreshed, not how often.
    const std::set<std::string> read_only(ro.begin(), ro.end()), no_perm(np.begin(), np.end());
    EXPECT_EQ(read_only, std::set<std::string>{Full("/ro")});
    EXPECT_EQ(no_perm, (std::set<std::string>{Full("/np"), Full("/np/x"), Full("/np/sub")}));
}

TEST_F(WorkerHarnessTest, ExpandAndRescanEventsLeaveTheFileStatusAlone)
{
    // Both paths start as syncing, so that a worker that settled them would be seen to change the
    // value.
    for (const char* path : {"/e", "/r"}) {
        FileStatusInfo row;
        row.fileType = SFT_DIR1;
        row.syncStatus = FSTAT_SYNCING;
        row.path = Full(path);
        ASSERT_EQ(FileStatusDB::setFileSyncStat(row), 0);
    }
    Push(MakeEvent(Event::EV_CREATE, Event::F_DIR | Event::F_EXPAND, "/e"));
    Push(MakeEvent(Event::EV_CREATE, Event::F_DIR | Event::F_RESCAN, "/r"));
    ASSERT_TRUE(handlers.script.WaitForCalls(2));
    Settle(2);
    EXPECT_EQ(Status("/e"), FSTAT_SYNCING);
    EXPECT_EQ(Status("/r"), FSTAT_SYNCING);
    const std::vector<std::string> uptodate = Refreshes("uptodate");
    EXPECT_EQ(std::count(uptodate.begin(), uptodate.end(), Full("/e")), 0);
    EXPECT_EQ(std::count(uptodate.begin(), uptodate.end(), Full("/r")), 0);
}

// Counts the runs of an error callback. The event handler takes ownership of the object, so the
// count lives in the test and is only referred to here.
class Counting : public ErrorCallback {
public:
    explicit Counting(std::atomic<int>& runs) : m_runs(runs) {}
    void Exec(EventContext&) override { ++m_runs; }

private:
    std::atomic<int>& m_runs;
};

TEST_F(WorkerHarnessTest, DoneWhileANewerEventWaitsRunsTheNewerOneNext)
{
    std::atomic<int> callbacks{0};
    std::atomic<int> runs{0};
    std::atomic<int> row_at_second{0};
    // Starts at -1, so that a second run that never took place cannot pass for the 0 expected
    // below.
    std::atomic<int> callbacks_at_second{-1};
    handlers.script.Set([&](EventHandler& h, HandlerKind) {
        // The settling event passes untouched: it would overwrite what the
        // second run saw, and its callback would count with theirs.
        if (h.GetContext().GetPath() != "/a")
            return 0;
        const int run = ++runs;
        if (run == 1) {
            // The file changes again while its upload runs.
            Event newer = MakeEvent(Event::EV_MODIFY, 0, "/a");
            newer.m_data_size = 2;
            newer.m_time = 1700000000;
            // Pushed from inside the handler, so the newer event is already waiting when the first
            // run reports that it is done.
            Push(newer);
        } else if (run == 2) {
            // Taken at the start of the second run. The one worker has finished with the first run
            // by then, so this is what that run left behind.
            row_at_second = Status("/a");
            callbacks_at_second = callbacks.load();
        }
        // Both runs ask for the same notice and the same callback, so any difference in the counts
        // comes from the worker's treatment of them.
        h.SetUINotification(UI_NOTIFY_CLIENT_MODIFY);
        h.SetErrorAction(ACTION_DONE, std::make_unique<Counting>(callbacks));
        return 0;
    });
    Push(MakeEvent(Event::EV_MODIFY, 0, "/a"));
    ASSERT_TRUE(handlers.script.WaitForCalls(2));
    Settle(2);
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(row_at_second.load(), FSTAT_SYNCING) << "the first run records no status";
    EXPECT_EQ(callbacks_at_second.load(), 0) << "nor runs its callback";
    // Only the second run, with nothing newer waiting behind it, gets to its callback.
    EXPECT_EQ(callbacks.load(), 1);
    EXPECT_EQ(Status("/a"), -1);
    size_t notices_of_a = 0;
    for (const PObject& n : Notices())
        notices_of_a += n["path"].asString() == "/a" ? 1 : 0;
    EXPECT_EQ(notices_of_a, 2u) << "each run sends its notice";
    EXPECT_EQ(CountOf(conf.Log(), "Processing event '/a' is not yet done."), 1u);
}

// Holds the one worker inside a handler until an interrupt reaches it. The test thread waits for
// `working`, sends the interrupt and reads `aborted`, which the handler sets before it returns.
class InterruptTest : public WorkerHarnessTest {
protected:
    // The first run of each path is abortable, works as an upload and waits
    // for its abort flag, then gives the event back; later runs end at once.
    void SetUp() override
    {
        WorkerHarnessTest::SetUp();
        handlers.script.Set([this](EventHandler& h, HandlerKind) -> int {
            // The counter covers all paths together, so only the first handler call of a test
            // waits.
            if (++runs > 1)
                return 0;
            h.SetAbortable(true);
            h.SetWorkingType(W_TYPE_UPLOAD);
            // Set last, so that a test that sees it finds the work already abortable and its type
            // in place.
            working = true;
            // Ends on the abort flag, on the release from TearDown, or after the 20 s of
            // Eventually. The flag is then read again to learn which it was.
            Eventually([&] { return DriftvaleApplication::IsAbortSet(h.GetAbortFlag()) || release.load(); });
            aborted = DriftvaleApplication::IsAbortSet(h.GetAbortFlag());
            // The abort code sends the event back to the pool for another run, while ERR_OK
            // finishes it.
            return aborted.load() ? ERR_CH_CONNECTION_ABORT : ERR_OK;
        });
    }
    void TearDown() override
    {
        // Must come before the base class takes the application down: if a test failed before its
        // interrupt, the handler would otherwise keep the worker until its wait ran out.
        release = true;
        WorkerHarnessTest::TearDown();
    }

    static AbortFilter Session(uint64_t id)
    {
        AbortFilter filter;
        filter.SetSession(id);
        return filter;
    }

    // These four are atomic because the worker's thread and the test's thread both use them.
    std::atomic<int> runs{0};
    std::atomic<bool> working{false};
    std::atomic<bool> aborted{false};
    std::atomic<bool> release{false};
};

TEST_F(InterruptTest, AnInterruptReturnsOnceTheSessionsAbortableWorkGaveItsEventBack)
{
    Push(MakeEvent(Event::EV_MODIFY, 0, "/big"));
    ASSERT_TRUE(Eventually([&] { return working.load(); }));
    // The counts start at 1, so that the 0 expected for `sent` must have been written by the call.
    uint64_t session = 0, sent = 1, total = 1;
    ustring path;
    WorkingType type = W_TYPE_NONE;
    app.worker(0)->GetWorkingStatus(session, path, type, sent, total);
    EXPECT_EQ(session, kSess);
    EXPECT_EQ(path, "/big");
    EXPECT_EQ(type, W_TYPE_UPLOAD);
    EXPECT_EQ(sent, 0u) << "no file body is streamed";

    // Another session's interrupt leaves the work alone.
    app.interrupt_worker(Session(kSess + 1));
    EXPECT_FALSE(aborted.load());
    // Read without polling afterwards: interrupt_worker returns only once the matching work has
    // given its event back.
    app.interrupt_worker(Session(kSess));
    EXPECT_TRUE(aborted.load());
    // The event went back to the pool and runs again.
    EXPECT_TRUE(handlers.script.WaitForCalls(2, std::chrono::seconds(30)));
}

TEST_F(InterruptTest, UnlinkingAConnectionInterruptsItsWorkWhichWaitsForTheConnectionToComeBack)
{
    Push(MakeEvent(Event::EV_MODIFY, 0, "/big"));
    ASSERT_TRUE(Eventually([&] { return working.load(); }));
    PObject unlink;
    unlink["action"] = "unlink_connection";
    unlink["connection_id"] = kConn;
    EXPECT_TRUE(dvtest::IsBareAck(Command(unlink)));
    // The acknowledgement comes after the interrupt is complete, so no wait is needed here either.
    EXPECT_TRUE(aborted.load());
    // The event given back finds its connection gone: it stays in the pool,
    // unhandled, while its session is registered.
    EXPECT_TRUE(
        Eventually([&] { return CountOf(conf.Log(), "Connection (connection id: 2) is removed") >= 2; }));
    // One event pending and still one run: the worker looked at the event again but called no
    // handler for it.
    EXPECT_EQ(EventManager::getInstance().GetAllPendingEventCount(kSess), 1u);
    EXPECT_EQ(runs.load(), 1);

    // Links the same connection id again, which is what lets the waiting event through.
    PObject link = dvtest::ConnectionRequest("link_connection", kConn, 1, "token");
    EXPECT_TRUE(dvtest::IsBareAck(Command(link)));
    EXPECT_TRUE(Eventually([&] { return EventManager::getInstance().GetAllPendingEventCount(kSess) == 0; }));
    EXPECT_EQ(runs.load(), 2);
}

TEST_F(InterruptTest, AddingARegisteredSessionAgainEndsItsTransfersBeforeTheWorkingFolderIsEmptied)
{
    const std::string work_dir = sync_folder + dvtest::WorkingPath();
    ASSERT_EQ(mkdir(work_dir.c_str(), 0700), 0);
    // Stands for what an unfinished download leaves in the working directory, which the set-up
    // empties.
    dvtest::WriteFile(work_dir + "/partial", "half a download");
    std::atomic<bool> partial_kept{false};
    // Replaces the fixture's script with one that works as a download and also notes whether the
    // partial file is still there when its wait ends.
    handlers.script.Set([&](EventHandler& h, HandlerKind) -> int {
        if (++runs > 1)
            return 0;
        h.SetAbortable(true);
        h.SetWorkingType(W_TYPE_DOWNLOAD);
        working = true;
        Eventually([&] { return DriftvaleApplication::IsAbortSet(h.GetAbortFlag()) || release.load(); });
        aborted = DriftvaleApplication::IsAbortSet(h.GetAbortFlag());
        // Looked at before the handler returns. Had the set-up emptied the folder while the
        // transfer was running, the file would be gone by now.
        partial_kept = access((work_dir + "/partial").c_str(), F_OK) == 0;
        return aborted.load() ? ERR_CH_CONNECTION_ABORT : ERR_OK;
    });
    Push(MakeEvent(Event::EV_MODIFY, Event::F_SERVER, "/big"));
    ASSERT_TRUE(Eventually([&] { return working.load(); }));

    // The lists a set-up loads, so that the re-add goes through.
    ASSERT_EQ(mkdir((conf / "session/conf").c_str(), 0700), 0);
    for (const char* list : {"blacklist", "whitelist", "force-hash-check-list"})
        dvtest::WriteFile(conf / "session/conf/" + list + ".filter", "[Version]\nmajor = 1\nminor = 1\n");
    // Names the session and the connection that are already registered, so this is an addition on
    // top of a live session.
    PObject add = dvtest::Request("add_session");
    add["connection_id"] = kConn;
    add["session_id"] = kSess;
    add["view_id"] = static_cast<PObject::integer_type>(1);
    add["config_path"] = conf / "session";
    add["sync_folder"] = sync_folder;
    EXPECT_TRUE(dvtest::IsBareAck(Command(add)));
    EXPECT_TRUE(aborted.load()) << "the transfer was given back before set-up went on";
    EXPECT_TRUE(partial_kept.load()) << "its partial file was there until then";
    Registry::Entry entry;
    ASSERT_EQ(Registry::getInstance().Find(kSess, entry), 1);
    EXPECT_TRUE(entry.pause);
}

TEST_F(InterruptTest, APausedWorkerStillAnswersAnInterrupt)
{
    // Each run ends in ERR_IO, so the event is never finished and the worker still holds it when
    // the pause comes.
    handlers.script.Set([this](EventHandler& h, HandlerKind) {
        ++runs;
        h.SetAbortable(true);
        h.SetWorkingType(W_TYPE_DOWNLOAD);
        working = true;
        return ERR_IO;
    });
    Push(MakeEvent(Event::EV_MODIFY, Event::F_SERVER, "/held"));
    ASSERT_TRUE(Eventually([&] { return working.load(); }));
    app.pause_worker();
    // The pause takes effect on the worker's own thread some time after the request, so its state
    // has to be polled.
    ASSERT_TRUE(Eventually([&] { return app.worker(0)->GetState() == Task::PAUSE; }));
    // The values start as anything but the blanks expected below, so a call that wrote nothing
    // would fail.
    uint64_t session = 1, sent = 1, total = 1;
    ustring path = "x";
    WorkingType type = W_TYPE_UPLOAD;
    app.worker(0)->GetWorkingStatus(session, path, type, sent, total);
    EXPECT_EQ(session, 0u);
    EXPECT_EQ(path, "");
    EXPECT_EQ(type, W_TYPE_NONE);
    EXPECT_EQ(sent + total, 0u);

    // No handler is running now that could see an abort flag. The paused worker itself has to give
    // the event back, or this call would not return.
    app.interrupt_worker(Session(kSess));
    EXPECT_FALSE(app.worker(0)->GetWorkerStatus().IsAbortable()) << "its event is back, its status clear";
    // The event was pushed with F_SERVER, so it is counted among the pending server events.
    EXPECT_EQ(EventManager::getInstance().GetPendingServerEvent(kSess), 1u);
    // Every call of this script adds one to `runs`, so it equals the number of calls so far, and
    // it stands still while the worker is paused.
    const int before = runs.load();
    app.resume_worker();
    EXPECT_TRUE(handlers.script.WaitForCalls(before + 1, std::chrono::seconds(30)));
}

// Three workers over a tree of many small folders: every handler call waits
// until all three workers are inside a handler at once (or gives up after
// a bound no correct run comes near). A worker that found nothing while a
// later folder had work would leave its round short.
class ThreeWorkersTest : public WorkerHarnessTest {
protected:
    size_t AppWorkers() const override { return 3; }
};

TEST_F(ThreeWorkersTest, ATreeOfSmallFoldersRunsWithEveryWorkerBusy)
{
    constexpr size_t kWorkers = 3;
    constexpr int kFolders = 30;
    // A barrier that can be used again and again: `arrived` counts the handlers inside the current
    // round, `round` grows when all are in, and `short_rounds` counts the handlers that gave up
    // waiting. The mutex guards all three numbers.
    struct Rendezvous {
        std::mutex mutex;
        std::condition_variable all_in;
        size_t arrived = 0;
        uint64_t round = 0;
        size_t short_rounds = 0;
    };
    // Captured by value in the script, so the barrier lives as long as a handler may use it, even
    // if the test body ends early.
    auto meet = std::make_shared<Rendezvous>();
    handlers.script.Set([meet](EventHandler&, HandlerKind) {
        std::unique_lock<std::mutex> hold(meet->mutex);
        // Remembered because `arrived` is back at 0 when a waiter wakes and may already be filling
        // again. Only a changed round number shows that this waiter's round was completed.
        const uint64_t round = meet->round;
        // The third to arrive does not wait: it opens the next round and wakes the other two.
        if (++meet->arrived == kWorkers) {
            meet->arrived = 0;
            ++meet->round;
            meet->all_in.notify_all();
        } else if (!meet->all_in.wait_for(hold, std::chrono::seconds(5),
                                          [&] { return meet->round != round; })) {
            ++meet->short_rounds;
            // A handler that gave up takes itself out again. Otherwise two later arrivals would be
            // counted as three.
            --meet->arrived;
        }
        return 0;
    });
    // The counts belong to a singleton, so the pulls of this test are the difference between two
    // readings.
    const EventManager::SchedulingCounts before = EventManager::getInstance().GetSchedulingCounts();
    // Two files a folder: the third worker always needs the next folder.
    for (int folder = 0; folder < kFolders; ++folder)
        for (int file = 0; file < 2; ++file) {
            char path[32];
            std::snprintf(path, sizeof path, "/d%02d/f%d", folder, file);
            Push(MakeEvent(Event::EV_MODIFY, 0, path));
        }
    ASSERT_TRUE(handlers.script.WaitForCalls(2 * kFolders, std::chrono::seconds(60)));
    // The last handler calls may have been counted while their events were still being finished,
    // so the pool must run empty before the second reading.
    ASSERT_TRUE(Eventually([] { return EventManager::getInstance().GetAllPendingEventCount(kSess) == 0; }));
    const EventManager::SchedulingCounts after = EventManager::getInstance().GetSchedulingCounts();
    const std::lock_guard<std::mutex> hold(meet->mutex);
    EXPECT_EQ(meet->short_rounds, 0u);
    // 30 folders with two files each make 60 calls, and three calls a round give 20 full rounds.
    EXPECT_EQ(meet->round, 2u * kFolders / kWorkers);
    EXPECT_EQ(after.peak_running, kWorkers);
    // Pulls that found nothing are taken off: 65 pulls of which 5 were empty would leave the 60
    // expected.
    EXPECT_EQ(after.pulls - before.pulls - (after.empty_pulls - before.empty_pulls), 2u * kFolders)
        << "one pull per event handed out";
}

} // namespace
