/*
 * Checks how ConnectionFinder turns typed text or a lookup reply into an ordered list of addresses
 * to try, and how it reads the relay and tunnel members of a reply. JSON text goes through Parse
 * into the functions under test, and the lists they fill are flattened by Show, so order, ports
 * and method numbers are compared together. Most lists and results start with stale content, which
 * shows whether a function replaces, extends or resets what it is given.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "lib/autoconn/connection-finder.h"

namespace {

using Candidates = std::vector<ConnectionFinder::Connection>;

// A parse failure is reported with the text but does not stop the test; the caller then works on
// whatever value the reader left.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
    return value;
}

std::string Show(const Candidates& list)
{
    std::string out;
    for (const auto& c : list)
        out += "(" + c.ip + " " + std::to_string(c.port) + " " + std::to_string(c.method) + ")";
    return out;
}

// Literals only, so that no resolver beyond the numeric parse is asked.
TEST(CandidateListTest, TypedInput)
{
    struct Row {
        const char* input;
        Candidates expected;
    } rows[] = {
        {"192.168.1.5", {{"192.168.1.5", 6690, 1}, {"192.168.1.5", 6690, 3}}},
        {"203.0.113.7:7000", {{"203.0.113.7", 7000, 2}, {"203.0.113.7", 7000, 3}}},
        {"10.1.2.3:0", {{"10.1.2.3", 6690, 1}, {"10.1.2.3", 0, 3}}},
        // A bare colon keeps the default port; the name is the literal.
        {"172.16.0.9:", {{"172.16.0.9", 6690, 3}}},
        {"fd00::1", {{"fd00:0:0:0:0:0:0:1", 6690, 1}}},
        {"fe80::1", {{"fe80:0:0:0:0:0:0:1", 6690, 2}}},
        {"[2001:db8::5]:8000", {{"2001:db8:0:0:0:0:0:5", 8000, 2}}},
        // Letters after the last colon are no port and no literal either.
        {"198.51.100.1:abc", {}},
        {"", {}},
    };
    for (const Row& row : rows) {
        // The old entry must vanish in every row, also in those that return -1.
        Candidates list = {{"stale", 1, 1}};
        // The explicit std::string picks the overload for typed text; a bare const char* would
        // convert to Json::Value just as well.
        EXPECT_EQ(ConnectionFinder::GetConnectionList(std::string(row.input), list),
                  row.expected.empty() ? -1 : 0)
            << row.input;
        EXPECT_EQ(Show(list), Show(row.expected)) << row.input;
    }
}

TEST(CandidateListTest, NameAndPort)
{
    // The split is at the last colon, so "fd00::1" yields the name "fd00:" and port 1. A port of
    // twenty digits comes out as 1000000, above 65535, instead of wrapping round to a plausible
    // number.
    struct Row {
        const char* input;
        int rc;
        const char* name;
        unsigned port;
    } rows[] = {
        {"box.example", 0, "box.example", 6690},
        {"box.example:7001", 0, "box.example", 7001},
        {"box.example:", 0, "box.example", 6690},
        {"box.example:abc", -1, "", 6690},
        {"fd00::1", 0, "fd00:", 1},
        {"box:99999999999999999999", 0, "box", 1000000},
    };
    for (const Row& row : rows) {
        std::string name;
        // The default port is the caller's: it goes in as 6690 and stays when the text has no
        // number to offer.
        unsigned port = 6690;
        EXPECT_EQ(ConnectionFinder::GetNameAndPort(row.input, name, port), row.rc) << row.input;
        EXPECT_EQ(name, row.name) << row.input;
        EXPECT_EQ(port, row.port) << row.input;
    }
}

TEST(CandidateListTest, LookupReply)
{
    struct Row {
        const char* name;
        const char* reply;
        Candidates expected;
    } rows[] = {
        {"interfaces, then external, by range",
         R"({"service": {"port": 5000, "ext_port": 6000}, "server": {
              "interface": [{"name": "eth0", "ip": "192.168.1.2", "ipv6": [{"address": "fd00::2"}, {"x": 1}]},
                            {"name": "ppp0", "ip": "10.0.0.1", "ipv6": [{"address": "fd00::3"}]},
                            {"name": "eth1", "ip": "198.51.100.4"}],
              "external": {"ip": "10.9.9.9", "ipv6": [{"address": "2001:db8::1"}]}}})",
         {{"192.168.1.2", 5000, 257},
          {"fd00:0:0:0:0:0:0:2", 5000, 257},
          {"198.51.100.4", 5000, 258},
          {"10.9.9.9", 6000, 257},
          {"2001:db8:0:0:0:0:0:1", 6000, 258}}},
        {"ext_port 0 takes the port",
         R"({"service": {"port": 5000, "ext_port": 0},
              "server": {"external": {"ip": "203.0.113.1"}}})",
         {{"203.0.113.1", 5000, 258}}},
        {"no ext_port stays 6690",
         R"({"service": {"port": 5000}, "server": {"external": {"ip": "203.0.113.1"}}})",
         {{"203.0.113.1", 6690, 258}}},
        {"the ddns name comes first",
         R"({"server": {"ddns": "127.0.0.1", "external": {"ip": "203.0.113.1"}}})",
         {{"127.0.0.1", 6690, 259}, {"203.0.113.1", 6690, 258}}},
        {"members of the wrong type are absent",
         R"({"service": {"port": "5000"}, "server": {"interface": {"ip": "10.0.0.1"},
              "external": {"ip": 167772161, "ipv6": "fd00::1"}, "ddns": 7}})",
         {}},
        {"ports past 65535 are absent",
         R"({"service": {"port": 70000, "ext_port": 65536},
              "server": {"interface": [{"ip": "10.0.0.1"}], "external": {"ip": "203.0.113.1"}}})",
         {{"10.0.0.1", 6690, 257}, {"203.0.113.1", 6690, 258}}},
        {"no server", R"({"service": {"port": 5000}})", {}},
        {"not an object", R"([1, 2])", {}},
    };
    for (const Row& row : rows) {
        Candidates list = {{"stale", 1, 1}};
        EXPECT_EQ(ConnectionFinder::GetConnectionList(Parse(row.reply), list), row.expected.empty() ? -1 : 0)
            << row.name;
        EXPECT_EQ(Show(list), Show(row.expected)) << row.name;
    }
}

TEST(CandidateListTest, RelayAndTunnel)
{
    // Relay and tunnel are judged separately, each needing a non-empty string address and a port
    // from 1 to 65535. 65979 is 65536 + 443, so a port cut to 16 bits would pass as 443.
    struct Row {
        const char* reply;
        bool relay;
        bool tunnel;
    } rows[] = {
        {R"({"service": {"relay_ip": "198.51.100.7", "relay_port": 7000, "https_ip": "198.51.100.8",
             "https_port": 443}})",
         true, true},
        {R"({"service": {"relay_ip": "198.51.100.7", "relay_port": 0, "https_ip": "", "https_port": 443}})",
         false, false},
        {R"({"service": {"relay_ip": "", "relay_port": 7000, "https_ip": "h", "https_port": 0}})", false,
         false},
        {R"({"service": {"relay_ip": 5, "relay_port": "7000"}})", false, false},
        {R"({"service": {"relay_ip": "198.51.100.7", "relay_port": 72000, "https_ip": "198.51.100.8",
             "https_port": 65979}})",
         false, false},
        {R"({"service": 3})", false, false},
    };
    for (const Row& row : rows) {
        const Json::Value reply = Parse(row.reply);
        // Unlike GetConnectionList, the relay function appends: the earlier entry stays in front,
        // and on failure the list is unchanged.
        Candidates list = {{"kept", 1, 1}};
        EXPECT_EQ(ConnectionFinder::GetRelayConnectionList(reply, list), row.relay ? 0 : -1) << row.reply;
        EXPECT_EQ(Show(list), row.relay ? "(kept 1 1)(198.51.100.7 7000 261)" : "(kept 1 1)") << row.reply;
        TunnelInfo tunnel;
        // Filled beforehand so that a -1 has to clear the flag, the address and the port.
        tunnel.use_tunnel = true;
        tunnel.tunnel_ip = "stale";
        EXPECT_EQ(ConnectionFinder::GetTunnelInfo(reply, tunnel), row.tunnel ? 0 : -1) << row.reply;
        EXPECT_EQ(tunnel.use_tunnel, row.tunnel);
        EXPECT_EQ(tunnel.tunnel_ip, row.tunnel ? "198.51.100.8" : "");
        EXPECT_EQ(tunnel.tunnel_port, row.tunnel ? 443 : 0);
    }
}

TEST(CandidateListTest, HopwireIdsAreLettersDigitsAndDashes)
{
    for (const char* id : {"box-1", "A9", "-"})
        EXPECT_TRUE(ConnectionFinder::IsValidHopwireIdAndAlias(id)) << id;
    // The dot is refused, so host names and IPv4 literals can never pass for an ID. The fifth
    // string holds a two-byte UTF-8 letter, which is not a letter here.
    for (const char* id : {"", "box_1", "box.example", "10.0.0.1", "b\xc3\xa4r", "a b"})
        EXPECT_FALSE(ConnectionFinder::IsValidHopwireIdAndAlias(id)) << id;
}

} // namespace
