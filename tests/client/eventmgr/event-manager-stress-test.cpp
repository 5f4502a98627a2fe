#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/eventmgr/event-manager.h"
#include "client/task/task.h"
#include "tests/client/eventmgr/manager-test-support.h"

namespace {

using namespace mgrtest;

constexpr uint64_t kSessions = 3;
constexpr int kServerFiles = 12;
constexpr int kFolders = 3;
constexpr int kLocalFiles = 6;
constexpr int kMixedFiles = 6;
constexpr int kRounds = 25;
constexpr int kServerProducers = 2;
constexpr int kExpandEvery = 5;
constexpr int kWorkers = 4;
constexpr int kRedoEvery = 7;
constexpr int kRedoBudget = 300;
// Empty pulls of one worker, after the producers finished and while no
// worker got anything, that mean the manager holds work it never hands out.
constexpr long kStuckAfter = 200000;
// A node holds one event, so a session never counts more than its paths.
constexpr size_t kMostServerEvents = kServerFiles + kFolders + kMixedFiles;
constexpr size_t kMostEvents = kMostServerEvents + kLocalFiles;

std::string ServerFile(int i)
{
    return "/srv/d" + std::to_string(i % kFolders) + "/f" + std::to_string(i);
}

std::string LocalFile(int i)
{
    return "/loc/f" + std::to_string(i);
}

std::string MixedFile(int i)
{
    return "/mix/f" + std::to_string(i);
}

Event Make(uint64_t sess, Event::Type type, const std::string& path, uint32_t mode, uint64_t syncId)
{
    return Ev(sess, type, path.c_str(), mode, syncId);
}

std::string Key(const Event& e)
{
    return std::to_string(e.m_sess_id) + ":" + Str(e.m_path);
}

// Several producers push changes of the same paths of three sessions while
// workers pull, finish and now and then give events back. Server events of
// one path carry rising sync ids and each local path has one producer, so
// the last change of every path is known: it must be carried out, and no
// path may ever be with two workers at once.
class Stress : public testing::Test {
protected:
    void SetUp() override
    {
        std::map<uint64_t, std::string> roots;
        for (uint64_t s = 1; s <= kSessions; ++s)
            roots[s] = "/home/u/s" + std::to_string(s);
        mgr.SetSessionLookup(std::make_shared<FixedSessions>(roots));
        mgr.SetStatusSink(sink);
        for (int i = 0; i < kWorkers; ++i)
            tasks.push_back(std::make_unique<Task>(nullptr, nullptr));
    }

    void Fail(const std::string& why)
    {
        const std::lock_guard<std::mutex> hold(book);
        if (failure.empty())
            failure = why;
        failed = true;
    }

    void Push(const Event& e)
    {
        if (mgr.PushEvent(e) != 0)
            Fail("push refused: " + Key(e));
    }

    // Each round of changes waits until the workers have carried out more
    // since the last, so that changes keep arriving while paths are worked
    // on: producers that ran ahead of workers not yet scheduled (a loaded
    // machine) left every change coalesced in the queue, and the hand-back
    // of a newer change went untried. A bound keeps a stuck worker's
    // failure for the workers' own check.
    void AwaitProgressBeyond(long& seen)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (progress == seen && !failed && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        seen = progress;
    }

    void ServerProducer(int p)
    {
        long seen = 0;
        for (int r = 0; r < kRounds; ++r) {
            AwaitProgressBeyond(seen);
            const uint64_t id = static_cast<uint64_t>(r * kServerProducers + p + 1);
            for (uint64_t s = 1; s <= kSessions; ++s) {
                for (int i = 0; i < kServerFiles; ++i)
                    Push(Make(s, Event::EV_MODIFY, ServerFile(i), S, id));
                for (int i = 0; i < kMixedFiles; ++i)
                    Push(Make(s, Event::EV_MODIFY, MixedFile(i), S, id));
                for (int k = 0; k < kFolders && p == 0; ++k)
                    Push(Make(s, Event::EV_MODIFY, "/srv/d" + std::to_string(k), S | D, id));
            }
        }
        --producersLeft;
    }

    void LocalProducer()
    {
        long seen = 0;
        for (int r = 0; r < kRounds; ++r) {
            AwaitProgressBeyond(seen);
            for (uint64_t s = 1; s <= kSessions; ++s) {
                for (int i = 0; i < kLocalFiles; ++i)
                    Push(Make(s, Event::EV_MODIFY, LocalFile(i), 0, static_cast<uint64_t>(r + 1)));
                for (int i = 0; i < kMixedFiles; ++i)
                    Push(Make(s, r % 2 ? Event::EV_REMOVE : Event::EV_CREATE, MixedFile(i), 0, 0));
                if (r % kExpandEvery == 0) {
                    ++expandsLeft;
                    ++expandsPushed;
                    Push(Make(s, Event::EV_CREATE, "/exp/e" + std::to_string(r), D | X, 0));
                }
            }
        }
        --producersLeft;
    }

    void Begin(const Event& e)
    {
        const std::lock_guard<std::mutex> hold(book);
        if (!busy.insert(Key(e)).second && failure.empty()) {
            failure = "two workers on " + Key(e);
            failed = true;
        }
        if (e.isExpand())
            ++expandsHanded;
    }

