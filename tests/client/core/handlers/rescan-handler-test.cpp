// The rescan handler on a real sync folder against the real event database
// and event store: what it queues per difference, and what it refuses to
// conclude from a folder it cannot see.

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/daemon/detector.h"
#include "client/core/dispatcher/event-dispatcher.h"
#include "client/core/handlers/internal/rescan-handler.h"
#include "client/core/handlers/standard-handler-factory.h"
#include "include/error-code.h"
#include "tests/client/core/handlers/expand-fixture.h"
#include "tests/support/effective-user.h"
#include "tests/support/log-capture.h"
#include "tests/support/private-mounts.h"
#include "tests/support/scripted-inotify-kernel.h"
#include "tests/support/working-path.h"

namespace {

using Lines = std::vector<std::string>;

// Before any thread is started: what a test mounts stays inside this
// process.
const bool g_private_mounts = dvtest::EnterPrivateMounts();

class RescanHandlerTest : public dvtest::ExpandFixture {
protected:
    static Event Rescan(const std::string& path, bool merge)
    {
        Event event = LocalFolderEvent(Event::EV_CREATE, path, Event::F_EXPAND | Event::F_RESCAN);
        if (merge)
            event.setMerge();
        return event;
    }
    // As the session's set-up records it.
    void RecordRootIdentity()
    {
        struct stat st;
        ASSERT_EQ(::lstat(root.c_str(), &st), 0);
        entry.root_device = st.st_dev;
        entry.root_inode = st.st_ino;
    }
    Lines RunRescan(const std::string& path, bool merge)
    {
        RescanHandler handler;
        EXPECT_EQ(Run(handler, Rescan(path, merge)), ERR_OK);
        EXPECT_EQ(controller.GetErrorAction(), ACTION_DEFAULT);
        return Queued();
    }
};

// One path per row, all in one tree: the disk and the database as the row
// sets them, and what a rescan of "/" queues for it without and with merge.
TEST_F(RescanHandlerTest, QueuesOneDecisionPerDifference)
{
    SetBlackList("black_dir_prefix = \"/blocked\"\n");
    struct Row {
        const char* what;
        std::function<void()> set;
        Lines without_merge;
        Lines with_merge;
    };
    const std::vector<Row> rows = {
        {"new file", [&] { Make("/new.txt"); }, {"upload /new.txt"}, {"upload /new.txt"}},
        {"new folder", [&] { MakeDir("/newdir"); }, {"upload-dir /newdir"}, {"upload-dir /newdir"}},
        {"gone file",
         [&] { Store(Unseen("/gone.txt", false)); },
         {"remove /gone.txt"},
         {"download /gone.txt"}},
        {"gone and blocked", [&] { Store(Unseen("/blocked", true)); }, {}, {}},
        {"folder on both",
         [&] {
             MakeDir("/kept");
             Sync("/kept");
         },
         {},
         {}},
        {"unchanged file",
         [&] {
             Make("/same.txt");
             Sync("/same.txt");
         },
         {},
         {}},
        {"other size",
         [&] {
             Make("/grown.txt");
             Sync("/grown.txt");
             Make("/grown.txt", 9);
         },
         {"upload /grown.txt"},
         {"upload /grown.txt"}},
        {"other mtime",
         [&] {
             Make("/touched.txt");
             DBFileInfo info = Recorded("/touched.txt");
             info.localFileModTime -= 60;
             Store(info);
         },
         {"upload /touched.txt"},
         {"upload /touched.txt"}},
        {"recorded ACL hash",
         [&] {
             Make("/acl.txt");
             DBFileInfo info = Recorded("/acl.txt");
             info.privilege.quil_acl.quil_acl_hash = "a1";
             Store(info);
         },
         {"upload /acl.txt"},
         {"upload /acl.txt"}},
        {"file now a folder",
         [&] {
             MakeDir("/kind");
             Store(Unseen("/kind", false));
         },
         {"upload-dir /kind"},
         {"download /kind", "upload-dir /kind"}},
        {"nested new file in a synced folder",
         [&] {
             MakeDir("/docs");
             Sync("/docs");
             Make("/docs/new.txt");
         },
         {"upload /docs/new.txt"},
         {"upload /docs/new.txt"}},
        {"names that sort around a folder's contents",
         [&] {
             MakeDir("/n");
             Sync("/n");
             for (const char* name : {"/n/x", "/n-1", "/n.txt", "/n0"}) {
                 Make(name);
                 Sync(name);
             }
             Make("/n/new");
             Store(Unseen("/n-gone", false));
         },
         {"remove /n-gone", "upload /n/new"},
         {"download /n-gone", "upload /n/new"}},
        {"link and FIFO",
         [&] {
             ASSERT_EQ(::symlink("/etc", Full("/link").c_str()), 0);
             ASSERT_EQ(::mkfifo(Full("/fifo").c_str(), 0644), 0);
         },
         {},
         {}},
    };
    Lines without_merge;
    Lines with_merge;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.set();
        without_merge.insert(without_merge.end(), row.without_merge.begin(), row.without_merge.end());
        with_merge.insert(with_merge.end(), row.with_merge.begin(), row.with_merge.end());
    }
    std::sort(without_merge.begin(), without_merge.end());
    std::sort(with_merge.begin(), with_merge.end());
    EXPECT_EQ(RunRescan("/", false), without_merge);
    EXPECT_EQ(RunRescan("/", true), with_merge);
}

