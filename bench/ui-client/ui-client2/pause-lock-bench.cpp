// The pause of a server whose reconnect and share passes are waiting on a
// server that accepts and never answers: how long another thread waits at
// most for the model's connection lock while the pause pass stops those
// passes (the lock must never be held over the stop), against the pass's
// own length. And how long a pause wish takes to become "pause" while a
// refused log-in is verified against such a server, against the same pass
// with no verification under way. One run each; main prints the figures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "lib/system-db/system-db.h"
#include "tests/support/log-capture.h"
#include "tests/support/silent-listener.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"
#include "tests/ui-client/ui-client2/daemon/linked-daemon.h"
#include "ui-client/ui-client2/daemon/daemon-manager.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/monitor-thread.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/model/system-settings.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr quint64 kConnection = 4;
constexpr quint64 kTask = 12;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the connection lock over and over, as the tray's status question
// does, and keeps the longest wait for it.
class LockProbe {
public:
    LockProbe()
        : m_thread([this] {
              while (!m_stop) {
                  const auto asked = Clock::now();
                  ConnectionObj::ConnectionStatus status;
                  BHManager::getInstance()->getConnectionStatus(kConnection, status);
                  const Clock::duration waited = Clock::now() - asked;
                  m_longest = std::max(m_longest.load(), waited);
                  std::this_thread::sleep_for(200us);
              }
          })
    {
    }
    ~LockProbe() { stop(); }
    double stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return Ms(m_longest);
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<Clock::duration> m_longest{Clock::duration::zero()};
    std::thread m_thread;
};

// A model in a system database of its own with one linked server, whose
// address is the silent listener's, and one task of it; torn down in order.
class SilentServerModel {
public:
    // stored: the server is stored in sys.sqlite first, which gives its id
    // (a notice's handling reads the server from there); otherwise its id is
    // kConnection.
    explicit SilentServerModel(bool stored)
    {
        if (SystemDB::initialize(m_dir / "sys.sqlite") != 0)
            return;
        SystemSettings::initialize();
        ConnectionEntry entry = uicoretest::Connection();
        entry.connection_info.server_name = "127.0.0.1:" + std::to_string(m_silent.port());
        entry.connection_info.server_port = m_silent.port();
        entry.connection_info.linked = 1;
        if (stored)
            SystemDB::setConnectionEntry(entry.connection_info, entry.proxy_info, entry.tunnel_info);
        else
            entry.connection_info.conn_id = kConnection;
        conn_id = entry.connection_info.conn_id;
        manager = std::make_unique<DaemonManager>(nullptr);
        manager->addConnectionMember(entry);
        SessionInfo task;
        task.session_id = kTask;
        task.conn_id = conn_id;
        manager->addSessionMember(task);
    }
    ~SilentServerModel()
    {
        if (!manager)
            return;
        BHManager::getInstance()->shutdownAll();
        DaemonManager::clearMap();
        SystemDB::destroy();
        // Before the recording daemon and the folder it may still use.
        manager.reset();
    }
    SilentServerModel(const SilentServerModel&) = delete;
    SilentServerModel& operator=(const SilentServerModel&) = delete;

    quint64 conn_id = 0;
    // Null when sys.sqlite could not be made.
    std::unique_ptr<DaemonManager> manager;

private:
    dvtest::TempDir m_dir;
    const dvtest::SilentListener m_silent;
    uicoretest::RecordingDaemon m_daemon;
};

