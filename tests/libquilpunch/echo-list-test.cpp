/*
 * Runs ParseEchoList over a table of JSON answers and checks the code it returns and how many
 * entries it leaves in the list. A port outside 0 to 65535, or a number that is not a signed
 * 64-bit integer, fails the whole answer, while an address with an embedded NUL only drops that
 * address: the answer still succeeds with 0 entries.
 */
#include "libquilpunch/echo-list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace LibPunch;

struct EchoListCase {
    const char* name;
    std::string body;
    RELAYDAEMON_CODE code;
    size_t echo_servers;
};

TEST(EchoListTest, OnlyWellFormedAnswersInRangeYieldEchoServers)
{
    const EchoListCase cases[] = {
        {"two servers", R"({"errno":0,"sites":["10.0.0.1","10.0.0.2"],"port":3000})", ERR_SUCCESS, 2},
        {"port 65535", R"({"errno":0,"sites":["10.0.0.1"],"port":65535})", ERR_SUCCESS, 1},
        {"port 65536", R"({"errno":0,"sites":["10.0.0.1"],"port":65536})", ERR_GETPUNCHLIST_RESPONSE, 0},
        {"port negative", R"({"errno":0,"sites":["10.0.0.1"],"port":-1})", ERR_GETPUNCHLIST_RESPONSE, 0},
        {"port past 64 bits signed", R"({"errno":0,"sites":[],"port":18446744073709551615})",
         ERR_GETPUNCHLIST_RESPONSE, 0},
        {"errno past 64 bits signed", R"({"errno":18446744073709551615,"sites":[],"port":1})",
         ERR_GETPUNCHLIST_RESPONSE, 0},
        {"errno a fraction", R"({"errno":0.5,"sites":[],"port":1})", ERR_GETPUNCHLIST_RESPONSE, 0},
        {"address with an escaped NUL", R"({"errno":0,"sites":["10.0.0.1\u0000junk"],"port":1})", ERR_SUCCESS,
         0},
    };
    for (const EchoListCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list for each case, so that entries from an earlier answer cannot add to the
        // count.
        IpPortList list;
        EXPECT_EQ(ParseEchoList(c.body.data(), c.body.size(), list), c.code);
        EXPECT_EQ(list.size(), c.echo_servers);
    }
}

} // namespace
