/*
 * Tests Task, which runs DoTask on a thread of its own and is steered from outside through its
 * state. The subclasses replace Nap(), the slice that Wait() sleeps in, by a counter or a yield,
 * so that no test depends on the clock. The parameterized test calls Wait() on the test's own
 * thread, while the others start real threads and follow the state, the id and the results of
 * Run() and Join(). Threads and tests meet through atomics, on which Until() spins.
 */
#include "client/task/task.h"

#include <atomic>
#include <memory>
#include <sched.h>

#include <gtest/gtest.h>

namespace {

// Wait() without the clock: each slice is counted, and the state may change
// after a given number of slices, as if the controlling thread acted then.
class CountingTask : public Task {
public:
    CountingTask() : Task(nullptr, nullptr) {}

    int naps = 0;
    // Naps count up from 1, so -1 is never reached and the state stays as it was set.
    int change_after = -1;
    State change_to = STOP;

protected:
    void Nap() override
    {
        // The increment comes first: with change_after at 10 the state changes inside the tenth
        // nap, before Wait() can look at it again.
        if (++naps == change_after)
            SetState(change_to);
    }
};

struct WaitCase {
    const char* name;
    Task::State state;
    unsigned seconds;
    int change_after;
    Task::State change_to;
    int result;
    int naps;
};

class TaskWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(TaskWait, SleepsInTenthsWhileRunning)
{
    const WaitCase& c = GetParam();
    CountingTask task;
    // Sets the state without Run(), so no thread exists and Wait() runs right here.
    task.SetState(c.state);
    task.change_after = c.change_after;
    task.change_to = c.change_to;
    EXPECT_EQ(task.Wait(c.seconds), c.result);
    EXPECT_EQ(task.naps, c.naps);
}

// Three seconds are 30 slices; a stop in the tenth gives -1 after 10 naps. A pause in the tenth of
// ten slices still gives 0, because the time is already up. A wait of zero seconds gives 0 even on
// a stopped task.
INSTANTIATE_TEST_SUITE_P(
    States, TaskWait,
    ::testing::Values(WaitCase{"ZeroOnStoppedTask", Task::STOP, 0, -1, Task::STOP, 0, 0},
                      WaitCase{"ZeroOnRunningTask", Task::RUN, 0, -1, Task::STOP, 0, 0},
                      WaitCase{"FullTimeWhileRunning", Task::RUN, 3, -1, Task::STOP, 0, 30},
                      WaitCase{"StoppedAfterOneSecond", Task::RUN, 3, 10, Task::STOP, -1, 10},
                      WaitCase{"PausedAfterLastSliceStillFullTime", Task::RUN, 1, 10, Task::PAUSE, 0, 10},
                      WaitCase{"PausedTaskAtOnce", Task::PAUSE, 1, -1, Task::STOP, -1, 0},
                      WaitCase{"StoppedTaskAtOnce", Task::STOP, 2, -1, Task::STOP, -1, 0}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// A task loop as the daemon's threads write it: a pass, then Wait(1); idle
// while paused; leave on STOP.
class LoopTask : public Task {
public:
    LoopTask() : Task(nullptr, nullptr) {}
    // The thread has to end here and not in the base destructor: it uses this class's overrides
    // and counters, which are gone by the time ~Task runs.
    ~LoopTask() override
    {
        Stop();
        Join();
    }

    std::atomic<int> passes{0};
    std::atomic<bool> paused_seen{false};

protected:
    void DoTask() override
    {
        for (;;) {
            const State state = GetState();
            if (state == STOP)
                return;
            if (state == PAUSE) {
                paused_seen = true;
                Nap();
                continue;
            }
            ++passes;
            // The result can be ignored, since the next round reads the state again.
            Wait(1);
        }
    }
    void Nap() override { sched_yield(); }
};

// Has no time limit: a condition that never comes true hangs the test instead of failing it.
template <typename Pred>
void Until(Pred pred)
{
    while (!pred())
        sched_yield();
}

TEST(Task, NewTaskIsStoppedAndCannotBeJoined)
{
    LoopTask task;
    EXPECT_EQ(task.GetState(), Task::STOP);
    EXPECT_EQ(task.GetId(), -1);
    EXPECT_EQ(task.Join(), -1);
    EXPECT_EQ(task.Init(), 0);
    EXPECT_EQ(task.SetAbort(true), 0);
}

TEST(Task, RunPauseResumeStopJoin)
{
    LoopTask task;
    ASSERT_EQ(task.Run(), 0);
    const int id = task.GetId();
    EXPECT_GE(id, 0);
    EXPECT_EQ(task.GetState(), Task::RUN);
    Until([&] { return task.passes > 0; });

    // Run() on a running task is refused and leaves its id and state alone.
    EXPECT_EQ(task.Run(), -1);
    EXPECT_EQ(task.GetId(), id);
    EXPECT_EQ(task.GetState(), Task::RUN);

    EXPECT_EQ(task.Pause(), 0);
    EXPECT_EQ(task.GetState(), Task::PAUSE);
    // Resuming before the loop has seen PAUSE would prove nothing, as the loop might have run
    // straight through.
    Until([&] { return task.paused_seen.load(); });
    EXPECT_EQ(task.Resume(), 0);
    const int before = task.passes;
    Until([&] { return task.passes > before; });

    EXPECT_EQ(task.Stop(), 0);
    EXPECT_EQ(task.Join(), 0);
    EXPECT_EQ(task.GetState(), Task::STOP);
    // Join() gives the id back, which is why a second Join() has no thread to wait for and returns
    // -1.
    EXPECT_EQ(task.GetId(), -1);
    EXPECT_EQ(task.Join(), -1);
}

class OneShotTask : public Task {
public:
    OneShotTask() : Task(nullptr, nullptr) {}
    std::atomic<int> runs{0};

protected:
    void DoTask() override { ++runs; }
};

// DoTask returns by itself, so the state falls back to STOP without a Stop(). The ids come from
// one counter shared by all tasks; first + 1 holds because nothing else draws an id between the
// two runs.
TEST(Task, EndedTaskReadsStopAndRunsAgainWithTheNextId)
{
    OneShotTask task;
    ASSERT_EQ(task.Run(), 0);
    const int first = task.GetId();
    ASSERT_EQ(task.Join(), 0);
    EXPECT_EQ(task.GetState(), Task::STOP);
    EXPECT_EQ(task.runs, 1);

    ASSERT_EQ(task.Run(), 0);
    EXPECT_EQ(task.GetId(), first + 1);
    ASSERT_EQ(task.Join(), 0);
    EXPECT_EQ(task.runs, 2);
}

TEST(Task, IdsIncreaseByOne)
{
    const int a = Task::CreateTaskId();
    EXPECT_EQ(Task::CreateTaskId(), a + 1);
}

// Globals, since members of the task would be destroyed before the base destructor joins the
// thread, and could not be read after the reset.
std::atomic<bool> g_looping{false};
std::atomic<bool> g_ended{false};

// Once in its loop, the task touches only the base's state, which lives until
// the base destructor ends.
class BaseOnlyLoop : public Task {
public:
    BaseOnlyLoop() : Task(nullptr, nullptr) {}

protected:
    void DoTask() override
    {
        g_looping = true;
        while (GetState() != STOP)
            sched_yield();
        g_ended = true;
    }
};

TEST(Task, DestroyingARunningTaskStopsAndJoinsIt)
{
    auto task = std::make_unique<BaseOnlyLoop>();
    ASSERT_EQ(task->Run(), 0);
    // The thread must have entered DoTask before destruction begins: once ~Task runs, a virtual
    // call no longer reaches the override.
    Until([] { return g_looping.load(); });
    task.reset();
    // Set as the last act of the thread, so it is sure to be seen only if the destructor waited
    // for the thread to end.
    EXPECT_TRUE(g_ended);
}

} // namespace
