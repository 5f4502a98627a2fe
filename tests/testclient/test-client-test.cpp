// The test client against the real test server over TLS and the real
// daemon: as the library the scenario tests drive and as the program.

#include "testclient/test-client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/error-code.h"
#include "lib/ipc/ipc-sender.h"
#include "testclient/daemon-child.h"
#include "tests/support/daemon-config.h"
#include "tests/support/temp-dir.h"
#include "tests/testserver/client-support.h"
#include "tests/testserver/server-process.h"

namespace {

using dvtest::CountOf;
using dvtest::ReadFile;

// The server accepts this token and the tests search logs and output for it, so its spelling must
// not turn up there by chance.
constexpr char kToken[] = "tok-cl13nt-5e55i0n";

// Apart from the ports of the other suites and of parallel runs.
int FirstUiPort()
{
    // Each process gets a block of 8 ports between 26000 and 29999: pid 1234 gives 26000 + 234 * 8
    // = 27872. Pids that differ by a multiple of 500 share a block.
    return 26000 + static_cast<int>(getpid() % 500) * 8;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    // lstat does not follow links, so a dangling symlink still counts as existing. Any failure of
    // the call reads as absent.
    return lstat(path.c_str(), &st) == 0;
}

class TestClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir((tmp / "home").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((tmp / "Drift").c_str(), 0700), 0);
        // The server is a fixture member and has been constructed before SetUp runs; port 0 means
        // it did not come up, and its stderr tells why.
        ASSERT_NE(server.port(), 0) << server.Stderr();
    }

    TestClientSettings Settings() const
    {
        TestClientSettings s;
        s.daemon_path = DV_DAEMON_PATH;
        s.home = tmp / "home";
        // Only where the search for a port begins: the tests read the real one from ui_port() and
        // expect it to be this or higher.
        s.first_ui_port = FirstUiPort();
        s.worker_count = 2;
        s.server_port = server.port();
        s.token = kToken;
        s.log_level = Logger::L_DEBUG;
        return s;
    }
    SessionSettings Session() const
    {
        SessionSettings s;
        s.session_id = 5;
        s.view_id = 9;
        s.sync_folder = tmp / "Drift";
        return s;
    }

    // Every "connect" reached the server over TLS with a token (the
    // client's own login passes only when the server accepts it), and no
    // line shows the token.
    void ExpectTlsConnects() const
    {
        const std::vector<std::string> log = dvtest::Lines(ReadFile(tmp / "requests"));
        size_t connects = 0;
        for (const std::string& line : log) {
            // Checked before the filter on "connect", so the token must be absent from requests of
            // every kind.
            EXPECT_EQ(line.find(kToken), std::string::npos) << line;
            if (line.find(" name=connect ") == std::string::npos)
                continue;
            ++connects;
            // rfind with position 0 matches at the start of the line only, which makes it a prefix
            // test.
            EXPECT_EQ(line.rfind("tls ", 0), 0u) << line;
            EXPECT_NE(line.find("\"session\": \"***\""), std::string::npos) << line;
        }
        // Without this an empty log would pass, as the loop would have checked nothing.
        EXPECT_GE(connects, 1u) << ReadFile(tmp / "requests");
    }

    // Must stay declared before server: members are constructed in this order and destroyed in
    // reverse, so the folder exists when the server gets its log path and outlives the server.
    dvtest::TempDir tmp;
    // Any token but kToken is refused; the certificate is made at start.
    dvtest::ServerProcess server{{"--token", kToken, "--request-log", tmp / "requests"}};
};

TEST_F(TestClientTest, TheLibraryLinksTheDaemonOverPinnedTlsPollsAndStops)
{
    TestClient client(Settings());
    std::string error;
    ASSERT_EQ(client.Start(error), 0) << error;
    EXPECT_FALSE(client.signature().empty());
    EXPECT_EQ(client.server_version().build, 3501u);
    EXPECT_GE(client.ui_port(), FirstUiPort());
    EXPECT_GT(client.daemon_port(), client.ui_port());
    // The newline ends the number, so that port 26008 is not found inside a longer one such as
    // 260080.
    EXPECT_NE(ReadFile(client.conf().path()).find("ui_port=" + std::to_string(client.ui_port()) + "\n"),
              std::string::npos);
    ASSERT_EQ(client.Link(error), 0) << error;
    ASSERT_EQ(client.AddSession(Session(), error), 0) << error;

    // A notice as the daemon sends one: a connection of its own to ui_port.
    PObject notice;
    notice["notify"] = "recent_file";
    notice["session_id"] = uint64_t{5};
    notice["path"] = "/a.txt";
    IPCSender sender;
    // Sent before Watch is called, so the notice has to be kept until a poll hands it over in
    // arrived.
    ASSERT_EQ(sender.connect(client.ui_port()), 0);
    ASSERT_EQ(sender.send(notice), 0);
    sender.close();

    int polls = 0;
    std::vector<PObject> notices;
    // The callback returns true each time and so never ends the watch itself; running out of time
    // is the expected end, hence -ETIMEDOUT as the good result.
    EXPECT_EQ(client.Watch(0, 2500,
                           [&](const PObject& status, const std::vector<PObject>& arrived) {
                               EXPECT_EQ(status["ack"].asString(), "ok");
                               notices.insert(notices.end(), arrived.begin(), arrived.end());
                               ++polls;
                               return true;
                           }),
              -ETIMEDOUT);
    EXPECT_GE(polls, 3);
    // The daemon's own notices may come beside it.
    size_t ours = 0;
    // Counts by path instead of taking the size of notices, and expects exactly one, so a notice
    // delivered again by a later poll would fail.
    for (const PObject& n : notices)
        ours += n["path"].asString() == "/a.txt" ? 1 : 0;
    EXPECT_EQ(ours, 1u);
    EXPECT_EQ(client.Stop(), 0);

    // Read after Stop, when the daemon has finished writing. The counts of exactly one below would
    // also catch a second link or a folder set up twice.
    const std::string log = ReadFile(client.conf().LogPath());
    EXPECT_EQ(CountOf(log, "connection #1 is added:"), 1u) << log;
    EXPECT_EQ(CountOf(log, "ssl = 1:1"), 1u) << log;
    EXPECT_EQ(CountOf(log, "Folder '" + (tmp / "Drift") + "' is ready"), 1u) << log;
    EXPECT_EQ(log.find(kToken), std::string::npos);
    EXPECT_FALSE(Exists(client.conf() / "daemon.pid"));
    ExpectTlsConnects();
}

