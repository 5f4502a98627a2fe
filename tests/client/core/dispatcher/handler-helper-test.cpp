/*
 * Checks HandlerHelper's mapping from the server's response codes to the client's error codes, and
 * that no path counts as a drive root, not even an empty one or one with a drive letter.
 */
#include "client/core/dispatcher/handler-helper.h"

#include <vector>

#include <gtest/gtest.h>

#include "include/error-code.h"
#include "tests/support/log-capture.h"

namespace {

TEST(HandlerHelperTest, ServerCodesMapToClientCodesAndNoRefusalReadsAsDone)
{
    struct Case {
        unsigned int server;
        int client;
    };
    // Neighbouring codes can part ways, so the leading digit alone does not decide: 0x6001 is
    // ERR_OK while 0x6000 and 0x6002 are ERR_SERVER, and 0x0001 is ERR_OK while 0x0002 is not.
    const std::vector<Case> cases = {
        {0, ERR_OK},
        {0x0001, ERR_OK},
        {0x6001, ERR_OK},
        {0x3002, ERR_PERMISS},
        {0x3001, ERR_VIEW},
        {0x3003, ERR_VIEW_PATH},
        {0x3004, ERR_PERMISS_READ_ONLY},
        {0x3005, ERR_NOT_MOUNTED},
        {0x4001, ERR_QUOTA},
        {0x4002, ERR_DISKFULL},
        {0x1004, ERR_AUTH},
        {0x2001, ERR_AUTH},
        {0x5002, ERR_VERSION},
        {0x8001, ERR_INT},
        {0x9001, ERR_INT},
        {0x9003, ERR_NO_ACCESS_PERM},
        {0x9004, ERR_NO_UPLOAD_PERM},
        {0x9005, ERR_NO_ACCESS_PERM},
        {0xA002, ERR_INT},
        // What the protocol names nothing for is a server error, never done:
        // the generic error, the upgrade notice, the system, conflict and
        // internal families and everything from 0xB000 up.
        {0x0002, ERR_SERVER},
        {0x000A, ERR_SERVER},
        {0x4003, ERR_SERVER},
        {0x6000, ERR_SERVER},
        {0x6002, ERR_SERVER},
        {0x7005, ERR_SERVER},
        {0xB001, ERR_SERVER},
        {0xC001, ERR_SERVER},
        {0xFFFF, ERR_SERVER},
    };
    dvtest::LogCapture quiet("proto_client_debug=2\n");
    // A failing case prints its server code in hex, as the table writes it.
    for (const Case& c : cases)
        EXPECT_EQ(HandlerHelper::ConvertResponseErrorToHandlerError(c.server), c.client)
            << std::hex << c.server;
}

TEST(HandlerHelperTest, ThereAreNoDriveRoots)
{
    for (const char* path : {"/", "", "C:", "C:\\"})
        EXPECT_FALSE(HandlerHelper::IsDriveRoot(path)) << path;
}

} // namespace
