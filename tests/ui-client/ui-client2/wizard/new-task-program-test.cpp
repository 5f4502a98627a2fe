// A further sync task through the windows alone: the control centre's
// "Create" opens the new-task wizard of the real driftvale-ui, driven
// through the accessibility bus, against the real test server and daemon,
// with the server linked by the tooling and its "home" share already
// synced into ~/Driftvale.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/support/command-output.h"
#include "tests/support/desktop-client-driver.h"
#include "tests/support/on-screen.h"
#include "tests/support/wait-for.h"

namespace {

using namespace std::chrono_literals;

const char kWindow[] = "Driftvale Backup";
const char kAlreadyLinked[] =
    "You have already connected to this Boxhaven. Please select it from the previous connection list.";

// The tasks as the database holds them, a line each: "id|share|folder".
std::string Tasks(const dvtest::InstallRoot& root)
{
    return dvtest::CommandOutput(
        "sqlite3 '" + (root / "data/db/sys.sqlite") +
        "' 'select id, share_name, sync_folder from session_table order by id' 2>&1");
}

// driftvale-ui on a display of the test's own, its "home" share linked by
// the tooling to ~/Driftvale and synced, the control centre shown by a
// second start with its tutorial put away. The desktop's URL handler
// writes down what it is asked to open.
class NewTaskProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!screen.ok())
            GTEST_SKIP() << "no Xvfb with openbox or no session bus here";
        ASSERT_NE(server.port(), 0) << server.Stderr();
        dvtest::WriteFile(desktop / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + (desktop / "opened") + "'\n");
        ASSERT_EQ(::chmod((desktop / "xdg-open").c_str(), 0700), 0);
        env = screen.env();
        // The rows' places below are those at 96 DPI.
        env.push_back("QT_FONT_DPI=96");
        env.push_back("PATH=" + desktop.path() + ":" + getenv("PATH"));
        client = std::make_unique<dvtest::DesktopClientDriver>(env);
        std::string pin, error;
        ASSERT_EQ(client->Link(server.port(), dvtest::kAlice, dvtest::kAlicePassword, "home",
                               Home("Driftvale"), pin, error),
                  0)
            << error;
        ASSERT_EQ(client->Start(error), 0) << error;
        dvtest::UiProcess second(client->root(), {}, env);
        ASSERT_EQ(second.Wait(), 0) << second.Stderr();
        ASSERT_TRUE(Do("texts", {"Sync tasks", "Sync log", "Download history", "Global settings"}))
            << said << client->root().UiLog();
        ASSERT_TRUE(Do("click", {"Close"})) << said;
        ASSERT_TRUE(Do("texts", {address, "Driftvale (home): Up to date"})) << said;
    }

    std::string Home(const std::string& name) const { return client->root().home() + "/" + name; }
    bool Do(const std::string& verb, const std::vector<std::string>& args)
    {
        return screen.bus.Driver(verb, kWindow, args, &said);
    }
    // The control centre's "Create" opens the new-task wizard at its start.
    bool Create()
    {
        return Do("press", {"Create"}) && Do("texts", {"Choose a Quillmar NAS for your task",
                                                       "Where do you want the new sync task to be?",
                                                       "Connected Quillmar NAS", "Another Quillmar NAS"});
    }
    // On the folder pairing page: the share, then the local folder at path,
    // whose rules "Sync rules" shows; then Next to the finish page, and
    // Done; once the task is made, the closing overlay's Done.
    bool Pair(const std::string& share, const std::string& path)
    {
        return Do("texts", {"Pair the folders you want to sync", "Sync rules"}) && Do("click", {share}) &&
               Do("pick", {path}) && Do("press", {"Sync rules"}) &&
               screen.bus.Driver("press", "Selective Sync Settings", {"Cancel"}, &said) &&
               Do("press", {"Next"}) && Do("texts", {"Almost done"}) && Do("press", {"Done"}) &&
               Do("contains", {"Congratulations, your Driftvale folder is ready."}) && Do("press", {"Done"});
    }
    // The server's files of the share "docs" arrive in folder.
    bool Synced(const std::string& folder) const
    {
        return dvtest::WaitFor([&] { return dvtest::ReadFile(folder + "/sub/inner.txt") == "inner"; }, 60s);
    }

    const dvtest::OnScreen screen{};
    // The accounts' shares ("docs" holds /sub/inner.txt) and alice's "home".
    const dvtest::UiServer server{
        dvtest::TestCertificates::Get().serverCert(),
        dvtest::TestCertificates::Get().serverKey(),
        {},
        std::string(dvtest::kAccountsJournal) +
            R"({"view_id": 14, "share": {"name": "home", "privilege": {"alice": "read-write"}, "is_mounted": 1}}
{"view_id": 14, "change": {"path": "/notes.txt", "content": "from the server"}}
{"view_id": 9, "user": {"is_admin": true, "uid": 1026, "group": [100]}}
{"view_id": 14, "user": {"is_admin": true, "uid": 1026, "group": [100]}}
)"};
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    const dvtest::TempDir desktop;
    std::vector<std::string> env;
    std::unique_ptr<dvtest::DesktopClientDriver> client;
    std::string said;
};