TEST_F(TestClientTest, ARefusedTokenOrAChangedCertificateStartsNoDaemon)
{
    const struct {
        const char* label;
        const char* token;
        const char* pin;
        int code;
    } rows[] = {
        {"token", "tok-wr0ng", "", ERR_AUTH},
        {"pin", kToken, "00:11:22", ERR_SSL_CHANGE},
    };
    for (const auto& row : rows) {
        TestClientSettings settings = Settings();
        // Each row spoils one thing: the first has a token the server refuses, the second the
        // right token with a pin that cannot match, so the code tells which check failed.
        settings.token = row.token;
        settings.pin = row.pin;
        TestClient client(settings);
        std::string error;
        EXPECT_EQ(client.Start(error), row.code) << row.label;
        EXPECT_FALSE(error.empty()) << row.label;
        // No child process and no configuration file: the refusal has to come before anything is
        // written or started for the daemon.
        EXPECT_LE(client.daemon().pid(), 0) << row.label;
        EXPECT_FALSE(Exists(client.conf().path())) << row.label;
    }
}

// The daemon's log holds warnings and worse unless more is asked for.
TEST_F(TestClientTest, TheProgramRunsTheWholeExchangeForAGivenTime)
{
    // The file ends in a newline as an editor would leave it. The server refuses any token but
    // kToken, so the program must strip it to log in.
    dvtest::WriteFile(tmp / "token", std::string(kToken) + "\n");
    const struct {
        std::vector<std::string> args;
        bool debug_logged;
    } rows[] = {
        {{}, false},
        {{"--log-level", "debug"}, true},
    };
    for (const auto& row : rows) {
        // The pointer difference is the row's index, giving home0 and home1. With a folder each,
        // the second run's debug lines cannot mix with the log checked for the first.
        const std::string home = tmp / ("home" + std::to_string(&row - rows));
        std::vector<std::string> args = {"--server-port", std::to_string(server.port()),
                                         "--token-file",  tmp / "token",
                                         "--sync-folder", tmp / "Drift",
                                         "--home",        home,
                                         "--ui-port",     std::to_string(FirstUiPort()),
                                         "--workers",     "2",
                                         "--for",         "3"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        DaemonChild program;
        ASSERT_EQ(program.Start(DV_TESTCLIENT_PATH, args, tmp / "stdout", tmp / "stderr"), 0);
        // The limit is far above the 3 given to --for, to leave room for starting and stopping on
        // a slow machine.
        EXPECT_EQ(program.Wait(60000), 0) << ReadFile(tmp / "stdout") << ReadFile(tmp / "stderr");
        const std::string out = ReadFile(tmp / "stdout");
        // Each text must appear once in the whole output. "session 1: " has its colon right after
        // the number, so it does not match a status line such as "session 1 (connection 1):
        // syncing".
        for (const char* line : {"server build 3501, certificate signature ", "daemon on port ",
                                 "session 1: ", "stopping: time is up", "daemon exit status 0"})
            EXPECT_EQ(CountOf(out, line), 1u) << line << "\n" << out;
        EXPECT_EQ(out.find(kToken), std::string::npos);

        const std::string log = ReadFile(home + "/daemon.log");
        // Compares two truths: debug lines must be present in the second run and absent from the
        // first.
        EXPECT_EQ(CountOf(log, "[DEBUG]") > 0, row.debug_logged) << log;
        if (!row.debug_logged) {
            for (const char* detail : {"[INFO]", "[NOTICE]"})
                EXPECT_EQ(CountOf(log, detail), 0u) << detail << "\n" << log;
        }
    }
    ExpectTlsConnects();
}

TEST_F(TestClientTest, TheProgramRefusesABadCommandLine)
{
    // In turn: no options at all, port 0, a worker count that is no number, a stray word, an
    // unknown log level and an empty token file.
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"--server-port", "0", "--token-file", "t", "--sync-folder", "d"},
        {"--server-port", "1", "--token-file", "t", "--sync-folder", "d", "--workers", "x"},
        {"--server-port", "1", "--token-file", "t", "--sync-folder", "d", "extra"},
        {"--server-port", "1", "--token-file", "t", "--sync-folder", "d", "--log-level", "loud"},
        // A token file that holds no token.
        {"--server-port", "1", "--token-file", "/dev/null", "--sync-folder", "d"},
    };
    for (const std::vector<std::string>& args : rows) {
        DaemonChild program;
        ASSERT_EQ(program.Start(DV_TESTCLIENT_PATH, args, tmp / "stdout", tmp / "stderr"), 0);
        // Status 2 sets a refused command line apart from the 0 of a completed run, and stderr
        // must say something about it.
        EXPECT_EQ(program.Wait(30000), 2) << args.size();
        EXPECT_NE(ReadFile(tmp / "stderr"), "") << args.size();
    }
}

} // namespace