// More folders than are listed ahead of the comparison, four levels deep,
// every level with files: the folders are taken in another order than they
// were read ahead, and some are read by the comparing thread itself, yet
// the differences at every depth are found and nothing else.
TEST_F(RescanHandlerTest, ADeepTreeReadAheadFindsEveryDifferenceAndNoMore)
{
    std::vector<std::string> level{""};
    for (int depth = 1; depth <= 4; ++depth) {
        std::vector<std::string> next;
        for (const std::string& parent : level)
            for (const char* name : {"a", "b", "c"}) {
                const std::string folder = parent + "/" + name + std::to_string(depth);
                MakeDir(folder);
                Sync(folder);
                Make(folder + "/f.txt");
                Sync(folder + "/f.txt");
                next.push_back(folder);
            }
        level = next;
    }
    Make("/c1/c2/c3/c4/new.txt");
    Make("/a1/b2/a3/f.txt", 9);
    Store(Unseen("/b1/gone.txt", false));
    Store(Unseen("/a1/a2/gone-dir", true));
    EXPECT_EQ(RunRescan("/", false), (Lines{"remove /b1/gone.txt", "remove-dir /a1/a2/gone-dir",
                                            "upload /a1/b2/a3/f.txt", "upload /c1/c2/c3/c4/new.txt"}));
}

TEST_F(RescanHandlerTest, AMissingSubFolderIsOneRemovalOrAMergedDownloadOfItAll)
{
    MakeDir("/here");
    Sync("/here");
    Store(Unseen("/here/gone", true));
    Store(Unseen("/here/gone/a.txt", false));
    Store(Unseen("/here/gone/sub", true));
    Store(Unseen("/here/gone/sub/b.txt", false));
    EXPECT_EQ(RunRescan("/here/gone", false), Lines{"remove-dir /here/gone"});
    EXPECT_EQ(RunRescan("/here/gone", true),
              (Lines{"download /here/gone/a.txt", "download /here/gone/sub/b.txt", "download-dir /here/gone",
                     "download-dir /here/gone/sub"}));
}

// What the user removed or renamed away, while that change waits or runs,
// is not brought back by a merging rescan that meets it, nor is what a
// renamed folder held; what nobody took away still is.
TEST_F(RescanHandlerTest, AMergingRescanLeavesWhatIsBeingRemovedLocally)
{
    Store(Unseen("/running.txt", false));
    Store(Unseen("/waiting.txt", false));
    Store(Unseen("/renamed.txt", false));
    Store(Unseen("/moved", true));
    Store(Unseen("/moved/x.txt", false));
    Store(Unseen("/lost.txt", false));
    Make("/b.txt");
    MakeDir("/e");
    Make("/e/x.txt");
    const auto local = [](Event::Type type, const std::string& path, const std::string& to, bool is_dir) {
        Event event;
        event.m_type = type;
        event.m_mode = is_dir ? static_cast<uint32_t>(Event::F_DIR) : 0u;
        event.m_path = path.c_str();
        event.m_opt = to.c_str();
        event.m_sess_id = 4;
        EventManager::getInstance().PushLocalEvent(event);
    };
    for (const std::string rescanned : {"/", "/moved"}) {
        SCOPED_TRACE(rescanned);
        Task runner{nullptr, nullptr};
        local(Event::EV_REMOVE, "/running.txt", "", false);
        Event running;
        ASSERT_EQ(EventManager::getInstance().PullEvent(&runner, running), 0);
        ASSERT_EQ(Describe(running), "remove /running.txt");
        local(Event::EV_REMOVE, "/waiting.txt", "", false);
        local(Event::EV_RENAME, "/renamed.txt", "/b.txt", false);
        local(Event::EV_RENAME, "/moved", "/e", true);
        Lines downloads;
        for (const std::string& line : RunRescan(rescanned, true))
            if (line.rfind("download", 0) == 0)
                downloads.push_back(line);
        EXPECT_EQ(downloads, rescanned == "/" ? Lines{"download /lost.txt"} : Lines{});
        EventManager::getInstance().Clear();
    }
}

