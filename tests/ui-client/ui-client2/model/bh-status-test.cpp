// How the model works out each server's status and the client's.
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/pause-cache.h"

namespace {

using C = ConnectionObj;
using S = SessionObj;
using P = PauseCache;
using B = BHManager;
using Sys = SystemInfoManager;

// The defaults describe a task that is up to date, without an error and without a wish. A case
// names only the leading fields it changes, so their order matters: Task{S::SESSION_STAT_SYNCING}
// keeps no error and PC_NORMAL.
struct Task {
    S::SessionStatus status = S::SESSION_STAT_UPTODATE;
    S::SessionError error = S::SESSION_ERR_OK;
    P::State wish = P::PC_NORMAL;
};
// Filled by position like Task: tasks, connection status, connection error, connection wish. A
// case that gives just the tasks gets a connected server without an error, so its result comes
// from the tasks alone.
struct Server {
    std::vector<Task> tasks;
    C::ConnectionStatus status = C::CONN_STAT_CONNECTED;
    C::ConnectionError error = C::CONN_ERR_OK;
    P::State wish = P::PC_NORMAL;
};

// A model and pause cache of their own per case: servers 1, 2, ... with
// tasks 100, 101, ... in order.
struct Loaded {
    // Takes the same steps for each server: add it to the model, overwrite its starting status and
    // error, then add its tasks to both the model and the pause cache.
    explicit Loaded(const std::vector<Server>& servers)
    {
        // The count runs on across servers instead of starting again for each. With two tasks on
        // the first server and one on the second, the ids are 100, 101 and 102.
        quint64 sess_id = 100;
        for (size_t i = 0; i < servers.size(); ++i) {
            // Index 0 becomes connection 1, which is why cases with a single server ask for id 1.
            const quint64 conn_id = i + 1;
            ConnectionEntry entry;
            entry.connection_info.conn_id = conn_id;
            entry.connection_info.linked = 1;
            model.addConnectionMember(entry);
            // Set after the member is added, because a new ConnectionObj starts connected and
            // without an error.
            model.setConnectionStatus(conn_id, servers[i].status);
            model.setConnectionError(conn_id, servers[i].error);
            for (const Task& task : servers[i].tasks) {
                SessionInfo info;
                info.session_id = sess_id++;
                info.conn_id = conn_id;
                model.addSessionMember(info);
                // Ties the task to its connection in the cache, so that a later
                // setConnection(conn_id, ...) reaches this task's wish.
                pause.addSession(conn_id, info.session_id);
                // Needed even for a task that is up to date, since a new SessionObj starts at
                // SESSION_STAT_STOP.
                model.setSessionStatus(info.session_id, task.status);
                model.setSessionError(info.session_id, task.error);
                pause.setSession(info.session_id, task.wish);
            }
        }
        // Connection wishes last: they overwrite their tasks' wishes.
        for (size_t i = 0; i < servers.size(); ++i) {
            // PC_NORMAL must be skipped, not written: it would overwrite wishes set on single
            // tasks. In "a pause wish beats a syncing status" the task's PC_PAUSE would be lost
            // and the server would count as syncing.
            if (servers[i].wish != P::PC_NORMAL)
                pause.setConnection(i + 1, servers[i].wish);
        }
    }

