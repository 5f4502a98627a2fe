// The end-to-end scenarios with driftvale-ui itself as the desktop client:
// the server linked by the tooling, driftvale-ui run from its install root
// starting the daemon, the daemon's state read at the port it logs. An
// initial download, edits both ways, a conflict, and a client restart with
// work pending on both sides; a sync folder deleted under the running
// client; a server that stops and comes back, and one upgraded twice.

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/desktop-client-driver.h"
#include "tests/support/install-root.h"
#include "tests/support/sync-scenario.h"
#include "tests/support/wait-for.h"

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

// One integer the query reads from the client's "sys.sqlite", as another
// program would; -1 when it cannot be read.
int Stored(SyncScenario& s, const std::string& query)
{
    const std::string db = s.desktop_client()->root() / "data/db/sys.sqlite";
    sqlite3* handle = nullptr;
    int value = -1;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(handle, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, query.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return value;
}

// A flag of the task ("is_daemon_enable", "is_read_only").
int StoredTaskFlag(SyncScenario& s, const std::string& column)
{
    return Stored(s, "SELECT " + column + " FROM session_table WHERE id = 1;");
}

// Lines of the daemon's log written since offset before.
bool LoggedSince(SyncScenario& s, size_t before, const std::string& text)
{
    const std::string log = s.DaemonLogText();
    return log.size() > before && log.find(text, before) != std::string::npos;
}

// The server's stored state: "status" or "error" of connection 1.
int StoredConnection(SyncScenario& s, const std::string& column)
{
    return Stored(s, "SELECT " + column + " FROM connection_table WHERE id = 1;");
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

// The daemon reports the task's folder gone (-17): driftvale-ui takes the
// task from the daemon and stores it disabled, and nothing makes the folder
// again, so nothing is synced into a folder the user removed.
TEST(DesktopClientScenario, ADeletedSyncFolderDisablesItsTaskAndIsNotMadeAgain)
{
    SyncScenario s(DesktopClient());
    s.Write(Side::Server, "/a.txt", "alpha");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    ASSERT_EQ(StoredTaskFlag(s, "is_daemon_enable"), 1);
    const size_t before = s.DaemonLogText().size();
    // The daemon may still be writing in its working folder: what appears
    // meanwhile goes too.
    std::error_code error;
    ASSERT_TRUE(dvtest::WaitFor(
        [&] {
            std::filesystem::remove_all(s.folder(), error);
            return !error;
        },
        std::chrono::seconds(10)))
        << s.folder() << ": " << error.message();

    EXPECT_TRUE(dvtest::WaitFor([&] { return StoredTaskFlag(s, "is_daemon_enable") == 0; },
                                std::chrono::seconds(60)));
    EXPECT_TRUE(dvtest::WaitFor(
        [&] {
            const std::string log = s.DaemonLogText();
            return log.size() > before && log.find(">>> ", before) != std::string::npos &&
                   log.find("remove_session", before) != std::string::npos;
        },
        std::chrono::seconds(30)))
        << s.DaemonLogText().substr(before);
    EXPECT_TRUE(s.DaemonRunning());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    struct stat st {};
    EXPECT_NE(lstat(s.folder().c_str(), &st), 0) << "the sync folder was made again";
}

// The server stops taking the session's token (-6): driftvale-ui finds the
// server again, sees it is the same one, and pauses the connection as one
// whose log-in is refused, telling the daemon by both ids.
TEST(DesktopClientScenario, ARefusedTokenIsVerifiedThenItsConnectionPaused)
{
    SyncScenario s(DesktopClient());
    s.Write(Side::Server, "/a.txt", "alpha");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    const size_t before = s.DaemonLogText().size();
    s.SetFaults({"command=pull_event error=-6", "command=long_poll error=-6", "command=upload error=-6"});
    s.Write(Side::Server, "/b.txt", "beta");
    s.Write(Side::Local, "/c.txt", "gamma");
    const std::string both_ids = R"({"action": "pause", "connection_id": 1, "session_id": 1})";
    EXPECT_TRUE(dvtest::WaitFor(
        [&] {
            const std::string log = s.DaemonLogText();
            return log.size() > before && log.find(">>> " + both_ids, before) != std::string::npos;
        },
        std::chrono::seconds(90)))
        << s.DaemonLogText().substr(before);
    // The server was asked again before the pause.
    const std::string ui_log = s.desktop_client()->root().UiLog();
    const size_t handled = ui_log.find("handle error -6 in connection 1");
    ASSERT_NE(handled, std::string::npos) << ui_log;
    EXPECT_NE(ui_log.find("start query_server_info protocol", handled), std::string::npos) << ui_log;
}

// An upload the server refuses for a reason of the task alone: over quota
// the task is paused; on a share made read-only it is reloaded read-only
// and stored so (the share pass that reload restarts reads the share's
// privilege from the server, which the journal changed first).
TEST(DesktopClientScenario, ATaskErrorOfAnUploadTakesItsReaction)
{
    const struct {
        const char* error;
        const char* privilege;
        std::string request;
        int read_only;
    } cases[] = {
        {"-15", "read-write", R"(>>> {"action": "pause", "session_id": 1})", 0},
        {"-26", "read-only",
         R"(>>> {"action": "reload_session", "do_reload_filter": 0, "read_only": 1, "session_id": 1})", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        SyncScenario s(DesktopClient());
        ASSERT_TRUE(s.Start());
        ASSERT_TRUE(s.Settle());
        const size_t before = s.DaemonLogText().size();
        std::ofstream(s.JournalPath(), std::ios::app)
            << R"({"view_id": )" << DesktopClient().view_id
            << R"(, "share": {"name": "scenario", "privilege": {"alice": ")" << c.privilege
            << R"("}, "is_mounted": 1}})"
            << "\n";
        s.SetFaults({std::string("command=upload error=") + c.error});
        s.Write(Side::Local, "/refused.txt", "refused");
        EXPECT_TRUE(
            dvtest::WaitFor([&] { return LoggedSince(s, before, c.request); }, std::chrono::seconds(90)))
            << s.DaemonLogText().substr(before);
        EXPECT_TRUE(dvtest::WaitFor([&] { return StoredTaskFlag(s, "is_read_only") == c.read_only; },
                                    std::chrono::seconds(10)))
            << s.DaemonLogText().substr(before);
        EXPECT_EQ(StoredTaskFlag(s, "is_daemon_enable"), 1);
    }
}

