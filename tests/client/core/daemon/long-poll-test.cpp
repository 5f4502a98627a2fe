// The long poll of the daemon in process against the real test server: a
// change ends the held poll and the session is polled again once pulled,
// and a server below the long poll's build is pulled every 5 s instead.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client/core/daemon/syncer-fixture.h"

namespace {

using dvtest::CountOf;

class LongPollTest : public dvtest::SyncerTest {};

TEST_F(LongPollTest, AChangeEndsTheHeldPollAndTheSessionIsPulledAndSubscribedAgain)
{
    StartServer();
    Change("\"path\": \"/a\"");
    Connect();
    ASSERT_TRUE(PumpUntil([&] { return !Requests("long_poll").empty(); })) << conf.Log();
    // Held now: the server keeps it up to a minute.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint64_t changed = NowMs();
    Change("\"path\": \"/b\"");
    ASSERT_TRUE(PumpUntil([&] { return Requests("long_poll").size() >= 2; })) << conf.Log();

    // The view's root record is its sync id 1.
    EXPECT_EQ(PullIds(), (std::vector<uint64_t>{0, 2, 2, 3}));
    ASSERT_EQ(ServerEvents().size(), 2u);
    EXPECT_EQ(ServerEvents()[1].m_path, ustring("/b"));
    const std::string second = Requests("long_poll")[1];
    EXPECT_NE(second.find("\"sync_id\": 3"), std::string::npos) << second;
    // Polled again once the pull found the session up to date, not after
    // the rest of the cycle's 5 s.
    EXPECT_GE(Stamps("long_poll")[1], Stamps("pull_event")[3]);
    EXPECT_LT(Stamps("long_poll")[1], changed + 5000);
    EXPECT_EQ(CountOf(conf.Log(), "Session 7 has events, asking syncer to pull them."), 1u);
    EXPECT_EQ(CountOf(conf.Log(), "fallback"), 0u);
}

TEST_F(LongPollTest, OneBuildBelowTheMinimumIsPulledEveryFiveSecondsWhileNotPaused)
{
    StartServer({"--server-version", "3.2.3399"});
    Connect(LinkConnection(3399));
    ASSERT_TRUE(PumpUntil([&] { return PullIds().size() >= 3; }, std::chrono::seconds(60))) << conf.Log();
    EXPECT_TRUE(Requests("long_poll").empty());
    const std::vector<uint64_t> stamps = Stamps("pull_event");
    // The server stamps a request once it has read it: on a loaded machine
    // the earlier one can be read late, so only a pull well before the
    // 5 s is a fault.
    EXPECT_GE(stamps[2] - stamps[1], 4500u);
    EXPECT_EQ(PullIds(), (std::vector<uint64_t>{0, 0, 0}));

    ASSERT_EQ(Registry::getInstance().SetPause(kSession, true), 1);
    // A pull already on its way may still go out.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const size_t pulls = PullIds().size();
    std::this_thread::sleep_for(std::chrono::seconds(7));
    EXPECT_EQ(PullIds().size(), pulls) << "a paused session is not pulled";
    EXPECT_TRUE(Requests("long_poll").empty());
}

} // namespace