    // Called before the manager hears of the outcome: until then no other
    // worker can be given the path.
    void End(const Event& e, bool redo)
    {
        const std::lock_guard<std::mutex> hold(book);
        busy.erase(Key(e));
        if (redo && e.isExpand())
            ++expandsRedone;
        if (!redo && !e.isExpand())
            lastDone[Key(e)] = std::max(lastDone[Key(e)], e.m_sync_id);
    }

    bool TakeRedo() { return redoBudget.fetch_sub(1) > 0; }

    bool AllDone() const
    {
        if (producersLeft != 0 || expandsLeft != 0)
            return false;
        for (uint64_t s = 1; s <= kSessions; ++s)
            if (mgr.GetAllPendingEventCount(s) != 0)
                return false;
        return true;
    }

    void Worker(Task* task)
    {
        long idle = 0;
        long seen = -1;
        long handled = 0;
        Event ev;
        while (!failed) {
            if (mgr.PullEvent(task, ev) != 0) {
                if (AllDone())
                    return;
                const long now = progress;
                if (now != seen) {
                    seen = now;
                    idle = 0;
                } else if (producersLeft == 0 && ++idle > kStuckAfter) {
                    Fail("work never handed out");
                }
                std::this_thread::yield();
                continue;
            }
            for (;;) {
                ++progress;
                Begin(ev);
                // A moment over the event, as a real transfer takes, so that
                // newer changes of a busy path arrive while it is worked on
                // and are handed back at its end.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                const bool redo = ++handled % kRedoEvery == 0 && TakeRedo();
                End(ev, redo);
                if (redo) {
                    if (mgr.RedoEvent(task, ev) != 0)
                        Fail("redo refused: " + Key(ev));
                    ++redone;
                    break;
                }
                if (ev.isExpand())
                    --expandsLeft;
                Event next;
                if (mgr.DoneEvent(task, next) == 0)
                    break;
                ++handedBack;
                ev = next;
            }
        }
    }

    void Counter()
    {
        while (workersLeft != 0 && !failed) {
            for (uint64_t s = 1; s <= kSessions; ++s) {
                if (mgr.GetPendingServerEvent(s) > kMostServerEvents)
                    Fail("server count too high");
                if (mgr.GetAllPendingEventCount(s) > kMostEvents)
                    Fail("count too high");
            }
            std::this_thread::yield();
        }
    }

    EventManager mgr;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::vector<std::unique_ptr<Task>> tasks;

    std::atomic<int> producersLeft{kServerProducers + 1};
    std::atomic<int> workersLeft{kWorkers};
    std::atomic<long> expandsLeft{0};
    std::atomic<long> expandsPushed{0};
    std::atomic<long> redoBudget{kRedoBudget};
    std::atomic<long> redone{0};
    std::atomic<long> handedBack{0};
    std::atomic<long> progress{0};
    std::atomic<bool> failed{false};

    std::mutex book;
    std::string failure;
    std::set<std::string> busy;
    std::map<std::string, uint64_t> lastDone;
    long expandsHanded = 0;
    long expandsRedone = 0;
};

TEST_F(Stress, EveryLastChangeIsCarriedOutByOneWorkerAtATime)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkers; ++i)
        threads.emplace_back([this, i] {
            Worker(tasks[i].get());
            --workersLeft;
        });
    threads.emplace_back([this] { Counter(); });
    for (int p = 0; p < kServerProducers; ++p)
        threads.emplace_back([this, p] { ServerProducer(p); });
    threads.emplace_back([this] { LocalProducer(); });
    for (std::thread& t : threads)
        t.join();

    ASSERT_EQ(failure, "");
    for (uint64_t s = 1; s <= kSessions; ++s) {
        EXPECT_EQ(mgr.GetPendingServerEvent(s), 0u);
        EXPECT_EQ(mgr.GetAllPendingEventCount(s), 0u);
        const std::string prefix = std::to_string(s) + ":";
        for (int i = 0; i < kServerFiles; ++i)
            EXPECT_EQ(lastDone[prefix + ServerFile(i)], uint64_t{kRounds * kServerProducers})
                << ServerFile(i);
        for (int k = 0; k < kFolders; ++k)
            EXPECT_EQ(lastDone[prefix + "/srv/d" + std::to_string(k)],
                      uint64_t{(kRounds - 1) * kServerProducers + 1});
        for (int i = 0; i < kLocalFiles; ++i)
            EXPECT_EQ(lastDone[prefix + LocalFile(i)], uint64_t{kRounds}) << LocalFile(i);
    }
    Event out;
    EXPECT_EQ(mgr.PullEvent(tasks[0].get(), out), -1);
    for (const auto& task : tasks) {
        EventManager::registry_entry_t entry;
        EXPECT_EQ(mgr.Inspect(task.get(), entry), -1);
    }
    EXPECT_EQ(expandsHanded, expandsPushed.load() + expandsRedone);
    EXPECT_GT(redone.load(), 0);
    EXPECT_GT(handedBack.load(), 0);
    // Nothing here removes a folder, so no pending event was dropped.
    EXPECT_TRUE(sink->Removed().empty());
}

} // namespace
