// The search between two networks of the test's own joined by veth pairs:
// the search in the test's network, the servers' stand-in in the other.

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libfindhost/lib/fhost-search.h"
#include "testclient/lan-search.h"
#include "tests/support/lan-responder.h"
#include "tests/support/private-network.h"
#include "tests/support/temp-dir.h"

namespace {

// Before the process has a second thread; every case runs as a process of
// its own.
const bool g_private_network = dvtest::EnterPrivateNetwork();

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. Used in a
// fixture's SetUp it keeps the test body from running.
#define REQUIRE_PRIVATE_NETWORK()                                                                            \
    do {                                                                                                     \
        if (!g_private_network)                                                                              \
            GTEST_SKIP() << "no network of the test's own here (neither root nor a user namespace)";         \
    } while (0)

// The search takes plain function pointers, which cannot carry a target of their own, so its
// messages and answers are gathered in globals. A test that starts several searches must clear
// them itself.
std::vector<std::string> g_messages;
std::vector<std::string> g_added;

int Record(const char* message)
{
    g_messages.emplace_back(message);
    return 0;
}

void Add(const NASINFO* record)
{
    // Copies the name, since the record belongs to the search.
    g_added.emplace_back(record->szName);
}

// A clock the test sets: each reading takes the next value, the last one
// stays.
std::vector<long> g_clock;
// Also tells a test how many times the clock was read, and must be set back to 0 with each new
// script.
size_t g_reading = 0;

long ScriptedClock()
{
    // The script must hold at least one value. With {0, 3999, 4000} the third reading and all
    // later ones give 4000.
    const long now = g_clock[std::min(g_reading, g_clock.size() - 1)];
    ++g_reading;
    return now;
}

long long ScriptedMilliseconds()
{
    // The same script serves the clock in seconds and the one in milliseconds; a test installs the
    // one its search reads.
    return ScriptedClock();
}

uint32_t Address(const char* dotted)
{
    // The result is in network byte order, the form in which the interface table holds its
    // addresses.
    struct in_addr address {};
    inet_pton(AF_INET, dotted, &address);
    return address.s_addr;
}

// The wizard's search, listening for `limit_s` and sending every
// `period_s`, logging into g_messages and its answers into g_added.
struct Search : WizardSearch {
    // The server and client ends keep a pointer to the hooks inside this object, so a search must
    // stay where it was built and not be copied or moved. Both log levels go to the same recorder,
    // so a test can look for a message without knowing its level.
    explicit Search(const std::string& config_root, int limit_s = 4, int period_s = 4)
        : WizardSearch(Settings(config_root, limit_s, period_s))
    {
        hooks.rgpfuncLog[FHOSTLOG_ERR] = Record;
        hooks.rgpfuncLog[FHOSTLOG_DEBUG] = Record;
        serv.pfunLogOp = &hooks;
        client.pfunLogOp = &hooks;
        recv.pfuncAdd = Add;
    }
    // Static, because it runs to supply the base class's argument, before this object's own
    // members exist.
    static LanSearchSettings Settings(const std::string& config_root, int limit_s, int period_s)
    {
        LanSearchSettings settings;
        settings.config_root = config_root;
        settings.limit_s = limit_s;
        settings.period_s = period_s;
        return settings;
    }

    FHOSTLOG hooks{};
};

size_t Count(const std::vector<dvtest::LanField>& fields, int id)
{
    return static_cast<size_t>(
        std::count_if(fields.begin(), fields.end(), [id](const dvtest::LanField& f) { return f.id == id; }));
}

std::string Text(const dvtest::LanBytes& value)
{
    return std::string(value.begin(), value.end());
}

size_t MatchingMessages(const std::string& part)
{
    return static_cast<size_t>(std::count_if(g_messages.begin(), g_messages.end(), [&](const std::string& m) {
        // Looks for a part of the text, so whatever else the message contains does not matter.
        return m.find(part) != std::string::npos;
    }));
}

// Two interfaces with addresses towards a peer network, a third one up
// without an address, and the default route out of the first.
class TwoInterfaces : public testing::Test {
protected:
    // The fixed hardware addresses are what the tests look for in the queries. The third interface
    // must not show up there, as it has no address. The default route gives a query that is bound
    // to no interface a way out, through the first one.
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE(peer.ok());
        ASSERT_TRUE(peer.Link("dv0", "10.1.0.1/24", "dv0p", "10.1.0.2/24", "02:00:00:00:01:01"));
        ASSERT_TRUE(peer.Link("dv1", "10.2.0.1/24", "dv1p", "10.2.0.2/24", "02:00:00:00:02:02"));
        ASSERT_TRUE(peer.Link("dv2", "", "dv2p", "10.3.0.2/24", "02:00:00:00:03:03"));
        ASSERT_TRUE(dvtest::RunIp({"route", "add", "default", "dev", "dv0"}));
    }

