/*
 * Pins down two tables: the text shown for each client error code, and the client code and log
 * line that a server's error number leads to. Both are run row by row from lists of cases. The
 * mapping tests capture the log before the first call and search the whole text after the last
 * one, so they show that a line was written but not which call wrote it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "include/error-code.h"
#include "lib/server-protocol/proto-client.h"
#include "tests/lib/server-protocol/proto-test-support.h"

namespace {

TEST(GetErrorStringTest, TextsOfTheCodes)
{
    // The comparison is exact, down to the blank that ends "no permission ". Texts are not unique:
    // ERR_WATCH_VOL_UMOUNT and ERR_SESSION_INITIAL share one, so a text cannot be turned back into
    // its code.
    const std::vector<std::pair<int, std::string>> cases = {
        {ERR_OK, "Successful"},
        {ERR_INT, "Interrupted"},
        {ERR_IO, "I/O error"},
        {ERR_PROTO, "Protocal error"},
        {ERR_SERVER, "Server error"},
        {ERR_TIMEOUT, "Connection timeout"},
        {ERR_PASSWORD, "Password and username not matched"},
        {ERR_DISKFULL, "Disk is full"},
        {ERR_PERMISS, "no permission "},
        {ERR_CH_CONNECTION_ABORT, "connection about by setting flag"},
        {ERR_SSL_VERIFY_FAIL, "ssl certificate verify fail"},
        {ERR_SSL_CHANGE, "ssl certificate changed"},
        {ERR_PERMISS_READ_ONLY, "permission is read-only"},
        {ERR_WATCH_VOL_UMOUNT, "sync folder not mounted"},
        {ERR_SESSION_INITIAL, "sync folder not mounted"},
        {ERR_FILE_TOO_BIG, "file too big"},
        {26, "permission is read-only"},
        {3, "System error"},
        {ERR_MAX, "Unknown error"},
        {35, "Unknown error"},
        {-1000, "Unknown error"},
        {INT_MIN, "Unknown error"},
        {INT_MAX, "Unknown error"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(GetErrorString(code), text) << code;
    }
}

// One row serves both mapping tests. A null crit leaves the log unchecked for that row; it does
// not demand silence.
struct MapCase {
    unsigned int server;
    int client;
    const char* crit; // the CRIT line that must be logged, or nullptr
};

TEST(ProtoResp2ErrorCodeTest, NamedNumbersAndClassesMapAsTheyAlwaysHave)
{
    // A number with a rule of its own wins over its class: 0x3003 gives ERR_VIEW_PATH, while
    // 0x3001 and 0x3fff fall back to ERR_VIEW. 0x13001 gives ERR_VIEW as well, so the bit above
    // the low 16 plays no part in choosing the class.
    const std::vector<MapCase> cases = {
        {0x3002, ERR_PERMISS, nullptr},
        {0x4001, ERR_QUOTA, nullptr},
        {0x4002, ERR_DISKFULL, nullptr},
        {0x3003, ERR_VIEW_PATH, "Server error(invalid path in view): 12291"},
        {0x3004, ERR_PERMISS_READ_ONLY, nullptr},
        {0x3005, ERR_NOT_MOUNTED, nullptr},
        {0x3001, ERR_VIEW, nullptr},
        {0x3fff, ERR_VIEW, nullptr},
        {0x1001, ERR_AUTH, nullptr},
        {0x2000, ERR_AUTH, nullptr},
        {0x5001, ERR_VERSION, nullptr},
        {0x8000, ERR_INT, nullptr},
        {0x9abc, ERR_INT, nullptr},
        {0xa001, ERR_INT, nullptr},
        {0x13001, ERR_VIEW, nullptr},
    };
    dvtest::ProtoLogCapture log;
    for (const MapCase& c : cases) {
        EXPECT_EQ(ProtoResp2ErrorCode(c.server), c.client) << std::hex << c.server;
    }
    const std::string text = log.Text();
    for (const MapCase& c : cases) {
        if (c.crit != nullptr) {
            EXPECT_NE(text.find(std::string("[CRIT] ") + "proto-client.cpp"), std::string::npos);
            EXPECT_NE(text.find(c.crit), std::string::npos) << c.crit;
        }
    }
}

// A refused request must never read as done: every non-zero number that no
// rule names is the generic server error, after its CRIT line.
TEST(ProtoResp2ErrorCodeTest, UnnamedAndInternalErrorsAreServerErrors)
{
    // Not every class has a fallback: 0x4001 and 0x4002 are named above, but 0x4003 ends here.
    // Zero maps to ERR_OK and is still logged as unhandled. The last digits are unsigned, so
    // 0xffffffff reads 4294967295 and not -1.
    const std::vector<MapCase> cases = {
        {0x7001, ERR_SERVER, "server error: 28673"},
        {0x7000, ERR_SERVER, "server error: 28672"},
        {0x4003, ERR_SERVER, "unhandled error code: 16387"},
        {0x0001, ERR_SERVER, "unhandled error code: 1"},
        {0x6000, ERR_SERVER, "unhandled error code: 24576"},
        {0xb000, ERR_SERVER, "unhandled error code: 45056"},
        {0xffff, ERR_SERVER, "unhandled error code: 65535"},
        {0x10000, ERR_SERVER, "unhandled error code: 65536"},
        {0xffffffffu, ERR_SERVER, "unhandled error code: 4294967295"},
        {0, ERR_OK, "unhandled error code: 0"},
    };
    dvtest::ProtoLogCapture log;
    for (const MapCase& c : cases) {
        EXPECT_EQ(ProtoResp2ErrorCode(c.server), c.client) << std::hex << c.server;
    }
    const std::string text = log.Text();
    for (const MapCase& c : cases) {
        // There is no null check here, so each row of this list needs a text.
        EXPECT_NE(text.find(c.crit), std::string::npos) << c.crit;
    }
}

} // namespace