TEST_F(RescanHandlerTest, AnMsdosSessionComparesEvenSeconds)
{
    entry.isMSDOS = true;
    Make("/odd.txt");
    struct utimbuf odd = {1700000001, 1700000001};
    ASSERT_EQ(::utime(Full("/odd.txt").c_str(), &odd), 0);
    DBFileInfo info = Recorded("/odd.txt");
    info.localFileModTime = 1700000000;
    Store(info);
    EXPECT_EQ(RunRescan("/", false), Lines{});
}

// Nothing below a folder the daemon's user cannot read counts as removed,
// whether it is a sub-folder or the rescanned folder itself; the rest of
// the tree is rescanned as usual.
TEST_F(RescanHandlerTest, AnUnreadableFolderKeepsEverythingRecordedBelowIt)
{
    dvtest::LogCapture log("worker_debug=4\nfile_op_debug=3\n");
    MakeDir("/locked");
    Sync("/locked");
    Make("/locked/a.txt");
    Sync("/locked/a.txt");
    MakeDir("/locked/sub");
    Sync("/locked/sub");
    Store(Unseen("/locked/sub/b.txt", false));
    Store(Unseen("/gone.txt", false));
    Make("/new.txt");
    ASSERT_EQ(::chmod(Full("/locked").c_str(), 0700), 0);
    {
        dvtest::EffectiveUser nobody;
        if (!nobody.ok())
            GTEST_SKIP() << "needs root and a user nobody";
        EXPECT_EQ(RunRescan("/", false), (Lines{"remove /gone.txt", "upload /new.txt"}));
        EXPECT_EQ(RunRescan("/", true), (Lines{"download /gone.txt", "upload /new.txt"}));
        EXPECT_EQ(RunRescan("/locked", false), Lines{});
    }
    EXPECT_TRUE(log.Has("Rescan keeps the records below '/locked': it cannot be read.")) << log.Text();
    EXPECT_TRUE(log.Has("Rescan of '" + Full("/locked") + "' skipped: it cannot be read.")) << log.Text();
}

// A sync folder moved away, or one whose file system is gone from under
// it, lists as missing or as empty: no removal may come of that. The
// desktop client hears -17 or -30 instead.
TEST_F(RescanHandlerTest, ALostSyncFolderQueuesNothingAndIsReported)
{
    dvtest::NoticeListener ui(conf / "ui.sock");
    RecordRootIdentity();
    Make("/a.txt");
    Sync("/a.txt");
    MakeDir("/d");
    Sync("/d");
    const auto expect_notice = [&](int error) {
        PObject notice;
        ASSERT_TRUE(ui.Next(notice, 20000));
        EXPECT_EQ(notice["notify"].asString(), "error");
        EXPECT_EQ(notice["session_id"].asUInt64(), entry.sess_id);
        EXPECT_EQ(notice["error_type"].asInt32(), error);
    };

    // Its working folder lived on the file system that held the tree.
    ASSERT_EQ(FSRemove((Full(dvtest::WorkingPath())).c_str()), 0);
    ASSERT_EQ(FSRemove(Full("/a.txt").c_str()), 0);
    ASSERT_EQ(FSRemove(Full("/d").c_str()), 0);
    for (bool merge : {false, true}) {
        EXPECT_EQ(RunRescan("/", merge), Lines{});
        expect_notice(ERR_WATCH_VOL_UMOUNT);
        EXPECT_EQ(RunRescan("/d", merge), Lines{});
        expect_notice(ERR_WATCH_VOL_UMOUNT);
    }

    ASSERT_EQ(::rename(root.c_str(), (dir / "elsewhere").c_str()), 0);
    for (bool merge : {false, true}) {
        EXPECT_EQ(RunRescan("/", merge), Lines{});
        expect_notice(ERR_SYNCFOLDER_MISS);
        EXPECT_EQ(RunRescan("/d", merge), Lines{});
        expect_notice(ERR_SYNCFOLDER_MISS);
    }

    // A new folder made in its place, working folder and all, is not the
    // one the session was set up on.
    MakeDir("");
    MakeDir(dvtest::WorkingPath());
    EXPECT_EQ(RunRescan("/", false), Lines{});
    expect_notice(ERR_SYNCFOLDER_MISS);
}

