// driftvale-testclient link, the real program against the real test server:
// the set-up wizard's steps, and what it leaves in the install root's
// "sys.sqlite" for the desktop client.
#include <sys/stat.h>

#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "lib/system-db/system-db.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/testclient/verb-line.h"

namespace {

using dvtest::Certs;

// Runs the link verb of the real program against a real server, then opens the database it leaves
// under the root to see what was stored. Link fills in the command line, with the TLS options left
// to each test. The tests cover a verified certificate, an untrusted one that has to be accepted,
// and runs that must store nothing. The database is opened in the test's own process only after
// the program has ended.
class LinkVerbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(server.port(), 0) << server.Stderr();
        dvtest::WriteFile(tmp / "right", std::string(dvtest::kAlicePassword) + "\n");
        dvtest::WriteFile(tmp / "wrong", "wrong\n");
    }
    // Closes the database while its folder still exists: the members, tmp among them, are
    // destroyed after TearDown.
    void TearDown() override { SystemDB::destroy(); }

    int Link(const std::string& password_file, const std::vector<std::string>& tls, Json::Value& line)
    {
        std::vector<std::string> args = {"link",
                                         "--root",
                                         root,
                                         "--server-name",
                                         "localhost:" + std::to_string(server.port()),
                                         "--user",
                                         dvtest::kAlice,
                                         "--password-file",
                                         tmp / password_file,
                                         "--share",
                                         "docs",
                                         "--sync-folder",
                                         tmp / "sync/docs"};
        args.insert(args.end(), tls.begin(), tls.end());
        return dvtest::RunVerbLine(args, tmp.path(), line);
    }
    std::string Db() const { return root + "/data/db/sys.sqlite"; }

    dvtest::TempDir tmp;
    // Only a path: the fixture does not create the folder, so whatever is found under it was made
    // by the program. It is built from tmp and has to be declared after it.
    const std::string root = tmp / "root";
    dvtest::UiServer server{
        Certs().serverCert(), Certs().serverKey(), {"--database-id", "db-9", "--alias", "box"}};
};

TEST_F(LinkVerbTest, TheWizardsStepsStoreALinkedConnectionWithItsTokenAndOneSyncTask)
{
    Json::Value line;
    ASSERT_EQ(Link("right", {"--ca", Certs().ca()}, line), 0) << line;
    EXPECT_EQ(line["version"].asString(), "3.2.3501");
    ASSERT_EQ(SystemDB::initialize(Db()), 0);
    ConnectionEntry stored;
    // The ID printed by the program is the key to the stored row, which ties the output to the
    // database.
    ASSERT_EQ(SystemDB::getConnectionEntryByConnID(line["connection_id"].asUInt64(), stored), 0);
    const ConnectionInfo& conn = stored.connection_info;
    EXPECT_EQ(conn.linked, 1);
    // The connection keeps the session token in place of the password.
    EXPECT_FALSE(conn.session.empty());
    EXPECT_TRUE(conn.password.empty());
    EXPECT_EQ(conn.bh_id, "db-9");
    EXPECT_EQ(conn.version_info.build_number, 3501);
    EXPECT_FALSE(conn.ssl_allow_untrust);
    std::list<SessionInfo> tasks;
    ASSERT_EQ(SystemDB::getSessionListByConnectionID(tasks, conn.conn_id), 0);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks.front().session_id, line["session_id"].asUInt64());
    EXPECT_EQ(tasks.front().share_name, "docs");
    EXPECT_EQ(tasks.front().sync_folder, tmp / "sync/docs");
    struct stat st {};
    ASSERT_EQ(stat((root + "/data/db").c_str(), &st), 0);
    // The mask drops the file type bits; 0700 leaves the folder to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((tmp / "sync/docs").c_str(), &st), 0);
    // Searches the raw bytes of the whole file, as an empty password field would not show a copy
    // kept in another table.
    EXPECT_EQ(dvtest::ReadFile(Db()).find(dvtest::kAlicePassword), std::string::npos);
}

TEST_F(LinkVerbTest, AnAcceptedCertificateIsPinnedByItsSignature)
{
    Json::Value line;
    // Without --accept-presented the run stops at the login step, but it reports the signature of
    // the certificate it was shown.
    ASSERT_EQ(Link("right", {"--allow-untrust"}, line), 1);
    EXPECT_EQ(line["failed"].asString(), "ProBHGetSvrAuth");
    EXPECT_EQ(line["result"].asInt(), -24);
    const std::string presented = line["ssl_signature"].asString();
    EXPECT_FALSE(presented.empty());
    struct stat st {};
    EXPECT_NE(stat(Db().c_str(), &st), 0) << "nothing is stored before the user confirms";

    ASSERT_EQ(Link("right", {"--allow-untrust", "--accept-presented"}, line), 0) << line;
    ASSERT_EQ(SystemDB::initialize(Db()), 0);
    ConnectionEntry stored;
    ASSERT_EQ(SystemDB::getConnectionEntryByConnID(line["connection_id"].asUInt64(), stored), 0);
    EXPECT_TRUE(stored.connection_info.ssl_allow_untrust);
    // Compared with the signature from the first run, so what is pinned is what the user was
    // shown.
    EXPECT_EQ(stored.connection_info.ssl_signature, presented);
}

TEST_F(LinkVerbTest, AFailedStepOrABadCommandLineStoresNothing)
{
    Json::Value line;
    // The certificate is verified here, so the password alone makes the login step fail.
    ASSERT_EQ(Link("wrong", {"--ca", Certs().ca()}, line), 1);
    EXPECT_EQ(line["failed"].asString(), "ProBHGetSvrAuth");
    EXPECT_EQ(line["result"].asInt(), -13);
    struct stat st {};
    EXPECT_NE(stat(Db().c_str(), &st), 0);

    // Missing options, a relative root, and a malformed pin in an otherwise complete command line.
    // The exit status is 2 for these, against 1 for a step that failed.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"link", "--root", root},
             {"link", "--root", "relative", "--server-name", "x", "--user", "u", "--password-file",
              tmp / "right", "--share", "docs", "--sync-folder", tmp / "s"},
             {"link", "--root", root, "--server-name", "x", "--user", "u", "--password-file", tmp / "right",
              "--share", "docs", "--sync-folder", tmp / "s", "--pin", "ab:cd"},
         }) {
        DaemonChild program;
        ASSERT_EQ(program.Start(DV_TESTCLIENT_PATH, args, tmp / "stdout", tmp / "stderr"), 0);
        EXPECT_EQ(program.Wait(10000), 2) << args[2];
    }
    // Checked again, since the first and third rows name the real root and could have created the
    // database there.
    EXPECT_NE(stat(Db().c_str(), &st), 0);
}

} // namespace
