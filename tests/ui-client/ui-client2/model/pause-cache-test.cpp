/*
 * Exercises PauseCache, which holds a pending wish (pause, resume or normal) for each connection
 * and each task, on two connections that every test gets anew. Wishes travel downward: one made on
 * a connection or on all reaches the tasks beneath, while one made on a task leaves its connection
 * as it was. The tests make wishes, read them back through the state and yes/no questions, and
 * compare revisions to see what counted as a change. The last test runs two writers and a reader
 * against one cache.
 */
#include "ui-client/ui-client2/model/pause-cache.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log-capture.h"

namespace {

class PauseCacheTest : public ::testing::Test {
protected:
    // Connection 5 with tasks 50 and 51, connection 6 with task 60.
    void SetUp() override
    {
        cache.addSession(5, 50);
        cache.addSession(5, 51);
        cache.addSession(6, 60);
    }

    PauseCache cache;
};

TEST_F(PauseCacheTest, ATaskWishLeavesItsConnectionAlone)
{
    cache.setSession(50, PauseCache::PC_PAUSE);
    EXPECT_TRUE(cache.isSessionPaused(50));
    EXPECT_FALSE(cache.isSessionPaused(51));
    EXPECT_FALSE(cache.isConnectionPaused(5));

    cache.setSession(51, PauseCache::PC_RESUME);
    EXPECT_TRUE(cache.isSessionResume(51));
    EXPECT_FALSE(cache.isConnectionResume(5));
}

TEST_F(PauseCacheTest, AConnectionWishGoesToEachOfItsTasksOnly)
{
    cache.setSession(50, PauseCache::PC_PAUSE);
    cache.setConnection(5, PauseCache::PC_RESUME);
    EXPECT_TRUE(cache.isConnectionResume(5));
    EXPECT_TRUE(cache.isSessionResume(50));
    EXPECT_TRUE(cache.isSessionResume(51));
    EXPECT_FALSE(cache.isSessionResume(60));
    EXPECT_FALSE(cache.isConnectionResume(6));
}

// The daemon manager clears the wish it carried out; one made meanwhile
// stays for its next pass.
TEST_F(PauseCacheTest, ClearingAWishCarriedOutLeavesANewerWishInPlace)
{
    using P = PauseCache;
    cache.setConnection(5, P::PC_PAUSE);
    // Must follow the wish on connection 5, which would otherwise overwrite it, as a connection's
    // wish replaces those of its tasks.
    cache.setSession(51, P::PC_RESUME); // while the server's pause is under way
    cache.setConnection(6, P::PC_RESUME);
    // The caller names the wish it carried out. Connection 5 and task 50 still hold that pause and
    // go back to normal; task 51 has asked for a resume since and keeps it.
    cache.clearConnection(5, P::PC_PAUSE);
    // Connection 6 holds a resume, so clearing a pause matches nothing there and task 60 keeps its
    // wish too.
    cache.clearConnection(6, P::PC_PAUSE);
    const struct {
        P::State state, expected;
    } states[] = {{cache.connectionState(5), P::PC_NORMAL},
                  {cache.sessionState(50), P::PC_NORMAL},
                  {cache.sessionState(51), P::PC_RESUME},
                  {cache.connectionState(6), P::PC_RESUME},
                  {cache.sessionState(60), P::PC_RESUME}};
    for (size_t i = 0; i < sizeof states / sizeof states[0]; ++i)
        EXPECT_EQ(states[i].state, states[i].expected) << i;

    cache.clearSession(51, P::PC_PAUSE);
    EXPECT_EQ(cache.sessionState(51), P::PC_RESUME);
    cache.clearSession(51, P::PC_RESUME);
    EXPECT_EQ(cache.sessionState(51), P::PC_NORMAL);
    cache.clearSession(99, P::PC_RESUME);
    EXPECT_EQ(cache.sessionState(99), P::PC_NORMAL);
}

TEST_F(PauseCacheTest, UnknownIdsChangeNothingAndAreNotEntered)
{
    // Has to exist before the calls below, whose log lines it is asked for.
    const dvtest::LogCapture log("ui_component=7\n");
    // Taken before the two refused calls, so an equal value afterwards shows that neither counted
    // as a change.
    const quint64 before = cache.revision();
    cache.setSession(99, PauseCache::PC_PAUSE);
    cache.setConnection(7, PauseCache::PC_PAUSE);
    EXPECT_TRUE(log.Has("Set Session error 99")) << log.Text();
    EXPECT_EQ(cache.revision(), before);

    // A question about an id never added reads "nothing pending" and does
    // not make the id a paused one for later questions.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(cache.sessionState(99), PauseCache::PC_NORMAL);
        EXPECT_FALSE(cache.isSessionPaused(99));
        EXPECT_FALSE(cache.isConnectionPaused(7));
    }
    cache.setAll(PauseCache::PC_PAUSE);
    EXPECT_TRUE(cache.isAllPaused()) << "7 and 99 were entered";
    // Had one of the questions above entered 99, setAll() would have paused it along with the
    // rest.
    EXPECT_FALSE(cache.isSessionPaused(99));