// The server goes away: once the daemon has reported "connecting" for 30 s
// (on a model clock run ten times as fast) driftvale-ui takes it for an I/O
// error, pauses the connection and has its reconnect monitor ask every 5 s;
// the same server back on its port is no change, so the connection resumes
// and what was written meanwhile flows both ways.
TEST(DesktopClientScenario, AStoppedServerPausesItsConnectionUntilItIsBack)
{
    ScenarioOptions options = DesktopClient();
    options.ui_env = {"DV_MODEL_CLOCK_RATE=10"};
    SyncScenario s(options);
    s.Write(Side::Server, "/a.txt", "alpha");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    const size_t before = s.DaemonLogText().size();
    s.StopServer();
    s.Write(Side::Local, "/while-away.txt", "written while the server was away");

    const std::string pause = R"(>>> {"action": "pause", "connection_id": 1)";
    ASSERT_TRUE(dvtest::WaitFor([&] { return LoggedSince(s, before, pause); }, std::chrono::seconds(90)))
        << s.DaemonLogText().substr(before) << s.desktop_client()->root().UiLog();
    const size_t paused = s.DaemonLogText().find(pause, before);
    EXPECT_TRUE(dvtest::WaitFor(
        [&] { return StoredConnection(s, "status") == 2 && StoredConnection(s, "error") == -1; },
        std::chrono::seconds(10)))
        << "paused with an I/O error in sys.sqlite";
    EXPECT_TRUE(dvtest::WaitFor(
        [&] { return s.desktop_client()->root().UiLog().find("(freq = 5)") != std::string::npos; },
        std::chrono::seconds(10)))
        << "the reconnect monitor asks every 5 s";

    ASSERT_TRUE(s.StartServer());
    const std::string resume = R"(>>> {"action": "resume", "connection_id": 1)";
    ASSERT_TRUE(dvtest::WaitFor([&] { return LoggedSince(s, paused, resume); }, std::chrono::seconds(60)))
        << s.DaemonLogText().substr(paused) << s.desktop_client()->root().UiLog();
    EXPECT_TRUE(dvtest::WaitFor([&] { return StoredConnection(s, "error") == 0; }, std::chrono::seconds(10)));
    s.Write(Side::Server, "/after.txt", "the server is back");
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.ServerBytes("/while-away.txt"), "written while the server was away");
    EXPECT_EQ(s.LocalBytes("/after.txt"), "the server is back");
    EXPECT_NE(StoredConnection(s, "status"), 2);
}

