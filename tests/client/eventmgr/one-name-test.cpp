#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/eventmgr/event-manager.h"
#include "client/task/task.h"
#include "tests/client/eventmgr/manager-test-support.h"

namespace {

using namespace mgrtest;

constexpr int kOneNameWorkers = 3;

// A file and a folder of one name, and a file inside the folder, each
// changed locally; pushing one again while it runs merges into its node.
const std::array<Event, 3> kPushes = {Modify(A, "/x"), Modify(A, "/x", D), Modify(A, "/x/c")};
constexpr std::array<int, 3> kPushBudget = {2, 2, 1};

// Steps 0-2 push kPushes[i]; steps 3.. are worker w = step - 3 pulling when
// idle or finishing when busy.
constexpr int kSteps = 3 + kOneNameWorkers;

std::string Name(const Event& e)
{
    return Str(e.m_path) + (e.isDir() ? "(dir)" : "(file)");
}

// Runs a sequence of steps through a fresh manager, then lets the workers
// drain the pool, checking after every call that no path is with two
// workers and that a worker handed its path's next event keeps its node.
class Replay {
public:
    Replay()
    {
        m_mgr.SetSessionLookup(std::make_shared<FixedSessions>(std::map<uint64_t, std::string>{{A, "/r"}}));
        m_mgr.SetStatusSink(std::make_shared<RecordingSink>());
    }

    // false when the step changed nothing (an idle worker finding no work),
    // so that the caller need not go deeper with it.
    bool Step(int step)
    {
        if (step < 3) {
            EXPECT_EQ(m_mgr.PushEvent(kPushes[step]), 0);
            return true;
        }
        const int w = step - 3;
        Event out;
        if (!m_busy[w]) {
            if (m_mgr.PullEvent(&m_tasks[w], out) != 0)
                return false;
            m_held[w] = out;
            m_busy[w] = true;
        } else if (m_mgr.DoneEvent(&m_tasks[w], out) == -1) {
            EXPECT_EQ(Name(out), Name(m_held[w])) << "the next event of another node";
            m_held[w] = out;
        } else {
            m_busy[w] = false;
        }
        CheckOneWorkerPerPath();
        return true;
    }

    // Every worker finishes and pulls until nothing is left; true when the
    // pool drained within a bound that a stuck node would exceed.
    bool Drain()
    {
        for (int round = 0; round < 50; ++round) {
            bool moved = false;
            for (int w = 0; w < kOneNameWorkers; ++w)
                moved = Step(3 + w) || moved;
            if (!moved && m_mgr.GetAllPendingEventCount(A) == 0)
                return true;
            if (testing::Test::HasFailure())
                return false;
        }
        return false;
    }

private:
    void CheckOneWorkerPerPath()
    {
        std::set<std::string> paths;
        for (int w = 0; w < kOneNameWorkers; ++w) {
            if (m_busy[w]) {
                EXPECT_TRUE(paths.insert(Str(m_held[w].m_path)).second)
                    << "two workers on " << Str(m_held[w].m_path);
            }
        }
    }

    EventManager m_mgr;
    std::array<Task, kOneNameWorkers> m_tasks{Task(nullptr, nullptr), Task(nullptr, nullptr),
                                              Task(nullptr, nullptr)};
    std::array<Event, kOneNameWorkers> m_held;
    std::array<bool, kOneNameWorkers> m_busy{};
};

std::string Describe(const std::vector<int>& steps)
{
    std::string text;
    for (const int s : steps)
        text += (s < 3 ? "push " + Name(kPushes[s]) : "worker " + std::to_string(s - 3)) + "; ";
    return text;
}

// Depth-first over every order of pushes, hand-outs and finishes up to a
// length, each order replayed from a fresh manager and then drained.
void Explore(std::vector<int>& steps, std::array<int, 3>& budget, size_t depth, size_t& runs)
{
    if (testing::Test::HasFailure())
        return;
    {
        Replay replay;
        bool live = true;
        for (const int s : steps)
            live = replay.Step(s) && live;
        if (!live)
            return;
        ++runs;
        EXPECT_TRUE(replay.Drain()) << "pool never drained after: " << Describe(steps);
        if (testing::Test::HasFailure()) {
            ADD_FAILURE() << "after: " << Describe(steps);
            return;
        }
    }
    if (steps.size() == depth)
        return;
    for (int s = 0; s < kSteps; ++s) {
        if (s < 3) {
            if (budget[s] == 0)
                continue;
            --budget[s];
        }
        steps.push_back(s);
        Explore(steps, budget, depth, runs);
        steps.pop_back();
        if (s < 3)
            ++budget[s];
    }
}

TEST(OneName, FileAndFolderOfOneNameInEveryOrderDrainWithOneWorkerPerPath)
{
    std::vector<int> steps;
    std::array<int, 3> budget = kPushBudget;
    size_t runs = 0;
    Explore(steps, budget, 6, runs);
    EXPECT_GT(runs, 1000u) << runs;
}

} // namespace
