/*
 * Sends link, unlink, stop and unusable requests to a DriftvaleApp running in the test process,
 * and judges it by its replies, its log and its number of threads. Requests pass through the
 * fixture's Command to the command thread that SetUp started. Settings, Registry,
 * ConnectionManager and FileStatusDB are shared by the whole process, so the tests use them
 * directly to prepare a case or to see what a command left behind. Thread totals are compared with
 * a count taken before the link, because the fixture's own threads already run by then. The folder
 * test at the end needs no running app.
 */
#include "client/core/daemon/internal/driftvale-app.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client/core/connection/connection-manager.h"
#include "client/core/daemon-services/registry.h"
#include "client/core/daemon-services/settings.h"
#include "client/core/daemon/detector.h"
#include "client/core/daemon/internal/long-poll-manager.h"
#include "client/core/worker/worker.h"
#include "client/emblem/emblem-messages.h"
#include "lib/filestatus/file-status-db.h"
#include "lib/ipc/message-sender.h"
#include "lib/log/logger.h"
#include "tests/client/core/daemon/driftvale-app-fixture.h"
#include "tests/support/daemon-config.h"
#include "tests/support/extension-recorder.h"

namespace {

using dvtest::CountOf;

// Linux lists one entry per thread of the process in this folder, the calling thread included; the
// name check skips "." and "..".
size_t ThreadCount()
{
    size_t n = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            ++n;
    closedir(dir);
    return n;
}

// The thread count once it has settled at expected (threads end a moment
// after they are joined or told to stop), or the last count seen.
size_t ThreadCountSettledAt(size_t expected)
{
    size_t n = ThreadCount();
    // At most 100 waits of 20 ms, so about two seconds, and none if the first count already
    // matches. A match means the count was reached once, not that it stays there.
    for (int i = 0; i < 100 && n != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        n = ThreadCount();
    }
    return n;
}

using dvtest::DriftvaleAppTest;
using dvtest::IsBareAck;
using dvtest::Request;

TEST_F(DriftvaleAppTest, RequestsWithoutAnActionGetOnlyTheAck)
{
    PObject empty_map;
    empty_map.asMap();
    PObject no_action;
    // One letter off the key "action", so this map has content but still no action.
    no_action["actions"] = "link";
    const PObject not_maps[] = {PObject(), PObject("link"), PObject(uint64_t{7})};
    for (const PObject& request : {empty_map, no_action, not_maps[0], not_maps[1], not_maps[2]}) {
        const PObject reply = Command(request);
        EXPECT_TRUE(IsBareAck(reply)) << request.toString().c_str() << " -> " << reply.toString().c_str();
    }
    EXPECT_FALSE(app.is_linked());
    // An unknown action is logged with "<<<", as the next test shows; none here means a missing
    // action is not taken for an unknown one.
    EXPECT_EQ(CountOf(conf.Log(), "<<<"), 0u);
}

TEST_F(DriftvaleAppTest, AnUnknownActionIsLoggedAndAcked)
{
    EXPECT_TRUE(IsBareAck(Command(Request("reload_setting"))));
    EXPECT_EQ(CountOf(conf.Log(), "[ERROR] driftvale-app.cpp"), 1u);
    EXPECT_EQ(CountOf(conf.Log(), "<<< Unknown IPC action: reload_setting"), 1u);
}

TEST_F(DriftvaleAppTest, LinkReportsAnEnvironmentThatCannotBeMade)
{
    const struct {
        const char* key;
        const char* value;
    } faults[] = {{"filter_db_path", "missing/filter.sqlite"}, {"system_filter_path", "missing.filter"}};
    for (const auto& f : faults) {
        dvtest::DaemonConfig broken;
        broken[f.key] = broken / f.value;
        // The running app is not restarted: it meets the broken values through the shared Settings
        // when the next link arrives.
        Settings::getInstance().restoreDefaults();
        ASSERT_EQ(Settings::getInstance().loadConfigSettings(broken.Write()), 0);
        const PObject reply = Command(Request("link"));
        EXPECT_EQ(reply["error"].asString(), "Failed to initialize environment") << f.key;
        // A failed link is still acked, so only the "error" key tells it from a successful one.
        EXPECT_EQ(reply["ack"].asString(), "ok");
        EXPECT_FALSE(app.is_linked());
        Command(Request("unlink"));
    }
}

TEST_F(DriftvaleAppTest, LinkStartsTheTasksOnceAndUnlinkEndsThem)
{
    FileStatusInfo row;
    row.path = "/home/u/Drift/a.txt";
    row.syncStatus = FSTAT_SYNCING;
    ASSERT_EQ(FileStatusDB::initialize(conf / "file-status.sqlite"), 0);
    ASSERT_EQ(FileStatusDB::setFileSyncStat(row), 0);
    // The umask can only be read by setting it, so it is set and put back at once, here and after
    // the link.
    const mode_t umask_before = umask(022);
    umask(umask_before);
    const size_t before = ThreadCount();

    EXPECT_TRUE(IsBareAck(Command(Request("link"))));
    ASSERT_TRUE(app.is_linked());
    // Two workers from the fixture's worker_count of "2", plus three threads that a link starts
    // even with no workers.
    EXPECT_EQ(ThreadCountSettledAt(before + 2 + 3), before + 2 + 3);
    EXPECT_EQ(app.worker_count(), 2u);
    // Emblem messages leave on the sender's own thread, so they are flushed before the recorder is
    // drained.
    ASSERT_TRUE(FlushEmblemMessages(std::chrono::seconds(10)));
    const std::vector<PObject> told = extension.Drain();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].toString(), "{\"command\": \"stop\"}");
    FileStatusInfo got;
    EXPECT_EQ(FileStatusDB::getFileSyncStat(row.path, &got), 0);
    const mode_t umask_after = umask(022);
    umask(umask_after);
    EXPECT_EQ(umask_after, umask_before);

    // A second link keeps what runs.
    Detector* const detector = app.detector();
    EXPECT_TRUE(IsBareAck(Command(Request("link"))));
    EXPECT_EQ(app.detector(), detector);
    // Counted without settling: the second link should have started nothing to wait for.
    EXPECT_EQ(ThreadCount(), before + 5);
    EXPECT_EQ(CountOf(conf.Log(), "[WARNING] driftvale-app.cpp"), 1u);
    ASSERT_TRUE(FlushEmblemMessages(std::chrono::seconds(10)));
    EXPECT_TRUE(extension.Drain().empty());

    Registry::Entry session;
    session.sess_id = 5;
    Registry::getInstance().Set(session);
    // Earlier steps may have logged this line already, so the unlink is measured by the increase.
    const size_t remove_alls = CountOf(conf.Log(), "Remove all long pollers.");
    ConnectionInfo connection;
    connection.conn_id = 3;
    ASSERT_EQ(ConnectionManager::getInstance().add(connection, nullptr, nullptr), 0);
    EXPECT_TRUE(IsBareAck(Command(Request("unlink"))));
    EXPECT_FALSE(app.is_linked());
    EXPECT_EQ(ThreadCountSettledAt(before), before);
    EXPECT_EQ(Registry::getInstance().Size(), 0u);
    EXPECT_EQ(CountOf(conf.Log(), "Remove all long pollers."), remove_alls + 1);
    std::vector<Connection> connections;
    ConnectionManager::getInstance().get(connections);
    EXPECT_TRUE(connections.empty());

    // Linked again: fresh threads.
    EXPECT_TRUE(IsBareAck(Command(Request("link"))));
    EXPECT_EQ(ThreadCountSettledAt(before + 5), before + 5);
    EXPECT_TRUE(IsBareAck(Command(Request("stop"))));
    EXPECT_FALSE(app.is_linked());
    // Unlink returned to the starting count; stop goes one below it, because the command thread
    // counted in it ends too.
    EXPECT_EQ(ThreadCountSettledAt(before - 1), before - 1) << "the command thread ends after stop";
}

