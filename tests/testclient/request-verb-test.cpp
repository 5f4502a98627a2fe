// driftvale-testclient request, the real program against the real test
// server: one JSON line per request, secrets only in files.

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "testclient/daemon-child.h"
#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/support/temp-dir.h"
#include "tests/testserver/server-process.h"

namespace {

using dvtest::Certs;

// Runs the request verb of the real program, one process per request, against a server whose data
// comes from a small journal. Request adds the server's address, runs the program and keeps the
// raw output in out, next to the parsed line. A login writes its token to a file, and later
// requests pass that file instead of a password. The tests also look for the password and the
// token in the output, and tell failed requests (exit status 1) from bad command lines (2).
constexpr char kPassword[] = "pa55-w0rd";

class RequestVerbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(server.port(), 0) << server.Stderr();
        dvtest::WriteFile(tmp / "password", std::string(kPassword) + "\n");
    }

    // Writes one JSON object per line: the account, the share it may use, then a file in that
    // share. Returns the path so that the call can stand inside the server's argument list;
    // static, as it runs while the fixture is still being constructed.
    static std::string Journal(const std::string& path)
    {
        dvtest::WriteFile(path,
                          R"({"account": {"name": "alice", "password": "pa55-w0rd", "uid": 1026}})"
                          "\n"
                          R"({"view_id": 9, "share": {"name": "docs", "privilege": {"alice": "read-write"}}})"
                          "\n"
                          R"({"view_id": 9, "change": {"path": "/a.txt", "content": "one"}})"
                          "\n");
        return path;
    }

    // Runs the verb with args, the server's address put after the request's
    // name: the exit status, with the JSON line it printed in line.
    int Request(const std::vector<std::string>& args, Json::Value& line)
    {
        std::vector<std::string> all = {"request"};
        all.insert(all.end(), args.begin(), args.end());
        // The address goes in after "request" and the request's name, hence the offset of 2. Empty
        // args, or args that begin with an option, are passed on unchanged so that a test can
        // leave the name out; the empty check has to come first, as args[0] would not exist.
        if (!args.empty() && args[0][0] != '-') {
            all.insert(all.begin() + 2,
                       {"--server-ip", "127.0.0.1", "--server-port", std::to_string(server.port())});
        }
        DaemonChild program;
        EXPECT_EQ(program.Start(DV_TESTCLIENT_PATH, all, tmp / "stdout", tmp / "stderr"), 0);
        const int status = program.Wait(30000);
        out = dvtest::ReadFile(tmp / "stdout");
        Json::CharReaderBuilder reader;
        std::string errors;
        std::istringstream in(out);
        // Cleared so that a run without output leaves a null value and not the line of an earlier
        // run.
        line = Json::Value();
        if (!out.empty()) {
            EXPECT_TRUE(Json::parseFromStream(reader, in, &line, &errors)) << out;
            EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
        }
        return status;
    }

    // Has to stay ahead of server, whose initializer already writes the journal into this folder.
    dvtest::TempDir tmp;
    dvtest::ServerProcess server{{"--cert", Certs().serverCert(), "--key", Certs().serverKey(), "--changes",
                                  Journal(tmp / "journal")}};
    // The output of the last run as printed, for searching it for secrets or checking that it is
    // empty.
    std::string out;
};

