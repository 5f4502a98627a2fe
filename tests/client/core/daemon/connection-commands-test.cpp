// "link_connection", "reload_connection" and "unlink_connection" through the
// command thread of the app in process.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/connection/connection-manager.h"
#include "client/core/connection/protocol-client.h"
#include "client/core/daemon/internal/long-poll-manager.h"
#include "client/core/worker/worker.h"
#include "include/error-code.h"
#include "lib/proxy-channel/proxy-channel.h"
#include "lib/server-protocol/server-protocol.h"
#include "tests/client/core/daemon/driftvale-app-fixture.h"
#include "tests/testserver/client-support.h"
#include "tests/testserver/server-process.h"

namespace {

using dvtest::CountOf;
using dvtest::IsBareAck;

// A distinctive value, so a search of the log finds it only if the session of a request was
// written there.
constexpr char kToken[] = "tok-5ecret-5e55i0n";

PObject Link(const char* action, uint64_t id, int port)
{
    return dvtest::ConnectionRequest(action, id, port, kToken);
}

// A request through the connection as the table holds it now.
int Request(uint64_t id)
{
    // The row is looked up anew on each call, so a reload between two calls shows in the second.
    // An id the table lacks gives -100, which cannot pass for the 0 of a served request.
    Connection connection;
    if (ConnectionManager::getInstance().get(id, connection) != 0)
        return -100;
    PStream stream;
    ProtocolClient client(&stream, connection);
    PObject request;
    InitRequest(request, "share_link");
    PObject reply;
    return client.Request(SCMD_SHARE_LINK, request, reply, 5);
}

// Each test sends commands and then checks the connection table or the log, since a bare ack alone
// does not tell whether a request changed anything.
class ConnectionCommandsTest : public dvtest::DriftvaleAppTest {};

TEST_F(ConnectionCommandsTest, EachOfTheFourMembersIsRequired)
{
    for (const char* action : {"link_connection", "reload_connection"}) {
        for (const char* missing : {"connection_id", "server_ip", "server_port", "session"}) {
            PObject request = Link(action, 3, 6690);
            // The request is complete but for the erased key, so the error can only come from that
            // key. Eight requests are made in all, and the empty table below shows that none was
            // partly applied.
            request.asMap().erase(missing);
            const PObject reply = Command(request);
            EXPECT_EQ(reply["error"].asString(), "Invalid parameters") << action << " " << missing;
            EXPECT_EQ(reply["ack"].asString(), "ok");
        }
    }
    std::vector<Connection> all;
    ConnectionManager::getInstance().get(all);
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(conf.Log().find(kToken), std::string::npos) << "no token in the log";
}

TEST_F(ConnectionCommandsTest, ASecondLinkOfAnIdKeepsTheFirst)
{
    EXPECT_TRUE(IsBareAck(Command(Link("link_connection", 3, 6690))));
    // The second request is acknowledged like the first. Only the log line and the port left in
    // the table, 6690 and not 7000, show that it was turned down.
    EXPECT_TRUE(IsBareAck(Command(Link("link_connection", 3, 7000))));
    EXPECT_EQ(CountOf(conf.Log(), "connection #3 (127.0.0.1:7000) is not added"), 1u);
    Connection connection;
    ASSERT_EQ(ConnectionManager::getInstance().get(3, connection), 0);
    EXPECT_EQ(connection.getConnectionInfo().server_port, 6690);
    EXPECT_EQ(connection.getConnectionInfo().session, ustring(kToken));
}

TEST_F(ConnectionCommandsTest, AnEmptyProxyAddressMeansNoProxyOnLinkButAProxyOnReload)
{
    PObject request = Link("link_connection", 4, 6690);
    request["use_proxy"] = true;
    request["proxy_ip"] = "";
    request["proxy_port"] = static_cast<uint64_t>(3128);
    request["proxy_password"] = "pr0xy-pa55";
    EXPECT_TRUE(IsBareAck(Command(request)));
    Connection connection;
    ASSERT_EQ(ConnectionManager::getInstance().get(4, connection), 0);
    // pop() takes a channel out of the connection so that its type can be looked at, and push()
    // hands it back before the variable is filled again. A failed cast to ProxyChannel means a
    // direct channel.
    Connection::ChannelStat stat = connection.pop();
    EXPECT_EQ(dynamic_cast<ProxyChannel*>(stat.channel), nullptr);
    connection.push(stat);
    EXPECT_EQ(CountOf(conf.Log(), "proxy: "), 0u);

    // Only the action changes, so the different channel comes from the command and not from the
    // other members. The log line then has nothing before the colon: "proxy: :3128".
    request["action"] = "reload_connection";
    EXPECT_TRUE(IsBareAck(Command(request)));
    ASSERT_EQ(ConnectionManager::getInstance().get(4, connection), 0);
    stat = connection.pop();
    EXPECT_NE(dynamic_cast<ProxyChannel*>(stat.channel), nullptr);
    connection.push(stat);
    EXPECT_EQ(CountOf(conf.Log(), "proxy: :3128"), 1u);
    EXPECT_EQ(conf.Log().find("pr0xy-pa55"), std::string::npos);
}

TEST_F(ConnectionCommandsTest, ReloadWithTheNewBuildEndsTheRefusals)
{
    dvtest::ServerProcess server({"--port", "0", "--server-version", "3.2.3600"});
    ASSERT_NE(server.port(), 0) << server.Stderr();
    ASSERT_TRUE(IsBareAck(Command(Link("link_connection", 8, server.port()))));
    EXPECT_EQ(Request(8), ERR_BUILD_NUM_CHANGED);
    // Asked twice to show that a refusal does not clear itself. The reload below changes only the
    // action and adds package_version 3600, the last part of the server's 3.2.3600, and the same
    // request then gives 0.
    EXPECT_EQ(Request(8), ERR_BUILD_NUM_CHANGED);
    PObject reload = Link("reload_connection", 8, server.port());
    reload["package_version"] = static_cast<uint64_t>(3600);
    ASSERT_TRUE(IsBareAck(Command(reload)));
    EXPECT_EQ(Request(8), 0);
    EXPECT_EQ(CountOf(conf.Log(), "connection #8 is reloaded:"), 1u);
}

TEST_F(ConnectionCommandsTest, UnlinkOfIdZeroEmptiesTheTableAndEveryLongPoller)
{
    ASSERT_TRUE(IsBareAck(Command(dvtest::Request("link"))));
    for (uint64_t id : {1, 2})
        ASSERT_TRUE(IsBareAck(Command(Link("link_connection", id, 6690))));
    PObject one;
    one["action"] = "unlink_connection";
    one["connection_id"] = uint64_t{1};
    // A non-zero id takes out its own row only, so id 2 must still be there. That makes the
    // emptying below the work of the second command.
    EXPECT_TRUE(IsBareAck(Command(one)));
    std::vector<Connection> all;
    ConnectionManager::getInstance().get(all);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].getConnectionInfo().conn_id, 2u);
    EXPECT_EQ(CountOf(conf.Log(), "Remove session 0 (connection 1)."), 1u);

    // No connection_id is set here, and the log line expected below names connection #0.
    EXPECT_TRUE(IsBareAck(Command(dvtest::Request("unlink_connection"))));
    // The vector still holds the row of id 2, so the check passes only if get() replaces the
    // content and does not append to it.
    ConnectionManager::getInstance().get(all);
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(CountOf(conf.Log(), "Remove all long pollers."), 1u);
    EXPECT_EQ(CountOf(conf.Log(), "connection #0 is removed"), 1u);
}

} // namespace
