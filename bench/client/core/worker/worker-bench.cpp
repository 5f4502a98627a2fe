/*
 * Measures what the Worker class costs on top of the calls it makes for an event. Setup points the
 * process-wide singletons at a temporary directory with one registered session, and Fill queues
 * the events in the EventManager. BareCalls and Workers then each empty that queue with the same
 * number of threads, and a pending count of zero tells both that the work is over. Each timed run
 * consumes the queue, so every one needs a Fill before it, and the emblem messages are flushed
 * between runs, outside both timings.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/core/connection/connection-manager.h"
#include "client/core/daemon-services/registry.h"
#include "client/core/dispatcher/event-handler.h"
#include "client/core/dispatcher/handler-factory.h"
#include "client/core/worker/worker.h"
#include "client/emblem/emblem-messages.h"
#include "client/eventmgr/event-manager.h"
#include "client/eventmgr/session-lookup.h"
#include "include/shared-pointer.h"
#include "lib/filestatus/file-status-db.h"
#include "lib/log/logger.h"
#include "lib/util/home-dir.h"
#include "tests/support/temp-dir.h"

namespace {

constexpr int kEvents = 100000;
constexpr int kThreads = 3;
// These ids tie the set-up together: events carry kSess, the registry entry for kSess names kConn,
// and the connection is added under kConn. If they differ, the look-ups in BareCalls no longer
// lead from an event to its connection.
constexpr uint64_t kSess = 1;
constexpr uint64_t kConn = 1;

class NoOpHandler : public EventHandler {
public:
    int Handle() override { return 0; }
};

class NoOpHandlers : public HandlerFactory {
public:
    // Ignores the slot and allocates a new handler per call, so that allocation is part of the
    // workers' time and not of the bare calls'.
    std::unique_ptr<EventHandler> Create(const HandlerSlot&) const override
    {
        return std::make_unique<NoOpHandler>();
    }
};

class OneSession : public SessionLookup {
public:
    explicit OneSession(std::string folder) : m_folder(std::move(folder)) {}
    // Gives the same folder for every session id and never reports a missing session.
    bool FindLocalPath(uint64_t, ustring& local_path) const override
    {
        local_path = m_folder.c_str();
        return true;
    }

private:
    std::string m_folder;
};

// The daemon's singletons set up for one session on one connection, the
// extension's socket missing (its refreshes are dropped quietly) and every
// log line below CRIT dropped.
class Setup {
public:
    Setup() : m_home(m_dir.path())
    {
        // The level file is written first because Logger::Initialize is handed its path.
        dvtest::WriteFile(m_dir / "levels", "worker_debug=2\nipc=2\nclient_debug=2\nfstat_db_debug=2\n"
                                            "event_db_debug=2\nevent_manager_debug=2\n");
        Logger::Initialize(Logger::STDERR_LOGGER, "", (m_dir / "levels").c_str(), 50);
        FileStatusDB::initialize((m_dir / "file-status.sqlite").c_str());
        Registry::Entry entry;
        entry.sess_id = kSess;
        entry.conn_id = kConn;
        entry.recursive = true;
        entry.local_path = folder().c_str();
        entry.event_db = make_shared_pointer<FileEventDB>();
        entry.event_db->initialize((m_dir / "event.sqlite").c_str());
        // The entry is registered only after its event database is initialized, so a look-up never
        // yields one that is still unopened.
        Registry::getInstance().Set(entry);
        ConnectionInfo info;
        info.conn_id = kConn;
        ConnectionManager::getInstance().add(info, nullptr, nullptr);
        EventManager::getInstance().SetSessionLookup(std::make_shared<OneSession>(folder()));
    }
    // The singletons outlive this object. They are cleared in the destructor's body, which runs
    // before the members go, so the temporary directory still exists at that point.
    ~Setup()
    {
        EventManager::getInstance().Clear();
        Registry::getInstance().Clear();
        ConnectionManager::getInstance().clear();
    }

    std::string folder() const { return m_dir / "sync"; }

    // Numbers the paths, so no two events of one fill share a path.
    static void Fill()
    {
        for (int i = 0; i < kEvents; ++i) {
            Event e;
            e.m_type = Event::EV_MODIFY;
            e.m_sess_id = kSess;
            e.m_path = ustring("/file-" + std::to_string(i) + ".txt");
            EventManager::getInstance().PushEvent(e);
        }
    }
    static bool Drained() { return EventManager::getInstance().GetAllPendingEventCount(kSess) == 0; }

private:
    // Declared before m_home, whose constructor needs its path; destruction runs the other way
    // round, so the home override ends first.
    dvtest::TempDir m_dir;
    HomePathOverride m_home;
};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// What a worker calls for one event, without the worker: pull, registry and
// connection look-up, record read, done, status-row removal and refresh.
double BareCalls()
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            // Each thread has a Task of its own and passes the same one to PullEvent and
            // DoneEvent.
            Task task(nullptr, nullptr);
            EventManager& events = EventManager::getInstance();
            for (;;) {
                Event event;
                if (events.PullEvent(&task, event) != 0) {
                    // A failed pull alone does not end the thread. Only a pending count of zero
                    // does; until then it yields and tries again.
                    if (Setup::Drained())
                        return;
                    std::this_thread::yield();
                    continue;
                }
                Registry::Entry entry;
                Connection connection;
                DBFileInfo record;
                Registry::getInstance().Find(event.m_sess_id, entry);
                ConnectionManager::getInstance().get(entry.conn_id, connection);
                entry.event_db->getEventInfo(event.m_path, record);
                Event next;
                // The row removal and the refresh still follow this call, so a thread can be busy
                // with its last event after the done call. The joins below make the measured time
                // cover that tail.
                events.DoneEvent(&task, next);
                // Event paths start with a slash and the folder has none at its end, so ".../sync"
                // and "/file-7.txt" join to ".../sync/file-7.txt".
                const ustring full = entry.local_path + event.m_path;
                FileStatusDB::rmFileStatByPath(full);
                UptodateEvent2Module(full, entry.local_path);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    return Seconds(start);
}

double Workers()
{
    // Declared before the workers that are given it, so it is destroyed after them.
    const NoOpHandlers handlers;
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.push_back(std::make_unique<Worker>(nullptr, nullptr, handlers));
    // The clock starts once the workers are built and is read before clear(), so neither
    // constructing nor destroying them counts. The end is found by polling with a sleep of one
    // millisecond, which limits how finely this side is timed.
    const auto start = std::chrono::steady_clock::now();
    for (const auto& w : workers)
        w->Run();
    while (!Setup::Drained())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double elapsed = Seconds(start);
    workers.clear();
    return elapsed;
}

// Three workers with a no-op handler over 100,000 events against the calls
// they make, on three threads, the faster of two rounds each, alternating,
// in one run. Target: ratio at most 1.2.
void WorkersAgainstBareCalls(benchmark::State& state)
{
    Setup setup;
    // A start value above any real run, so the first std::min replaces it.
    double bare = 1e9;
    double workers = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 2; ++round) {
            Setup::Fill();
            bare = std::min(bare, BareCalls());
            FlushEmblemMessages(std::chrono::seconds(120));
            Setup::Fill();
            workers = std::min(workers, Workers());
            FlushEmblemMessages(std::chrono::seconds(120));
        }
    }
    // With bare at 0.50 s and workers at 0.55 s, the ratio is 1.1, bare_ms 500 and workers_ms 550.
    state.counters["ratio"] = workers / bare;
    state.counters["bare_ms"] = bare * 1e3;
    state.counters["workers_ms"] = workers * 1e3;
    state.counters["events"] = kEvents;
}

// Real time is reported because the work happens on other threads, while this one mostly waits.
// One iteration is enough, as the rounds are repeated inside it.
BENCHMARK(WorkersAgainstBareCalls)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
