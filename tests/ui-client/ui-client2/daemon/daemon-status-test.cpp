// The daemon's status replies folded into the model, and the poller that
// asks for them, against a stand-in and against the real daemon.
#include <signal.h>

#include <atomic>
#include <limits>
#include <string>
#include <vector>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "tests/support/log-capture.h"
#include "tests/support/wait-for.h"
#include "tests/ui-client/ui-client2/daemon/linked-daemon.h"
#include "tests/ui-client/ui-client2/model/model-fixture.h"
#include "ui-client/ui-client2/daemon/daemon-status-digest.h"
#include "ui-client/ui-client2/daemon/internal/daemon-status-monitor.h"
#include "ui-client/ui-client2/model/system-info-manager.h"

namespace {

using C = ConnectionObj;
using S = SessionObj;
using dvtest::LogCapture;

// Builds a map PObject from name/value pairs, as one entry of a daemon reply. A repeated name
// would keep the last value given.
PObject Fields(std::initializer_list<std::pair<const char*, PObject>> fields)
{
    PObject entry;
    // Made a map before the loop, so an empty list of pairs still yields a map.
    entry = PObject::map_type();
    for (const auto& f : fields)
        entry[f.first] = f.second;
    return entry;
}

PObject List(std::initializer_list<PObject> entries)
{
    PObject list;
    list = PObject::array_type(entries);
    return list;
}

// Casts to the integer type PObject itself stores, so the value counts as a number. The tests put
// a quoted number where the digest wants one of these, and the other way round, to make fields of
// the wrong kind.
PObject U(uint64_t n)
{
    return PObject(static_cast<PObject::integer_type>(n));
}

// Feeds hand-built replies straight to a DaemonStatusDigest, with no poller or daemon involved.
// The hooks only append a line to `calls`, so a test can check which ones ran, how often and in
// what order, beside the state left in the model and in SystemInfoManager.
class DaemonStatusTest : public uicoretest::ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        // Both lists are reached through static accessors and outlive a single test, so they are
        // emptied before and after each one. Otherwise transfers or file errors from one test
        // would show up in the next.
        SystemInfoManager::getWorkerInfoList()->clear();
        SystemInfoManager::getErrorFileList()->clear();
    }
    void TearDown() override
    {
        SystemInfoManager::getWorkerInfoList()->clear();
        SystemInfoManager::getErrorFileList()->clear();
        ModelTest::TearDown();
    }

    // The result of the lookup is dropped. The value starts as unknown, so a lookup that leaves it
    // alone fails any comparison with a real status.
    S::SessionStatus TaskStatus(quint64 sess_id)
    {
        S::SessionStatus status = S::SESSION_STAT_UNKNOWN;
        model.getSessionStatus(sess_id, status);
        return status;
    }
    C::ConnectionStatus ServerStatus(quint64 conn_id)
    {
        C::ConnectionStatus status = C::CONN_STAT_UNKNOWN;
        model.getConnectionStatus(conn_id, status);
        return status;
    }

    SystemInfoManager info;
    std::vector<std::string> calls;
    // Takes the addresses of `model` and `info`, and its hooks write to `calls`. Members are built
    // in order of declaration and destroyed in reverse, so it has to stay below `info` and
    // `calls`.
    DaemonStatusDigest digest{&model, &info,
                              DaemonStatusDigest::Hooks{
                                  [this] { calls.push_back("update"); },
                                  [this] { calls.push_back("overlay"); },
                                  [this](quint64 id, C::ConnectionError e) {
                                      // The error code is written as its number, so a line reads
                                      // like "error 4 -1" for server 4.
                                      calls.push_back("error " + std::to_string(id) + " " +
                                                      std::to_string(static_cast<int>(e)));
                                  },
                                  [this](quint64 id) { calls.push_back("session " + std::to_string(id)); },
                              }};
};

