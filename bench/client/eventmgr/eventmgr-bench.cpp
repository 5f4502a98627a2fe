#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/event/event.h"
#include "client/eventmgr/event-manager.h"
#include "client/eventmgr/session-lookup.h"
#include "client/task/task.h"

namespace {

class OneSession : public SessionLookup {
public:
    bool FindLocalPath(uint64_t, ustring& local_path) const override
    {
        local_path = "/home/u/sync";
        return true;
    }
};

Event FileEvent(int i)
{
    Event e;
    e.m_type = Event::EV_MODIFY;
    e.m_sess_id = 1;
    e.m_data_size = 100;
    e.m_data_hash = "0123456789abcdef0123456789abcdef";
    e.m_path = ustring("/dir" + std::to_string(i % 16) + "/file-" + std::to_string(i) + ".txt");
    return e;
}

// One event's way through the manager as one worker sees it: pushed, pulled
// and finished, with the logger dropping every line below WARNING.
void PushPullDone(benchmark::State& state)
{
    EventManager mgr;
    mgr.SetSessionLookup(std::make_shared<OneSession>());
    Task worker(nullptr, nullptr);
    std::vector<Event> events;
    for (int i = 0; i < 1024; ++i)
        events.push_back(FileEvent(i));
    size_t n = 0;
    for (auto _ : state) {
        mgr.PushEvent(events[n++ % events.size()]);
        Event out;
        if (mgr.PullEvent(&worker, out) != 0 || mgr.DoneEvent(&worker, out) != 0)
            state.SkipWithError("event not handed out");
    }
}

BENCHMARK(PushPullDone);

// The text of one event, built for the log lines of that way whether or not
// the logger keeps them.
void EventText(benchmark::State& state)
{
    const Event e = FileEvent(7);
    for (auto _ : state)
        benchmark::DoNotOptimize(e.toString());
}

BENCHMARK(EventText);

} // namespace