    dvtest::PeerNetwork peer;
    dvtest::TempDir root;
};

TEST_F(TwoInterfaces, QueriesGoOutBoundOnEachInterfaceThenUnboundAndOnlyAnswersReachTheCaller)
{
    // Four answers for the search to sort: two of the types it takes, one readable packet of
    // another type, and ten bytes without the header.
    dvtest::LanResponder responder(&peer,
                                   {dvtest::LanAnswer("nas-a"),
                                    dvtest::LanAnswer("share-answer", PKT_ID_PTYPE_SHARE_QUERY_RESPONSE),
                                    dvtest::LanBytes{'n', 'o', ' ', 'h', 'e', 'a', 'd', 'e', 'r', '!'},
                                    dvtest::LanAnswer("nas-b", PKT_ID_PTYPE_BROADCAST_JUNIOR_RESPONSE)});
    ASSERT_TRUE(responder.ok());
    // Once, at once; the answers come within the first pass's wait.
    Search search(root.path(), 1, -1);
    EXPECT_EQ(search.Run(), 0);
    const std::vector<dvtest::LanDatagram> got = responder.Stop();

    EXPECT_THAT(g_added, testing::ElementsAre("nas-a", "nas-b"));
    // Only the bytes without a header cause this message. The share answer is readable and is left
    // out without it.
    EXPECT_EQ(MatchingMessages("PacketRead Error!"), 1u);
    // One round is three datagrams: one for each interface with an address and one unbound.
    ASSERT_EQ(got.size(), 3u);
    std::map<std::string, dvtest::LanDatagram> by_source;
    // A bound query leaves from port 1234, the unbound one from some other port. The first
    // interface's address occurs twice as a source, so the port is needed to keep the two apart.
    for (const dvtest::LanDatagram& d : got)
        by_source[d.source + (d.port == 1234 ? ":1234" : ":unbound")] = d;
    ASSERT_EQ(by_source.count("10.1.0.1:1234"), 1u);
    ASSERT_EQ(by_source.count("10.2.0.1:1234"), 1u);
    ASSERT_EQ(by_source.count("10.1.0.1:unbound"), 1u);

    // The source addresses pile up in one send list. The first query names one interface, the
    // second names both, and the unbound one repeats the full list without adding to it.
    const struct {
        const char* source;
        size_t macs;
        const char* last_mac;
    } expected[] = {
        {"10.1.0.1:1234", 1, "02:00:00:00:01:01"},
        {"10.2.0.1:1234", 2, "02:00:00:00:02:02"},
        {"10.1.0.1:unbound", 2, "02:00:00:00:02:02"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.source);
        const std::vector<dvtest::LanField> fields = dvtest::LanFields(by_source[e.source].bytes);
        ASSERT_GE(fields.size(), 4u);
        EXPECT_EQ(fields[0].id, PKT_ID_FINDHOST_VERSION);
        // The version 0x01020000, lowest byte first.
        EXPECT_EQ(fields[0].value, (dvtest::LanBytes{0x00, 0x00, 0x02, 0x01}));
        EXPECT_EQ(fields[1].id, PKT_ID_INFORMATION_TIMEOUT);
        EXPECT_EQ(fields[1].value, (dvtest::LanBytes{120, 0, 0, 0}));
        EXPECT_EQ(fields[2].id, PKT_ID_PACKET_TYPE);
        EXPECT_EQ(fields[2].value, (dvtest::LanBytes{1, 0, 0, 0}));
        // Three fixed fields come first, then one for each hardware address listed so far.
        EXPECT_EQ(fields.size(), 3 + e.macs);
        EXPECT_EQ(Count(fields, PKT_ID_SRC_NIC_MAC), e.macs);
        EXPECT_EQ(Text(fields.back().value), e.last_mac);
    }
}