// Only the first entry adds to the unfinished count, which ends at 5. The 100 of the unknown
// session 9999 and the 100 beside a numeric status are left out, as are the 1 << 40 and the text
// "7". A bad count does not spoil the rest of its entry, though: b still becomes paused from the
// entry with the huge one.
TEST_F(DaemonStatusTest, SessionEntriesOfWrongKindsOrUnknownIdsAreSkippedOneByOne)
{
    LogCapture log("daemon_mgr_debug=7\n");
    const quint64 conn = AddServer();
    const quint64 a = AddTask(conn);
    const quint64 b = AddTask(conn);
    const quint64 c = AddTask(conn);
    // Already up to date before the reply, so the last entry repeats a known status and no
    // "session" line is expected for c.
    model.setSessionStatus(c, S::SESSION_STAT_UPTODATE);
    PObject reply;
    reply["session_list"] = List({
        Fields({{"session_id", U(a)}, {"status", "syncing"}, {"unfinished_files", U(5)}}),
        PObject("not a map"),
        Fields({{"session_id", PObject(std::to_string(b).c_str())}, {"status", "syncing"}}),
        Fields({{"session_id", U(9999)}, {"status", "syncing"}, {"unfinished_files", U(100)}}),
        Fields({{"session_id", U(b)}, {"status", U(2)}, {"unfinished_files", U(100)}}),
        Fields({{"session_id", U(b)}, {"status", "sleeping"}}),
        Fields({{"session_id", U(b)}, {"status", "pause"}, {"unfinished_files", U(1ull << 40)}}),
        Fields({{"session_id", U(c)}, {"status", "uptodate"}, {"unfinished_files", PObject("7")}}),
    });
    digest.digest(reply);

    EXPECT_EQ(TaskStatus(a), S::SESSION_STAT_SYNCING);
    EXPECT_EQ(TaskStatus(b), S::SESSION_STAT_PAUSE);
    EXPECT_EQ(TaskStatus(c), S::SESSION_STAT_UPTODATE);
    EXPECT_EQ(info.getUnfinishedFileCount(), 5u);
    // Starts at -1 so that a value left unwritten can't pass for a status. The check shows that
    // the digest changes the stored row as well as the model.
    int stored = -1, ignored = 0;
    ASSERT_EQ(SystemDB::getSessionStatusAndErr(a, stored, ignored, ignored, ignored), 0);
    EXPECT_EQ(stored, S::SESSION_STAT_SYNCING);
    // Two tasks changed; the list's last entry did not, but files are pending.
    EXPECT_EQ(calls, (std::vector<std::string>{"session " + std::to_string(a), "session " + std::to_string(b),
                                               "update", "update"}));
    EXPECT_TRUE(log.Has("slotHandleDaemonStatusFromStatusMonitor can't finde session 9999")) << log.Text();
    EXPECT_TRUE(log.Has("SessionStatusStringToCode: umapped status string: [sleeping]")) << log.Text();
    EXPECT_TRUE(log.Has("no connection list")) << log.Text();
}

TEST_F(DaemonStatusTest, OnlyASessionListSetsTheUnfinishedCountAndAnEmptyOneZeroes)
{
    const quint64 a = AddTask(AddServer());
    PObject reply;
    reply["session_list"] =
        List({Fields({{"session_id", U(a)}, {"status", "syncing"}, {"unfinished_files", U(3)}})});
    digest.digest(reply);
    EXPECT_EQ(info.getUnfinishedFileCount(), 3u);

    // A reply with no session list says nothing about pending files, so the 3 stays. An empty
    // array does say something, namely that there are none, and sets 0.
    digest.digest(PObject());
    EXPECT_EQ(info.getUnfinishedFileCount(), 3u);

    PObject empty;
    empty["session_list"] = PObject::array_type();
    digest.digest(empty);
    EXPECT_EQ(info.getUnfinishedFileCount(), 0u);
}

