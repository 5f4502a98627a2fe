#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/emblem/emblem-messages.h"
#include "client/eventmgr/event-manager.h"
#include "client/eventmgr/file-status-sink.h"
#include "client/task/task.h"
#include "lib/filestatus/file-status-db.h"
#include "tests/client/emblem/emblem-test-support.h"
#include "tests/client/eventmgr/manager-test-support.h"

namespace {

using emblemtest::EmblemListener;
using emblemtest::Refresh;
using emblemtest::TempHome;
using namespace mgrtest;

// What the file manager is left believing: the last status told of each path.
std::map<std::string, std::string> LastStatus(const std::vector<PObject>& messages)
{
    std::map<std::string, std::string> last;
    for (const PObject& m : messages)
        last[Str(m["refresh_path"].asString())] = Str(m["sync_status"].asString());
    return last;
}

// The rows of "file-status.sqlite" and the messages the file manager gets
// while a pool drops a waiting path under a removed folder, with the
// producers' and the worker's own records around it.
class EmblemWiring : public testing::Test {
public:
    void SetUp() override
    {
        ASSERT_EQ(FileStatusDB::initialize(home / "file-status.sqlite"), 0);
        mgr.SetSessionLookup(std::make_shared<FixedSessions>(std::map<uint64_t, std::string>{{A, root}}));
        mgr.SetStatusSink(std::make_shared<FileStatusSink>(&UptodateEvent2Module, &SyncingEvent2Module));
    }
    void TearDown() override { FileStatusDB::destroy(); }

    // A push as the producers make it: into the pool, then the path's
    // syncing row, then its emblem.
    void Push(const Event& event) { Push(mgr, event); }
    void Push(EventManager& manager, const Event& event)
    {
        ASSERT_EQ(manager.PushEvent(event), 0);
        FileStatusInfo row;
        row.fileType = event.isDir() ? SFT_DIR1 : SFT_FILE1;
        row.syncStatus = FSTAT_SYNCING;
        row.path = Abs(event.m_path);
        ASSERT_EQ(FileStatusDB::setFileSyncStat(row), 0);
        SyncingEvent2Module(row.path, root);
    }

    // What a worker records once it is done with a path (a rename's status
    // is that of its new path).
    void Finish(Task& task, const Event& event)
    {
        Event next;
        ASSERT_EQ(mgr.DoneEvent(&task, next), 0);
        const std::string done = Abs(event.m_type == Event::EV_RENAME ? event.m_opt : event.m_path);
        ASSERT_EQ(FileStatusDB::rmFileStatByPath(done), 0);
        UptodateEvent2Module(done, root);
    }

    // Hands out and finishes every pending event, one at a time.
    void FinishAll()
    {
        Event running;
        while (mgr.PullEvent(&worker, running) == 0)
            Finish(worker, running);
        EXPECT_EQ(mgr.GetAllPendingEventCount(A), 0u);
    }

    // The paths with a row, each with its status, in the order asked.
    std::vector<std::string> Rows(const std::vector<std::string>& paths)
    {
        std::vector<std::string> rows;
        for (const std::string& p : paths) {
            FileStatusInfo row;
            if (FileStatusDB::getFileSyncStat(Abs(p), &row) == 1)
                rows.push_back(p + "=" + std::to_string(row.syncStatus));
        }
        return rows;
    }

    std::string Abs(const ustring& path) const { return root + Str(path); }

    TempHome home;
    EmblemListener extension{home.SocketPath()};
    const std::string root = home / "Drift";
    EventManager mgr;
    Task worker{nullptr, nullptr};
};

TEST_F(EmblemWiring, ARemovedFolderDropsTheRowAndTheEmblemOfAWaitingPath)
{
    const std::vector<std::string> all{"/d", "/d/f", "/d/g"};
    Push(Modify(A, "/d/f"));
    Push(Modify(A, "/d/g"));
    Event running;
    ASSERT_EQ(mgr.PullEvent(&worker, running), 0);
    const std::string busy = Str(running.m_path);
    const std::string waiting = busy == "/d/f" ? "/d/g" : "/d/f";
    EXPECT_EQ(Rows(all), (std::vector<std::string>{"/d/f=2", "/d/g=2"}));
    EXPECT_EQ(extension.Drain(), (std::vector<PObject>{Refresh("syncing", Abs("/d/f"), root),
                                                       Refresh("syncing", Abs("/d/g"), root)}));

    // The remove drops the waiting file, not the one the worker runs.
    Push(Ev(A, Event::EV_REMOVE, "/d", D));
    EXPECT_EQ(Rows(all), (std::vector<std::string>{"/d=2", busy + "=2"}));
    EXPECT_EQ(extension.Drain(), (std::vector<PObject>{Refresh("uptodate", Abs(waiting), root),
                                                       Refresh("syncing", Abs("/d"), root)}));

    Finish(worker, running);
    Event remove;
    ASSERT_EQ(mgr.PullEvent(&worker, remove), 0);
    EXPECT_EQ(Str(remove.m_path), "/d");
    Finish(worker, remove);
    EXPECT_TRUE(Rows(all).empty());
    EXPECT_EQ(extension.Drain(), (std::vector<PObject>{Refresh("uptodate", Abs(busy), root),
                                                       Refresh("uptodate", Abs("/d"), root)}));
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 0u);
}