TEST_F(TwoInterfaces, TheWizardsSearchSendsOneQueryAndEndsAfterItsLimit)
{
    dvtest::LanResponder responder(&peer, {});
    ASSERT_TRUE(responder.ok());
    // Uses the default limit and period, both 4 seconds, so the period leaves room for a single
    // round.
    Search search(root.path());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(search.Run(), 0);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The limit (4 s) counts whole seconds of the clock: the search ends in
    // the second after it, however late in its first second it began.
    EXPECT_GT(took, 4.0);
    EXPECT_LE(took, 7.0);
    // One round: two bound queries and the unbound one.
    EXPECT_EQ(responder.Stop().size(), 3u);
}

TEST_F(TwoInterfaces, TheQueriesFollowTheSendingEndsPeriod)
{
    // The number of datagrams is three for each round. Period -1 sends once and 0 does not send at
    // all. With readings 2 and 4, a period of 4 gives one round and a period of 2 gives two;
    // reading 6 is past the limit of 4 and ends the search.
    const struct {
        int period;
        std::vector<long> clock;
        size_t queries;
    } cases[] = {
        // Readings: the start, then one per pass.
        {-1, {0, 0, 10}, 3},
        {0, {0, 0, 10}, 0},
        {4, {0, 2, 4, 6}, 3},
        {2, {0, 2, 4, 6}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        dvtest::LanResponder responder(&peer, {});
        ASSERT_TRUE(responder.ok());
        // The clock and its position are shared by all cases, so both are set before the next
        // search starts.
        g_clock = c.clock;
        g_reading = 0;
        Search search(root.path(), 4, c.period);
        search.serv.pfuncNowSec = ScriptedClock;
        EXPECT_EQ(search.Run(), 0);
        EXPECT_EQ(responder.Stop().size(), c.queries);
    }
}

TEST_F(TwoInterfaces, TheOneQuerySearchSendsOneDatagramAndTakesAnswersForItsWholeLimit)
{
    // The middle answer is a readable packet of the query type, not an answer; it must not reach
    // the caller.
    dvtest::LanResponder responder(
        &peer, {dvtest::LanAnswer("nas-a"), dvtest::LanAnswer("a query", PKT_ID_PTYPE_BROADCAST_QUERY),
                dvtest::LanAnswer("nas-b", PKT_ID_PTYPE_BROADCAST_JUNIOR_RESPONSE)});
    ASSERT_TRUE(responder.ok());
    Search search(root.path());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FHOSTUDPSearchOnce(&search.serv, &search.recv, &search.client, &search.send), 0);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::vector<dvtest::LanDatagram> got = responder.Stop();

    EXPECT_THAT(g_added, testing::ElementsAre("nas-a", "nas-b"));
    EXPECT_GE(took, 4.0) << "answers are taken for the whole limit";
    RecordProperty("search_seconds", std::to_string(took));
    // One datagram, unbound, out of the default route's interface, naming
    // the first active interface.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].source, "10.1.0.1");
    EXPECT_NE(got[0].port, 1234);
    const std::vector<dvtest::LanField> fields = dvtest::LanFields(got[0].bytes);
    std::vector<int> ids;
    for (const dvtest::LanField& field : fields)
        ids.push_back(field.id);
    EXPECT_EQ(ids, (std::vector<int>{PKT_ID_FINDHOST_VERSION, PKT_ID_INFORMATION_TIMEOUT, PKT_ID_PACKET_TYPE,
                                     PKT_ID_SRC_NIC_MAC}));
    // This search lists one source address only, where the wizard's search goes on to name the
    // second interface too.
    EXPECT_EQ(Text(fields.back().value), "02:00:00:00:01:01");
}

TEST_F(TwoInterfaces, TheOneQuerySearchEndsAtItsLimitInMillisecondsAndNoWaitRunsPastIt)
{
    dvtest::LanResponder responder(&peer, {});
    ASSERT_TRUE(responder.ok());
    // Readings: the start, then one per pass.
    g_clock = {0, 3999, 4000};
    g_reading = 0;
    Search search(root.path());
    search.serv.pfuncNowMSec = ScriptedMilliseconds;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FHOSTUDPSearchOnce(&search.serv, &search.recv, &search.client, &search.send), 0);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(g_reading, 3u) << "it ends on the reading of 4000 ms, not before";
    // The pass at 3999 ms waits the one millisecond left, not a whole wait.
    EXPECT_LT(took, 1.5);
    EXPECT_EQ(responder.Stop().size(), 1u);

    // Cancelled, it ends at once; without a sending end it sets nothing up.
    search.serv.pfuncNowMSec = nullptr;
    search.serv.pfuncIsCancel = [] { return 1; };
    EXPECT_EQ(FHOSTUDPSearchOnce(&search.serv, &search.recv, &search.client, &search.send), 0);
    EXPECT_EQ(FHOSTUDPSearchOnce(&search.serv, &search.recv, nullptr, &search.send), -1);
    EXPECT_EQ(FHOSTUDPSearchOnce(nullptr, &search.recv, &search.client, &search.send), -1);
}