TEST_F(DaemonStatusTest, AServerTheClientPausedOrDisabledKeepsItsStateWhateverTheDaemonSays)
{
    LogCapture log("daemon_mgr_debug=7\n");
    const quint64 live = AddServer();
    AddTask(live);
    const quint64 paused = AddServer();
    AddTask(paused);
    const quint64 disabled = AddServer();
    const quint64 unmapped = AddServer();
    AddTask(unmapped);
    // Put in the connecting state first, so that "connected" is a real change. It is the only one
    // in this reply, which is why one "update" and one "overlay" are expected for six entries.
    model.setConnectionStatus(live, C::CONN_STAT_CONNECTING);
    model.pauseByConnectionId(paused);
    model.setConnectionStatus(disabled, C::CONN_STAT_UNLINK);
    model.setConnectionStatus(unmapped, C::CONN_STAT_CONNECTING);
    PObject reply;
    reply["connection_list"] = List({
        Fields({{"connection_id", U(live)}, {"status", "connected"}}),
        Fields({{"connection_id", U(paused)}, {"status", "connected"}}),
        Fields({{"connection_id", U(disabled)}, {"status", "connected"}}),
        Fields({{"connection_id", U(unmapped)}, {"status", "half-open"}}),
        Fields({{"connection_id", PObject("1")}, {"status", "connected"}}),
        Fields({{"connection_id", U(777)}, {"status", "connected"}}),
    });
    digest.digest(reply);

    EXPECT_EQ(ServerStatus(live), C::CONN_STAT_CONNECTED);
    EXPECT_EQ(ServerStatus(paused), C::CONN_STAT_PAUSE);
    EXPECT_EQ(ServerStatus(disabled), C::CONN_STAT_UNLINK);
    // A status text that can't be mapped leaves the server as it was. The log names both the text
    // and the server's id.
    EXPECT_EQ(ServerStatus(unmapped), C::CONN_STAT_CONNECTING);
    EXPECT_EQ(calls, (std::vector<std::string>{"update", "overlay"}));
    EXPECT_TRUE(log.Has("ConnectionStatusStringToCode: umapped status string: [half-open]")) << log.Text();
    EXPECT_TRUE(log.Has("fail to handle connection changed for " + std::to_string(unmapped))) << log.Text();
}

TEST_F(DaemonStatusTest, AServerDisconnectedLongerThanThirtySecondsIsHandedOnAsAnIOError)
{
    const quint64 conn = AddServer();
    AddTask(conn);
    PObject connected;
    connected["connection_list"] = List({Fields({{"connection_id", U(conn)}, {"status", "connected"}})});
    PObject lost;
    lost["connection_list"] = List({Fields({{"connection_id", U(conn)}, {"status", "disconnected"}})});
    digest.digest(connected);
    // Moves the fixture's clock instead of sleeping. At exactly 30000 ms after the connected reply
    // nothing is reported yet.
    now += 30000;
    digest.digest(lost);
    EXPECT_TRUE(calls.empty()) << calls.front();
    // Now 31001 ms after the connected reply but only 1001 ms after the first disconnected one.
    // The error is due all the same, so the time is not counted from the first disconnected reply.
    now += 1001;
    digest.digest(lost);
    // `calls` is not cleared between the digests, so this also shows that the earlier two added
    // nothing.
    EXPECT_EQ(calls, (std::vector<std::string>{"error " + std::to_string(conn) + " -1"}));
}

