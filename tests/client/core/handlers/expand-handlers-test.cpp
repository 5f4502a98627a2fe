// The expand handlers on a real sync folder against the real event database
// and event store: a new folder's walk, a local folder level brought back in
// step, and a server folder removal split into its recorded children.

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/handlers/internal/expand-handler.h"
#include "client/core/handlers/internal/expand-local-delete-handler.h"
#include "client/core/handlers/internal/expand-server-delete-handler.h"
#include "client/core/handlers/internal/rescan-handler.h"
#include "include/error-code.h"
#include "tests/client/core/handlers/expand-fixture.h"
#include "tests/support/effective-user.h"
#include "tests/support/log-capture.h"

namespace {

using Lines = std::vector<std::string>;

// Runs the walk of a new local folder. Run() leaves its events in the store and Queued() takes
// them out, so one test can run the handler several times and still check each result by itself.
class ExpandHandlerTest : public dvtest::ExpandFixture {
protected:
    Event Expand(const std::string& path)
    {
        return LocalFolderEvent(Event::EV_CREATE, path, Event::F_EXPAND);
    }
};

TEST_F(ExpandHandlerTest, QueuesAnUploadPerFileAndFolderTheRulesLetThrough)
{
    dvtest::LogCapture log("worker_debug=6\n");
    SetBlackList("black_dir_prefix = \"/F/blocked\"\n");
    MakeDir("/F");
    Make("/F/a.txt");
    MakeDir("/F/sub");
    Make("/F/sub/b.txt");
    MakeDir("/F/sub/empty");
    MakeDir("/F/blocked");
    Make("/F/blocked/c.txt");
    // The link and the named pipe are neither a plain file nor a real folder, so no upload is
    // expected for either. A walk that followed the link would give itself away with
    // /F/link/b.txt.
    ASSERT_EQ(::symlink(Full("/F/sub").c_str(), Full("/F/link").c_str()), 0);
    ASSERT_EQ(::mkfifo(Full("/F/fifo").c_str(), 0644), 0);
    ExpandHandler handler;
    EXPECT_EQ(Run(handler, Expand("/F")), ERR_OK);
    EXPECT_FALSE(worker.abortable);
    // The walked folder gets no line of its own, only what lies below it. The run on / further
    // down does list /F, because there it is a child.
    EXPECT_EQ(Queued(), (Lines{"upload /F/a.txt", "upload /F/sub/b.txt", "upload-dir /F/sub",
                               "upload-dir /F/sub/empty"}));
    EXPECT_TRUE(log.Has("path '" + Full("/F/blocked") + "' blacked by common filter in expander"))
        << log.Text();
    EXPECT_EQ(log.Text().find("/F/link"), std::string::npos) << log.Text();

    // The sync folder itself, its working folder left out.
    EXPECT_EQ(Run(handler, Expand("/")), ERR_OK);
    EXPECT_EQ(Queued(), (Lines{"upload /F/a.txt", "upload /F/sub/b.txt", "upload-dir /F", "upload-dir /F/sub",
                               "upload-dir /F/sub/empty"}));
}

TEST_F(ExpandHandlerTest, ABlockedOrMissingFolderOrAStoppedWorkerQueuesNothing)
{
    dvtest::LogCapture log("worker_debug=6\n");
    SetBlackList("black_dir_prefix = \"/F\"\n");
    MakeDir("/F");
    Make("/F/a.txt");
    MakeDir("/G");
    Make("/G/a.txt");
    ExpandHandler handler;
    EXPECT_EQ(Run(handler, Expand("/F")), ERR_OK);
    EXPECT_TRUE(log.Has("Expand root path '" + Full("/F") + "' is filtered.")) << log.Text();
    EXPECT_EQ(Run(handler, Expand("/missing")), ERR_OK);
    // Set only now, so the two runs above end for their own reasons. A stopped walk still returns
    // ERR_OK here, while the two delete handlers below return ERR_INT.
    worker.abort_flag = 1;
    EXPECT_EQ(Run(handler, Expand("/G")), ERR_OK);
    EXPECT_TRUE(log.Has("Worker (7): Interrupted while expanding directory '" + Full("/G") + "'."))
        << log.Text();
    // One check covers all three runs, since nothing was taken out of the store in between.
    EXPECT_EQ(Queued(), Lines{});
}

class ExpandLocalDeleteTest : public dvtest::ExpandFixture {
protected:
    // The handler is gone when this returns, but the follow-up it left stays in the controller. A
    // test that expects the folder's own event must call RunCallback() before Queued().
    int RunOn(const std::string& path, uint32_t flag = Event::F_LOCAL_SUBDIR_RESCAN)
    {
        ExpandLocalDeleteHandler handler;
        return Run(handler, LocalFolderEvent(Event::EV_CREATE, path, flag));
    }
};

// One level: the disk's direct entries against the folder's recorded
// children; sub-folders are not looked into. Then the folder's own event.
TEST_F(ExpandLocalDeleteTest, DiffsOneLevelAndQueuesTheFolderAgain)
{
    SetBlackList("black_dir_prefix = \"/D/blocked\"\n");
    MakeDir("/D");
    Sync("/D");
    Make("/D/same.txt");
    Sync("/D/same.txt");
    Make("/D/grown.txt");
    Sync("/D/grown.txt");
    // Make() sets the same mtime each time, so only the size tells this file from its record: 3
    // bytes recorded, 8 on disk. The Sync() has to come first, because it records the file as it
    // is at that moment.
    Make("/D/grown.txt", 8);
    Make("/D/new.txt");
    MakeDir("/D/sub");
    Sync("/D/sub");
    // Recorded but not on disk, and still no remove is expected: it lies two levels down, and
    // /D/sub itself matches its record.
    Store(Unseen("/D/sub/deep.txt", false));
    Store(Unseen("/D/gone.txt", false));
    // Also recorded and missing, like gone.txt, but black-listed, so its absence must not be
    // queued as a remove.
    Store(Unseen("/D/blocked", true));
    EXPECT_EQ(RunOn("/D"), ERR_OK);
    EXPECT_TRUE(worker.abortable);
    RunCallback();
    EXPECT_EQ(Queued(),
              (Lines{"create-dir /D", "remove /D/gone.txt", "upload /D/grown.txt", "upload /D/new.txt"}));

    // The root lists the sync folder itself, without its working folder.
    EXPECT_EQ(RunOn("/", Event::F_LOCAL_SUBDIR_RESCAN_STAT), ERR_OK);
    RunCallback();
    EXPECT_EQ(Queued(), Lines{"upload-dir /"});
}

// /D was never made on disk, so every recorded child reads as gone. /D/sub/c.txt gets no line of
// its own: the removal of /D/sub stands for it.
TEST_F(ExpandLocalDeleteTest, AMissingFolderRemovesItsRecordedChildrenOnly)
{
    Store(Unseen("/D", true));
    Store(Unseen("/D/a.txt", false));
    Store(Unseen("/D/b.txt", false));
    Store(Unseen("/D/sub", true));
    Store(Unseen("/D/sub/c.txt", false));
    EXPECT_EQ(RunOn("/D"), ERR_OK);
    EXPECT_EQ(Queued(), (Lines{"remove /D/a.txt", "remove /D/b.txt", "remove-dir /D/sub"}));
}

TEST_F(ExpandLocalDeleteTest, AStoppedWorkerQueuesNothingAndGivesTheEventBack)
{
    dvtest::LogCapture log("worker_debug=7\n");
    MakeDir("/D");
    Make("/D/new.txt");
    worker.abort_flag = 1;
    EXPECT_EQ(RunOn("/D"), ERR_INT);
    // No follow-up is left, so a diff that was cut short does not queue the folder as if its level
    // had been compared.
    EXPECT_EQ(controller.GetErrorCallback(), nullptr);
    EXPECT_TRUE(log.Has("BuildLocalFileListWithoutResursive: User stopped.")) << log.Text();
    EXPECT_TRUE(log.Has("Worker (7): Interrupted while expanding local delete event for '/D'."))
        << log.Text();
    EXPECT_EQ(Queued(), Lines{});
}

TEST_F(ExpandLocalDeleteTest, AFolderTheUserCannotReadIsTriedAgainWithNothingQueued)
{
    MakeDir("/D");
    Sync("/D");
    Make("/D/a.txt");
    Sync("/D/a.txt");
    // Has to come before the switch of user, as mode 0700 leaves access to the owner alone. The
    // file and its record are made beforehand for the same reason.
    ASSERT_EQ(::chmod(Full("/D").c_str(), 0700), 0);
    dvtest::EffectiveUser nobody;
    if (!nobody.ok())
        GTEST_SKIP() << "needs root and a user nobody";
    // An unreadable folder must not be taken for an empty one: that would queue a remove for
    // a.txt, which is still there.
    EXPECT_EQ(RunOn("/D"), ERR_SYS);
    EXPECT_EQ(controller.GetErrorAction(), ACTION_DEFAULT);
    EXPECT_EQ(controller.GetErrorCallback(), nullptr);
    EXPECT_EQ(Queued(), Lines{});
}

TEST_F(ExpandLocalDeleteTest, ALostSyncFolderRemovesNothingAndIsReported)
{
    // Listens on the socket path that SetUp() put in the settings, and starts before the run so
    // that the notice finds a reader.
    dvtest::NoticeListener ui(conf / "ui.sock");
    Make("/a.txt");
    Sync("/a.txt");
    // The whole sync folder moves away, so /a.txt is on record but not at its path. For a
    // sub-folder that would mean a remove; for the root it must not, or losing the folder would
    // queue the removal of everything recorded in it.
    ASSERT_EQ(::rename(root.c_str(), (dir / "elsewhere").c_str()), 0);
    EXPECT_EQ(RunOn("/"), ERR_OK);
    EXPECT_EQ(controller.GetErrorAction(), ACTION_DONE);
    EXPECT_EQ(Queued(), Lines{});
    PObject notice;
    ASSERT_TRUE(ui.Next(notice, 20000));
    EXPECT_EQ(notice["error_type"].asInt32(), ERR_SYNCFOLDER_MISS);
}

class ExpandServerDeleteTest : public dvtest::ExpandFixture {
protected:
    // The event gets a sync id of 10 by default and a max id of 99. As the two differ, the
    // expected lines show which one a queued event carries.
    int RunOn(const std::string& path, uint32_t flag, uint64_t sync_id = 10)
    {
        Event event = LocalFolderEvent(Event::EV_MODIFY, path, flag | Event::F_SERVER);
        event.m_sync_id = sync_id;
        event.m_max_id = 99;
        ExpandServerDeleteHandler handler;
        return Run(handler, event);
    }
};

TEST_F(ExpandServerDeleteTest, RemovesEachChildRecordedUpToTheEventThenTheFolderAgain)
{
    Store(Unseen("/F", true, 3));
    Store(Unseen("/F/alpha.txt", false, 5));
    Store(Unseen("/F/beta", true, 7));
    Store(Unseen("/F/beta/inner.txt", false, 7));
    // Recorded at 12, later than the event's 10, so it stays. alpha.txt (5) and beta (7) are not
    // later and go; inner.txt is left to the removal of beta.
    Store(Unseen("/F/gamma.txt", false, 12));
    EXPECT_EQ(RunOn("/F", Event::F_SERVER_SUBDIR_RESCAN), ERR_OK);
    EXPECT_TRUE(worker.abortable);
    RunCallback();
    // The removals carry the event's sync id in both places (10 10), while the folder's own event
    // keeps its original pair (10 99).
    EXPECT_EQ(Queued(), (Lines{"server-modify-dir /F 10 99", "server-remove /F/alpha.txt 10 10",
                               "server-remove-dir /F/beta 10 10"}));

    // The root's children go by their own paths.
    EXPECT_EQ(RunOn("/", Event::F_SERVER_SUBDIR_RESCAN_STAT, 3), ERR_OK);
    RunCallback();
    EXPECT_EQ(Queued(), (Lines{"server-remove-dir /F 3 3", "upload-dir /"}));
}

TEST_F(ExpandServerDeleteTest, AStoppedWorkerQueuesNothingFurther)
{
    // Its id of 5 would qualify for removal under the event's 10, so the empty result below comes
    // from the stop alone.
    Store(Unseen("/F/alpha.txt", false, 5));
    worker.abort_flag = 1;
    EXPECT_EQ(RunOn("/F", Event::F_SERVER_SUBDIR_RESCAN), ERR_INT);
    EXPECT_EQ(controller.GetErrorCallback(), nullptr);
    EXPECT_EQ(Queued(), Lines{});
}

// A synced folder replaced by a link to a folder outside, or reached
// through one: no walk of the three local-side handlers reads what the link
// leads to. A recorded child of the folder itself reads as gone.
TEST_F(ExpandHandlerTest, NoWalkFollowsALinkAtOrAboveItsFolder)
{
    // Lies beside the sync folder in the temporary folder, so its files can only be reached from
    // there through the link.
    const std::string outside = dir / "outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((outside + "/in").c_str(), 0755), 0);
    dvtest::WriteFile(outside + "/secret.txt", "not the user's sync folder");
    dvtest::WriteFile(outside + "/in/secret.txt", "not the user's sync folder");
    ASSERT_EQ(::symlink(outside.c_str(), Full("/L").c_str()), 0);
    Store(Unseen("/L", true));
    Store(Unseen("/L/a.txt", false));
    struct Walker {
        const char* what;
        std::function<std::unique_ptr<EventHandler>()> make;
        uint32_t flags;
    };
    const Walker walkers[] = {
        {"expand", [] { return std::make_unique<ExpandHandler>(); }, Event::F_EXPAND},
        {"expand of a local delete", [] { return std::make_unique<ExpandLocalDeleteHandler>(); },
         Event::F_LOCAL_SUBDIR_RESCAN},
        {"rescan", [] { return std::make_unique<RescanHandler>(); }, Event::F_EXPAND | Event::F_RESCAN},
    };
    for (const Walker& walker : walkers) {
        // The first path is the link itself. The second is a real folder whose parent is the link,
        // so checking the last path component alone would miss it.
        for (const char* path : {"/L", "/L/in"}) {
            SCOPED_TRACE(std::string(walker.what) + " of " + path);
            const auto handler = walker.make();
            EXPECT_GE(Run(*handler, LocalFolderEvent(Event::EV_CREATE, path, walker.flags)), ERR_OK);
            // Emptying the store on each pass ties a stray event to the walker and path named in
            // the trace. Other lines, such as a remove of /L/a.txt, are allowed.
            for (const std::string& line : Queued())
                EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        }
    }
}

} // namespace