TEST_F(TwoInterfaces, AListFullOfSourceAddressesStopsGrowingAndTheQueriesStillGo)
{
    Search search(root.path());
    // Each call adds two source addresses to the three ids a search starts with. After 126 calls
    // the list holds 255, and the next call fills it. The remaining calls must still succeed
    // although nothing more can be listed.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(FHOSTUDPClient(&search.client, &search.send), 0);
    EXPECT_EQ(search.send.nPktID, FHOST_SEND_MAX_IDS);
    // The value is still replaced when the id can no longer be listed, so the last interface's
    // address stands here.
    EXPECT_STREQ(search.query->szSrcNICMac, "02:00:00:00:02:02");
}

TEST(FhostSearchTest, OnlyTheLoopbackAndAPointToPointLinkLeaveNothingToSendOn)
{
    REQUIRE_PRIVATE_NETWORK();
    // A tun device is a point-to-point link. Besides the loopback it is the only interface in this
    // network, and it is brought up so that being down cannot be the reason it is passed over.
    ASSERT_TRUE(dvtest::RunIp({"tuntap", "add", "dev", "dvtun0", "mode", "tun"}));
    ASSERT_TRUE(dvtest::RunIp({"link", "set", "dvtun0", "up"}));
    FHOSTNETIF table[FHOST_IFACE_MAX];
    // An empty table is a count of 0, not an error; the callers below turn it into a failure.
    EXPECT_EQ(FHOSTIfaceInit(nullptr, table, FHOST_IFACE_MAX), 0);

    const dvtest::TempDir root;
    Search search(root.path(), 4, -1);
    EXPECT_EQ(FHOSTUDPClient(&search.client, &search.send), -1);
    EXPECT_EQ(search.Run(), -1);
    // Logged twice, by the direct call and by the search's own attempt, while the broadcast
    // message comes from the search alone.
    EXPECT_EQ(MatchingMessages("get physical interface error or no interface"), 2u);
    EXPECT_EQ(MatchingMessages("broadcast query packet error!"), 1u);
}

TEST(FhostSearchTest, RefusesWhatItCannotSetUp)
{
    REQUIRE_PRIVATE_NETWORK();
    const dvtest::TempDir root;
    Search search(root.path());
    EXPECT_EQ(FHOSTUDPServer(nullptr, &search.recv, nullptr, nullptr), -1);
    EXPECT_EQ(FHOSTUDPServer(&search.serv, nullptr, nullptr, nullptr), -1);
    // The first text is no address at all and fails to translate. The second is well formed but
    // belongs to no interface here, so the listening end cannot be opened on it.
    const struct {
        const char* address;
        const char* message;
    } ends[] = {
        {"300.1.1.1", "fail to translate IP addr"},
        {"10.9.9.9", "error!! errno"},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.address);
        std::strcpy(search.serv.szDestIP, end.address);
        // Cleared so that the count below covers this case alone.
        g_messages.clear();
        EXPECT_EQ(search.Run(), -1);
        EXPECT_EQ(MatchingMessages(end.message), 1u);
    }

    FHOSTNETIF unbound{};
    const unsigned char packet[] = {1};
    // A missing packet or a length of 0 answers 0: nothing to send is not a failure.
    EXPECT_EQ(FHOSTUDPSend(nullptr, nullptr, 1, &search.client, &unbound, 0), 0);
    EXPECT_EQ(FHOSTUDPSend(nullptr, packet, 0, &search.client, &unbound, 0), 0);
    // With the last argument 1 the empty interface entry makes the call fail.
    EXPECT_EQ(FHOSTUDPSend(nullptr, packet, 1, &search.client, &unbound, 1), -1);
    // Changed on a copy, so the search's own sending end keeps its destination for the last check.
    FHOSTCONN bad_destination = search.client;
    std::strcpy(bad_destination.szDestIP, "no-address");
    EXPECT_EQ(FHOSTUDPSend(nullptr, packet, 1, &bad_destination, &unbound, 0), -1);
    EXPECT_EQ(FHOSTUDPClient(&search.client, nullptr), -1);
}