TEST_F(EmblemWiring, AServerEventMakesThePoolTheSyncingRowAndTheMessage)
{
    Event renamed = Ev(A, Event::EV_RENAME, "/d/old");
    renamed.m_opt = "/d/new";
    mgr.PushServerEvent(Modify(A, "/d/f", 0, 7));
    mgr.PushServerEvent(Ev(A, Event::EV_CREATE, "/d/sub", D, 8));
    mgr.PushServerEvent(renamed);
    mgr.PushServerEvent(Modify(A, "/", D, 9));
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 5u) << "a rename is a pair of nodes";
    EXPECT_EQ(mgr.GetPendingServerEvent(A), 5u);

    FileStatusInfo row;
    ASSERT_EQ(FileStatusDB::getFileSyncStat(Abs("/d/f"), &row), 1);
    EXPECT_EQ(row.syncStatus, FSTAT_SYNCING);
    EXPECT_EQ(row.fileType, SFT_FILE1);
    ASSERT_EQ(FileStatusDB::getFileSyncStat(Abs("/d/sub"), &row), 1);
    EXPECT_EQ(row.fileType, SFT_DIR1);
    // A rename shows under its new name; the sync folder's own event under
    // the folder itself.
    EXPECT_EQ(Rows({"/d/old", "/d/new"}), std::vector<std::string>{"/d/new=2"});
    ASSERT_EQ(FileStatusDB::getFileSyncStat(root, &row), 1);
    EXPECT_EQ(
        extension.Drain(),
        (std::vector<PObject>{Refresh("syncing", Abs("/d/f"), root), Refresh("syncing", Abs("/d/sub"), root),
                              Refresh("syncing", Abs("/d/new"), root), Refresh("syncing", root, root)}));

    Event out;
    ASSERT_EQ(mgr.PullEvent(&worker, out), 0);
    EXPECT_TRUE(out.isServerEvent()) << "the copy in the pool carries F_SERVER";
}

// A server change pulled while a local folder rename waits above it is held
// at the rename's new path, and a worker finishes it there: that is where it
// is syncing. The old path keeps what its own events put there.
TEST_F(EmblemWiring, AServerChangeFollowingAWaitingRenameIsSyncingAtTheNewPath)
{
    const std::vector<std::string> all{"/d", "/d/f", "/d/sub", "/e", "/e/sub"};
    Event rename = Ev(A, Event::EV_RENAME, "/d", D);
    rename.m_opt = "/e";
    mgr.PushLocalEvent(rename);
    mgr.PushLocalEvent(Modify(A, "/d/f"));
    mgr.PushServerEvent(Ev(A, Event::EV_CREATE, "/d/sub", D, 6));
    EXPECT_EQ(Rows(all), (std::vector<std::string>{"/d/f=2", "/e=2", "/e/sub=2"}));
    FileStatusInfo row;
    EXPECT_EQ(FileStatusDB::getFileSyncStat(Abs("/e/sub"), &row), 1);
    EXPECT_EQ(row.fileType, SFT_DIR1);
    std::vector<PObject> told = extension.Drain();
    EXPECT_EQ(told, (std::vector<PObject>{Refresh("syncing", Abs("/e"), root),
                                          Refresh("syncing", Abs("/d/f"), root),
                                          Refresh("syncing", Abs("/e/sub"), root)}));

    FinishAll();
    EXPECT_EQ(Rows(all), std::vector<std::string>{});
    for (PObject& m : extension.Drain())
        told.push_back(std::move(m));
    EXPECT_EQ(LastStatus(told),
              (std::map<std::string, std::string>{
                  {Abs("/e"), "uptodate"}, {Abs("/d/f"), "uptodate"}, {Abs("/e/sub"), "uptodate"}}));
}

TEST_F(EmblemWiring, LocalExpandAndRescanRequestsWriteNoStatusServerOnesDo)
{
    mgr.PushLocalEvent(Expand(A, "/d"));
    mgr.PushLocalEvent(Expand(A, "/e", R));
    mgr.PushLocalEvent(Ev(A, Event::EV_MODIFY, "/g", D | R));
    mgr.IssueExpand(A, "/h");
    EXPECT_EQ(mgr.GetAllPendingEventCount(A), 1u) << "the rescan without expand is a tree event";
    EXPECT_TRUE(Rows({"/d", "/e", "/g", "/h"}).empty());
    EXPECT_TRUE(extension.Drain().empty());

    mgr.PushLocalEvent(Modify(A, "/m"));
    mgr.PushServerEvent(Expand(A, "/s", R));
    EXPECT_EQ(Rows({"/m", "/s"}), (std::vector<std::string>{"/m=2", "/s=2"}));
    EXPECT_EQ(extension.Drain(), (std::vector<PObject>{Refresh("syncing", Abs("/m"), root),
                                                       Refresh("syncing", Abs("/s"), root)}));
}