// The sync folder is a mount point whose file system goes away: the folder
// left behind is empty, which must not read as everything removed.
TEST_F(RescanHandlerTest, AnUnmountedSyncFolderQueuesNothingAndIsReported)
{
    if (!g_private_mounts)
        GTEST_SKIP() << "no mount namespace of our own";
    dvtest::NoticeListener ui(conf / "ui.sock");
    // The session is set up once the file system is mounted.
    ASSERT_EQ(FSRemove(Full(dvtest::WorkingPath()).c_str()), 0);
    ASSERT_EQ(::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=4m"), 0) << strerror(errno);
    RecordRootIdentity();
    MakeDir(dvtest::WorkingPath());
    Make("/a.txt");
    Sync("/a.txt");
    MakeDir("/d");
    Sync("/d");
    EXPECT_EQ(RunRescan("/", false), Lines{});
    ASSERT_EQ(::umount(root.c_str()), 0) << strerror(errno);
    EXPECT_EQ(RunRescan("/", false), Lines{});
    EXPECT_EQ(RunRescan("/d", true), Lines{});
    // A new watch of the folder makes a working folder in the mount point.
    MakeDir(dvtest::WorkingPath());
    EXPECT_EQ(RunRescan("/", false), Lines{});
    for (int i = 0; i < 3; ++i) {
        PObject notice;
        ASSERT_TRUE(ui.Next(notice, 20000));
        EXPECT_EQ(notice["error_type"].asInt32(), ERR_WATCH_VOL_UMOUNT);
    }
}

// The kernel's queue overflowed: the change detector asks for a rescan of
// the sync folder, and the rescan finds only what really changed.
TEST_F(RescanHandlerTest, AQueueOverflowRescansAndQueuesOnlyWhatChanged)
{
    Make("/a.txt");
    Sync("/a.txt");
    MakeDir("/d");
    Sync("/d");
    Make("/d/b.txt");
    Sync("/d/b.txt");
    Make("/d/c.txt");
    Sync("/d/c.txt");
    Make("/d/c.txt", 7);
    auto kernel = std::make_shared<dvtest::ScriptedINotifyKernel>();
    Detector::Options options;
    options.kernel = kernel;
    Detector detector(nullptr, options);
    ASSERT_EQ(detector.Run(), 0);
    ASSERT_EQ(detector.AddWatch(root.c_str(), entry.sess_id), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (kernel->WatchOf(root) < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(kernel->WatchOf(root), 0);
    kernel->AddRecord(-1, IN_Q_OVERFLOW);

    Event rescan;
    Event event;
    while (rescan.m_type == Event::EV_EMPTY && std::chrono::steady_clock::now() < deadline) {
        if (EventManager::getInstance().PullEvent(&puller, event) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if ((event.m_mode & Event::F_RESCAN) != 0)
            rescan = event;
        else
            EXPECT_EQ(Describe(event), "upload-dir /") << "only the folder's own change goes first";
        Event next;
        while (EventManager::getInstance().DoneEvent(&puller, next) == -1) {
        }
    }
    ASSERT_EQ(Describe(rescan), "1 13 /");
    EventDispatcher dispatcher(StandardHandlers());
    context.SetEvent(rescan);
    context.SetEntry(entry);
    context.Update();
    controller.Reset();
    EXPECT_EQ(dispatcher.Dispatch(context, controller), ERR_OK);
    EXPECT_EQ(Queued(), Lines{"upload /d/c.txt"});
}

} // namespace
