/*
 * Builds a fresh info folder for each table row, writes the row's conf text into it when it has
 * one, and compares both settings that ReadConnectConf gives with those the row expects, a null
 * url standing for the built-in address.
 */
#include "client/punchd/connect-conf.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "libquilpunch/udt-relay-daemon.h"
#include "tests/support/temp-dir.h"

namespace {

// What each conf file gives; a value the program cannot use leaves the
// built-in one.
TEST(ConnectConfTest, EachKeyWithinItsBoundsOrTheBuiltInValue)
{
    const std::string built_in = LibPunch::DefaultLookupUrl();
    const struct {
        const char* conf;
        const char* url;
        // Rows on both sides of the limits pin them down: 100 is taken, while 99 and 30001 fall
        // back to 30000.
        int budget_ms;
    } cases[] = {
        {nullptr, nullptr, 30000},
        {"", nullptr, 30000},
        {"lookup_host=127.0.0.1:8080\n", "http://127.0.0.1:8080/Serv.php", 30000},
        {"lookup_host=a/b@c\n", nullptr, 30000},
        {"punch_budget_ms=3000\n", nullptr, 3000},
        {"punch_budget_ms=100\n", nullptr, 100},
        {"punch_budget_ms=99\n", nullptr, 30000},
        {"punch_budget_ms=30001\n", nullptr, 30000},
        {"punch_budget_ms=3s\n", nullptr, 30000},
        {"punch_budget_ms=-3000\n", nullptr, 30000},
        {"punch_budget_ms=99999999999999999999\n", nullptr, 30000},
    };
    for (const auto& c : cases) {
        // A folder per row keeps the row without a file from reading the conf of an earlier one.
        const dvtest::TempDir info;
        mkdir((info / "data").c_str(), 0700);
        mkdir((info / "data/config").c_str(), 0700);
        if (c.conf != nullptr)
            dvtest::WriteFile(info / "data/config/driftvale-connect.conf", c.conf);
        const ConnectConf conf = ReadConnectConf(info.path());
        const std::string shown = c.conf != nullptr ? c.conf : "(no file)";
        EXPECT_EQ(conf.lookup_url, c.url != nullptr ? c.url : built_in) << shown;
        EXPECT_EQ(conf.punch_budget_ms, c.budget_ms) << shown;
    }
}

} // namespace