// Two interfaces joined to each other: dva with an address, dvb without.
class Configured : public testing::Test {
protected:
    // The fixed hardware addresses let the configuration files below name an interface by its
    // address. Both ends must be up, or the link has no carrier.
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE(dvtest::RunIp(
            {"link", "add", "dva", "address", "02:00:00:00:00:0a", "type", "veth", "peer", "name", "dvb"}));
        ASSERT_TRUE(dvtest::RunIp({"link", "set", "dvb", "address", "02:00:00:00:00:0b"}));
        ASSERT_TRUE(dvtest::RunIp({"addr", "add", "10.5.0.1/24", "broadcast", "10.5.0.255", "dev", "dva"}));
        ASSERT_TRUE(dvtest::RunIp({"link", "set", "dva", "up"}));
        ASSERT_TRUE(dvtest::RunIp({"link", "set", "dvb", "up"}));
    }
};

struct Table {
    // Starts at a value that no successful reading gives.
    int count = -1;
    uint32_t dns = 0;
    FHOSTNETIF entries[FHOST_IFACE_MAX] = {};
    // Finds an entry by name, so the tests do not depend on the order in which interfaces are
    // listed. A missing name throws, which the test framework reports as a failure, instead of
    // returning some other entry.
    const FHOSTNETIF& operator[](const char* name) const
    {
        for (const FHOSTNETIF& entry : entries) {
            if (std::strcmp(entry.szName, name) == 0)
                return entry;
        }
        throw std::runtime_error(std::string("no interface ") + name);
    }
};

Table ReadTable(const std::string& root)
{
    Table table;
    // The interfaces come from the test's own network, while the configuration files are looked up
    // below the given root and not in the machine's own folders.
    table.count = FHOSTIfaceInitAt(nullptr, root.c_str(), table.entries, FHOST_IFACE_MAX, &table.dns);
    return table;
}

TEST_F(Configured, TheTableTakesEachInterfacesAddressesAndConfiguration)
{
    // Each case lists files below a fresh root and what the table must then hold, the a_ values
    // for dva and the b_ value for dvb. Files are written only for the sources a case is about;
    // the live addresses are the same throughout and are checked once for all cases below.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        const char* dns;
        // 1 for a fixed address. The connection file matches although it writes 0A and Manual with
        // capitals. When a network script and the interfaces file disagree about dva, the script's
        // static setting wins.
        int a_manual;
        const char* a_gateway;
        // The interface's own dns from its connection file. It is kept even when resolv.conf
        // supplies the table's nameserver.
        const char* a_dns;
        // The script for dvb is found under a name that ends in the hardware address, padded with
        // blanks, and BOOTPROTO=none counts as a fixed address just as static does.
        int b_manual;
    } cases[] = {
        {"nothing configured", {}, "255.255.255.255", 0, "0.0.0.0", "0.0.0.0", 0},
        {"the first nameserver",
         {{"etc/resolv.conf", "# local\n\n  nameserver\t10.0.0.53\nnameserver 10.0.0.54\n"}},
         "10.0.0.53",
         0,
         "0.0.0.0",
         "0.0.0.0",
         0},
        {"a value too long for the reader",
         {{"etc/resolv.conf", "nameserver " + std::string(130, '1') + "\n"}},
         "255.255.255.255",
         0,
         "0.0.0.0",
         "0.0.0.0",
         0},
        {"a connection file naming the interface by its address",
         {{"etc/NetworkManager/system-connections/wired.nmconnection",
           "[ethernet]\nmac-address=02:00:00:00:00:0A\n[ipv4]\nmethod=Manual\ndns=10.0.0.60;\n"
           "addresses1=10.5.0.1;24;10.5.0.254;\n"},
          {"etc/NetworkManager/system-connections/other.nmconnection",
           "[ethernet]\nmac-address=02:00:00:00:00:0b\n[ipv4]\nmethod=auto\n"}},
         "10.0.0.60",
         1,
         "10.5.0.254",
         "10.0.0.60",
         0},
        {"the nameserver before a connection file's dns",
         {{"etc/resolv.conf", "nameserver 10.0.0.53\n"},
          {"etc/NetworkManager/system-connections/wired",
           "mac-address=02:00:00:00:00:0a\nmethod=manual\ndns=10.0.0.60;\n"}},
         "10.0.0.53",
         1,
         "0.0.0.0",
         "10.0.0.60",
         0},
        {"network scripts, static in quotes",
         {{"etc/sysconfig/network-scripts/ifcfg-dva", "BOOTPROTO=\"static\"\nGATEWAY=10.5.0.9\n"},
          {"etc/sysconfig/network-scripts/ifcfg-dvb- 2: 0: 0: 0: 0: b", "BOOTPROTO=none\nGATEWAY=10.5.0.8\n"},
          {"etc/network/interfaces", "iface dva inet dhcp\n"}},
         "255.255.255.255",
         1,
         "10.5.0.9",
         "0.0.0.0",
         1},
        {"a dhcp network script keeps no gateway",
         {{"etc/sysconfig/network-scripts/ifcfg-dva", "BOOTPROTO=dhcp\nGATEWAY=10.5.0.9\n"}},
         "255.255.255.255",
         0,
         "0.0.0.0",
         "0.0.0.0",
         0},
        {"interfaces, static with its gateway",
         {{"etc/network/interfaces", "# lan\nauto dva\niface dva inet static\n    address 10.5.0.1/24\n"
                                     "    gateway 10.5.0.7\niface dvb inet dhcp\niface other inet static\n"
                                     "    gateway 10.5.0.6\n"}},
         "255.255.255.255",
         1,
         "10.5.0.7",
         "0.0.0.0",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const dvtest::TempDir root;
        for (const auto& file : c.files) {
            const std::string path = root / file.first;
            // The folders must exist before the file can be written, so the path is cut at its
            // last slash to get them.
            ASSERT_EQ(system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()), 0);
            dvtest::WriteFile(path, file.second);
        }
        const Table table = ReadTable(root.path());
        // The two linked interfaces only; the loopback is not listed.
        ASSERT_EQ(table.count, 2);
        EXPECT_EQ(table.dns, Address(c.dns));
        const FHOSTNETIF& a = table["dva"];
        EXPECT_EQ(a.blActive, 1);
        EXPECT_EQ(a.ulIP, Address("10.5.0.1"));
        EXPECT_EQ(a.ulMask, Address("255.255.255.0"));
        EXPECT_EQ(a.ulBroadCast, Address("10.5.0.255"));
        EXPECT_EQ(std::vector<int>(a.rgbMac, a.rgbMac + 6), (std::vector<int>{2, 0, 0, 0, 0, 0x0a}));
        EXPECT_EQ(a.blManual, c.a_manual);
        EXPECT_EQ(a.ulGateway, Address(c.a_gateway));
        EXPECT_EQ(a.ulDNS, Address(c.a_dns));
        // No address to read: listed, never sent on.
        const FHOSTNETIF& b = table["dvb"];
        EXPECT_EQ(b.blActive, 0);
        EXPECT_EQ(b.ulIP, 0u);
        EXPECT_EQ(std::vector<int>(b.rgbMac, b.rgbMac + 6), (std::vector<int>{2, 0, 0, 0, 0, 0x0b}));
        EXPECT_EQ(b.blManual, c.b_manual);
    }
}

