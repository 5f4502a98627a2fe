#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/event/event.h"
#include "client/eventpool/event-list2.h"

namespace {

// N events pushed into one folder, or spread round-robin over `folders`
// folders, then handed out and finished one at a time as a worker does.
std::vector<Event> MakeEvents(int count, int folders)
{
    std::vector<Event> events(count);
    for (int i = 0; i < count; ++i) {
        Event& e = events[i];
        e.m_type = Event::EV_MODIFY;
        e.m_sess_id = 1;
        e.m_data_size = 100;
        e.m_data_hash = "0123456789abcdef0123456789abcdef";
        const std::string folder = folders == 1 ? "/big" : "/dir" + std::to_string(i % folders);
        e.m_path = ustring(folder + "/file-" + std::to_string(i) + ".txt");
    }
    return events;
}

// One pool's whole life: every event pushed, handed out and finished.
bool RunPool(const std::vector<Event>& events)
{
    EventList2 pool;
    for (const Event& e : events)
        pool.Push(e);
    Event out;
    size_t finished = 0;
    while (pool.Pop(out) == 0) {
        pool.DoneEvent(out);
        ++finished;
    }
    return finished == events.size() && pool.IsEmpty();
}

void PushHandOutFinish(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const int folders = static_cast<int>(state.range(1));
    const std::vector<Event> events = MakeEvents(count, folders);
    for (auto _ : state) {
        if (!RunPool(events))
            state.SkipWithError("pool did not hand out every event");
    }
    state.counters["per_event"] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
}

BENCHMARK(PushHandOutFinish)
    ->ArgNames({"events", "folders"})
    ->Args({1000, 1})
    ->Args({100000, 1})
    ->Args({1000, 1000})
    ->Args({100000, 1000})
    ->Unit(benchmark::kMillisecond);

// The thread's own processor time, so that time spent waiting for a core on
// a busy machine does not count.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double SecondsPerEvent(const std::vector<Event>& events, int rounds, bool& ok)
{
    const double start = ThreadSeconds();
    for (int r = 0; r < rounds; ++r)
        ok = RunPool(events) && ok;
    return (ThreadSeconds() - start) / (static_cast<double>(events.size()) * rounds);
}

// The cost per event of 100,000 events in one folder against that of 1,000,
// both measured in each iteration, the small pool as often as it takes to
// handle as many events. The ratio compares the fastest iteration of each,
// which a busy machine disturbs least. Target: ratio at most 1.2.
void OneFolderScaling(benchmark::State& state)
{
    const std::vector<Event> small = MakeEvents(1000, 1);
    const std::vector<Event> big = MakeEvents(100000, 1);
    double smallBest = 1e9;
    double bigBest = 1e9;
    bool ok = true;
    for (auto _ : state) {
        smallBest = std::min(smallBest, SecondsPerEvent(small, 100, ok));
        bigBest = std::min(bigBest, SecondsPerEvent(big, 1, ok));
    }
    if (!ok)
        state.SkipWithError("pool did not hand out every event");
    state.counters["ratio"] = bigBest / smallBest;
    state.counters["ns_per_event_1k"] = 1e9 * smallBest;
    state.counters["ns_per_event_100k"] = 1e9 * bigBest;
}

BENCHMARK(OneFolderScaling)->Unit(benchmark::kMillisecond)->Iterations(10);

// Heap held per pending event, and the path bytes among it, with 100,000
// events waiting in one folder. Goal: at most 200 bytes plus the path.
void PendingMemory(benchmark::State& state)
{
    const std::vector<Event> events = MakeEvents(100000, 1);
    double perEvent = 0;
    double pathBytes = 0;
    for (const Event& e : events)
        pathBytes += static_cast<double>(e.m_path.size() + 1);
    pathBytes /= static_cast<double>(events.size());
    for (auto _ : state) {
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
        auto pool = std::make_unique<EventList2>();
        for (const Event& e : events)
            pool->Push(e);
        const size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
        perEvent = static_cast<double>(after - before) / static_cast<double>(events.size());
        benchmark::DoNotOptimize(pool);
    }
    state.counters["bytes_per_event"] = perEvent;
    state.counters["path_bytes"] = pathBytes;
    state.counters["bytes_besides_path"] = perEvent - pathBytes;
}

BENCHMARK(PendingMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
