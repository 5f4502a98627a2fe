// driftvale-testclient find, the real program against the real test server
// and the lookup service stand-in: one JSON line of what was found.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "testclient/daemon-child.h"
#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/support/lookup-service.h"
#include "tests/support/temp-dir.h"
#include "tests/testserver/server-process.h"

namespace {

// Runs the find verb of the real program and checks which path to a server it prints, and by which
// method it was found. Find starts the program with its output sent to files, waits for its end
// and parses the single line. The test first gives an address, then an ID that a scripted lookup
// service resolves to the same server, and last names and options that must be refused.
const dvtest::TestCertificates& Certs()
{
    return dvtest::TestCertificates::Get();
}

class FindVerbTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(server.port(), 0) << server.Stderr(); }

    // The exit status, with the JSON line printed in line.
    int Find(const std::vector<std::string>& args, Json::Value& line)
    {
        std::vector<std::string> all = {"find"};
        all.insert(all.end(), args.begin(), args.end());
        DaemonChild program;
        EXPECT_EQ(program.Start(DV_TESTCLIENT_PATH, all, tmp / "stdout", tmp / "stderr"), 0);
        const int status = program.Wait(30000);
        const std::string out = dvtest::ReadFile(tmp / "stdout");
        // Cleared first, so a run that prints nothing cannot pass on the values of the run before.
        line = Json::Value();
        if (!out.empty()) {
            std::istringstream in(out);
            std::string errors;
            EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &line, &errors)) << out;
            // The first newline must also be the last character: "{}\n" has size 3 and its newline
            // at 2.
            EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
        }
        return status;
    }

    // Declared before the server, so the folder is removed after the server has gone.
    dvtest::TempDir tmp;
    dvtest::ServerProcess server{
        {"--cert", Certs().serverCert(), "--key", Certs().serverKey(), "--server-id", "box-1"}};
};

TEST_F(FindVerbTest, PrintsThePathFoundAndWhy)
{
    const std::string port = std::to_string(server.port());
    dvtest::LookupService lookup("127.0.0.1", Certs().serverCert(), Certs().serverKey());
    // The reply carries the real server's port, so the ID box-1 leads to the server started by the
    // fixture.
    lookup.Script("get_server_info", R"({"errno": 0, "env": {"control_host": "localhost:1"},
        "server": {"serverID": "box-1", "external": {"ip": "127.0.0.1"}}, "service": {"ext_port": )" +
                                         port + "}}");
    Json::Value line;
    ASSERT_EQ(Find({"127.0.0.1:" + port}, line), 0);
    EXPECT_EQ(line["ip"].asString(), "127.0.0.1");
    EXPECT_EQ(line["method"].asInt(), 2);
    EXPECT_EQ(line["server_id"].asString(), "box-1");
    EXPECT_EQ(line["hopwire_server_id"].asString(), "");
    EXPECT_FALSE(line["proxy"]["use_proxy"].asBool());

    ASSERT_EQ(Find({"box-1", "--lookup", lookup.endpoint(), "--ca", Certs().ca()}, line), 0);
    EXPECT_EQ(line["method"].asInt(), 258);
    EXPECT_EQ(line["hopwire_server_id"].asString(), "box-1");

    // A name that cannot be used is a failed search: exit status 1, with a JSON line telling why.
    EXPECT_EQ(Find({"box_1"}, line), 1);
    EXPECT_EQ(line["error"].asInt(), -258);
    EXPECT_EQ(line["text"].asString(), "Invalid domain name: box_1");
    EXPECT_EQ(line["result"].asInt(), -1);

    // Bad options exit with 2 instead: a proxy without a port, a port above 65535, and a password
    // file that was never written.
    EXPECT_EQ(Find({"box-1", "--proxy", "nowhere"}, line), 2);
    EXPECT_EQ(Find({"box-1", "--punch-port", "70000"}, line), 2);
    EXPECT_EQ(Find({"box-1", "--proxy", "127.0.0.1:3128", "--proxy-password-file", tmp / "none"}, line), 2);
}

} // namespace
