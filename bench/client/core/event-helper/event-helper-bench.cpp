#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <malloc.h>
#include <string>

#include "client/core/event-helper/event-helper.h"
#include "client/core/session-queue/session-event-queue.h"

namespace {

constexpr int kFolders = 10000;
constexpr int kFilesPerFolder = 9; // with the folders: 100,000 entries a list
constexpr int kChangeEvery = 100;  // 1 % of the entries differ

size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

// Counts what is queued, and notes the heap in use at the first push, when
// the diff holds all its records.
class CountingQueue : public SessionEventQueue {
public:
    void PushUploadEvent(const ustring&, bool) override { Count(); }
    void PushLocalRemoveEvent(const ustring&, bool) override { Count(); }
    void PushDownloadEvent(const ustring&, bool) override { Count(); }
    void PushServerEvent(const Event&) override {}
    void IssueRescan(const ustring&, bool) override {}

    long queued = 0;
    size_t heap_at_first_push = 0;

private:
    void Count()
    {
        if (queued++ == 0)
            heap_at_first_push = HeapInUse();
    }
};

double ThreadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// 10,000 folders of 9 files; in the changed list every 100th entry, a file,
// has another mtime.
void Fill(FileList& list, bool changed)
{
    int entry = 0;
    for (int d = 0; d < kFolders; ++d) {
        const std::string folder = "/d" + std::to_string(d);
        list.AddDirectory(folder.c_str(), 1, "");
        ++entry;
        for (int f = 0; f < kFilesPerFolder; ++f, ++entry) {
            const uint32_t mtime = changed && entry % kChangeEvery == 1 ? 2 : 1;
            list.AddFile((folder + "/f" + std::to_string(f) + ".jpg").c_str(), mtime, 10, "");
        }
    }
}

double WalkBoth(const FileList& a, const FileList& b)
{
    const double start = ThreadSeconds();
    size_t bytes = 0;
    for (auto it = a.rbegin(); it != a.rend(); ++it)
        bytes += it->path.length();
    for (auto it = b.rbegin(); it != b.rend(); ++it)
        bytes += it->path.length();
    benchmark::DoNotOptimize(bytes);
    return ThreadSeconds() - start;
}

// The diff of two 100,000-entry lists (10,000 folders, 1 % changed) against
// one walk of both lists, fastest of five rounds each, in one run. Target:
// ratio at most 2, and memory beyond the lists in proportion to the
// differences (heap_bytes_per_difference: what the diff holds when it
// starts queueing, per difference found).
void DiffAgainstWalk(benchmark::State& state)
{
    StringBuffer sb;
    FileList fs(sb);
    FileList db(sb);
    Fill(fs, false);
    Fill(db, true);
    CountingQueue queue;
    EventHelper::Session session;
    session.queue = &queue;
    const int not_aborted = 0;
    double walk = 1e9;
    double diff = 1e9;
    long peak_extra = 0;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            walk = std::min(walk, WalkBoth(fs, db));
            queue.queued = 0;
            const size_t base = HeapInUse();
            const double start = ThreadSeconds();
            EventHelper::GenerateEventByDiff(session, "/", fs, db, false, &not_aborted);
            diff = std::min(diff, ThreadSeconds() - start);
            peak_extra = static_cast<long>(queue.heap_at_first_push) - static_cast<long>(base);
        }
    }
    state.counters["ratio"] = diff / walk;
    state.counters["walk_ms"] = walk * 1e3;
    state.counters["diff_ms"] = diff * 1e3;
    state.counters["differences"] = static_cast<double>(queue.queued);
    state.counters["heap_bytes_per_difference"] =
        static_cast<double>(peak_extra) / static_cast<double>(std::max(1L, queue.queued));
}

BENCHMARK(DiffAgainstWalk)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
