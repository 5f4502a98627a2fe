// A server change reaching the event pool while the long poll is held: the
// daemon's long poller and syncer against a bare path in the same run (one
// thread holding the same "long_poll", pulling on its reply over a kept
// channel and pushing the records through the same parser). Also the
// records per second of one 10,000-record reply through the syncer. All
// against the in-process test server; main prints the ratio of the medians.
#include <signal.h>
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/core/connection/connection-manager.h"
#include "client/core/connection/protocol-client.h"
#include "client/core/daemon-services/registry.h"
#include "client/core/daemon/internal/long-poll-manager.h"
#include "client/core/daemon/internal/long-poller.h"
#include "client/core/daemon/internal/server-change-record.h"
#include "client/core/daemon/internal/syncer.h"
#include "client/core/daemon/registry-session-lookup.h"
#include "client/eventmgr/event-manager.h"
#include "lib/filestatus/file-status-db.h"
#include "lib/server-protocol/server-protocol.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"
#include "testserver/change-log.h"
#include "testserver/test-server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times how long a change appended to the in-process server takes to show up in the event
// manager's pending count, by two routes that end in the same pool. main builds the server, the
// singletons and the running syncer, and leaves pointers to them in globals that the benchmarks
// read. A session has to go through MakeSession before anything is registered, pulled or pushed
// for it. Each latency pass waits for a held poll, appends one change, waits for one pending
// event, stores the sample and empties the pool. main then compares the medians of the two sample
// lists.
constexpr char kToken[] = "bench-token";
constexpr uint64_t kConnection = 2;
// The daemon's session and the bare path's, each on a view of its own so
// that a change of one never wakes the other's poll.
constexpr uint64_t kDaemonSession = 7;
constexpr uint64_t kDaemonView = 11;
constexpr uint64_t kBareSession = 8;
constexpr uint64_t kBareView = 12;
constexpr size_t kBigReply = 10000;

// These point at locals of main, so they are valid only while main runs the benchmarks.
TestServer* g_server = nullptr;
Syncer* g_syncer = nullptr;
std::string g_requests;
dvtest::TempDir* g_dir = nullptr;
std::vector<double> g_daemon_us;
std::vector<double> g_bare_us;

// Builds a session with its own folder and database and enters it in the registry. The returned
// entry shares the database and list objects with the one handed over, so PushEvent can be called
// with it directly.
Registry::Entry MakeSession(uint64_t sess_id, uint64_t view_id)
{
    // Session 7 gets s7 in the temporary directory, with s7/Drift as the synced folder and the
    // event database beside it, outside the synced tree. The parent has to be made before Drift.
    const std::string root = *g_dir / ("s" + std::to_string(sess_id));
    mkdir(root.c_str(), 0700);
    mkdir((root + "/Drift").c_str(), 0700);
    Registry::Entry entry;
    entry.conn_id = kConnection;
    entry.sess_id = sess_id;
    entry.view_id = view_id;
    entry.node_id = view_id;
    entry.recursive = true;
    entry.local_path = root + "/Drift";
    entry.remote_path = "/";
    entry.event_db = shared_pointer<FileEventDB>(new FileEventDB());
    entry.event_db->initialize(root + "/event-db.sqlite");
    entry.server_black_lists = shared_pointer<ProfileSet>(new ProfileSet());
    entry.black_list = shared_pointer<BlackList2>(new BlackList2());
    entry.white_list = shared_pointer<WhiteListCpp>(new WhiteListCpp());
    Registry::getInstance().Set(entry);
    return entry;
}

// The records differ only in their path, so callers number the paths to keep each change distinct.
PObject Change(const std::string& path)
{
    PObject record;
    record["path"] = path;
    record["file"]["hash"] = "0123456789abcdef0123456789abcdef";
    record["file"]["size"] = uint64_t{4096};
    record["mtime"]["mtime"] = uint64_t{1700000000};
    return record;
}

// Whether the newest "long_poll" of the view asks from sync_id: the poll is
// held, as the server answers at once a poll that is behind.
bool PollHeld(uint64_t view_id, uint64_t sync_id)
{
    const std::string text = dvtest::ReadFile(g_requests);
    // Looks at the last poll in the log, whichever view it belongs to, so a newer poll of another
    // view makes the answer false.
    const size_t at = text.rfind(" name=long_poll ");
    if (at == std::string::npos)
        return false;
    // If the last line has no newline yet, find gives npos and substr simply takes the rest of the
    // text.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    // The comma after the sync id keeps a wait for 1 from being met by a poll that asks from 12.
    return line.find("\"view_id\": " + std::to_string(view_id)) != std::string::npos &&
           line.find("\"sync_id\": " + std::to_string(sync_id) + ",") != std::string::npos;
}