    cache.setSession(50, PauseCache::PC_RESUME);
    EXPECT_TRUE(log.Has("Set Session 50, connection 5")) << log.Text();
}

TEST_F(PauseCacheTest, ARemovedTaskIsUnknownAndItsConnectionKeepsItsState)
{
    cache.setConnection(5, PauseCache::PC_PAUSE);
    cache.removeSession(50);
    // The id is unknown by now, so this is dropped: task 50 reads neither as resumed nor as
    // paused, although connection 5 had passed its pause down before.
    cache.setSession(50, PauseCache::PC_RESUME);
    EXPECT_FALSE(cache.isSessionResume(50));
    EXPECT_FALSE(cache.isSessionPaused(50));
    EXPECT_TRUE(cache.isConnectionPaused(5));
    EXPECT_TRUE(cache.isSessionPaused(51));
}

TEST_F(PauseCacheTest, AddingATaskResetsItsConnection)
{
    cache.setConnection(5, PauseCache::PC_PAUSE);
    cache.addSession(5, 52);
    EXPECT_EQ(cache.connectionState(5), PauseCache::PC_NORMAL);
    EXPECT_EQ(cache.sessionState(52), PauseCache::PC_NORMAL);
    EXPECT_TRUE(cache.isSessionPaused(50)) << "the other tasks keep their wish";
}

TEST_F(PauseCacheTest, AllAnswersLookAtConnectionsOnly)
{
    // With no connection to contradict them, both answers are true, so a caller cannot take "all
    // paused" to mean that something is paused.
    const PauseCache empty;
    EXPECT_TRUE(empty.isAllPaused());
    EXPECT_TRUE(empty.isAllResume());

    EXPECT_FALSE(cache.isAllPaused());
    cache.setAll(PauseCache::PC_PAUSE);
    EXPECT_TRUE(cache.isAllPaused());
    EXPECT_TRUE(cache.isSessionPaused(60));
    // Task 50 now differs from connection 5, yet the answer stays true because both connections
    // are still paused.
    cache.setSession(50, PauseCache::PC_NORMAL);
    EXPECT_TRUE(cache.isAllPaused());
    // Connection 5 is paused and connection 6 resumes, so neither "all" question holds.
    cache.setConnection(6, PauseCache::PC_RESUME);
    EXPECT_FALSE(cache.isAllPaused());
    EXPECT_FALSE(cache.isAllResume());
    cache.setAll(PauseCache::PC_RESUME);
    EXPECT_TRUE(cache.isAllResume());
}

TEST_F(PauseCacheTest, EveryChangeMovesTheRevision)
{
    quint64 last = cache.revision();
    // Compares with the revision of the previous call and then remembers the new one, so each use
    // covers just the steps since the last. It must therefore be called after every change, or two
    // changes would be judged as one.
    const auto moved = [&] {
        const quint64 now = cache.revision();
        const bool changed = now != last;
        last = now;
        return changed;
    };
    cache.setSession(50, PauseCache::PC_PAUSE);
    EXPECT_TRUE(moved());
    cache.setConnection(6, PauseCache::PC_PAUSE);
    EXPECT_TRUE(moved());
    cache.setAll(PauseCache::PC_NORMAL);
    EXPECT_TRUE(moved());
    cache.addSession(7, 70);
    EXPECT_TRUE(moved());
    cache.removeSession(70);
    EXPECT_TRUE(moved());
    EXPECT_FALSE(cache.isSessionPaused(50));
    EXPECT_FALSE(moved()) << "a question is no change";
}

// Writers on the tray's and the daemon manager's threads, readers on a
// third: each operation is whole.
TEST_F(PauseCacheTest, WritersAndReadersOnSeveralThreads)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i)
            cache.setAll(i % 2 ? PauseCache::PC_PAUSE : PauseCache::PC_RESUME);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
            // The ids rotate through 80, 81 and 82. At i = 0 task 80 is added and paused and 81
            // removed, which was never added; at i = 1 task 81 is added and 82 removed. Tasks thus
            // come and go while the other writer's setAll() runs over them.
            cache.addSession(8, 80 + i % 3);
            cache.setSession(80 + i % 3, PauseCache::PC_PAUSE);
            cache.removeSession(80 + (i + 1) % 3);
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            cache.isAllPaused();
            cache.isSessionPaused(50);
            cache.revision();
        }
    });
    threads[0].join();
    threads[1].join();
    // Set after both writers are joined, so the reader runs alongside them to their end; joining
    // the reader before this would wait forever.
    stop = true;
    threads[2].join();
    cache.setConnection(5, PauseCache::PC_PAUSE);
    EXPECT_TRUE(cache.isSessionPaused(50));
    EXPECT_TRUE(cache.isSessionPaused(51));
}

} // namespace