TEST_F(NewTaskProgramTest, ATakenPairLeadsToAdvancedSetupAndANewTaskAfterADeletedOneGetsANewId)
{
    const dvtest::InstallRoot& root = client->root();

    // The server linked already is refused as "another".
    ASSERT_TRUE(Create()) << said << root.UiLog();
    ASSERT_TRUE(Do("press", {"Another Quillmar NAS"})) << said;
    ASSERT_TRUE(Do("type", {"Domain name or Hopwire ID", address})) << said;
    ASSERT_TRUE(Do("type", {"Username", dvtest::kAlice})) << said;
    ASSERT_TRUE(Do("type", {"Password", dvtest::kAlicePassword})) << said;
    ASSERT_TRUE(Do("press", {"Next"})) << said;
    ASSERT_TRUE(Do("texts", {kAlreadyLinked, "OK"})) << said << root.UiLog();
    ASSERT_TRUE(Do("press", {"OK"})) << said;
    EXPECT_TRUE(Do("texts", {"Choose a Quillmar NAS for your task"})) << said;

    // Quick setup meets its pair taken: the pair-in-use page, whose link
    // goes on to advanced setup.
    ASSERT_TRUE(Do("press", {"Connected Quillmar NAS"})) << said;
    ASSERT_TRUE(Do("press", {"Next"})) << said;
    ASSERT_TRUE(Do("texts", {"Quick setup", "Advanced setup"})) << said << root.UiLog();
    ASSERT_TRUE(Do("press", {"Quick setup"})) << said;
    ASSERT_TRUE(Do("press", {"Next"})) << said;
    ASSERT_TRUE(Do("texts", {"Oops!", "Driftvale has not created a new task."})) << said << root.UiLog();
    ASSERT_TRUE(
        Do("contains", {"A task has been set up previously. You can add the data you want to protect to "
                        "the linked folder or create a separate task: Advanced setup"}))
        << said;
    ASSERT_TRUE(Do("link", {"Advanced setup"})) << said;
    std::filesystem::create_directory(Home("Docs"));
    ASSERT_TRUE(Pair("docs", Home("Docs"))) << said << root.UiLog();
    ASSERT_TRUE(Synced(Home("Docs"))) << Tasks(root) << root.UiLog();
    EXPECT_TRUE(Do("contains", {"Driftvale (home): Up to date", "docs: Up to date"})) << said;
    EXPECT_EQ(Tasks(root), "1|home|" + Home("Driftvale/") + "\n2|docs|" + Home("Docs/") + "\n");
    EXPECT_TRUE(std::filesystem::exists(root / "data/session/2/conf/blacklist.filter"));

    // The new task deleted, the next one made the same way has an id and a
    // folder of data of its own. Its row is the block's second, below the
    // block's title bar of 28 pixels and the first row of 52.
    ASSERT_TRUE(Do("click", {address, "100", "90"})) << said;
    ASSERT_TRUE(Do("enabled", {"Delete"})) << said;
    ASSERT_TRUE(Do("press", {"Delete"})) << said;
    ASSERT_TRUE(Do("press", {"OK"})) << said;
    ASSERT_TRUE(dvtest::WaitFor([&] { return !std::filesystem::exists(root / "data/session/2"); }, 30s))
        << root.UiLog();
    ASSERT_TRUE(Create()) << said;
    ASSERT_TRUE(Do("press", {"Next"})) << said;
    ASSERT_TRUE(Do("press", {"Advanced setup"})) << said;
    ASSERT_TRUE(Do("press", {"Next"})) << said;
    std::filesystem::create_directory(Home("Docs again"));
    ASSERT_TRUE(Pair("docs", Home("Docs again"))) << said << root.UiLog();
    ASSERT_TRUE(Synced(Home("Docs again"))) << root.UiLog();
    EXPECT_EQ(Tasks(root), "1|home|" + Home("Driftvale/") + "\n3|docs|" + Home("Docs again/") + "\n");
    EXPECT_TRUE(std::filesystem::exists(root / "data/session/3/conf/blacklist.filter"));
    EXPECT_FALSE(std::filesystem::exists(root / "data/session/2"));
    EXPECT_TRUE(Do("contains", {"Driftvale (home): Up to date", "docs: Up to date"})) << said;

    // Done on the pair-in-use page opens the folder of the task of "home"
    // and makes nothing.
    ASSERT_TRUE(Create()) << said;
    ASSERT_TRUE(Do("press", {"Next"})) << said;
    ASSERT_TRUE(Do("press", {"Quick setup"})) << said;
    ASSERT_TRUE(Do("press", {"Next"})) << said;
    ASSERT_TRUE(Do("texts", {"Oops!"})) << said;
    const std::string opened = dvtest::ReadFile(desktop / "opened");
    ASSERT_TRUE(Do("press", {"Done"})) << said;
    EXPECT_TRUE(dvtest::WaitFor(
        [&] { return dvtest::ReadFile(desktop / "opened") == opened + "file://" + Home("Driftvale") + "\n"; },
        20s))
        << dvtest::ReadFile(desktop / "opened");
    EXPECT_TRUE(Do("lacks", {"Oops!"})) << said;
    EXPECT_EQ(Tasks(root), "1|home|" + Home("Driftvale/") + "\n3|docs|" + Home("Docs again/") + "\n");
}

} // namespace
