// The connection table and its channel pools, without a server: taking and
// giving back channels, rebuilds under users, expiry on the test clock.

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/connection/connection-manager.h"
#include "client/core/connection/connection.h"
#include "lib/proxy-channel/proxy-channel.h"

namespace {

using Stat = Connection::ChannelStat;
using namespace std::chrono_literals;

// The clock of every expiry test while an object lives.
class TestClock {
public:
    // The clock hook is static, shared by the whole process, so only one TestClock may live at a
    // time. Copying is deleted because a copy's destructor would unhook the clock under the
    // original.
    TestClock() { Stat::SetClock(&Now); }
    ~TestClock() { Stat::SetClock(nullptr); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    // The time is not reset between tests: a later test starts where an earlier one left it. Tests
    // may therefore rely on differences only, not on the starting value.
    static void Advance(time_t seconds) { s_now += seconds; }

private:
    static time_t Now() { return s_now; }
    static inline std::atomic<time_t> s_now{1700000000};
};

ConnectionInfo Info(uint64_t id, const char* ip = "127.0.0.1")
{
    ConnectionInfo info;
    info.conn_id = id;
    info.server_ip = ip;
    info.server_port = 6690;
    info.session = "token";
    return info;
}

// Waits up to a second for flag to be set.
bool Becomes(const std::atomic<bool>& flag)
{
    // A hundred sleeps of 10 ms make the second. The flag is read once more on return, so a set
    // during the last sleep still counts.
    for (int i = 0; i < 100 && !flag; ++i)
        std::this_thread::sleep_for(10ms);
    return flag;
}

// Two questions are kept apart here: isExpired compares the deadline with the clock, while
// isExpired2 looks only at whether the state was marked expired.
TEST(ChannelStatTest, ExpiryByTimeAndByState)
{
    const TestClock clock;
    Stat fresh;
    EXPECT_TRUE(fresh.isExpired());
    EXPECT_TRUE(fresh.isExpired2());
    EXPECT_EQ(&fresh.getChannel(), &fresh.getChannel()) << "one failing stand-in";
    EXPECT_LT(fresh.getChannel().Open("127.0.0.1", 1), 0);

    Channel channel;
    Stat stat(Stat::kExpired, &channel);
    stat.setConnected();
    EXPECT_TRUE(stat.isExpired()) << "connected, keep-alive unknown: an instant in 1971";
    EXPECT_FALSE(stat.isExpired2());
    // The deadline becomes now plus 30. At exactly 30 seconds the channel still counts as alive,
    // and second 31 is the first expired one.
    stat.setAliveInterval(30);
    EXPECT_FALSE(stat.isExpired());
    TestClock::Advance(30);
    EXPECT_FALSE(stat.isExpired());
    TestClock::Advance(1);
    EXPECT_TRUE(stat.isExpired());
    EXPECT_FALSE(stat.isExpired2());
    // An interval of 0 means no keep-alive at all: the state goes to kExpired at once, without
    // waiting for the clock.
    stat.setAliveInterval(0);
    EXPECT_EQ(stat.expire, Stat::kExpired);
    EXPECT_TRUE(channel.IsClosed());
}

TEST(ChannelPoolTest, FreshConnectionIsNotConnectedUntilAChannelIs)
{
    const TestClock clock;
    const Connection connection(Info(1), nullptr, nullptr);
    EXPECT_FALSE(connection.isConnected());
    EXPECT_FALSE(connection.isConnected2());

    // What pop returns is a copy of the pool's record, so setConnected on it is not seen by the
    // connection until update or push hands it back.
    Stat stat = connection.pop();
    stat.setConnected();
    // update stores the new state while the channel stays out. With no keep-alive interval known
    // yet, only the state check reports a connection.
    connection.update(stat);
    EXPECT_FALSE(connection.isConnected());
    EXPECT_TRUE(connection.isConnected2());
    stat.setAliveInterval(30);
    connection.push(stat);
    EXPECT_TRUE(connection.isConnected());
    TestClock::Advance(31);
    EXPECT_FALSE(connection.isConnected());
    EXPECT_TRUE(connection.isConnected2()) << "opened once and never marked expired";
}

TEST(ChannelPoolTest, FifthPopWaitsForAPushAndGetsThatChannel)
{
    const Connection connection(Info(1), nullptr, nullptr);
    std::vector<Stat> out;
    std::set<Channel*> distinct;
    // Four pops empty the pool. The set proves that they gave four different channels, none of
    // them null.
    for (int i = 0; i < 4; ++i) {
        out.push_back(connection.pop());
        distinct.insert(out.back().channel);
    }
    EXPECT_EQ(distinct.size(), 4u);
    EXPECT_EQ(distinct.count(nullptr), 0u);

    std::atomic<bool> got{false};
    Stat fifth;
    std::thread taker([&] {
        fifth = connection.pop();
        got = true;
    });
    // The pause gives the taker time to reach its wait; without it the check below could pass
    // before pop had even been called.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(got);
    // The pool holds nothing else at this moment, so the waiting pop can only receive this
    // channel.
    connection.push(out[2]);
    // fifth is a plain object written by the other thread, so it may be read only after the join.
    taker.join();
    EXPECT_EQ(fifth.channel, out[2].channel);
    // A pool goes only once every channel is back.
    out[2] = fifth;
    for (const Stat& s : out)
        connection.push(s);
}

TEST(ChannelPoolTest, PushOfAChannelNotOutChangesNothing)
{
    const Connection connection(Info(1), nullptr, nullptr);
    const Connection other(Info(2), nullptr, nullptr);
    Stat stat = connection.pop();
    connection.push(stat);
    connection.push(stat); // twice
    // This channel is out of the other pool. The wrong pool must ignore it, and its owner must
    // still accept it on the line after.
    const Stat foreign = other.pop();
    connection.push(foreign); // another pool's
    other.push(foreign);
    std::vector<Stat> out;
    std::set<Channel*> distinct;
    for (int i = 0; i < 4; ++i) {
        out.push_back(connection.pop());
        distinct.insert(out.back().channel);
    }
    EXPECT_EQ(distinct.size(), 4u);

    // A fifth would only come from a channel taken in by mistake.
    int abort = 0;
    // With all four channels out, a correct pop would wait forever. The flag raised after 100 ms
    // ends that wait, and a null channel then shows that nothing extra was in the pool.
    std::thread raiser([&] {
        std::this_thread::sleep_for(100ms);
        // pop takes a pointer to a plain int, so the store from another thread goes through the
        // atomic builtin.
        __atomic_store_n(&abort, 1, __ATOMIC_RELAXED);
    });
    const Stat fifth = connection.pop(&abort);
    raiser.join();
    EXPECT_EQ(fifth.channel, nullptr);
    for (const Stat& s : out)
        connection.push(s);
}

TEST(ChannelPoolTest, RaisedAbortFlagEndsTheWaitWithoutAChannel)
{
    const Connection connection(Info(1), nullptr, nullptr);
    std::vector<Stat> out;
    for (int i = 0; i < 4; ++i)
        out.push_back(connection.pop());
    int abort = 0;
    std::atomic<bool> got{false};
    Stat stat(0, nullptr);
    std::thread taker([&] {
        stat = connection.pop(&abort);
        got = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(got);
    __atomic_store_n(&abort, 1, __ATOMIC_RELAXED);
    // Waits for the taker for at most about a second, so a late reaction to the flag is reported
    // as a failure.
    EXPECT_TRUE(Becomes(got));
    taker.join();
    EXPECT_EQ(stat.channel, nullptr);
    EXPECT_EQ(stat.expire, Stat::kExpired);
    for (const Stat& s : out)
        connection.push(s);
}

// A reload may replace the channels only when none is in use. The test holds two of the four,
// gives them back one by one and checks that reload and a concurrent pop both wait for the last.
TEST(ChannelPoolTest, ReloadWaitsForChannelsOutAndReplacesAllFour)
{
    ConnectionManager table;
    ASSERT_EQ(table.add(Info(5), nullptr, nullptr), 0);
    Connection user;
    ASSERT_EQ(table.get(5, user), 0);
    Stat a = user.pop();
    Stat b = user.pop();
    // Marking both as connected makes them recognisable: if the pool kept either one, a later
    // isExpired2 check would find it not expired.
    a.setConnected();
    b.setConnected();

    std::atomic<bool> reloaded{false};
    std::thread reloader([&] {
        ConnectionInfo info = Info(5, "127.0.0.2");
        EXPECT_EQ(table.reload(info, nullptr, nullptr), 0);
        reloaded = true;
    });
    // The reload must be waiting before the taker starts. Otherwise the taker could simply get one
    // of the two channels still idle in the pool.
    std::this_thread::sleep_for(100ms);
    std::atomic<bool> got{false};
    Stat during;
    std::thread taker([&] {
        // Two channels are idle, yet this pop has to wait, because a pending reload stops the
        // handing out of old channels.
        during = user.pop();
        got = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(reloaded);
    EXPECT_FALSE(got);
    user.push(a);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(reloaded) << "one channel is still out";
    user.push(b);
    reloader.join();
    taker.join();
    EXPECT_TRUE(reloaded);
    EXPECT_TRUE(got);
    // New channels, all closed: the two given back connected are gone.
    EXPECT_TRUE(during.isExpired2());
    // This is one of the four new channels. Were it kept out, the fourth pop of the loop below
    // would never return.
    user.push(during);
    std::vector<Stat> fresh_out;
    for (int i = 0; i < 4; ++i) {
        fresh_out.push_back(user.pop());
        EXPECT_TRUE(fresh_out.back().isExpired2());
    }
    for (const Stat& s : fresh_out)
        user.push(s);
    // The copy keeps its old parameters; the table has the new ones.
    EXPECT_EQ(user.getConnectionInfo().server_ip, ustring("127.0.0.1"));
    Connection fresh;
    ASSERT_EQ(table.get(5, fresh), 0);
    EXPECT_EQ(fresh.getConnectionInfo().server_ip, ustring("127.0.0.2"));
}

// The channel kind follows the records given to the last reload: proxy records make every channel
// a ProxyChannel, null records make plain ones. All channels are pushed back before the second
// reload, which would otherwise wait for them.
TEST(ChannelPoolTest, RecordsChooseTheChannelKind)
{
    ProxyInfo proxy;
    proxy.proxy_ip = "127.0.0.1";
    proxy.proxy_port = 3128;
    ConnectionManager table;
    ASSERT_EQ(table.add(Info(1), nullptr, nullptr), 0);
    ASSERT_EQ(table.reload(Info(1), &proxy, nullptr), 0);
    Connection connection;
    ASSERT_EQ(table.get(1, connection), 0);
    EXPECT_EQ(connection.getProxyInfo().proxy_port, 3128);
    std::vector<Stat> out;
    for (int i = 0; i < 4; ++i) {
        out.push_back(connection.pop());
        EXPECT_NE(dynamic_cast<ProxyChannel*>(out.back().channel), nullptr);
    }
    for (const Stat& s : out)
        connection.push(s);

    ASSERT_EQ(table.reload(Info(1), nullptr, nullptr), 0);
    // The copy must be fetched again, since an existing one keeps the parameters it was made with,
    // proxy records included.
    ASSERT_EQ(table.get(1, connection), 0);
    EXPECT_EQ(connection.getProxyInfo().proxy_port, 0);
    EXPECT_TRUE(connection.getProxyInfo().proxy_ip.empty());
    const Stat plain = connection.pop();
    EXPECT_EQ(dynamic_cast<ProxyChannel*>(plain.channel), nullptr);
    EXPECT_NE(plain.channel, nullptr);
    connection.push(plain);
}

TEST(ConnectionTest, ClearedConnectionHasNoPoolAndEmptyParameters)
{
    ConnectionInfo info = Info(9);
    info.use_ssl = false;
    info.version_info.build_number = 3501;
    Connection connection(info, nullptr, nullptr);
    connection.clear();
    // Clearing sets use_ssl back to true although it was given as false, so the cleared state is
    // not simply all zeros. The build number still reads 3501.
    EXPECT_TRUE(connection.getConnectionInfo().use_ssl);
    EXPECT_EQ(connection.getConnectionInfo().conn_id, 0u);
    EXPECT_TRUE(connection.getConnectionInfo().server_ip.empty());
    EXPECT_TRUE(connection.getConnectionInfo().session.empty());
    EXPECT_EQ(connection.getConnectionInfo().version_info.build_number, 3501);
    // Without a pool there is no channel to wait for, so pop has to return at once with a null
    // channel. The time limit tells that from a wait.
    const auto start = std::chrono::steady_clock::now();
    const Stat stat = connection.pop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(stat.expire, Stat::kExpired);
    EXPECT_EQ(stat.channel, nullptr);
    EXPECT_FALSE(connection.isConnected());
    EXPECT_FALSE(connection.isConnected2());
}

TEST(ConnectionManagerTest, AddGetRemoveClear)
{
    ConnectionManager table;
    std::vector<Connection> all;
    EXPECT_EQ(table.get(all), 0);
    EXPECT_TRUE(all.empty());
    // reload does not create entries: an id that was never added is an error.
    EXPECT_EQ(table.reload(Info(3), nullptr, nullptr), -1);

    // The ids go in as 30, 3, 12 and come out as 3, 12, 30, so the listing is ordered by id and
    // not by insertion.
    ASSERT_EQ(table.add(Info(30, "10.0.0.30"), nullptr, nullptr), 0);
    ASSERT_EQ(table.add(Info(3, "10.0.0.3"), nullptr, nullptr), 0);
    ASSERT_EQ(table.add(Info(12, "10.0.0.12"), nullptr, nullptr), 0);
    EXPECT_EQ(table.add(Info(3, "10.9.9.9"), nullptr, nullptr), -1);
    EXPECT_EQ(table.get(all), 0);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].getConnectionInfo().conn_id, 3u);
    EXPECT_EQ(all[0].getConnectionInfo().server_ip, ustring("10.0.0.3")) << "the first add stays";
    EXPECT_EQ(all[1].getConnectionInfo().conn_id, 12u);
    EXPECT_EQ(all[2].getConnectionInfo().conn_id, 30u);

    Connection kept;
    ASSERT_EQ(table.get(12, kept), 0);
    table.remove(12);
    // Removing an id that is not in the table has no effect.
    table.remove(77);
    Connection gone;
    EXPECT_EQ(table.get(12, gone), -1);
    // A copy keeps its pool after the entry went.
    const Stat stat = kept.pop();
    EXPECT_NE(stat.channel, nullptr);
    kept.push(stat);
    table.clear();
    // The vector still holds three connections from the call above, so an empty result shows that
    // get replaces the contents and does not append.
    EXPECT_EQ(table.get(all), 0);
    EXPECT_TRUE(all.empty());
}

} // namespace