// There is no time limit: it returns only once the condition holds. The callers finish this wait
// before they start the clock, so its sleep adds nothing to a sample.
void WaitUntil(const std::function<bool()>& condition)
{
    while (!condition())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Runs inside the measured interval, so a sample can exceed the true latency by about one sleep.
// Both routes end with this same wait and carry the same overhead.
void WaitForPending(uint64_t sess_id, size_t count)
{
    EventManager& manager = EventManager::getInstance();
    while (manager.GetPendingServerEvent(sess_id) < count)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void Drain()
{
    static Task worker(nullptr, nullptr);
    EventManager& manager = EventManager::getInstance();
    Event event;
    // Plays the worker: takes events until PullEvent returns nonzero, and repeats DoneEvent for
    // each for as long as it returns -1.
    while (manager.PullEvent(&worker, event) == 0)
        while (manager.DoneEvent(&worker, event) == -1) {
        }
}

// Takes a copy, so sorting leaves the caller's samples in order. With an even count it picks the
// upper middle: of 200 samples, index 100, the 101st smallest. No samples give 0, which main reads
// as a benchmark that did not run.
double Median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void BM_ServerChangeToPoolThroughTheDaemon(benchmark::State& state)
{
    // The library may call this function again, for example for repetitions, and the session must
    // be set up and registered just once.
    static bool started = false;
    if (!started) {
        MakeSession(kDaemonSession, kDaemonView);
        LongPollManager::GetInstance().Register(kConnection, kDaemonSession, g_syncer);
        g_syncer->AddPullEventJob(kDaemonSession);
        started = true;
    }
    // n counts in step with the view's sync ids, one per append. From 0, the first pass appends
    // /d1 and the second waits for a poll that asks from 1.
    uint64_t n = g_server->changes().LastSyncId(kDaemonView);
    for (auto _ : state) {
        // Held from the sync id reached: every earlier change was pulled and
        // handed over, and the session subscribed again.
        WaitUntil([&] { return PollHeld(kDaemonView, n); });
        // Lets the server settle into holding the poll before the clock starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto t0 = Clock::now();
        g_server->changes().Append(kDaemonView, Change("/d" + std::to_string(++n)));
        WaitForPending(kDaemonSession, 1);
        const auto t1 = Clock::now();
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        // Manual time is given in seconds: 850 us becomes 0.00085. Only this interval counts, not
        // the waits or the draining.
        state.SetIterationTime(us / 1e6);
        g_daemon_us.push_back(us);
        // An event left in the pool would satisfy the next WaitForPending at once and give a
        // sample near zero.
        Drain();
        // The workers are done: the next pass need not wait out its pause.
        g_syncer->AddPullEventJob(kDaemonSession);
    }
}

void BM_ServerChangeToPoolOnABarePath(benchmark::State& state)
{
    static Registry::Entry entry = MakeSession(kBareSession, kBareView);
    Connection connection;
    ConnectionManager::getInstance().get(kConnection, connection);
    // Opened and connected once, before the loop, so that no sample includes setting up the pull
    // channel. One poller at a time uses it, as each is joined before the next starts.
    Channel pull_channel;
    PStream pull_stream;
    PObject reply;
    PObject connect;
    InitRequest(connect, "connect");
    connect["session"] = kToken;
    connect["view_id"] = kBareView;
    if (pull_channel.Open("127.0.0.1", g_server->port()) != 0 ||
        RunProtocol(pull_channel, pull_stream, SCMD_REQUEST_CONNECT, connect, reply) != 0) {
        state.SkipWithError("cannot set the pull channel up");
        return;
    }
    // Shared with the poller thread without a lock. The poller writes it only after its poll is
    // answered, which follows the append, and this thread reads it before the append or after the
    // join.
    uint64_t sync_id = g_server->changes().LastSyncId(kBareView);
    uint64_t n = sync_id;
    for (auto _ : state) {
        std::thread poller([&] {
            PStream stream;
            ProtocolClient client(&stream, connection);
            PObject request;
            InitRequest(request, "long_poll");
            request["session"] = kToken;
            request["timeout"] = uint64_t{400};
            PObject element;
            element["sync_id"] = sync_id;
            element["path"] = "/";
            element["view_id"] = kBareView;
            element["node_id"] = kBareView;
            element["recursive"] = uint64_t{1};
            request["subscribe"].asArray().push_back(element);
            PObject answer;
            if (client.Request(SCMD_LONG_POLLING, request, answer, 600) != 0)
                return;
            PObject pull;
            InitRequest(pull, "pull_event");
            pull["sync_id"] = sync_id;
            pull["session"] = kToken;
            pull["path"] = "/";
            pull["view_id"] = kBareView;
            pull["node_id"] = kBareView;
            pull["recursive"] = uint64_t{1};
            PObject changes;
            if (RunProtocol(pull_channel, pull_stream, SCMD_EVT_PULL, pull, changes) != 0)
                return;
            for (const PObject& record : changes["event_list"].asArray())
                PushEvent(entry, record);
            // The next poll has to ask from here, or the server would find it behind and answer at
            // once instead of holding it.
            sync_id = changes["next_sync_id"].asUInt64();
        });
        WaitUntil([&] { return PollHeld(kBareView, sync_id); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto t0 = Clock::now();
        g_server->changes().Append(kBareView, Change("/b" + std::to_string(++n)));
        WaitForPending(kBareSession, 1);
        const auto t1 = Clock::now();
        // Joined after t1, so the end of the thread is not measured, and before the next pass
        // reads sync_id.
        poller.join();
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        state.SetIterationTime(us / 1e6);
        g_bare_us.push_back(us);
        Drain();
    }
}

void BM_TenThousandRecordReplyThroughTheSyncer(benchmark::State& state)
{
    // Each pass takes a new session and view, so it starts without earlier changes: session 100
    // uses view 1100, well away from the fixed views 11 and 12.
    static uint64_t next_session = 100;
    for (auto _ : state) {
        state.PauseTiming();
        const uint64_t sess_id = next_session++;
        const uint64_t view_id = 1000 + sess_id;
        MakeSession(sess_id, view_id);
        LongPollManager::GetInstance().Register(kConnection, sess_id, g_syncer);
        for (size_t i = 0; i < kBigReply; ++i)
            g_server->changes().Append(view_id, Change("/r" + std::to_string(i)));
        state.ResumeTiming();
        g_syncer->AddPullEventJob(sess_id);
        WaitForPending(sess_id, kBigReply);
        state.PauseTiming();
        // These events are discarded by session id instead of being worked off through Drain,
        // while the timer is paused.
        Registry::getInstance().Remove(sess_id);
        EventManager::getInstance().ClearSessionEventPool(sess_id);
        state.ResumeTiming();
    }
    // Three passes make 30,000 items, which the library divides by the measured time to get
    // records per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBigReply));
}

// Benchmarks run in the order registered. The bare path goes first, while the daemon's session is
// not yet registered and cannot put a newer poll in the log that PollHeld reads.
BENCHMARK(BM_ServerChangeToPoolOnABarePath)->Iterations(200)->UseManualTime();
BENCHMARK(BM_ServerChangeToPoolThroughTheDaemon)->Iterations(200)->UseManualTime();
BENCHMARK(BM_TenThousandRecordReplyThroughTheSyncer)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Writing to a socket whose peer has closed would otherwise end the process.
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    // Declared before the server and the syncer, so it is destroyed after them and their files
    // outlive their use.
    dvtest::TempDir dir;
    g_dir = &dir;
    g_requests = dir / "requests";
    ServerSettings settings;
    settings.request_log_path = g_requests;
    // Lets one reply carry all the records of the large benchmark.
    settings.batch = kBigReply;
    settings.long_poll_hold = 60;
    TestServer server(settings);
    g_server = &server;
    std::string error;
    if (server.Start(error) != 0) {
        std::fprintf(stderr, "test server: %s\n", error.c_str());
        return 1;
    }
    FileStatusDB::initialize(dir / "file-status.sqlite");
    EventManager::getInstance().SetSessionLookup(
        std::make_shared<RegistrySessionLookup>(Registry::getInstance()));
    ConnectionInfo info;
    info.conn_id = kConnection;
    info.server_ip = "127.0.0.1";
    // The port is read after Start has succeeded; the connection has to be added before a session
    // uses it.
    info.server_port = server.port();
    info.session = kToken;
    info.use_ssl = false;
    info.version_info.build_number = 3501;
    ConnectionManager::getInstance().add(info, nullptr, nullptr);

    // Short pauses between poll cycles, so that 200 changes take seconds,
    // not the 5 s each of the daemon's own pause; none of it is measured.
    LongPoller::SetCyclePause(20);
    Syncer syncer;
    g_syncer = &syncer;
    syncer.Run();

    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double daemon = Median(g_daemon_us);
    const double bare = Median(g_bare_us);
    // A benchmark left out by a filter has a median of 0; this skips the line and avoids dividing
    // by zero.
    if (daemon > 0 && bare > 0)
        std::printf(
            "server change to event, poll held, median of %zu: %.0f us against %.0f us on a bare path: "
            "%.2f (target <= 1.50)\n",
            g_daemon_us.size(), daemon, bare, daemon / bare);
    // The registrations hold a pointer to the syncer, so they go first. The syncer is then stopped
    // and joined while the server still runs.
    LongPollManager::GetInstance().RemoveAll();
    syncer.Stop();
    syncer.Join();
    server.Stop();
    benchmark::Shutdown();
    return 0;
}