void BM_PauseWhileThePassWaitsOnASilentServer(benchmark::State& state)
{
    SilentServerModel silent(false);
    if (!silent.manager) {
        state.SkipWithError("no sys.sqlite");
        return;
    }
    DaemonManager& manager = *silent.manager;

    BHManager* const model = BHManager::getInstance();
    model->lockBH();
    AutoConnMonitorThread* const reconnect = model->connectionObject(kConnection)->autoConnMonitor();
    model->connectionObject(kConnection)->shareMonitor()->wakeUp();
    reconnect->wakeUp();
    model->unlockBH();
    if (!dvtest::WaitFor([&] { return reconnect->result() == AutoConnMonitorThread::AC_WORKING; }, 10s)) {
        state.SkipWithError("the reconnect pass did not start");
        return;
    }
    // Well into its wait for the silent server.
    std::this_thread::sleep_for(500ms);

    double longest_ms = 0;
    double pass_ms = 0;
    for (auto _ : state) {
        LockProbe probe;
        std::this_thread::sleep_for(100ms);
        PauseCache::getInstance()->setConnection(kConnection, PauseCache::PC_PAUSE);
        const auto begun = Clock::now();
        manager.pauseResumePass();
        pass_ms = Ms(Clock::now() - begun);
        std::this_thread::sleep_for(100ms);
        longest_ms = probe.stop();
    }
    ConnectionObj::ConnectionStatus status = ConnectionObj::CONN_STAT_UNKNOWN;
    model->getConnectionStatus(kConnection, status);
    if (status != ConnectionObj::CONN_STAT_PAUSE)
        state.SkipWithError("the server was not paused");
    state.counters["longest_lock_wait_ms"] = longest_ms;
    state.counters["pause_pass_ms"] = pass_ms;
    std::printf("longest wait for the connection lock while pausing a server whose pass waits on a silent "
                "server: %.2f ms (target <= 100 ms); the pause pass took %.1f ms\n",
                longest_ms, pass_ms);
}
BENCHMARK(BM_PauseWhileThePassWaitsOnASilentServer)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The time from a pause wish to the model's "pause" through one pass.
double WishToPauseMs(DaemonManager& manager, quint64 conn_id)
{
    PauseCache::getInstance()->setConnection(conn_id, PauseCache::PC_PAUSE);
    const auto wished = Clock::now();
    manager.pauseResumePass();
    ConnectionObj::ConnectionStatus status = ConnectionObj::CONN_STAT_UNKNOWN;
    BHManager::getInstance()->getConnectionStatus(conn_id, status);
    return status == ConnectionObj::CONN_STAT_PAUSE ? Ms(Clock::now() - wished) : -1;
}

void BM_PauseWishWhileAnErrorIsVerifiedOnASilentServer(benchmark::State& state)
{
    const dvtest::LogCapture log("daemon_mgr_debug=7\n");
    SilentServerModel silent(true);
    if (!silent.manager) {
        state.SkipWithError("no sys.sqlite");
        return;
    }
    DaemonManager& manager = *silent.manager;
    const quint64 conn_id = silent.conn_id;
    const double reference_ms = WishToPauseMs(manager, conn_id);
    PauseCache::getInstance()->setConnection(conn_id, PauseCache::PC_RESUME);
    manager.pauseResumePass();

    // A refused log-in (-6) of the server: its verification asks the silent
    // server on a thread of its own and waits there.
    PObject notice;
    notice["notify"] = "error";
    notice["error_type"] = static_cast<int64_t>(-6);
    notice["connection_id"] = static_cast<PObject::integer_type>(conn_id);
    manager.slotHandleDaemonNotify_StartFromMessageHandler(notice);
    std::this_thread::sleep_for(500ms);

    double wish_ms = 0;
    for (auto _ : state)
        wish_ms = WishToPauseMs(manager, conn_id);
    // The same error again finds its verification still under way.
    manager.slotHandleDaemonNotify_StartFromMessageHandler(notice);
    if (reference_ms < 0 || wish_ms < 0)
        state.SkipWithError("the server was not paused");
    else if (!log.Has("is being verified already"))
        state.SkipWithError(("no verification was under way: " + log.Text()).c_str());
    state.counters["wish_to_pause_ms"] = wish_ms;
    state.counters["reference_ms"] = reference_ms;
    std::printf("pause wish to \"pause\" while an error is verified against a silent server: %.2f ms, "
                "%.1f times the same pass with no verification (%.2f ms)\n",
                wish_ms, reference_ms > 0 ? wish_ms / reference_ms : 0.0, reference_ms);
}
BENCHMARK(BM_PauseWishWhileAnErrorIsVerifiedOnASilentServer)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
