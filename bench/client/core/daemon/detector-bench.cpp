// Events per second from the detector into the event pools: 5,000 files
// written while the detector is paused sit in the kernel's queue, then the
// detector resumes, at 1 and at 20 sessions (the files spread evenly over
// their folders). Target: at 20 sessions at least 0.9 x the rate at 1.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/core/daemon-services/registry.h"
#include "client/core/daemon/detector.h"
#include "client/core/daemon/registry-session-lookup.h"
#include "client/eventmgr/event-manager.h"
#include "client/eventmgr/event-status-sink.h"
#include "lib/filterlist/black-list2.h"
#include "lib/filterlist/profile-set.h"
#include "lib/filterlist/white-list-cpp.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"

namespace {

constexpr int kFiles = 5000;
constexpr char kEmptyFilter[] = "[Version]\nmajor = 1\nminor = 1\n";
constexpr char kEveryFile[] = "[File]\nwhite_ext = \"*\"\n";

using Clock = std::chrono::steady_clock;

// The pools alone are measured: no status database, no file manager.
class QuietStatus : public EventStatusSink {
public:
    int SetSyncing(const ustring&, bool) override { return 0; }
    void ReportSyncing(const ustring&, const ustring&) override {}
    int RemoveFileStatus(const ustring&) override { return 0; }
    void ReportUptodate(const ustring&, const ustring&) override {}
};

size_t Pending(uint64_t sessions)
{
    size_t pending = 0;
    for (uint64_t s = 1; s <= sessions; ++s)
        pending += EventManager::getInstance().GetAllPendingEventCount(s);
    return pending;
}

void Clear(uint64_t sessions)
{
    for (uint64_t s = 1; s <= sessions; ++s)
        EventManager::getInstance().ClearSessionEventPool(s);
}

bool WaitForPending(uint64_t sessions, size_t count)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Pending(sessions) < count) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void BM_DetectorIntoPools(benchmark::State& state)
{
    const uint64_t sessions = static_cast<uint64_t>(state.range(0));
    dvtest::TempDir dir(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "");
    dvtest::WriteFile(dir / "empty.filter", kEmptyFilter);
    dvtest::WriteFile(dir / "white.filter", kEveryFile);
    EventManager& events = EventManager::getInstance();
    events.SetSessionLookup(std::make_shared<RegistrySessionLookup>(Registry::getInstance()));
    events.SetStatusSink(std::make_shared<QuietStatus>());
    std::vector<std::string> roots;
    for (uint64_t s = 1; s <= sessions; ++s) {
        roots.push_back(dir / ("s" + std::to_string(s)));
        mkdir(roots.back().c_str(), 0700);
        Registry::Entry entry;
        entry.sess_id = s;
        entry.local_path = roots.back();
        auto black = std::make_unique<BlackList2>();
        auto white = std::make_unique<WhiteListCpp>();
        black->Load(dir / "empty.filter");
        white->Load(dir / "white.filter");
        entry.black_list = shared_pointer<BlackList2>(std::move(black));
        entry.white_list = shared_pointer<WhiteListCpp>(std::move(white));
        entry.server_black_lists = shared_pointer<ProfileSet>(std::make_unique<ProfileSet>());
        Registry::getInstance().Set(entry);
    }
    Detector detector(nullptr);
    detector.Run();
    for (uint64_t s = 1; s <= sessions; ++s)
        detector.AddWatch(roots[s - 1], s);
    // Watched once a probe in every folder has come through; the watches
    // are added on the detector's thread, so probe until they are.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (uint64_t s = 1; s <= sessions; ++s) {
        while (events.GetAllPendingEventCount(s) == 0) {
            if (Clock::now() > deadline) {
                state.SkipWithError("the folders are not watched");
                return;
            }
            dvtest::WriteFile(roots[s - 1] + "/probe", "");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The last probes' events are in before the pools are emptied.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    Clear(sessions);

    int round = 0;
    for (auto _ : state) {
        detector.Pause();
        // Past one read time-out the detector naps and reads nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        for (int f = 0; f < kFiles; ++f)
            dvtest::WriteFile(roots[static_cast<size_t>(f) % roots.size()] + "/r" + std::to_string(round) +
                                  "-" + std::to_string(f),
                              "x");
        ++round;
        detector.Resume();
        // From the first event in, so that the end of the pause's nap is
        // not counted.
        if (!WaitForPending(sessions, 1)) {
            state.SkipWithError("no event came");
            break;
        }
        const auto first = Clock::now();
        if (!WaitForPending(sessions, kFiles)) {
            state.SkipWithError("events went missing (kernel queue overflow?)");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - first).count());
        Clear(sessions);
    }
    state.counters["events_per_s"] =
        benchmark::Counter(kFiles - 1, benchmark::Counter::kIsIterationInvariantRate);
    detector.Stop();
    detector.Join();
    Registry::getInstance().Clear();
    events.Clear();
}

BENCHMARK(BM_DetectorIntoPools)
    ->Arg(1)
    ->Arg(20)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The time at 1 session over the time at 20 is the rate at 20 over the rate at 1.
    reporter.PrintRatio("events/s at 20 sessions vs 1 (target >= 0.90)",
                        "BM_DetectorIntoPools/1/iterations:5/manual_time",
                        "BM_DetectorIntoPools/20/iterations:5/manual_time");
    benchmark::Shutdown();
    return 0;
}
