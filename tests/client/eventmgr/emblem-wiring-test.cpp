#include <gtest/gtest.h>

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

constexpr uint64_t A = 1;

// The rows of "file-status.sqlite" and the messages the file manager gets
// while a pool drops a waiting path under a removed folder, with the
// producers' and the worker's own records around it.
class EmblemWiring : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(FileStatusDB::initialize(home / "file-status.sqlite"), 0);
        mgr.SetSessionLookup(std::make_shared<FixedSessions>(std::map<uint64_t, std::string>{{A, root}}));
        mgr.SetStatusSink(std::make_shared<FileStatusSink>(&UptodateEvent2Module));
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

    // What a worker records once it is done with a path.
    void Finish(Task& task, const Event& event)
    {
        Event next;
        ASSERT_EQ(mgr.DoneEvent(&task, next), 0);
        ASSERT_EQ(FileStatusDB::rmFileStatByPath(Abs(event.m_path)), 0);
        UptodateEvent2Module(Abs(event.m_path), root);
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

} // namespace
