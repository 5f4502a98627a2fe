/*
 * Checks the requests the client builds for the daemon and how it judges the answers. The first
 * tests look at the payload builders alone, the next ones send requests to a running daemon, and
 * the last ones use listeners that give a chosen answer or belong to another user. Requests go
 * through Send to IPC::handleCommand, whose target port is process-wide state set by
 * IPC::initialize. Tests that set this port themselves put it back to 0 before they end.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lib/ipc/ipc-listener.h"
#include "lib/ipc/ipc-sender.h"
#include "tests/support/daemon-config.h"
#include "tests/support/daemon-process.h"
#include "tests/support/foreign-listener.h"
#include "tests/support/log-capture.h"
#include "tests/support/temp-dir.h"
#include "tests/ui-client/ui-client2/daemon/linked-daemon.h"
#include "ui-client/ui-client2/daemon/daemon-commands.h"
#include "ui-client/ui-client2/daemon/ipc.h"
#include "ui-client/ui-client2/daemon/message-handler.h"
#include "ui-client/ui-client2/model/session-env.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

using dvtest::DaemonConfig;
using dvtest::DaemonProcess;
using dvtest::LogCapture;
using dvtest::ReadFile;
using dvtest::RealPath;
using dvtest::TempDir;
using Clock = std::chrono::steady_clock;
using uicoretest::BasePort;
using uicoretest::ClientRoot;
using uicoretest::Connection;
using uicoretest::LinkedDaemon;
using uicoretest::MakeFolders;

// The reply is copied out even when the command failed, because a caller may want the daemon's
// error text as well as the -1.
int Send(const PObject& request, PObject* reply_out = nullptr)
{
    PObject reply;
    const int r = IPC::handleCommand(request, reply);
    if (reply_out != nullptr)
        *reply_out = reply;
    return r;
}

TEST(DaemonCommandsTest, TheConnectionPayloadCarriesItsTwentyFiveKeysAndNoAccountPassword)
{
    PObject payload;
    ConnectionEntryToPObject(Connection(), payload);
    const char* const strings[] = {"server_ip",           "username",       "session",      "computer_name",
                                   "ssl_server_hostname", "ssl_signature",  "tunnel_ip",    "proxy_ip",
                                   "proxy_username",      "proxy_password", "proxy_domain", "proxy_host"};
    const char* const integers[] = {
        "connection_id", "connection_mode", "server_port",       "use_ssl",    "package_version",
        "package_major", "package_minor",   "ssl_allow_untrust", "use_tunnel", "tunnel_port",
        "use_proxy",     "use_sys_proxy",   "proxy_port"};
    // 12 strings and 13 integers make 25. Comparing the exact size means a key added to the
    // payload fails here until it is listed above.
    ASSERT_EQ(payload.asMap().size(), 25u) << payload.toString().c_str();
    for (const char* key : strings)
        EXPECT_TRUE(payload[key].isString()) << key;
    for (const char* key : integers)
        EXPECT_TRUE(payload[key].isInteger()) << key;
    EXPECT_EQ(payload["connection_id"].asUInt64(), 4u);
    EXPECT_EQ(payload["package_version"].asUInt64(), 3500u);
    EXPECT_EQ(payload["session"].asString(), "session-token");
    EXPECT_EQ(payload["proxy_password"].asString(), "proxy-password");
    // The search runs over the whole payload as text, so the account password would be found under
    // whatever key it appeared. The session token and the proxy password, by contrast, are meant
    // to be sent.
    EXPECT_EQ(payload.toString().find("account-password"), std::string::npos);
}

TEST(DaemonCommandsTest, OnlyAStoredSignatureLetsTheDaemonAcceptAnUntrustedCertificate)
{
    // A single row expects 1: empty mode, untrusted certificates allowed and a signature stored.
    // The row before it lacks just the signature, and the last row shows that a signature without
    // the permission is not enough.
    struct Case {
        const char* hopwire_mode;
        bool allow_untrust;
        const char* signature;
        uint64_t sent;
    } cases[] = {
        {"Hopwire", false, "", 0}, {"Hopwire", true, "", 0},       {"", true, "", 0},
        {"", true, "ab:cd", 1},    {"Hopwire", false, "ab:cd", 0},
    };
    for (const Case& c : cases) {
        ConnectionEntry entry = Connection();
        entry.connection_info.hopwire_mode = c.hopwire_mode;
        entry.connection_info.ssl_allow_untrust = c.allow_untrust;
        entry.connection_info.ssl_signature = c.signature;
        PObject payload;
        ConnectionEntryToPObject(entry, payload);
        EXPECT_EQ(payload["ssl_allow_untrust"].asUInt64(), c.sent)
            << c.hopwire_mode << " " << c.allow_untrust << " " << c.signature;
    }
}

TEST(DaemonCommandsTest, TheSessionPayloadNamesTheSessionFolderWithLinksResolved)
{
    ClientRoot root;
    // The folder is made first so that there is a real path for the payload to name.
    MakeFolders(root.Real("data/session/12"));
    SessionInfo info;
    info.session_id = 12;
    info.conn_id = 4;
    info.view_id = 9;
    info.node_id = 10;
    info.share_name = "home";
    info.sync_folder = "/somewhere";
    info.setReadOnly();
    PObject payload;
    SessionInfoToPObject(info, payload);
    EXPECT_EQ(payload.asMap().size(), 8u);
    EXPECT_EQ(payload["config_path"].asString(), root.Real("data/session/12"));
    // Guards the check above: if the linked and the real path were the same, it would pass without
    // any link being resolved.
    EXPECT_NE(root.Real("data/session/12"), root.Linked("data/session/12"));
    EXPECT_EQ(payload["read_only"].asUInt64(), 1u);
    EXPECT_EQ(payload["node_id"].asUInt64(), 10u);
    // The second argument is optional. Given, even as false, it puts read_only in the request and
    // sets do_reload_filter to 0; left out, the key is absent, which is different from a read_only
    // of 0.
    const PObject reload = ReloadSessionRequest(12, false);
    EXPECT_EQ(reload["do_reload_filter"].asUInt64(), 0u);
    EXPECT_EQ(reload["read_only"].asUInt64(), 0u);
    EXPECT_FALSE(ReloadSessionRequest(12).hasMember("read_only"));
}

// The constant in the code and the file in the configuration folder have to match byte for byte,
// so a change to one needs the same change to the other.
TEST(DaemonCommandsTest, ThePackagesWhiteListTakesEveryFile)
{
    EXPECT_EQ(ReadFile(std::string(DV_CONF_DIR) + "/whitelist.filter"), kEveryFileWhiteList);
}

TEST(DaemonCommandsTest, EveryRequestOfTheDesktopClientIsAcceptedByTheRealDaemon)
{
    // Level 7 makes this process log in detail, which gives the search for secrets at the end
    // something to find.
    LogCapture ours("proto_ui_debug=7\nmsg_mgr_debug=7\nipc=7\ndaemon_mgr_debug=7\n");
    ClientRoot root;
    LinkedDaemon d;
    const ConnectionEntry entry = Connection();
    SessionInfo info;
    info.session_id = 12;
    info.conn_id = entry.connection_info.conn_id;
    info.view_id = 9;
    info.node_id = 9;
    info.share_name = "home";
    TempDir sync;
    info.sync_folder = sync / "folder";
    // With true as the last argument the missing folder is made and info.sync_folder becomes its
    // resolved path. The next test passes false and the folder stays missing.
    PrepareSessionEnv(info, false, true);
    EXPECT_EQ(info.sync_folder, RealPath(sync / "folder"));

    // The order matters, because the rows share one daemon and build on the state left by earlier
    // ones: link, then the connection, then its session, then removal in reverse. The rows with id
    // 0 address everything at once and come last.
    struct Case {
        const char* what;
        PObject request;
    } cases[] = {
        {"link", CommandRequest("link")},
        {"link_connection", ConnectionRequest("link_connection", entry)},
        {"reload_connection", ConnectionRequest("reload_connection", entry)},
        {"add_session", AddSessionRequest(info, false)},
        {"reload_session of filters", ReloadSessionRequest(12)},
        {"reload_session of permission", ReloadSessionRequest(12, true)},
        {"pause a session", CommandRequest("pause", std::nullopt, 12)},
        {"resume a session", CommandRequest("resume", std::nullopt, 12)},
        {"pause a session of a connection", CommandRequest("pause", 4, 12)},
        {"resume a session of a connection", CommandRequest("resume", 4, 12)},
        {"pause a connection", CommandRequest("pause", 4)},
        {"get_status", CommandRequest("get_status")},
        {"remove_session", CommandRequest("remove_session", std::nullopt, 12)},
        {"unlink_connection", CommandRequest("unlink_connection", 4)},
        {"pause everything", CommandRequest("pause", 0)},
        {"remove every session", CommandRequest("remove_session", 0)},
        {"unlink every connection", CommandRequest("unlink_connection", 0)},
    };
    for (const Case& c : cases) {
        PObject reply;
        EXPECT_EQ(Send(c.request, &reply), 0)
            << c.what << ": " << reply.toString().c_str() << d.daemon->Stdout();
    }
    // Gathers the daemon's log, its standard output and this process's own log; neither the
    // session token nor the proxy password may show up in any of them.
    const std::string log = d.conf.Log() + d.daemon->Stdout() + ours.Text();
    EXPECT_EQ(log.find("session-token"), std::string::npos);
    EXPECT_EQ(log.find("proxy-password"), std::string::npos);

    const auto asked = Clock::now();
    // Sent outside the table because it ends the daemon. The time limit shows that the client does
    // not sit waiting for an answer, and Wait then confirms a normal exit with status 0.
    EXPECT_EQ(Send(CommandRequest("stop", 0)), 0);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3)) << "stop waits for no reply";
    EXPECT_EQ(d.daemon->Wait(), 0);
}

TEST(DaemonCommandsTest, AnExistingTaskWhoseFolderVanishedIsNotMadeAgainAndTheDaemonRefusesIt)
{
    ClientRoot root;
    LinkedDaemon d;
    ASSERT_EQ(Send(CommandRequest("link")), 0);
    ASSERT_EQ(Send(ConnectionRequest("link_connection", Connection())), 0);
    TempDir sync;
    SessionInfo info;
    info.session_id = 13;
    info.conn_id = 4;
    info.view_id = 9;
    info.sync_folder = sync / "gone";
    // The last argument says the task is not new, so a vanished folder is left missing and not
    // replaced by an empty one.
    PrepareSessionEnv(info, false, false);
    struct stat st {};
    EXPECT_NE(stat((sync / "gone").c_str(), &st), 0);
    PObject reply;
    // The refusal comes from the daemon itself: the request is delivered, and the reply carries
    // its error text next to the -1.
    EXPECT_EQ(Send(AddSessionRequest(info, false), &reply), -1);
    EXPECT_EQ(reply["error"].asString(), "Failed to create registry entry.");
    Send(CommandRequest("stop", 0));
}

// A listener that reads one request and answers as told.
class ScriptedDaemon {
public:
    // The port is prepared before the thread starts, so port() is valid as soon as the constructor
    // returns and a client may connect before accept is reached.
    explicit ScriptedDaemon(PObject answer) : m_answer(std::move(answer))
    {
        m_port = m_listener.prepare(BasePort() + 2);
        m_thread = std::thread([this] {
            if (!m_listener.isReady())
                return;
            IPCSender peer;
            if (peer.assign(m_listener.accept()) != 0)
                return;
            PObject request;
            if (peer.recv(request) == 0)
                peer.send(m_answer);
        });
    }
    // Joining waits for accept to return, so a test that creates this object has to send it a
    // request. If the port could not be prepared, the thread ends at once.
    ~ScriptedDaemon() { m_thread.join(); }

    int port() const { return m_port; }

private:
    IPCListener m_listener;
    PObject m_answer;
    int m_port = -1;
    // Declared last, and started in the constructor's body, so the listener and the answer exist
    // before the thread uses them.
    std::thread m_thread;
};

TEST(DaemonCommandsTest, ARequestCountsAsAcceptedOnlyForABareAck)
{
    LogCapture log("proto_ui_debug=7\nipc=7\n");
    IPC::initialize(0);
    // Port 0 stands for no daemon: the command fails with -1 and the log names the port.
    EXPECT_EQ(Send(CommandRequest("link")), -1);
    EXPECT_TRUE(log.Has("Open ui ipc channel failed 0")) << log.Text();

    PObject ok;
    ok["ack"] = "ok";
    PObject failed = ok;
    failed["error"]["reason"] = "no";
    PObject other;
    other["ack"] = "nok";
    PObject empty;
    // An explicit empty map, so that the answer is a well-formed reply that simply lacks an ack.
    empty = PObject::map_type();
    struct Case {
        const char* what;
        PObject answer;
        int result;
    } cases[] = {
        {"ack ok", ok, 0},
        {"ack ok with an error", failed, -1},
        {"empty map", empty, -1},
        {"another ack", other, -1},
    };
    for (const Case& c : cases) {
        // A new listener for each row, as one object answers a single request. It is destroyed,
        // and its thread joined, before the next row prepares the same port.
        ScriptedDaemon daemon(c.answer);
        IPC::initialize(daemon.port());
        EXPECT_EQ(Send(CommandRequest("get_status")), c.result) << c.what;
    }
    // Four answers were judged and three refused, yet this message is expected just once.
    EXPECT_EQ(dvtest::CountOf(log.Text(), "ipc response error: "), 1u) << log.Text();
    IPC::initialize(0);
}

TEST(DaemonCommandsTest, ACommandIsNeverSentToAnotherUsersListener)
{
    LogCapture log("proto_ui_debug=7\nipc=7\n");
    // The function runs in the child. A connection closed without data makes read return 0 and the
    // child end with 0, so connecting is allowed but sending even one byte is not.
    dvtest::ForeignListener foreign(BasePort() + 3000, [](int fd) {
        const int conn = accept(fd, nullptr, nullptr);
        char byte = 0;
        // Anything that arrives is a leak: the child says so by its status.
        return conn >= 0 && read(conn, &byte, 1) == 1 ? 1 : 0;
    });
    ASSERT_GT(foreign.port(), 0);
    IPC::initialize(foreign.port());
    // This request carries the session token and the proxy password, so it is one that must not
    // reach a stranger.
    EXPECT_EQ(Send(ConnectionRequest("link_connection", Connection())), -1);
    EXPECT_TRUE(log.Has("is not the daemon's: command not sent")) << log.Text();
    IPC::initialize(0);
    // A status of 0 would also result if accept had failed; the log line checked above is what
    // shows that the client refused on account of the listener's owner.
    EXPECT_EQ(foreign.Wait(), 0);
}

} // namespace