TEST_F(DaemonStatusTest, TransfersWithoutAPathOrWithFieldsOfWrongKindsAreSkippedAndTheRestMerged)
{
    LogCapture log("daemon_mgr_debug=7\n");
    const quint64 a = AddTask(AddServer());
    // A file error for the same session and path as the first transfer below. Once that transfer
    // is reported as running, the error must be gone from the list.
    FileEvent failed;
    failed.m_session_id = a;
    failed.m_path = "/big.iso";
    SystemInfoManager::getErrorFileList()->push(failed);
    auto worker = [](PObject sess, PObject path, PObject progress) {
        return Fields({{"session_id", sess},
                       {"path", path},
                       {"status", "downloading"},
                       {"progress", progress},
                       {"total_size", U(1000)}});
    };
    PObject reply;
    // Of the seven entries only "/big.iso" and "/small" are usable. The others have an empty path,
    // a numeric path, a text session id, a text progress, and an array in place of a map.
    reply["worker_list"] = List({
        worker(U(a), "/big.iso", U(250)),
        worker(U(a), "", U(1)),
        worker(U(a), U(3), U(1)),
        worker(PObject("x"), "/x", U(1)),
        worker(U(a), "/odd", PObject("10")),
        List({}),
        worker(U(a), "/small", U(1000)),
    });
    digest.digest(reply);

    const WorkerInfoManager::FileSet files = SystemInfoManager::getWorkerInfoList()->getProcessFileList();
    std::vector<std::string> names;
    for (const auto& f : files)
        names.push_back(f.file_name.c_str() + std::string(" ") + f.action.c_str() + " " +
                        std::to_string(f.transfered_total_bytes) + "/" + std::to_string(f.total_bytes));
    EXPECT_EQ(names,
              (std::vector<std::string>{"/big.iso downloading 250/1000", "/small downloading 1000/1000"}));
    EXPECT_EQ(SystemInfoManager::getErrorFileList()->numOfItem(), 0);
    EXPECT_TRUE(log.Has("empty path for worker status, ignore this")) << log.Text();

    // Unlike the unfinished count, the transfers do not survive a reply that lacks their list: the
    // process list ends up empty.
    digest.digest(PObject());
    EXPECT_TRUE(SystemInfoManager::getWorkerInfoList()->getProcessFileList().empty());
}

// Matching is exact: a capital letter, a trailing space or an empty text gives -1. The two sets of
// words are separate, so "connected" is no session status and "pause" no connection status.
// "disconnected" maps to connecting, not to unlinked.
TEST(DaemonStatusStringTest, OnlyWholeKnownStringsMap)
{
    struct Case {
        const char* text;
        int conn_result;
        C::ConnectionStatus conn;
        int sess_result;
        S::SessionStatus sess;
    } cases[] = {
        {"connected", 0, C::CONN_STAT_CONNECTED, -1, S::SESSION_STAT_STOP},
        {"disconnected", 0, C::CONN_STAT_CONNECTING, -1, S::SESSION_STAT_STOP},
        {"uptodate", -1, C::CONN_STAT_UNLINK, 0, S::SESSION_STAT_UPTODATE},
        {"pause", -1, C::CONN_STAT_UNLINK, 0, S::SESSION_STAT_PAUSE},
        {"syncing", -1, C::CONN_STAT_UNLINK, 0, S::SESSION_STAT_SYNCING},
        {"Connected", -1, C::CONN_STAT_UNLINK, -1, S::SESSION_STAT_STOP},
        {"syncing ", -1, C::CONN_STAT_UNLINK, -1, S::SESSION_STAT_STOP},
        {"", -1, C::CONN_STAT_UNLINK, -1, S::SESSION_STAT_STOP},
    };
    for (const Case& c : cases) {
        // Set afresh for each case to values that none of the texts map to. Finding them unchanged
        // after a -1 proves that a failed mapping does not touch its output.
        C::ConnectionStatus conn = C::CONN_STAT_UNLINK;
        S::SessionStatus sess = S::SESSION_STAT_STOP;
        EXPECT_EQ(ConnectionStatusStringToCode(c.text, conn), c.conn_result) << c.text;
        EXPECT_EQ(conn, c.conn) << c.text;
        EXPECT_EQ(SessionStatusStringToCode(c.text, sess), c.sess_result) << c.text;
        EXPECT_EQ(sess, c.sess) << c.text;
    }
}