TEST_F(Configured, ALinkInTheConnectionsFolderIsNotFollowed)
{
    const dvtest::TempDir root;
    const std::string folder = root / "etc/NetworkManager/system-connections";
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    // The same two settings make dva manual when they stand in a regular file of that folder, so
    // the 0 below can only come from the link being passed over.
    dvtest::WriteFile(root / "elsewhere", "mac-address=02:00:00:00:00:0a\nmethod=manual\n");
    ASSERT_EQ(symlink((root / "elsewhere").c_str(), (folder + "/linked").c_str()), 0);
    EXPECT_EQ(ReadTable(root.path())["dva"].blManual, 0);
}

TEST_F(Configured, EachTableKeepsItsOwnNameserver)
{
    const dvtest::TempDir first;
    const dvtest::TempDir second;
    ASSERT_EQ(system(("mkdir -p '" + first.path() + "/etc' '" + second.path() + "/etc'").c_str()), 0);
    dvtest::WriteFile(first / "etc/resolv.conf", "nameserver 10.0.0.1\n");
    dvtest::WriteFile(second / "etc/resolv.conf", "nameserver 10.0.0.2\n");
    // Both threads count into it, so it has to be atomic.
    std::atomic<int> wrong{0};
    const auto read = [&](const std::string& root, const char* dns) {
        // Many readings in each thread make it likely that the two overlap. If the nameserver were
        // kept in a place shared by all tables, a reading could then return the address from the
        // other root.
        for (int i = 0; i < 200; ++i) {
            if (ReadTable(root).dns != Address(dns))
                ++wrong;
        }
    };
    std::thread one(read, first.path(), "10.0.0.1");
    std::thread two(read, second.path(), "10.0.0.2");
    one.join();
    two.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