    // Declared before the model, which takes its address. Members are destroyed in reverse order,
    // so the cache outlives the model that points to it.
    PauseCache pause;
    BHManager model{&pause};
};

// The cases fix which source wins. A pause wish on the connection beats its error, and a
// connection error such as a failed certificate beats the paused status beside it. The tasks
// decide once the connection is connected or its status is unknown.
TEST(ModelStatusTest, AServersStatusComesFromItsConnectionThenItsTasks)
{
    const Task up;
    const Task syncing{S::SESSION_STAT_SYNCING};
    const Task paused{S::SESSION_STAT_PAUSE};
    // It is syncing and in error at once, so a case that expects the quota status shows that a
    // task's error counts before its status.
    const Task quota{S::SESSION_STAT_SYNCING, S::SESSION_ERR_QUOTA};
    const Task perm{S::SESSION_STAT_UPTODATE, S::SESSION_ERR_PERMISSION};
    const struct {
        const char* name;
        Server server;
        B::BHStatus status;
        // Tells whether every task of the server has an error, not whether the server shows one.
        // Quota and permission give true, and adding a fine task gives false. A read-only task
        // alone gives true although the server counts as up to date. Errors of the connection
        // itself leave it false.
        bool all_error;
    } cases[] = {
        {"io error", {{up}, C::CONN_STAT_CONNECTED, C::CONN_ERR_IO}, B::BH_STATUS_CONNECTING, false},
        {"certificate",
         {{up}, C::CONN_STAT_PAUSE, C::CONN_ERR_SSL_VERIFY_FAIL},
         B::BH_STATUS_SSL_VERIFY_FAIL,
         false},
        {"certificate changed",
         {{up}, C::CONN_STAT_PAUSE, C::CONN_ERR_SSL_CHANGE},
         B::BH_STATUS_SSL_CHANGE,
         false},
        {"auth", {{up}, C::CONN_STAT_PAUSE, C::CONN_ERR_AUTH}, B::BH_STATUS_AUTH_ERR, false},
        {"other server",
         {{up}, C::CONN_STAT_PAUSE, C::CONN_ERR_BHID_CHANGE},
         B::BH_STATUS_BHID_CHANGED_ERR,
         false},
        {"version", {{up}, C::CONN_STAT_PAUSE, C::CONN_ERR_VERSION}, B::BH_STATUS_VERSION_ERR, false},
        {"old client",
         {{up}, C::CONN_STAT_PAUSE, C::CONN_ERR_VERSION_OLD_CLIENT},
         B::BH_STATUS_VERSION_OLD_CLIENT_ERR,
         false},
        {"old server",
         {{up}, C::CONN_STAT_PAUSE, C::CONN_ERR_VERSION_OLD_SERVER},
         B::BH_STATUS_VERSION_OLD_SERVER_ERR,
         false},
        {"paused", {{syncing}, C::CONN_STAT_PAUSE}, B::BH_STATUS_PAUSE, false},
        {"connecting", {{up}, C::CONN_STAT_CONNECTING, C::CONN_ERR_UNKNOWN}, B::BH_STATUS_CONNECTING, false},
        {"unlinked", {{up}, C::CONN_STAT_UNLINK}, B::BH_STATUS_NO_SESSION, false},
        {"no task", {{}}, B::BH_STATUS_NO_SESSION, false},
        {"up to date", {{up, paused}}, B::BH_STATUS_UPTODATE, false},
        {"unknown status walks the tasks", {{syncing}, C::CONN_STAT_UNKNOWN}, B::BH_STATUS_SYNCING, false},
        {"one syncing", {{up, syncing}}, B::BH_STATUS_SYNCING, false},
        {"all paused", {{paused, paused}}, B::BH_STATUS_PAUSE, false},
        {"one error among fine tasks", {{quota, up, syncing}}, B::BH_STATUS_QUOTA_ERR, false},
        {"the same error everywhere", {{quota, quota}}, B::BH_STATUS_QUOTA_ERR, true},
        {"two errors", {{quota, perm}}, B::BH_STATUS_ABNORMAL_ERR, true},
        {"two errors and a fine task", {{quota, perm, up}}, B::BH_STATUS_ABNORMAL_ERR, false},
        {"read-only alone",
         {{{S::SESSION_STAT_SYNCING, S::SESSION_ERR_READ_ONLY}}},
         B::BH_STATUS_UPTODATE,
         true},
        {"view error", {{{S::SESSION_STAT_UPTODATE, S::SESSION_ERR_VIEW}}}, B::BH_STATUS_ABNORMAL_ERR, true},
        {"folder missing",
         {{{S::SESSION_STAT_STOP, S::SESSION_ERR_SYNCFOLDER_MISS}}},
         B::BH_STATUS_LOCAL_SYNC_FOLDER_MISS,
         true},
        {"a pause wish beats a syncing status",
         {{{S::SESSION_STAT_SYNCING, S::SESSION_ERR_OK, P::PC_PAUSE}}},
         B::BH_STATUS_PAUSE,
         false},
        {"a resume wish beats a paused status",
         {{{S::SESSION_STAT_PAUSE, S::SESSION_ERR_OK, P::PC_RESUME}, paused}},
         B::BH_STATUS_UPTODATE,
         false},
        {"a connection's pause wish beats everything",
         {{quota}, C::CONN_STAT_CONNECTED, C::CONN_ERR_AUTH, P::PC_PAUSE},
         B::BH_STATUS_PAUSE,
         false},
    };
    // Each case gets a model of its own, so no status, error or wish carries over to the next.
    for (const auto& c : cases) {
        Loaded loaded({c.server});
        // No case expects this value, so a call that returned 0 without writing a status would
        // fail the comparison.
        B::BHStatus status = B::BH_STAUTS_MAX;
        bool all_error = false;
        // The return value says just whether the server was found. It is 0 for servers in error
        // too.
        EXPECT_EQ(loaded.model.getBHStatusByConnId(1, status, all_error), 0) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(all_error, c.all_error) << c.name;
    }
}

// An unknown id gives -1 and leaves the caller's status as it was.
TEST(ModelStatusTest, AServerTheModelDoesNotHoldIsAnError)
{
    Loaded loaded({Server{{Task{}}}});
    // Differs from the status of the one server loaded, which is up to date. If the call answered
    // for server 1 instead of 9, the value would change.
    B::BHStatus status = B::BH_STATUS_SYNCING;
    bool all_error = false;
    EXPECT_EQ(loaded.model.getBHStatusByConnId(9, status, all_error), -1);
    EXPECT_EQ(status, B::BH_STATUS_SYNCING);
}

// A server's own error becomes the client's when it is the sole server: quota alone gives
// SYS_ERR_QUOTA, but beside another server, even one without tasks, it gives SYS_ERR_ABNORMAL. A
// syncing server outweighs a connecting one but not one in error, and a paused server outweighs
// one in error.
TEST(ModelStatusTest, TheClientsStatusComesFromAllServers)
{
    const Task up;
    const Task syncing{S::SESSION_STAT_SYNCING};
    const Server fine{{up}};
    const Server busy{{syncing}};
    const Server quota{{{S::SESSION_STAT_UPTODATE, S::SESSION_ERR_QUOTA}}};
    // The task stays up to date here; the pause comes from the connection alone.
    const Server paused{{up}, C::CONN_STAT_PAUSE};
    const Server connecting{{up}, C::CONN_STAT_CONNECTING};
    // A server without tasks has no status to add: two of them give SYS_DISABLE, and one beside an
    // up-to-date server leaves SYS_UPTODATE.
    const Server empty{{}};
    const struct {
        const char* name;
        std::vector<Server> servers;
        Sys::SystemStatus status;
    } cases[] = {
        {"no server", {}, Sys::SYS_DISABLE},
        {"no server with a task", {empty, empty}, Sys::SYS_DISABLE},
        {"one in error", {quota}, Sys::SYS_ERR_QUOTA},
        {"one in error beside an empty one", {quota, empty}, Sys::SYS_ERR_ABNORMAL},
        {"one in error and one up to date", {quota, fine}, Sys::SYS_ERR_ABNORMAL},
        {"one paused and one in error", {paused, quota}, Sys::SYS_PAUSE},
        {"one syncing and one in error", {busy, quota}, Sys::SYS_ERR_ABNORMAL},
        {"up to date and connecting", {fine, connecting}, Sys::SYS_ERR_IO},
        {"one syncing among them", {fine, connecting, busy}, Sys::SYS_SYNCING},
        {"up to date", {fine, empty}, Sys::SYS_UPTODATE},
        {"all paused", {paused, paused}, Sys::SYS_PAUSE},
        {"a pause wish", {{{up}, C::CONN_STAT_CONNECTED, C::CONN_ERR_OK, P::PC_PAUSE}}, Sys::SYS_PAUSE},
        {"paused with a resume pending",
         {{{up}, C::CONN_STAT_PAUSE, C::CONN_ERR_OK, P::PC_RESUME}},
         Sys::SYS_UPTODATE},
        {"one certificate error",
         {{{up}, C::CONN_STAT_PAUSE, C::CONN_ERR_SSL_CHANGE}},
         Sys::SYS_ERR_SSL_CHANGE},
        {"one unmounted share",
         {{{{S::SESSION_STAT_STOP, S::SESSION_ERR_NOT_MOUNTED}}}},
         Sys::SYS_ERR_SHARE_NOT_MOUNT},
    };
    for (const auto& c : cases) {
        Loaded loaded(c.servers);
        EXPECT_EQ(loaded.model.getSystemStatus(), c.status) << c.name;
    }
}

// The tray asks from its own thread: it must not wait for a connection lock
// held elsewhere, however long.
TEST(ModelStatusTest, AHeldConnectionLockGivesUnknownAtOnce)
{
    Loaded loaded({Server{{Task{}}}});
    // The two promises fix the order of events: held says that the lock is taken, done says that
    // it may be given back. No sleep is needed.
    std::promise<void> held;
    std::promise<void> done;
    std::thread holder([&] {
        loaded.model.lockBH();
        // Set after lockBH has returned, so the main thread cannot ask before the lock is really
        // held.
        held.set_value();
        done.get_future().wait();
        loaded.model.unlockBH();
    });
    held.get_future().wait();
    // The holder waits for done, which is set after this call. If the call waited for the lock,
    // both threads would wait for each other and the test would hang.
    EXPECT_EQ(loaded.model.getSystemStatus(), Sys::SYS_UNKNOWN);
    done.set_value();
    // The join ensures that unlockBH has run. Without it the next question could still meet the
    // held lock and get SYS_UNKNOWN.
    holder.join();
    EXPECT_EQ(loaded.model.getSystemStatus(), Sys::SYS_UPTODATE);
}

// The status walks keep copies of the wishes: a wish made after one walk
// counts in the next, whichever of the two asks.
TEST(ModelStatusTest, AWishMadeBetweenTwoWalksCountsInTheNext)
{
    Loaded loaded({Server{{Task{S::SESSION_STAT_SYNCING}, Task{S::SESSION_STAT_SYNCING}}}});
    B::BHStatus status = B::BH_STAUTS_MAX;
    bool all_error = false;
    EXPECT_EQ(loaded.model.getSystemStatus(), Sys::SYS_SYNCING);
    loaded.pause.setSession(100, P::PC_PAUSE);
    // Both tasks need the wish, since a server counts as paused only when all its tasks are: one
    // paused beside one up to date gives up to date.
    loaded.pause.setSession(101, P::PC_PAUSE);
    EXPECT_EQ(loaded.model.getSystemStatus(), Sys::SYS_PAUSE);
    // Withdrawing the wish lets the stored SYNCING of task 101 count again. The other walk asks
    // this time, so a copy of the wishes that just one of them renews would show.
    loaded.pause.setSession(101, P::PC_NORMAL);
    ASSERT_EQ(loaded.model.getBHStatusByConnId(1, status, all_error), 0);
    EXPECT_EQ(status, B::BH_STATUS_SYNCING);

    // A task added after a walk reads the wish the cache holds for it.
    SessionInfo info;
    info.session_id = 102;
    info.conn_id = 1;
    loaded.pause.addSession(1, 102);
    loaded.pause.setSession(101, P::PC_PAUSE);
    // The cache holds this wish before the model has task 102, so the walk below must give the
    // same answer as if the task did not exist.
    loaded.pause.setSession(102, P::PC_PAUSE);
    EXPECT_EQ(loaded.model.getSystemStatus(), Sys::SYS_PAUSE);
    loaded.model.addSessionMember(info);
    loaded.model.setSessionStatus(102, S::SESSION_STAT_SYNCING);
    // Task 102 is stored as syncing. If its waiting wish were missed when it was added, the result
    // would be SYS_SYNCING.
    EXPECT_EQ(loaded.model.getSystemStatus(), Sys::SYS_PAUSE);
}

// A server's walk is kept until one of its tasks changes: every change
// between two walks shows in the next.
TEST(ModelStatusTest, EveryTaskChangeShowsInTheNextWalk)
{
    // Server 1 has tasks 100 and 101, server 2 has task 102.
    Loaded loaded({Server{{Task{}, Task{}}}, Server{{Task{}}}});
    B::BHStatus status = B::BH_STAUTS_MAX;
    bool all_error = false;
    const auto server1 = [&] {
        // Reset on every call, so that a true from an earlier walk cannot pass for the result of
        // this one.
        all_error = false;
        EXPECT_EQ(loaded.model.getBHStatusByConnId(1, status, all_error), 0);
        return status;
    };
    EXPECT_EQ(server1(), B::BH_STATUS_UPTODATE);
    loaded.model.setSessionStatus(101, S::SESSION_STAT_SYNCING);
    EXPECT_EQ(server1(), B::BH_STATUS_SYNCING);
    EXPECT_EQ(loaded.model.getSystemStatus(), Sys::SYS_SYNCING);
    // One failed task is enough to set the server's status, but all_error stays false until task
    // 101 fails as well.
    loaded.model.setSessionError(100, S::SESSION_ERR_DISKFULL);
    EXPECT_EQ(server1(), B::BH_STATUS_DISKFULL_ERR);
    EXPECT_FALSE(all_error);
    loaded.model.setSessionError(101, S::SESSION_ERR_DISKFULL);
    EXPECT_EQ(server1(), B::BH_STATUS_DISKFULL_ERR);
    EXPECT_TRUE(all_error);
    // Pausing a task also clears its error, so the full disk no longer shows once both are paused.
    loaded.model.pauseBySessionId(100);
    loaded.model.pauseBySessionId(101);
    EXPECT_EQ(server1(), B::BH_STATUS_PAUSE);
    bool changed = false;
    // Takes the path of a daemon report instead of a direct setter; the kept walk must be dropped
    // on this path too.
    loaded.model.handleSessionStatusChanged(101, S::SESSION_STAT_SYNCING, changed);
    EXPECT_EQ(server1(), B::BH_STATUS_SYNCING);
    // Removes the one syncing task, which leaves the paused task 100 to decide.
    loaded.model.deleteSessionMember(101);
    EXPECT_EQ(server1(), B::BH_STATUS_PAUSE);
    loaded.model.shutdownAll();
    EXPECT_EQ(server1(), B::BH_STATUS_SYNCING) << "stopped tasks are neither paused nor up to date";
    loaded.model.deleteSessionMember(100);
    EXPECT_EQ(server1(), B::BH_STATUS_NO_SESSION);
    QVector<quint64> removed;
    // Takes task 102 along with connection 2. Server 1 is still held but has no task, which counts
    // as SYS_DISABLE.
    loaded.model.deleteConnectionMember(2, removed);
    EXPECT_EQ(loaded.model.getSystemStatus(), Sys::SYS_DISABLE);
}

// The status walks run on the tray's thread while the daemon manager's
// writes the model and the control centre writes wishes.
TEST(ModelStatusTest, WalksWritesAndWishesOnSeveralThreads)
{
    Loaded loaded({Server{{Task{}, Task{}}}, Server{{Task{}}}});
    std::atomic<bool> stop{false};
    std::thread tray([&] {
        while (!stop) {
            // The answers are not checked, since they depend on how the threads interleave. The
            // loop is there to make the walks overlap with the writes.
            loaded.model.getSystemStatus();
            B::BHStatus status;
            bool all_error = false;
            loaded.model.getBHStatusByConnId(2, status, all_error);
        }
    });
    std::thread wishes([&] {
        // The wishes alternate between connections 1 and 2, with a pause on every third pass. The
        // last one for connection 1, at i = 498, is a pause.
        for (int i = 0; i < 500; ++i)
            loaded.pause.setConnection(1 + i % 2, i % 3 == 0 ? P::PC_PAUSE : P::PC_NORMAL);
    });
    for (int i = 0; i < 500; ++i) {
        SessionInfo info;
        // The ids cycle through 200 to 203, with even ones on server 1 and odd ones on server 2.
        // Each is deleted two passes after it was added.
        info.session_id = 200 + i % 4;
        info.conn_id = 1 + i % 2;
        loaded.model.addSessionMember(info);
        loaded.model.setSessionStatus(info.session_id, S::SESSION_STAT_SYNCING);
        loaded.model.setConnectionError(2, i % 2 ? C::CONN_ERR_IO : C::CONN_ERR_OK);
        loaded.model.deleteSessionMember(200 + (i + 2) % 4);
    }
    wishes.join();
    // The tray thread loops until this is set, so it must come before the join.
    stop = true;
    tray.join();
    // Withdraws the pause left on connection 1. The model's loop ends with 202 on server 1 and 203
    // on server 2, both syncing, hence SYS_SYNCING below.
    loaded.pause.setAll(P::PC_NORMAL);
    // The last pass, i = 499, left an I/O error on this connection.
    loaded.model.setConnectionError(2, C::CONN_ERR_OK);
    EXPECT_EQ(loaded.model.getSystemStatus(), Sys::SYS_SYNCING);
}

} // namespace
