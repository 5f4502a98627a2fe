/*
 * Compares two ways of queuing server events together with their file status rows: PushServerEvent
 * with a sink, and PushEvent with the row written by the caller. PushAll times one way with a
 * manager of its own and an emptied status table, and the benchmark runs both over the same
 * events. In the second configuration RecordingExtension listens on a socket in the overridden
 * home directory and counts messages on a thread of its own. Only the pushing thread's processor
 * time is read, so the extension's work adds nothing to either side.
 */
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/emblem/emblem-messages.h"
#include "client/event/event.h"
#include "client/eventmgr/event-manager.h"
#include "client/eventmgr/file-status-sink.h"
#include "client/eventmgr/session-lookup.h"
#include "lib/channel/channel.h"
#include "lib/filestatus/file-status-db.h"
#include "lib/filestatus/file-status-info.h"
#include "lib/ipc/ipc-listener.h"
#include "lib/util/home-dir.h"
#include "protocol/pobject.h"
#include "protocol/pstream.h"
#include "tests/support/temp-dir.h"

namespace {

constexpr int kEvents = 100000;

class SyncFolder : public SessionLookup {
public:
    explicit SyncFolder(std::string root) : m_root(std::move(root)) {}
    bool FindLocalPath(uint64_t, ustring& local_path) const override
    {
        local_path = m_root;
        return true;
    }

private:
    const std::string m_root;
};

// The file-manager extension: takes every message and counts it.
class RecordingExtension {
public:
    explicit RecordingExtension(const std::string& path)
    {
        // The socket is prepared and its timeout of 0.1 s set before the thread starts, as the
        // thread uses the listener at once.
        m_listener.prepare(path);
        m_listener.setTimeout(timeval{0, 100000});
        m_thread = std::thread([this] {
            // The stop flag is read again after every wait that finds nothing and after every
            // connection.
            while (!m_stop) {
                if (!m_listener.isReady())
                    continue;
                const int fd = m_listener.accept();
                if (fd < 0)
                    continue;
                // A new channel for each connection, from which one message is read; a failed
                // receive is not counted.
                Channel channel;
                channel.Open(fd, true);
                PObject msg;
                PStream stream;
                if (stream.Recv(channel, msg) == 0)
                    ++m_received;
            }
        });
    }
    // The flag has to be set before the join, or the loop would never end. The join also keeps the
    // thread from using the listener and counters after they are destroyed.
    ~RecordingExtension()
    {
        m_stop = true;
        m_thread.join();
    }
    int Received() const { return m_received; }

private:
    IPCListener m_listener;
    // Atomic because one thread writes these two while another reads them.
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_received{0};
    std::thread m_thread;
};

double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

std::vector<Event> ServerEvents()
{
    std::vector<Event> events(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        Event& e = events[i];
        e.m_type = Event::EV_MODIFY;
        e.m_mode = Event::F_SERVER;
        e.m_sess_id = 1;
        // Sync ids start at 1, so no event carries 0.
        e.m_sync_id = static_cast<uint64_t>(i + 1);
        e.m_data_size = 100;
        e.m_data_hash = "0123456789abcdef0123456789abcdef";
        // Spreads the events over 100 folders of 1000 files, each path unique: event 12345 becomes
        // "/dir45/file-12345.txt".
        e.m_path = ustring("/dir" + std::to_string(i % 100) + "/file-" + std::to_string(i) + ".txt");
    }
    return events;
}

// Seconds of this thread's processor time for the events pushed with
// PushServerEvent (row and emblem through the daemon's sink), or through
// PushEvent followed by the caller's own row of the same path.
double PushAll(const std::vector<Event>& events, const std::string& root, bool viaServerPush)
{
    // Events are only pushed here, never pulled. A new manager per call keeps those left by the
    // other side from adding to this one's queue.
    EventManager mgr;
    mgr.SetSessionLookup(std::make_shared<SyncFolder>(root));
    mgr.SetStatusSink(std::make_shared<FileStatusSink>(&UptodateEvent2Module, &SyncingEvent2Module));
    // Both sides start from an empty table, so neither finds rows written by the other. This
    // happens before the clock starts.
    FileStatusDB::removeAllEntry();
    const double start = ThreadSeconds();
    if (viaServerPush) {
        for (const Event& e : events)
            mgr.PushServerEvent(e);
    } else {
        // One row object serves all events; only its path changes in the loop.
        FileStatusInfo row;
        row.fileType = SFT_FILE1;
        row.syncStatus = FSTAT_SYNCING;
        for (const Event& e : events) {
            mgr.PushEvent(e);
            row.path = root + e.m_path.str();
            FileStatusDB::setFileSyncStat(row);
        }
    }
    return ThreadSeconds() - start;
}

// 100,000 server events of one session through PushServerEvent against the
// same events through PushEvent plus their status rows, in one run, with no
// extension listening and then with one that takes every message. Target:
// ratio at most 1.5 without the extension.
void ServerPushAgainstBareRows(benchmark::State& state)
{
    const bool listening = state.range(0) != 0;
    dvtest::TempDir home;
    // Set before anything below runs, and undone before the directory object is destroyed, since
    // it is declared after it.
    HomePathOverride homeOverride(home.path());
    const std::string root = home / "Drift";
    FileStatusDB::initialize(home / "file-status.sqlite");
    const std::vector<Event> events = ServerEvents();
    // Stays null in the run without a listener, which is also how the counter at the end is left
    // out.
    std::unique_ptr<RecordingExtension> extension;
    if (listening)
        extension = std::make_unique<RecordingExtension>(home / ".driftvale-ipc-socket");
    double pushed = 0;
    double bare = 0;
    for (auto _ : state) {
        bare += PushAll(events, root, false);
        pushed += PushAll(events, root, true);
    }
    FileStatusDB::destroy();
    // Both sums cover the same number of events, so they divide directly: 3.0 s against 2.4 s is
    // 1.25.
    state.counters["ratio"] = pushed / bare;
    // Per event over all iterations: 2 s for 100,000 events is 20 us.
    state.counters["us_per_server_push"] = 1e6 * pushed / (static_cast<double>(state.iterations()) * kEvents);
    state.counters["us_per_bare_push_and_row"] =
        1e6 * bare / (static_cast<double>(state.iterations()) * kEvents);
    // Read while the extension is still running, so it is the count at this moment, not a final
    // total.
    if (extension)
        state.counters["messages_received"] = extension->Received();
}

BENCHMARK(ServerPushAgainstBareRows)
    ->ArgName("listening")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