TEST_F(EmblemWiring, AnUnregisteredSessionGetsNoPoolNoRowNoMessage)
{
    constexpr uint64_t kUnknown = 9;
    mgr.PushServerEvent(Modify(kUnknown, "/f", 0, 3));
    mgr.PushLocalEvent(Modify(kUnknown, "/f"));
    mgr.IssueRescan(kUnknown, "/", true);
    Event out;
    EXPECT_EQ(mgr.PullEvent(&worker, out), -1);
    EXPECT_EQ(mgr.GetAllPendingEventCount(kUnknown), 0u);
    EXPECT_FALSE(FileStatusDB::isAnyFileSyncing());
    EXPECT_TRUE(extension.Drain().empty());
}

// A manager left with its own sink has no sender: the row still goes, and
// only the producers' messages reach the file manager.
TEST_F(EmblemWiring, WithoutASenderTheDropLeavesTheFileManagerUntold)
{
    EventManager plain;
    plain.SetSessionLookup(std::make_shared<FixedSessions>(std::map<uint64_t, std::string>{{A, root}}));
    Push(plain, Modify(A, "/d/f"));
    Push(plain, Ev(A, Event::EV_REMOVE, "/d", D));
    EXPECT_EQ(Rows({"/d", "/d/f"}), std::vector<std::string>{"/d=2"});
    EXPECT_EQ(extension.Drain(), (std::vector<PObject>{Refresh("syncing", Abs("/d/f"), root),
                                                       Refresh("syncing", Abs("/d"), root)}));
}

// Pushes many waiting files, removes their folder (which drops them from the
// pool with its lock held) and lets a worker finish what it holds; every
// status message the producers, the pool and the worker send, in order.
std::vector<PObject> RemoveABusyFolder(EmblemWiring& t)
{
    std::vector<PObject> sent;
    constexpr int kFiles = 30;
    std::vector<std::string> files;
    for (int n = 0; n < kFiles; ++n) {
        files.push_back("/d/f" + std::to_string(n));
        t.Push(Modify(A, files.back().c_str()));
        sent.push_back(Refresh("syncing", t.Abs(files.back()), t.root));
    }
    Event running;
    EXPECT_EQ(t.mgr.PullEvent(&t.worker, running), 0);
    t.Push(Ev(A, Event::EV_REMOVE, "/d", D));
    for (const std::string& f : files)
        if (f != Str(running.m_path))
            sent.push_back(Refresh("uptodate", t.Abs(f), t.root));
    sent.push_back(Refresh("syncing", t.Abs("/d"), t.root));
    t.Finish(t.worker, running);
    sent.push_back(Refresh("uptodate", t.Abs(running.m_path), t.root));
    Event remove;
    EXPECT_EQ(t.mgr.PullEvent(&t.worker, remove), 0);
    t.Finish(t.worker, remove);
    sent.push_back(Refresh("uptodate", t.Abs("/d"), t.root));
    EXPECT_EQ(t.mgr.GetAllPendingEventCount(A), 0u);
    return sent;
}

// A file manager that accepts nothing holds none of the threads that tell
// it: the pushes, the pool's drops and the finishes all return while it is
// hung. Once it accepts, it learns every path's latest status, each path's
// messages in the order sent (a queued one may give way to a newer one).
TEST_F(EmblemWiring, AHungFileManagerHoldsNoPushOrFinish)
{
    const std::vector<PObject> sent = RemoveABusyFolder(*this);
    EXPECT_FALSE(FlushEmblemMessages(std::chrono::milliseconds(0)));

    std::vector<PObject> got;
    while (!FlushEmblemMessages(std::chrono::milliseconds(0))) {
        const std::vector<PObject> one = extension.Receive(1);
        if (one.empty())
            break;
        got.push_back(one[0]);
    }
    for (const PObject& m : extension.Drain())
        got.push_back(m);
    EXPECT_EQ(LastStatus(got), LastStatus(sent));
    // Each message received is the next one sent of its path, or a later one.
    std::map<std::string, size_t> seen;
    for (const PObject& m : got) {
        const std::string path = Str(m["refresh_path"].asString());
        size_t& from = seen[path];
        while (from < sent.size() && !(sent[from] == m))
            ++from;
        EXPECT_LT(from, sent.size()) << "out of order: " << m.toString().c_str();
        ++from;
    }
    EXPECT_TRUE(Rows({"/d", "/d/f0", "/d/f29"}).empty());
}

// No file manager at all costs as little: every message is dropped.
TEST_F(EmblemWiring, AnAbsentFileManagerHoldsNoPushOrFinish)
{
    TempHome elsewhere;
    RemoveABusyFolder(*this);
    EXPECT_TRUE(FlushEmblemMessages(std::chrono::seconds(30)));
    EXPECT_TRUE(extension.Drain().empty());
}

} // namespace
