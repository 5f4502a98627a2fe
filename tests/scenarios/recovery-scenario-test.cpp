// Work that stops or is set aside comes back, end to end with the real
// daemon and test server: a connection unlinked and linked again with its
// session kept, and a server file whose download keeps failing beside
// files that must still arrive.

#include <chrono>
#include <set>
#include <string>
#include <vector>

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

// Adds the paths of the "error" notices that name a file, taken since the
// last call, to seen: the distinct paths so far.
std::set<std::string> FileErrorNotices(SyncScenario& s, std::multiset<std::string>& seen)
{
    for (const PObject& notice : s.client()->TakeNotices())
        if (notice["notify"].asString() == "error" && notice.hasMember("path"))
            seen.insert(notice["path"].asString().str());
    return std::set<std::string>(seen.begin(), seen.end());
}

// Server files whose download keeps failing, each its own way, are tried a
// few times and set aside with one notice each; a file made after them still
// arrives meanwhile, and once the server serves them again the next pull
// brings them.
TEST(RecoveryScenario, DownloadsThatKeepFailingAreSetAsideWhileLaterFilesArrive)
{
    dvtest::ScenarioOptions options;
    // One worker more than poisons, for the files behind them.
    options.workers = 4;
    SyncScenario s(options);
    s.Write(S, "/early.txt", "early");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    const std::vector<std::string> poisons = {"/poison-error.bin", "/poison-md4.bin", "/poison-record.bin"};
    // Small files: each comes in one "download".
    s.SetFaults({"command=download path=" + poisons[0] + " error=2",
                 "command=download path=" + poisons[1] + " corrupt=1",
                 "command=download path=" + poisons[2] + " drop=sync_id"});
    for (const std::string& path : poisons)
        s.Write(S, path, "content of " + path);
    s.Write(S, "/canary.txt", "canary");
    EXPECT_TRUE(dvtest::WaitFor([&] { return s.LocalBytes("/canary.txt") == "canary"; }, 60s, 200ms))
        << s.DaemonLogText();

    std::multiset<std::string> noticed;
    EXPECT_TRUE(
        dvtest::WaitFor([&] { return FileErrorNotices(s, noticed).size() == poisons.size(); }, 90s, 200ms))
        << s.DaemonLogText();
    EXPECT_EQ(FileErrorNotices(s, noticed), std::set<std::string>(poisons.begin(), poisons.end()));
    for (const std::string& path : poisons)
        EXPECT_EQ(s.LocalBytes(path), "") << path;

    // Mended on the server; the next change there starts the next pull.
    s.SetFaults({});
    s.Write(S, "/later.txt", "later");
    ASSERT_TRUE(s.Settle());
    for (const std::string& path : poisons)
        EXPECT_EQ(s.LocalBytes(path), "content of " + path) << path;
    EXPECT_TRUE(s.ExpectEqual());
    FileErrorNotices(s, noticed);
    EXPECT_EQ(noticed.size(), poisons.size()) << "one notice for each";
}

} // namespace