TEST_F(RequestVerbTest, ALoginLeavesItsTokenInAPrivateFileForTheNextRequests)
{
    Json::Value line;
    const std::vector<std::string> verified = {"--ca", Certs().ca(), "--host", "localhost"};
    std::vector<std::string> auth = {"auth",           "--user",         "alice",        "--password-file",
                                     tmp / "password", "--session-file", tmp / "session"};
    auth.insert(auth.end(), verified.begin(), verified.end());
    ASSERT_EQ(Request(auth, line), 0) << out << dvtest::ReadFile(tmp / "stderr");
    EXPECT_EQ(line["result"].asInt(), 0);
    EXPECT_EQ(line["error"].asInt(), 0);
    EXPECT_EQ(line["signature"].asString(), Certs().printedSignature(Certs().serverCert()));
    EXPECT_TRUE(line["outputs"]["session_issued"].asBool());
    struct stat st {};
    ASSERT_EQ(stat((tmp / "session").c_str(), &st), 0);
    // Read and write for the owner only, because the token stands in for the password.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string token = dvtest::ReadFile(tmp / "session");
    // Drops the newline that ends the file. With it the size would be 33, and the search of the
    // output below could miss a printed token.
    token.pop_back();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(out.find(token), std::string::npos);
    EXPECT_EQ(out.find(kPassword), std::string::npos);

    // A new process that gets neither user nor password: the token file alone has to identify
    // alice, whose uid 1026 comes from the journal.
    std::vector<std::string> user = {"query_user_info", "--token-file", tmp / "session"};
    user.insert(user.end(), verified.begin(), verified.end());
    ASSERT_EQ(Request(user, line), 0) << out;
    EXPECT_EQ(line["outputs"]["uid"].asUInt(), 1026u);
    ASSERT_EQ(line["outputs"]["view_list"].size(), 1u);
    EXPECT_EQ(line["outputs"]["view_list"][0]["name"].asString(), "docs");

    ASSERT_EQ(Request({"list_version", "--token-file", tmp / "session", "--tls", "off", "--view-id", "9",
                       "--path", "/a.txt"},
                      line),
              0)
        << out;
    ASSERT_EQ(line["outputs"]["items"].size(), 1u);
    // The journal's content "one" is 3 bytes long.
    EXPECT_EQ(line["outputs"]["items"][0]["size"].asUInt(), 3u);
}

TEST_F(RequestVerbTest, AFailureIsReportedWithItsErrorAndTheCertificate)
{
    Json::Value line;
    // Pinning without a pin: the certificate comes back, the password stays.
    EXPECT_EQ(Request({"auth", "--user", "alice", "--password-file", tmp / "password", "--tls", "pin"}, line),
              1);
    EXPECT_EQ(line["result"].asInt(), -1);
    EXPECT_EQ(line["error"].asInt(), -21);
    // The signature reported by the refused run is given back as the pin, and the same login then
    // succeeds.
    const std::string signature = line["signature"].asString();
    EXPECT_EQ(signature, Certs().printedSignature(Certs().serverCert()));
    EXPECT_EQ(Request({"auth", "--user", "alice", "--password-file", tmp / "password", "--tls", "pin",
                       "--pin", signature},
                      line),
              0)
        << out;
    EXPECT_EQ(Request({"test_connection", "--tls", "off"}, line), 0);
    EXPECT_EQ(line["outputs"]["protocol_version"].asUInt(), 70u);
    // The command line itself can be parsed, so this counts as a failed request: exit status 1
    // with a JSON line, not 2.
    EXPECT_EQ(
        Request({"list", "--tls", "off", "--token-file", tmp / "password", "--view-id", "0", "--path", "/"},
                line),
        1);
    EXPECT_EQ(line["text"].asString(), "invalid arguments");
}

TEST_F(RequestVerbTest, ABadCommandLineExitsWithTwo)
{
    // In order: nothing at all, options without a request name, an unknown request, an unknown TLS
    // mode, a password file that does not exist, and a view ID that is not a number.
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"--server-ip", "127.0.0.1"},
        {"nothing_such", "--tls", "off"},
        {"auth", "--tls", "maybe"},
        {"auth", "--password-file", "/no/such/file"},
        {"list", "--view-id", "x"},
    };
    for (const std::vector<std::string>& args : rows) {
        Json::Value line;
        EXPECT_EQ(Request(args, line), 2) << args.size();
        // A refused command line prints no JSON, so a caller reading stdout gets nothing to parse;
        // the reason goes to stderr.
        EXPECT_TRUE(out.empty()) << out;
        EXPECT_NE(dvtest::ReadFile(tmp / "stderr"), "") << args.size();
    }
}

} // namespace
