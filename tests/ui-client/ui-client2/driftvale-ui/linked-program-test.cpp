// driftvale-ui from a temporary install root with a server linked by the
// tooling (driftvale-testclient link) against the real test server and the
// real daemon: the hand-shake's requests in order, a pause and resume pass
// with nothing to do, one status poll a second, and the daemon's task states carried into
// "sys.sqlite".
#include <signal.h>

#include <thread>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "lib/system-db/system-db.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/support/daemon-log.h"
#include "tests/support/install-root.h"
#include "tests/support/wait-for.h"
#include "tests/testclient/verb-line.h"
#include "ui-client/ui-client2/daemon/daemon-commands.h"
#include "ui-client/ui-client2/daemon/daemon-status-digest.h"
#include "ui-client/ui-client2/daemon/ipc.h"

namespace {

using namespace std::chrono_literals;
using dvtest::LoggedDaemonPort;
using dvtest::ReadFile;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Where the request of action first appears in the daemon's log after at.
size_t Logged(const std::string& log, const char* action, size_t at = 0)
{
    return log.find(std::string(">>> {\"action\": \"") + action + "\"", at);
}

// The daemon's own line of a "get_status" it serves (the command loop's
// line of the same request reads "recieve msg >>> ...").
const char kPollLine[] = "): >>> {\"action\": \"get_status\"";

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The failed daemon commands in driftvale-ui's log: a poll under way when
// the daemon died fails in its send or its receive, a later one at its
// connect or at the check of the listener.
size_t FailedExchanges(const std::string& log)
{
    size_t n = 0;
    for (const char* line : {"Open ui ipc channel failed", "send ui ipc cmd failed", "recv ipc rsp failed",
                             "is not the daemon's: command not sent"})
        n += CountOf(log, line);
    return n;
}

TEST(LinkedDesktopClient, TheToolingsServerIsHandedToTheDaemonInOrderAndItsStateFollowed)
{
    const dvtest::TestCertificates& certs = dvtest::TestCertificates::Get();
    dvtest::UiServer server{certs.serverCert(), certs.serverKey(), {"--database-id", "db-9"}};
    ASSERT_NE(server.port(), 0) << server.Stderr();
    dvtest::InstallRoot root;
    dvtest::TempDir tmp;
    dvtest::WriteFile(tmp / "password", std::string(dvtest::kAlicePassword) + "\n");
    Json::Value line;
    ASSERT_EQ(dvtest::RunVerbLine({"link", "--root", root.root(), "--server-name",
                                   "localhost:" + std::to_string(server.port()), "--user", dvtest::kAlice,
                                   "--password-file", tmp / "password", "--share", "docs", "--sync-folder",
                                   root.home() + "/Driftvale/docs", "--allow-untrust", "--accept-presented"},
                                  tmp.path(), line),
              0)
        << line;
    const uint64_t session_id = line["session_id"].asUInt64();

    dvtest::UiProcess ui(root);
    ASSERT_TRUE(dvtest::WaitFor([&] { return Logged(root.DaemonLog(), "resume") != std::string::npos; }, 30s))
        << root.UiLog() << ui.Stderr() << root.DaemonLog();
    const std::string log = root.DaemonLog();
    size_t at = 0;
    for (const char* action : {"link", "link_connection", "add_session", "resume"}) {
        at = Logged(log, action, at);
        ASSERT_NE(at, std::string::npos) << action << "\n" << log;
    }
    EXPECT_FALSE(Contains(log, dvtest::kAlicePassword));
    EXPECT_FALSE(Contains(root.UiLog(), dvtest::kAlicePassword));

    // The daemon's own answer, at the port it logged, and the stored column
    // come to agree.
    IPC::initialize(LoggedDaemonPort(log));
    SessionObj::SessionStatus reported = SessionObj::SESSION_STAT_UNKNOWN;
    int stored = -1;
    const bool agreed = dvtest::WaitFor(
        [&] {
            PObject reply;
            if (IPC::handleCommand(CommandRequest("get_status"), reply) != 0)
                return false;
            for (const PObject& s : reply["session_list"].asArray())
                if (s["session_id"].asUInt64() == session_id)
                    SessionStatusStringToCode(s["status"].asString(), reported);
            int ignored = 0;
            if (SystemDB::initialize(root / "data/db/sys.sqlite") != 0)
                return false;
            SystemDB::getSessionStatusAndErr(session_id, stored, ignored, ignored, ignored);
            SystemDB::destroy();
            return stored == reported;
        },
        20s, 300ms);
    IPC::initialize(0);
    EXPECT_TRUE(agreed) << "stored " << stored << ", reported " << reported;

    const auto counted_from = std::chrono::steady_clock::now();
    const size_t polls_before = CountOf(root.DaemonLog(), kPollLine);
    std::this_thread::sleep_for(3s);
    const double seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - counted_from)
            .count() /
        1000.0;
    const size_t polls = CountOf(root.DaemonLog(), kPollLine) - polls_before;
    EXPECT_GE(polls + 1, static_cast<size_t>(seconds)) << seconds;
    EXPECT_LE(polls, static_cast<size_t>(seconds) + 1) << seconds;
    // The pause and resume pass has run every 500 ms by now; with nothing
    // wished it sends nothing.
    EXPECT_EQ(Logged(root.DaemonLog(), "pause"), std::string::npos) << root.DaemonLog();

    // kill -9 of the daemon: the next failed poll reports the crash once,
    // and the polls stop.
    const std::string pid = ReadFile(root / "daemon.pid");
    std::smatch digits;
    ASSERT_TRUE(std::regex_search(pid, digits, std::regex("[0-9]+"))) << pid;
    ASSERT_EQ(::kill(std::stoi(digits[0]), SIGKILL), 0);
    ASSERT_TRUE(
        dvtest::WaitFor([&] { return Contains(root.UiLog(), "daemon is not running any more"); }, 10s))
        << root.UiLog();
    std::this_thread::sleep_for(2500ms);
    const std::string ui_log = root.UiLog();
    EXPECT_EQ(CountOf(ui_log, "daemon is not running any more"), 1u) << ui_log;
    EXPECT_EQ(CountOf(ui_log, "warning box: An unknown issue has occurred, please restart Driftvale."), 1u)
        << ui_log;
    const size_t failed = FailedExchanges(ui_log);
    EXPECT_GE(failed, 1u) << "a failed poll found the crash";
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(FailedExchanges(root.UiLog()), failed) << "no poll after the crash";

    ui.Signal(SIGTERM);
    EXPECT_EQ(ui.Wait(), 0) << ui.Stderr();
}

} // namespace
