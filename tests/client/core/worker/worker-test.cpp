#include "client/core/worker/worker.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/daemon-services/ui-ipc.h"
#include "include/error-code.h"
#include "lib/filestatus/file-status-info.h"
#include "tests/client/core/daemon/pipeline-fixture.h"
#include "tests/client/core/daemon/wait-for.h"

namespace {

using dvtest::CountOf;

// A worker whose waits are counted in naps of 1 ms instead of 100 ms.
class CountingWorker : public Worker {
public:
    explicit CountingWorker(const HandlerFactory& handlers) : Worker(nullptr, nullptr, handlers) {}
    // The loop calls Nap: it ends before this object does.
    ~CountingWorker() override
    {
        Stop();
        Join();
    }

    size_t Naps() const { return naps.load(); }

protected:
    void Nap() override
    {
        ++naps;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::atomic<size_t> naps{0};
};

// The application without workers of its own: the test runs one counting
// worker, and each handler call notes the worker's naps so far.
class WorkerTest : public dvtest::PipelineTest {
protected:
    size_t AppWorkers() const override { return 0; }

    void SetUp() override
    {
        PipelineTest::SetUp();
        worker = std::make_unique<CountingWorker>(handlers);
    }
    void TearDown() override
    {
        worker.reset();
        PipelineTest::TearDown();
    }

    // Plays results in order (0 once they run out) and notes the naps at
    // each call.
    void Play(std::vector<int> results)
    {
        const CountingWorker* const counted = worker.get();
        handlers.script.Set([this, counted, results](EventHandler&, HandlerKind) {
            const std::lock_guard<std::mutex> hold(mutex);
            naps_at_call.push_back(counted->Naps());
            const size_t n = naps_at_call.size();
            return n <= results.size() ? results[n - 1] : 0;
        });
    }
    // The naps between one call and the next.
    std::vector<size_t> NapsBetweenCalls()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        std::vector<size_t> gaps;
        for (size_t i = 1; i < naps_at_call.size(); ++i)
            gaps.push_back(naps_at_call[i] - naps_at_call[i - 1]);
        return gaps;
    }
    size_t NapsAtFirstCall()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return naps_at_call.empty() ? 0 : naps_at_call[0];
    }
    // Runs one local upload of path through the worker until calls calls.
    void Run(const char* path, size_t calls)
    {
        ASSERT_EQ(worker->Run(), 0);
        Push(MakeEvent(Event::EV_MODIFY, 0, path));
        ASSERT_TRUE(handlers.script.WaitForCalls(calls));
        WaitForNotedCalls(calls);
    }
    // A call is counted as it begins, its naps noted just after.
    void WaitForNotedCalls(size_t calls)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            {
                const std::lock_guard<std::mutex> hold(mutex);
                if (naps_at_call.size() >= calls || std::chrono::steady_clock::now() > until)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::unique_ptr<CountingWorker> worker;
    std::mutex mutex;
    std::vector<size_t> naps_at_call;
};

// An idle worker waits for work without napping and takes a pushed event at
// once; a second with nothing pushed ends the wait and it looks again.
TEST_F(WorkerTest, AnIdleWorkerTakesAPushedEventAtOnceARetryTakesThirtyNapsAndAReturnTwenty)
{
    Play({ERR_IO, ERR_TIMEOUT, ERR_INT, ERR_OK});
    const EventManager::SchedulingCounts before = EventManager::getInstance().GetSchedulingCounts();
    ASSERT_EQ(worker->Run(), 0);
    ASSERT_TRUE(dvtest::WaitFor(
        [&] { return EventManager::getInstance().GetSchedulingCounts().timeouts > before.timeouts; },
        std::chrono::seconds(20)))
        << "an idle wait ends after a second at most";
    Push(MakeEvent(Event::EV_MODIFY, 0, "/a"));
    ASSERT_TRUE(handlers.script.WaitForCalls(4));
    WaitForNotedCalls(4);
    EXPECT_EQ(NapsAtFirstCall(), 0u) << "no nap between the push and the pull";
    EXPECT_EQ(NapsBetweenCalls(), (std::vector<size_t>{30, 30, 20}));
    EXPECT_EQ(CountOf(conf.Log(), "Current event is still valid"), 2u);
}

class FailedTriesTest : public WorkerTest, public ::testing::WithParamInterface<int> {};

// A file that keeps failing is tried four times, each wait twice the last,
// then set aside: out of the pool with a status row and one notice naming
// it, its worker free. Let back in, it has one try left.
TEST_P(FailedTriesTest, FourFailedTriesSetAFileAsideWithAStatusRowAndOneNotice)
{
    const int code = GetParam();
    Play(std::vector<int>(8, code));
    Run("/a", 4);
    const bool returns = code == ERR_LOCKED_FILE;
    EXPECT_EQ(NapsBetweenCalls(),
              returns ? (std::vector<size_t>{20, 40, 80}) : (std::vector<size_t>{30, 60, 120}));
    EventManager& events = EventManager::getInstance();
    // The path is set aside first and leaves the pool a moment later.
    ASSERT_TRUE(dvtest::WaitFor([&] {
        return events.GetParkedCount(kSess) == 1 && events.GetAllPendingEventCount(kSess) == 0;
    })) << conf.Log();
    EXPECT_EQ(CountOf(conf.Log(), "'/a' failed 4 times"), 1u);
    // The row follows the parking: it is written once the pool let go of
    // the path, whose syncing row that clears.
    EXPECT_TRUE(dvtest::WaitFor([&] { return Status("/a") == FSTAT_UNSUPPORT; })) << Status("/a");
    ASSERT_TRUE(UI_IPC::Flush(std::chrono::seconds(5)));
    std::vector<PObject> notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["notify"].asString(), returns ? "locked_file" : "error");
    EXPECT_EQ(notices[0]["path"].asString(), "/a");

