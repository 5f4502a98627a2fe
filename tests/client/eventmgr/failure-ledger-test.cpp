// The tries of events that keep failing and the events set aside after
// their last one, per session, path and side.

#include "client/eventmgr/failure-ledger.h"

#include <gtest/gtest.h>

namespace {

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
    EXPECT_TRUE(ledger.Park(server));
    EXPECT_TRUE(ledger.Park(Make(1, "/b", false)));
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
    EXPECT_FALSE(ledger.Park(server)) << "told once until it is done";

    ledger.Forget(server);
    ledger.ForgetSession(1);
    EXPECT_EQ(ledger.Parked(1), 0u);
    EXPECT_TRUE(ledger.Park(server));
}

} // namespace
