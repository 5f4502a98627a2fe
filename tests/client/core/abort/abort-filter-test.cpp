// Which work a filter selects, and the command thread's wait for the
// workers that accepted an abort.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "client/core/abort/abort-filter.h"
#include "client/core/abort/barrier.h"

namespace {

using namespace std::chrono_literals;

// How a worker decides (on its current session and connection).
bool Selects(const AbortFilter& f, uint64_t sess, uint64_t conn)
{
    return f.MatchSession(sess) || f.MatchConnection(conn);
}

TEST(AbortFilterTest, WhatEachFilterSelects)
{
    struct Work {
        uint64_t sess;
        uint64_t conn;
    };
    const Work works[] = {{7, 1}, {8, 2}, {9, 3}};
    struct Case {
        const char* name;
        bool set_sess;
        uint64_t sess;
        bool set_conn;
        uint64_t conn;
        bool selected[3];
    };
    const Case cases[] = {
        {"empty", false, 0, false, 0, {false, false, false}},
        {"every session", true, 0, false, 0, {true, true, true}},
        {"every connection", false, 0, true, 0, {true, true, true}},
        {"session 7", true, 7, false, 0, {true, false, false}},
        {"connection 2", false, 0, true, 2, {false, true, false}},
        {"session 7 and connection 2", true, 7, true, 2, {true, true, false}},
        {"unknown ids", true, 70, true, 20, {false, false, false}},
    };
    for (const Case& c : cases) {
        AbortFilter f;
        if (c.set_sess)
            f.SetSession(c.sess);
        if (c.set_conn)
            f.SetConnection(c.conn);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Selects(f, works[i].sess, works[i].conn), c.selected[i]) << c.name << ", work " << i;
    }
}

TEST(BarrierTest, WaitWithoutRegistrationsReturnsAtOnce)
{
    Barrier barrier;
    barrier.Wait();
}

TEST(BarrierTest, WaitReturnsOnlyAfterTheLastSignal)
{
    Barrier barrier;
    barrier.Increase(4);
    barrier.Increase(5);
    std::atomic<int> signalled{0};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        barrier.Wait();
        EXPECT_EQ(signalled.load(), 2);
        done = true;
    });
    std::this_thread::sleep_for(50ms);
    ++signalled;
    barrier.Signal(4);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(done) << "one registered worker has not signalled";
    ++signalled;
    barrier.Signal(5);
    waiter.join();
    EXPECT_TRUE(done);
}

// Workers signal from their own threads and the waiter destroys the barrier
// as soon as Wait returns, many times over: the last touch is the release.
TEST(BarrierTest, WaiterMayDestroyTheBarrierAtOnce)
{
    for (int round = 0; round < 200; ++round) {
        auto barrier = std::make_unique<Barrier>();
        barrier->Increase(1);
        barrier->Increase(2);
        std::thread a([&] { barrier->Signal(1); });
        std::thread b([&] { barrier->Signal(2); });
        barrier->Wait();
        a.join();
        b.join();
        barrier.reset();
    }
}

} // namespace