    EXPECT_EQ(events.ReleaseParked(kSess), 1u);
    ASSERT_TRUE(handlers.script.WaitForCalls(5));
    ASSERT_TRUE(dvtest::WaitFor([&] { return events.GetParkedCount(kSess) == 1; })) << conf.Log();
    ASSERT_TRUE(UI_IPC::Flush(std::chrono::seconds(5)));
    EXPECT_EQ(Notices().size(), 1u) << "a later round tells nothing new";
    EXPECT_EQ(handlers.script.Calls().size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(SystemServerAndLocked, FailedTriesTest,
                         ::testing::Values(ERR_SYS, ERR_SERVER, ERR_LOCKED_FILE));

TEST_F(WorkerTest, ResultsOutsideTheTableAreRetriedWithACrit)
{
    Play({5, ERR_MAX, ERR_INVAL});
    Run("/a", 4);
    EXPECT_EQ(NapsBetweenCalls(), (std::vector<size_t>{30, 60, 120}));
    const std::string log = conf.Log();
    EXPECT_EQ(CountOf(log, "[CRIT] worker.cpp"), 3u) << log;
    EXPECT_EQ(CountOf(log, "Unknown error code (5)."), 1u);
    EXPECT_EQ(CountOf(log, "Unknown error code (-35)."), 1u);
    EXPECT_EQ(CountOf(log, "Unexpected action (-1)."), 1u);
    EXPECT_EQ(CountOf(log, "Handle error: Successful."), 1u) << "the last result is done";
    EXPECT_TRUE(Notices().empty()) << "no unexpected code is reported";
}

TEST_F(WorkerTest, AnActionTheHandlerSetOverridesItsResult)
{
    handlers.script.Set([](EventHandler& h, HandlerKind) {
        h.SetErrorAction(ACTION_DONE);
        return ERR_PERMISS;
    });
    // Not Run: this script notes no naps, so Run would wait out its limit
    // for them.
    ASSERT_EQ(worker->Run(), 0);
    Push(MakeEvent(Event::EV_MODIFY, 0, "/a"));
    ASSERT_TRUE(handlers.script.WaitForCalls(1));
    Push(MakeEvent(Event::EV_MODIFY, 0, "/b"));
    ASSERT_TRUE(handlers.script.WaitForCalls(2));
    EXPECT_EQ(NapsBetweenCalls(), std::vector<size_t>{});
    EXPECT_EQ(CountOf(conf.Log(), "Handle error:"), 0u);
    EXPECT_TRUE(Notices().empty()) << "the session error is not reported";
}

TEST_F(WorkerTest, AnEventOfARegisteredSessionWhoseConnectionIsGoneWaitsInThePool)
{
    ASSERT_EQ(worker->Run(), 0);
    Registry::Entry other = [] {
        Registry::Entry e;
        e.sess_id = kSess + 1;
        e.conn_id = kConn + 5;
        e.local_path = "/nowhere";
        return e;
    }();
    Registry::getInstance().Set(other);
    Event orphan = MakeEvent(Event::EV_MODIFY, 0, "/x");
    orphan.m_sess_id = kSess + 1;
    Push(orphan);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CountOf(conf.Log(), "Connection (connection id: 7) is removed") == 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(EventManager::getInstance().GetAllPendingEventCount(kSess + 1), 1u);
    EXPECT_TRUE(handlers.script.Calls().empty());
    EXPECT_TRUE(Notices().empty());
}

} // namespace
