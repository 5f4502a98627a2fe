#include "libquilcat/lib/thread/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

using namespace DriftvaleApplication;

namespace {

// Runs until asked to stop.
class StoppableThread : public Thread {
public:
    StoppableThread(std::atomic<bool>& started, std::atomic<bool>& ended) : started(started), ended(ended) {}

    void Run() override
    {
        started = true;
        while (IsRunning())
            Yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ended = true;
    }

private:
    std::atomic<bool>& started;
    std::atomic<bool>& ended;
};

class CountingRunnable : public Runnable {
public:
    CountingRunnable(std::atomic<int>& runs, std::atomic<bool>& deleted) : runs(runs), deleted(deleted) {}
    ~CountingRunnable() override { deleted = true; }
    void Run() override { ++runs; }

private:
    std::atomic<int>& runs;
    std::atomic<bool>& deleted;
};

void WaitFor(const std::atomic<bool>& flag)
{
    while (!flag)
        Thread::Yield();
}

// The destructor of the base outlives a subclass's members, so what runs
// on while it waits is a runnable, which the thread deletes afterwards.
TEST(ThreadTest, DestroyingARunningThreadWaitsForRun)
{
    class Slow : public Runnable {
    public:
        Slow(std::atomic<bool>& started, std::atomic<bool>& ended) : started(started), ended(ended) {}
        void Run() override
        {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ended = true;
        }

    private:
        std::atomic<bool>& started;
        std::atomic<bool>& ended;
    };
    std::atomic<bool> started{false}, ended{false};
    {
        Thread thread(new Slow(started, ended));
        EXPECT_EQ(thread.GetState(), Thread::STATE_NEW);
        ASSERT_EQ(thread.Start(), 0);
        WaitFor(started);
        EXPECT_TRUE(thread.IsRunning());
        EXPECT_TRUE(thread.Joinable());
    }
    EXPECT_TRUE(ended);
}

TEST(ThreadTest, StatesFromStartThroughTerminateToJoin)
{
    std::atomic<bool> started{false}, ended{false};
    StoppableThread thread(started, ended);
    ASSERT_EQ(thread.Start(), 0);
    WaitFor(started);
    thread.Terminate();
    EXPECT_EQ(thread.GetState(), Thread::STATE_STOPING);
    WaitFor(ended);
    while (!thread.IsFinished())
        Thread::Yield();
    thread.Terminate(); // only a running thread is asked to stop
    EXPECT_TRUE(thread.IsFinished());
    EXPECT_EQ(thread.Join(), 0);
    EXPECT_TRUE(thread.IsJoined());
    EXPECT_FALSE(thread.Joinable());
    EXPECT_NE(thread.GetId(), 0u);
    EXPECT_NE(thread.GetId(), static_cast<unsigned long>(pthread_self()));
    // Joined already: the destructor must not join a second time.
}

TEST(ThreadTest, RunsItsRunnableOnceAndDeletesItWithTheObject)
{
    std::atomic<int> runs{0};
    std::atomic<bool> deleted{false};
    {
        Thread thread(new CountingRunnable(runs, deleted));
        ASSERT_EQ(thread.Start(), 0);
        EXPECT_EQ(thread.Join(), 0);
        EXPECT_EQ(runs, 1);
        EXPECT_FALSE(deleted);
    }
    EXPECT_TRUE(deleted);

    // Never started: gone at once, the runnable with it, nothing run.
    deleted = false;
    {
        Thread idle(new CountingRunnable(runs, deleted));
    }
    EXPECT_TRUE(deleted);
    EXPECT_EQ(runs, 1);
    {
        Thread bare;
    }
}

TEST(ThreadTest, AThreadThatDetachesItselfIsNeverJoined)
{
    class Detaching : public Thread {
    public:
        std::atomic<int> result{-1};
        void Run() override { result = Detach(); }
    };
    Detaching thread;
    ASSERT_EQ(thread.Start(), 0);
    while (!thread.IsFinished())
        Thread::Yield();
    EXPECT_EQ(thread.result, 0);
    EXPECT_TRUE(thread.IsDetached());
    EXPECT_FALSE(thread.Joinable());
    // Run has returned, but the thread may still be on its way out; the
    // destructor leaves it alone either way.
}

// A child whose address space cannot hold the stack asked for: the thread
// cannot be made, Start says why and the object is as new. The limit leaves
// room above what the child has mapped already (a sanitizer maps a lot),
// but not for the stack.
TEST(ThreadTest, AStartThatCannotMakeItsThreadReturnsTheErrorAndStateNew)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        unsigned long pages = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        const bool read = statm && std::fscanf(statm, "%lu", &pages) == 1;
        if (statm)
            std::fclose(statm);
        const rlim_t room = pages * sysconf(_SC_PAGESIZE) + (256ul << 20);
        const rlimit limit{room, room};
        int code = read && setrlimit(RLIMIT_AS, &limit) == 0 ? 0 : 10;
        Thread thread;
        if (code == 0 && thread.SetStackSize(1u << 30) != 0)
            code = 11;
        const int rc = code == 0 ? thread.Start() : 0;
        if (code == 0 && rc == 0)
            code = 12;
        if (code == 0 && thread.GetState() != Thread::STATE_NEW)
            code = 13;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
