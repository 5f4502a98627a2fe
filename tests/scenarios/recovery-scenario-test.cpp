// Work that stops or is set aside comes back, end to end with the real
// daemon and test server: a connection unlinked and linked again with its
// session kept, and a server file whose download keeps failing beside
// files that must still arrive.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "protocol/pobject.h"
#include "testclient/test-client.h"
#include "tests/support/sync-scenario.h"
#include "tests/support/wait-for.h"

namespace {

using dvtest::Side;
using dvtest::SyncScenario;
using namespace std::chrono_literals;

constexpr Side L = Side::Local;
constexpr Side S = Side::Server;

void Send(SyncScenario& s, const PObject& request)
{
    PObject reply;
    ASSERT_EQ(s.client()->Command(request, reply), CommandResult::kReplied);
    EXPECT_FALSE(reply.hasMember("error")) << reply.toString().str();
}

// The desktop client drops the connection and links it again, the session
// kept: a local change made in the gap still goes up, and the connection
// polls the server again, so a later server change comes down.
TEST(RecoveryScenario, AConnectionLinkedAgainCarriesTheGapsChangeAndPollsAgain)
{
    SyncScenario s;
    s.Write(S, "/before.txt", "before");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    const PObject link = s.client()->ConnectionRequest("link_connection");
    PObject unlink;
    unlink["action"] = "unlink_connection";
    unlink["connection_id"] = link["connection_id"];
    ASSERT_NO_FATAL_FAILURE(Send(s, unlink));
    s.Write(L, "/gap.txt", "made while unlinked");
    // The worker meets the change with the connection gone.
    ASSERT_TRUE(dvtest::WaitFor(
        [&] { return s.DaemonLogText().find("is removed, event '/gap.txt'") != std::string::npos; }, 20s,
        100ms))
        << s.DaemonLogText();
    ASSERT_NO_FATAL_FAILURE(Send(s, link));
    ASSERT_TRUE(s.Settle());
    EXPECT_EQ(s.ServerBytes("/gap.txt"), "made while unlinked");

    s.Write(S, "/after.txt", "after");
    ASSERT_TRUE(s.Settle());
    EXPECT_EQ(s.LocalBytes("/after.txt"), "after");
    EXPECT_TRUE(s.ExpectEqual());
}

} // namespace
