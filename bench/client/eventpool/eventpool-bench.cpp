#include <benchmark/benchmark.h>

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

void PushHandOutFinish(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const int folders = static_cast<int>(state.range(1));
    const std::vector<Event> events = MakeEvents(count, folders);
    for (auto _ : state) {
        EventList2 pool;
        for (const Event& e : events)
            pool.Push(e);
        Event out;
        int finished = 0;
        while (pool.Pop(out) == 0) {
            pool.DoneEvent(out);
            ++finished;
        }
        if (finished != count || !pool.IsEmpty())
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

} // namespace
