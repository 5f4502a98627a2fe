// Replies a real server does not send, from the in-process test server with
// a handler replaced: the long poller and the syncer must fail safely.

#include <string>

#include <gtest/gtest.h>

#include "client/core/connection/connection-manager.h"
#include "client/core/daemon/internal/long-poller.h"
#include "client/core/daemon/internal/syncer.h"
#include "lib/server-protocol/server-protocol.h"
#include "tests/client/core/daemon/session-fixture.h"
#include "tests/client/core/daemon/wait-for.h"
#include "tests/support/daemon-config.h"
#include "tests/support/log-capture.h"
#include "tests/support/temp-dir.h"
#include "testserver/exchange.h"
#include "testserver/test-server.h"

namespace {

using dvtest::CountOf;
using dvtest::FolderNames;

// A well-formed reply whose changes member is a string where the poller expects an array, so the
// request succeeds and only its content is wrong.
int AnswerBadLongPoll(Exchange& ex)
{
    PObject reply;
    reply["changes"] = "11";
    return ex.Reply(reply);
}

// The list has one element, but its file member is text instead of a received file, so the syncer
// gets as far as the element before it fails.
int AnswerProfileWithoutFile(Exchange& ex)
{
    PObject element;
    element["file"] = "no binary here";
    PObject reply;
    reply["profile_list"].asArray().push_back(element);
    return ex.Reply(reply);
}

// Runs a syncer against a test server in the same process. A test replaces a handler first, then
// calls Start, then runs the workers.
class BadReplyTest : public dvtest::SessionFixture {
protected:
    void Start()
    {
        std::string error;
        ASSERT_EQ(server.Start(error), 0) << error;
        ConnectionInfo info;
        // The same id that the long poller is given below.
        info.conn_id = 2;
        info.server_ip = "127.0.0.1";
        info.server_port = server.port();
        info.session = "token";
        info.use_ssl = false;
        info.version_info.build_number = 3501;
        ASSERT_EQ(ConnectionManager::getInstance().add(info, nullptr, nullptr), 0);
        // Lifted last, so that the session becomes active only when it has a server and a
        // connection to work with.
        Registry::getInstance().SetPause(kSession, false);
    }
    void TearDown() override
    {
        // The syncer has to be finished before the server and the connection it uses go away; the
        // base fixture is torn down last.
        syncer.Stop();
        syncer.Join();
        server.Stop();
        ConnectionManager::getInstance().clear();
        dvtest::SessionFixture::TearDown();
    }
    // Counts pull requests in the server's own log, so a pull counts only once it has reached the
    // server.
    size_t Pulls() const { return CountOf(dvtest::ReadFile(requests), " name=pull_event "); }

    dvtest::LogCapture log{"long_poller_debug=7\nsyncer_debug=7\n"};
    // Each of the next members uses the one before it: the folder gives the log path, the path
    // goes into the settings, and the server is built from those.
    dvtest::TempDir server_dir;
    const std::string requests = server_dir / "requests";
    ServerSettings settings = [&] {
        ServerSettings s;
        s.request_log_path = requests;
        return s;
    }();
    TestServer server{settings};
    Syncer syncer;
};

TEST_F(BadReplyTest, ALongPollReplyWithoutAChangeArrayFallsBackToAPull)
{
    server.handlers().AddAction(SCMD_LONG_POLLING, "long_poll", AnswerBadLongPoll);
    Start();
    ASSERT_EQ(syncer.Run(), 0);
    LongPoller poller(2, &syncer);
    poller.Register(kSession);
    poller.Subscribe(kSession);
    ASSERT_EQ(poller.Run(), 0);
    ASSERT_TRUE(dvtest::WaitFor([&] { return Pulls() >= 1; })) << log.Text();
    EXPECT_TRUE(log.Has("[ERROR]") && log.Has("Invalid long poll response."));
    EXPECT_TRUE(log.Has("fallback to pull event."));
    // Stopped and joined before TearDown ends the syncer, to which the poller holds a pointer.
    poller.Stop();
    poller.Join();
}

TEST_F(BadReplyTest, AProfileWithoutAReceivedFileInstallsNothing)
{
    server.handlers().AddAction(SCMD_GET_PROFILE, "get_profile", AnswerProfileWithoutFile);
    std::string error;
    // Gives the server a profile, so that the pull has one to fetch and the replaced handler is
    // asked for it.
    ASSERT_EQ(server.changes().SetProfiles(11, {"[Version]\nmajor = 1\nminor = 1\n"}, error), 0) << error;
    Start();
    ASSERT_EQ(syncer.Run(), 0);
    syncer.AddPullEventJob(kSession);
    // The syncer logs the failed update before its error handling does, so
    // the second line may come a moment after the first.
    ASSERT_TRUE(dvtest::WaitFor([&] {
        return log.Has("Update profile failed.") && log.Has("Syncer: HandleError: -3.");
    })) << log.Text();
    // Neither the final folder nor the temporary one may keep anything of the failed update.
    EXPECT_TRUE(FolderNames(dir / "db/profiles").empty());
    EXPECT_TRUE(FolderNames(dir / "db/profiles.tmp").empty());
    Registry::Entry now;
    ASSERT_EQ(Registry::getInstance().Find(kSession, now), 1);
    EXPECT_EQ(now.server_black_lists->size(), 0u);
}

} // namespace
