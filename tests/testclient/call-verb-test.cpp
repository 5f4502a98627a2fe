// driftvale-testclient call, the real program against the real test server:
// the client error code and the outputs of one server call per run.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/testclient/verb-line.h"

namespace {

using dvtest::Certs;

// Runs the call verb of the real program once per server call and checks its exit status together
// with the JSON line it prints. The fixture keeps a right and a wrong password file in its
// temporary folder and starts a server anew for each test. Call builds the command line from a
// function name and one of these files, and RunVerbLine runs it and fills in the line that the
// test then compares.
class CallVerbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(server.port(), 0) << server.Stderr();
        dvtest::WriteFile(tmp / "right", std::string(dvtest::kAlicePassword) + "\n");
        dvtest::WriteFile(tmp / "wrong", "wrong\n");
    }

    // Runs the verb on the test server found by "localhost": the exit
    // status, with the JSON line it printed in line.
    int Call(const std::string& function, const std::string& password_file, Json::Value& line)
    {
        const std::string port = std::to_string(server.port());
        const std::vector<std::string> args = {"call",
                                               function,
                                               "--server-name",
                                               "localhost:" + port,
                                               "--server-ip",
                                               "127.0.0.1",
                                               "--server-port",
                                               port,
                                               "--c-mode",
                                               "3",
                                               "--user",
                                               dvtest::kAlice,
                                               "--password-file",
                                               tmp / password_file,
                                               "--ca",
                                               Certs().ca()};
        return dvtest::RunVerbLine(args, tmp.path(), line);
    }

    dvtest::TempDir tmp;
    // Both values come back in the outputs the test reads: db-9 as bh_id and box as server_alias.
    dvtest::UiServer server{
        Certs().serverCert(), Certs().serverKey(), {"--database-id", "db-9", "--alias", "box"}};
};

TEST_F(CallVerbTest, OneCallPerRunWithItsCodeAndOutputs)
{
    Json::Value line;
    // Asserted, like the size below, because indexing a missing element of a non-const Json::Value
    // adds a null one instead of failing.
    ASSERT_EQ(Call("ProBHGetListView", "right", line), 0);
    EXPECT_EQ(line["result"].asInt(), 0);
    ASSERT_EQ(line["outputs"]["views"].size(), 3u);
    EXPECT_EQ(line["outputs"]["views"][0]["name"].asString(), "docs");
    EXPECT_TRUE(line["outputs"]["views"][2]["is_denied"].asBool());

    // A refused login still prints its line: the exit status is just 1, and the code that tells
    // why is in result.
    ASSERT_EQ(Call("ProBHGetSvrAuth", "wrong", line), 1);
    EXPECT_EQ(line["result"].asInt(), -13);
    EXPECT_FALSE(line["outputs"]["session_issued"].asBool());

    ASSERT_EQ(Call("ProtoQueryPkgInfo", "right", line), 0);
    EXPECT_EQ(line["outputs"]["version"].asString(), "3.2.3501");
    EXPECT_EQ(line["outputs"]["server_alias"].asString(), "box");

    // No relay is involved, as the address given is the server's own, so the mode must be
    // DirectConnect.
    ASSERT_EQ(Call("ProCommonTestConnect", "right", line), 0);
    EXPECT_EQ(line["outputs"]["connection"]["hopwire_mode"].asString(), "DirectConnect");
    EXPECT_EQ(line["outputs"]["connection"]["bh_id"].asString(), "db-9");
}

} // namespace