// The poller's signals as it emits them, on its own thread.
struct Polls {
    // Direct connections run the lambdas on the thread that emits, with no need for an event loop;
    // queued ones would wait for the loop of the thread that owns the monitor. The lambdas hold
    // `this`, and in the tests a Polls is destroyed before its monitor, so the polling thread must
    // have ended before the test's scope does.
    explicit Polls(DaemonStatusMonitor& monitor)
    {
        QObject::connect(
            &monitor, &DaemonStatusMonitor::sigProcessDeamonStatusChange_StartToDaemonManager, &monitor,
            [this](const PObject& reply) {
                std::lock_guard<std::mutex> hold(mutex);
                replies.push_back(reply);
            },
            Qt::DirectConnection);
        QObject::connect(
            &monitor, &DaemonStatusMonitor::sigCheckDaemonAlive_StartToDaemonManager, &monitor,
            [this, &monitor] {
                // As the liveness check does once it finds the daemon gone.
                ++failures;
                // Called from within the signal, on the polling thread itself. This is what ends
                // the loop after a failed poll and keeps the count of failures at one.
                monitor.stop();
            },
            Qt::DirectConnection);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return replies.size();
    }
    // Returns a copy made under the lock, since the polling thread may be growing the vector
    // meanwhile. Before the first reply it returns a default PObject.
    PObject Last()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return replies.empty() ? PObject() : replies.back();
    }
    std::mutex mutex;
    std::vector<PObject> replies;
    // Atomic because the test reads it directly, without taking the mutex.
    std::atomic<int> failures{0};
};

TEST(DaemonStatusMonitorTest, PollsTheRealDaemonUntilItIsKilledThenSignalsTheCrashOnceAndStops)
{
    uicoretest::ClientRoot root;
    uicoretest::LinkedDaemon d;
    DaemonStatusMonitor monitor(100);
    Polls polls(monitor);
    monitor.start();
    // Three replies show that polling goes on after the first one, and that the daemon was
    // answering before it is killed.
    ASSERT_TRUE(dvtest::WaitFor([&] { return polls.Count() >= 3; }, std::chrono::seconds(5)))
        << d.daemon->Stdout();
    const PObject reply = polls.Last();
    EXPECT_TRUE(reply["session_list"].isArray() || reply.hasMember("ack")) << reply.toString().c_str();
    EXPECT_EQ(polls.failures.load(), 0);

    d.daemon->Signal(SIGKILL);
    // Waits for the thread to finish, so the checks below see final values and no further reply
    // can arrive.
    ASSERT_TRUE(monitor.wait(5000));
    EXPECT_EQ(polls.failures.load(), 1);
    EXPECT_EQ(monitor.getState(), DaemonStatusMonitor::STATE_STOP);
    // The failed poll's empty reply is still handed on, and nothing after it.
    EXPECT_TRUE(polls.Last().isNull() || polls.Last().isEmpty());
}

TEST(DaemonStatusMonitorTest, PollsAboutOnceAnIntervalAndStartsAgainAfterAStop)
{
    uicoretest::RecordingDaemon daemon;
    DaemonStatusMonitor monitor(200);
    Polls polls(monitor);
    monitor.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    monitor.stop();
    ASSERT_TRUE(monitor.wait(2000));
    // Taken after the thread has ended, so any request beyond this number must come from the
    // second run.
    const size_t first = daemon.Requests().size();
    // The first poll follows the start at once, then one per 200 ms.
    EXPECT_GE(first, 2u);
    // At 200 ms apart, 1100 ms has room for polls at 0, 200, 400, 600, 800 and 1000, which makes
    // six. The bounds of 2 and 7 leave slack for a slow machine and for one poll more.
    EXPECT_LE(first, 7u);
    for (const std::string& action : daemon.Actions())
        EXPECT_EQ(action, "get_status");
    // The same monitor object is used again: its state is resumed first, and only then is the
    // thread started.
    monitor.resume();
    monitor.start();
    ASSERT_TRUE(dvtest::WaitFor([&] { return daemon.Requests().size() > first; }, std::chrono::seconds(2)));
    monitor.stop();
    ASSERT_TRUE(monitor.wait(2000));
    EXPECT_EQ(polls.failures.load(), 0);
}

// The stop may come before the new thread has reached its loop, and must not be lost when it does.
// Which side gets there first varies from run to run, hence twenty rounds, each with a fresh
// monitor.
TEST(DaemonStatusMonitorTest, AStopRightAfterTheStartEndsTheThread)
{
    uicoretest::RecordingDaemon daemon;
    for (int round = 0; round < 20; ++round) {
        DaemonStatusMonitor monitor(50);
        monitor.start();
        monitor.stop();
        ASSERT_TRUE(monitor.wait(5000)) << "round " << round;
    }
}

} // namespace