TEST_F(DriftvaleAppTest, WorkerControlPausesAndResumesOnlyTheWorkers)
{
    ASSERT_TRUE(IsBareAck(Command(Request("link"))));
    app.pause_worker();
    for (size_t i = 0; i < app.worker_count(); ++i)
        EXPECT_EQ(app.worker(i)->GetState(), Task::PAUSE) << i;
    EXPECT_EQ(app.detector()->GetState(), Task::RUN);
    app.resume_worker();
    for (size_t i = 0; i < app.worker_count(); ++i)
        EXPECT_EQ(app.worker(i)->GetState(), Task::RUN) << i;
    // Paused workers still end with the teardown.
    app.pause_worker();
    EXPECT_TRUE(IsBareAck(Command(Request("unlink"))));
}

TEST_F(DriftvaleAppTest, AStoppedAppRunsAgainWithoutTheStaleStop)
{
    EXPECT_TRUE(IsBareAck(Command(Request("stop"))));
    // kill finds the thread ended; its own "stop" stays queued.
    app.kill();
    // Had the new thread read the stale "stop", it would have ended and the link below would not
    // take effect.
    ASSERT_EQ(app.run(), 0);
    EXPECT_EQ(app.run(), -1);
    EXPECT_TRUE(IsBareAck(Command(Request("link"))));
    EXPECT_TRUE(app.is_linked());
}

TEST_F(DriftvaleAppTest, WithoutWorkersTheTableHoldsFourTasks)
{
    // SetUp has already started the app with two workers, so it is taken down by hand before the
    // new count is written and loaded. The framework's own TearDown later ends this second run.
    TearDown();
    conf["worker_count"] = "0";
    Configure();
    ASSERT_EQ(app.run(), 0);
    // Taken after run, so the new command thread is part of the base and only the link's threads
    // add to it.
    const size_t before = ThreadCount();
    ASSERT_TRUE(IsBareAck(Command(Request("link"))));
    EXPECT_EQ(app.worker_count(), 0u);
    EXPECT_EQ(ThreadCountSettledAt(before + 3), before + 3);
}

} // namespace

namespace {

TEST(DriftvaleAppFoldersTest, IsDirFollowsNoLink)
{
    dvtest::TempDir root;
    ASSERT_EQ(mkdir((root / "a").c_str(), 0700), 0);
    dvtest::WriteFile(root / "file.txt", "kept");
    // The link points to a real folder, so a check that followed it would answer true where false
    // is expected.
    ASSERT_EQ(symlink((root / "a").c_str(), (root / "link").c_str()), 0);

    const struct {
        const char* rel;
        bool dir;
    } kinds[] = {{"a", true}, {"file.txt", false}, {"link", false}, {"missing", false}};
    for (const auto& k : kinds)
        EXPECT_EQ(DriftvaleApp::is_dir(root / k.rel), k.dir) << k.rel;
}

} // namespace
