// The end-to-end scenarios with driftvale-ui itself as the desktop client:
// the server linked by the tooling, driftvale-ui run from its install root
// starting the daemon, the daemon's state read at the port it logs. An
// initial download, edits both ways, a conflict, and a client restart with
// work pending on both sides.

#include <string>

#include <gtest/gtest.h>

#include "tests/support/sync-scenario.h"

namespace {

using dvtest::ScenarioOptions;
using dvtest::Side;
using dvtest::SyncScenario;

ScenarioOptions DesktopClient()
{
    ScenarioOptions options;
    options.driver = ScenarioOptions::Driver::kDesktopClient;
    return options;
}

TEST(DesktopClientScenario, TheInitialDownloadBringsTheServersTree)
{
    SyncScenario s(DesktopClient());
    s.Write(Side::Server, "/docs/a.txt", "alpha");
    s.Write(Side::Server, "/docs/deep/b.txt", "beta");
    s.Mkdir(Side::Server, "/empty");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.LocalBytes("/docs/deep/b.txt"), "beta");
}

TEST(DesktopClientScenario, EditsBothWaysAndAConflictSettleEqual)
{
    SyncScenario s(DesktopClient());
    s.Write(Side::Server, "/shared.txt", "base");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());

    s.Write(Side::Local, "/up.txt", "from the desk");
    s.Write(Side::Server, "/down.txt", "from the server");
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.ServerBytes("/up.txt"), "from the desk");
    EXPECT_EQ(s.LocalBytes("/down.txt"), "from the server");

    // Both sides change one file before the daemon hears of either.
    ASSERT_EQ(s.StopDaemon(), 0);
    s.Write(Side::Local, "/shared.txt", "local edit");
    s.Write(Side::Server, "/shared.txt", "server edit");
    ASSERT_TRUE(s.StartDaemon());
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    bool local_kept = false;
    for (const auto& entry : s.LocalTree())
        local_kept = local_kept || (!entry.second.is_dir && s.LocalBytes(entry.first) == "local edit");
    EXPECT_TRUE(local_kept) << "the local edit survives in a conflict copy";
}

TEST(DesktopClientScenario, AClientRestartWithWorkPendingOnBothSidesCatchesUp)
{
    SyncScenario s(DesktopClient());
    s.Write(Side::Server, "/keep.txt", "kept");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    ASSERT_EQ(s.StopDaemon(), 0);
    s.Write(Side::Local, "/while-stopped/local.txt", "written while the client was down");
    s.Write(Side::Server, "/while-stopped/server.txt", "arrived while the client was down");
    s.Remove(Side::Server, "/keep.txt");
    ASSERT_TRUE(s.StartDaemon());
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.ServerBytes("/while-stopped/local.txt"), "written while the client was down");
    EXPECT_EQ(s.LocalBytes("/while-stopped/server.txt"), "arrived while the client was down");
}

} // namespace
