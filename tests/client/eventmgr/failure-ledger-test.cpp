// The tries of events that keep failing and the events set aside after
// their last one, per session, path and side.

#include "client/eventmgr/failure-ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Clock = FailureLedger::Clock;
const Clock::time_point kStart{};

Event Make(uint64_t sess_id, const char* path, bool server)
{
    Event event;
    event.m_type = Event::EV_MODIFY;
    event.m_mode = server ? static_cast<uint32_t>(Event::F_SERVER) : 0u;
    event.m_sess_id = sess_id;
    event.m_path = path;
    return event;
}

TEST(FailureLedgerTest, TriesCountPerPathAndSideAndADoneEventForgetsThem)
{
    FailureLedger ledger;
    const Event server = Make(1, "/a", true);
    const Event local = Make(1, "/a", false);
    EXPECT_EQ(ledger.Fail(server), 1u);
    EXPECT_EQ(ledger.Fail(server), 2u);
    EXPECT_EQ(ledger.Fail(local), 1u) << "the other side has tries of its own";
    EXPECT_EQ(ledger.Fail(Make(2, "/a", true)), 1u) << "and so has another session";
    EXPECT_EQ(ledger.FailingServerEvents(1), 1u);
    ledger.Forget(server);
    EXPECT_EQ(ledger.Fail(server), 1u);
    EXPECT_EQ(ledger.FailingServerEvents(1), 1u);
    EXPECT_EQ(ledger.FailingServerEvents(2), 1u);
}

TEST(FailureLedgerTest, AParkedEventComesBackWithOneTryLeftAndIsTheFirstOnlyOnce)
{
    FailureLedger ledger;
    Event server = Make(1, "/a", true);
    server.m_sync_id = 7;
    for (unsigned i = 0; i < FailureLedger::kMaxTries; ++i)
        ledger.Fail(server);
    EXPECT_TRUE(ledger.Park(server, kStart));
    EXPECT_TRUE(ledger.Park(Make(1, "/b", false), kStart));
    EXPECT_EQ(ledger.Parked(1), 2u);
    EXPECT_EQ(ledger.FailingServerEvents(1), 0u) << "a parked event is not in the pool";
    EXPECT_EQ(ledger.Parked(2), 0u);

    const std::vector<Event> released = ledger.Release(1);
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(ledger.Parked(1), 0u);
    EXPECT_EQ(ledger.FailingServerEvents(1), 1u);
    bool found = false;
    for (const Event& e : released)
        found = found || (e.m_path == "/a" && e.m_sync_id == 7);
    EXPECT_TRUE(found);
    EXPECT_EQ(ledger.Fail(server), FailureLedger::kMaxTries) << "one try left";
    EXPECT_FALSE(ledger.Park(server, kStart)) << "told once until it is done";

    ledger.Forget(server);
    ledger.ForgetSession(1);
    EXPECT_EQ(ledger.Parked(1), 0u);
    EXPECT_TRUE(ledger.Park(server, kStart));
}

// A folder's walk is done while the folder's own upload is set aside: the
// upload stays parked and comes back, else the kept folder would never be
// sent and nothing would say so.
TEST(FailureLedgerTest, AWalkOfAPathForgetsNothingOfThePathsOwnWork)
{
    FailureLedger ledger;
    const Event upload = Make(1, "/f/sub", false);
    for (unsigned i = 0; i < FailureLedger::kMaxTries; ++i)
        ledger.Fail(upload);
    ledger.Park(upload, kStart);
    Event walk = Make(1, "/f/sub", false);
    walk.m_type = Event::EV_CREATE;
    walk.setExpand();
    ledger.Forget(walk);
    EXPECT_EQ(ledger.Parked(1), 1u);
    const std::vector<Event> released = ledger.Release(1);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_FALSE(released[0].isExpand());
    EXPECT_EQ(ledger.Fail(upload), FailureLedger::kMaxTries) << "its tries are kept too";
}

// Parked work comes back by itself once it has waited, without a pull or a
// rescan: what a server refused for a while goes on once it takes it again.
// Each parking of a path doubles its wait, up to the longest.
TEST(FailureLedgerTest, AParkedEventComesBackOnceItsWaitIsOverAndEachWaitIsLonger)
{
    FailureLedger ledger;
    const Event upload = Make(1, "/f/new.txt", false);
    const Event other = Make(2, "/g", true);
    ledger.Park(upload, kStart);
    ledger.Park(other, kStart + std::chrono::seconds(10));
    EXPECT_TRUE(ledger.ReleaseDue(kStart + FailureLedger::kFirstWait - std::chrono::seconds(1)).empty());
    std::vector<Event> released = ledger.ReleaseDue(kStart + FailureLedger::kFirstWait);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].m_path, "/f/new.txt");
    EXPECT_EQ(ledger.Parked(1), 0u);
    EXPECT_EQ(ledger.Parked(2), 1u) << "another session's wait is its own";
    EXPECT_EQ(ledger.Fail(upload), FailureLedger::kMaxTries) << "one try left";
    EXPECT_EQ(ledger.ReleaseDue(kStart + FailureLedger::kFirstWait + std::chrono::seconds(10)).size(), 1u);

    // Parked again: twice as long, and so on up to the longest wait.
    Clock::time_point at = kStart + FailureLedger::kFirstWait;
    Clock::duration wait = FailureLedger::kFirstWait;
    for (int round = 0; round < 8; ++round) {
        wait = std::min<Clock::duration>(wait * 2, FailureLedger::kLongestWait);
        ledger.Park(upload, at);
        EXPECT_TRUE(ledger.ReleaseDue(at + wait - std::chrono::seconds(1)).empty()) << "round " << round;
        at += wait;
        EXPECT_EQ(ledger.ReleaseDue(at).size(), 1u) << "round " << round;
    }
    EXPECT_EQ(wait, Clock::duration(FailureLedger::kLongestWait));
}

} // namespace