// The server's reported build, for every request that reports it.
std::vector<std::string> ServerBuild(int build)
{
    std::vector<std::string> rules;
    for (const char* command : {"connect", "encrypt_channel", "query_server_info"})
        rules.push_back(std::string("command=") + command + " build=" + std::to_string(build));
    return rules;
}

// The server is upgraded across build 3207 while driftvale-ui runs: the
// daemon's connect sees the new build (-33), the task is taken from the
// daemon, its event tables are reset and it is added again with "merge",
// and files flow again with the new build stored. A later upgrade only
// stores its build and asks the update checker.
TEST(DesktopClientScenario, AServerUpgradedAcross3207RebuildsItsTaskALaterUpgradeDoesNot)
{
    SyncScenario s(DesktopClient());
    s.Write(Side::Server, "/a.txt", "alpha");
    s.SetFaults(ServerBuild(3207));
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    ASSERT_EQ(StoredConnection(s, "package_version"), 3207);
    const size_t before = s.DaemonLogText().size();
    // The daemon keeps its sessions open: only a new connect sees the build.
    s.SetFaults(ServerBuild(3208));
    s.StopServer();
    ASSERT_TRUE(s.StartServer());
    ASSERT_TRUE(dvtest::WaitFor([&] { return LoggedSince(s, before, R"(>>> {"action": "remove_session")"); },
                                std::chrono::seconds(90)))
        << s.DaemonLogText().substr(before) << s.desktop_client()->root().UiLog();
    EXPECT_TRUE(dvtest::WaitFor([&] { return LoggedSince(s, before, R"("sync_mode": "merge")"); },
                                std::chrono::seconds(60)))
        << s.DaemonLogText().substr(before);
    EXPECT_TRUE(dvtest::WaitFor([&] { return StoredConnection(s, "package_version") == 3208; },
                                std::chrono::seconds(30)));
    s.Write(Side::Local, "/after.txt", "after the upgrade");
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.ServerBytes("/after.txt"), "after the upgrade");
    EXPECT_EQ(StoredTaskFlag(s, "is_daemon_enable"), 1);
    const std::string log = s.DaemonLogText();
    EXPECT_LT(log.find(R"(>>> {"action": "remove_session")", before),
              log.find(R"("sync_mode": "merge")", before))
        << "the task is taken from the daemon before it is added again";

    // A later build stores the version and asks the update checker; the
    // task stays with the daemon.
    const size_t upgraded = s.DaemonLogText().size();
    const size_t ui_before = s.desktop_client()->root().UiLog().size();
    s.SetFaults(ServerBuild(3300));
    s.StopServer();
    ASSERT_TRUE(s.StartServer());
    EXPECT_TRUE(dvtest::WaitFor([&] { return StoredConnection(s, "package_version") == 3300; },
                                std::chrono::seconds(90)))
        << s.DaemonLogText().substr(upgraded);
    EXPECT_TRUE(dvtest::WaitFor(
        [&] {
            const std::string ui_log = s.desktop_client()->root().UiLog();
            return ui_log.find("driftvale updater", ui_before) != std::string::npos ||
                   ui_log.find("update check", ui_before) != std::string::npos;
        },
        std::chrono::seconds(30)))
        << s.desktop_client()->root().UiLog().substr(ui_before);
    s.Write(Side::Server, "/later.txt", "after the second upgrade");
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_FALSE(LoggedSince(s, upgraded, R"(>>> {"action": "remove_session")"))
        << s.DaemonLogText().substr(upgraded);
}

} // namespace
