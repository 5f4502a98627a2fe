// "remove" and "rename" against the real server process: the ids checked,
// a folder taken with everything below it, the changes in the log as a
// client pulls them, the same changes from the journal, and the refusals a
// fault script sends.

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/server-protocol/server-protocol.h"
#include "tests/testserver/client-support.h"
#include "tests/testserver/server-process.h"

namespace {

using dvtest::Client;
using dvtest::ServerProcess;

using Integer = PObject::integer_type;

// The fixture's journal lines carry the same number, so a change here has to be made in them too.
constexpr uint64_t kView = 7;

// The root path makes the pull cover the whole view. The sync id is a lower bound that is itself
// left out: a pull from the newest id brings back nothing.
PObject PullRequest(uint64_t sync_id)
{
    PObject request;
    InitRequest(request, "pull_event");
    request["session"] = dvtest::kSessionToken;
    request["view_id"] = static_cast<Integer>(kView);
    request["sync_id"] = static_cast<Integer>(sync_id);
    request["path"] = "/";
    return request;
}

// Both ids state what the client last saw of the path; the server compares them with its own
// before it removes anything.
PObject RemoveRequest(const std::string& path, uint64_t sync_id, uint64_t max_id)
{
    PObject request;
    InitRequest(request, "remove");
    request["session"] = dvtest::kSessionToken;
    request["view_id"] = static_cast<Integer>(kView);
    request["sync_id"] = static_cast<Integer>(sync_id);
    request["max_id"] = static_cast<Integer>(max_id);
    request["path"] = path;
    return request;
}

// Starts from a removal because the session, view and id fields are the same. The ids are those of
// the source, not of the destination.
PObject RenameRequest(const std::string& from, const std::string& to, uint64_t sync_id, uint64_t max_id)
{
    PObject request = RemoveRequest(from, sync_id, max_id);
    // A rename names its source in src_path, so the path field that the removal put in must go.
    request.asMap().erase("path");
    request["_action"] = "rename";
    request["src_path"] = from;
    request["dst_path"] = to;
    return request;
}

// For replies that should be refusals. The tests check success by the absence of the "error"
// member instead.
uint64_t ErrorCode(const PObject& reply)
{
    return reply["error"]["code"].asUInt64();
}

// A server whose journal starts with a small tree of view 7:
//   /d (folder) /d/a (file) /d/s (folder) /d/s/b (file) /f (file)
class TreeChangesTest : public ::testing::Test {
protected:
    // Both files are written before Start launches the server on them. /f has to stay the last
    // line: the tests take its sync id as the newest in the log and count new changes from there.
    TreeChangesTest()
    {
        dvtest::WriteFile(Script(), "");
        Journal({
            R"({"view_id": 7, "change": {"path": "/d", "is_dir": true}})",
            R"({"view_id": 7, "change": {"path": "/d/a", "content": "alpha"}})",
            R"({"view_id": 7, "change": {"path": "/d/s", "is_dir": true}})",
            R"({"view_id": 7, "change": {"path": "/d/s/b", "content": "beta"}})",
            R"({"view_id": 7, "change": {"path": "/f", "content": "eff"}})",
        });
    }

    std::string Script() const { return dir / "faults"; }
    // Also called while the server runs, to add changes behind the client's back. Every line gets
    // its newline, and all of them go out in one append.
    void Journal(const std::vector<std::string>& lines) const
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        dvtest::AppendFile(dir / "changes", text);
    }

    // Port 0 lets the system pick a free port, which is then read back from the process. The
    // version is a parameter because whether renames are taken depends on it.
    void Start(const std::string& version = "3.2.3501")
    {
        server = std::make_unique<ServerProcess>(std::vector<std::string>{
            "--port", "0", "--changes", dir / "changes", "--script", Script(), "--server-version", version});
        ASSERT_GT(server->port(), 0);
        client = std::make_unique<Client>(server->port());
        PObject reply;
        ASSERT_EQ(client->Connect(reply), 0);
        ASSERT_EQ(dvtest::ReplyError(reply), 0);
    }

    // The expectation covers only the exchange itself. A refusal is still an answered request, so
    // its error comes back in the reply for the caller to check.
    PObject Ask(unsigned char command, const PObject& request)
    {
        PObject reply;
        EXPECT_EQ(client->Request(command, request, reply), 0);
        return reply;
    }

    // Each path's latest change: "sync_id removed hash" by path.
    std::map<std::string, std::string> Latest(uint64_t since = 0)
    {
        std::map<std::string, std::string> latest;
        // A single pull, with no follow-up from next_sync_id, so all that a test expects has to
        // fit in one reply.
        const PObject reply = Ask(SCMD_EVT_PULL, PullRequest(since));
        // A later record for a path overwrites an earlier one. The hash is reduced to whether
        // there is one: a file with id 9 gives "9 content", a folder "9", a removal "9 removed".
        for (const PObject& r : reply["event_list"].asArray())
            latest[r["path"].asString().str()] = std::to_string(r["sync_id"].asUInt64()) +
                                                 (r["is_removed"].asBool() ? " removed" : "") +
                                                 (r["file"]["hash"].asString().empty() ? "" : " content");
        return latest;
    }
    // The path's sync id and, for a folder, its max id.
    std::pair<uint64_t, uint64_t> Ids(const std::string& path)
    {
        const PObject reply = Ask(SCMD_EVT_PULL, PullRequest(0));
        // The first record of the path wins, so this suits paths that appear once in the log.
        for (const PObject& r : reply["event_list"].asArray())
            if (r["path"].asString().str() == path)
                return {r["sync_id"].asUInt64(), r["max_id"].asUInt64()};
        // The failure is recorded but does not stop the test, which goes on with zero ids.
        ADD_FAILURE() << "no " << path;
        return {0, 0};
    }

    // Members are destroyed in reverse order: the client first, then the server, and last the
    // directory that holds the server's files.
    dvtest::TempDir dir;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<Client> client;
};

TEST_F(TreeChangesTest, ARemovalNeedsTheCurrentIdsAndTakesTheSubtree)
{
    Start();
    const auto f = Ids("/f");
    const auto d = Ids("/d");
    const uint64_t last = Ids("/f").first;

    // One below the current sync id is already stale. A missing path and the root get codes of
    // their own.
    EXPECT_EQ(ErrorCode(Ask(SCMD_EVT_REMOVE, RemoveRequest("/f", f.first - 1, f.second))), 0xA002u);
    EXPECT_EQ(ErrorCode(Ask(SCMD_EVT_REMOVE, RemoveRequest("/nothing", 1, 1))), 0xA001u);
    EXPECT_EQ(ErrorCode(Ask(SCMD_EVT_REMOVE, RemoveRequest("/", 1, 1))), 0xA003u);
    // The client knows the folder, but not the newest change below it.
    EXPECT_EQ(ErrorCode(Ask(SCMD_EVT_REMOVE, RemoveRequest("/d", d.first, d.second - 1))), 0xA002u);
    // None of the four refusals may leave an entry in the log.
    EXPECT_EQ(Latest(last).size(), 0u);

    const PObject done = Ask(SCMD_EVT_REMOVE, RemoveRequest("/d", d.first, d.second));
    EXPECT_FALSE(done.hasMember("error")) << done.toString().c_str();
    const auto latest = Latest(last);
    // What lies below is removed before the folder holding it, in the reverse of the order in
    // which it was created. If /f had id 6, /d/s/b would get 7, /d/s 8, /d/a 9 and /d 10.
    EXPECT_EQ(latest,
              (std::map<std::string, std::string>{{"/d", std::to_string(last + 4) + " removed"},
                                                  {"/d/a", std::to_string(last + 3) + " removed"},
                                                  {"/d/s", std::to_string(last + 2) + " removed"},
                                                  {"/d/s/b", std::to_string(last + 1) + " removed"}}));
    // The ids are out of date as well, but a path that is gone is reported as missing, not as
    // changed.
    EXPECT_EQ(ErrorCode(Ask(SCMD_EVT_REMOVE, RemoveRequest("/d", d.first, d.second))), 0xA001u);
}

TEST_F(TreeChangesTest, ARenameKeepsTheContentAndAnswersTheDestinationsIds)
{
    Start();
    const auto d = Ids("/d");
    const uint64_t last = Ids("/f").first;
    // The refusals in turn: a destination that exists, one inside the folder being moved, and a
    // sync id that is too high rather than too low. The ids must match exactly.
    EXPECT_EQ(ErrorCode(Ask(SCMD_EVT_RENAME, RenameRequest("/d", "/f", d.first, d.second))), 0x6000u);
    EXPECT_EQ(ErrorCode(Ask(SCMD_EVT_RENAME, RenameRequest("/d", "/d/s/x", d.first, d.second))), 0x3003u);
    EXPECT_EQ(ErrorCode(Ask(SCMD_EVT_RENAME, RenameRequest("/d", "/e", d.first + 1, d.second))), 0xA002u);

    // Read before the rename, since the moved entries are expected to show these same ids under
    // their new paths.
    const auto a = Ids("/d/a");
    const auto s = Ids("/d/s");
    const auto b = Ids("/d/s/b");
    const PObject reply = Ask(SCMD_EVT_RENAME, RenameRequest("/d", "/e", d.first, d.second));
    ASSERT_FALSE(reply.hasMember("error")) << reply.toString().c_str();
    EXPECT_EQ(reply["sync_id"].asUInt64(), last + 1);
    // The folder's own new id is higher than those kept below it, so it is the max id too.
    EXPECT_EQ(reply["max_id"].asUInt64(), last + 1);
    // Only the renamed folder has a new id; what it holds keeps its own,
    // and is still new to a pull of what came since.
    const auto latest = Latest(last);
    // The removals of the old paths start at last + 5. The three ids after the folder's appear in
    // no record, as many as there are entries moved along with it.
    EXPECT_EQ(latest, (std::map<std::string, std::string>{
                          {"/e", std::to_string(last + 1)},
                          {"/e/a", std::to_string(a.first) + " content"},
                          {"/e/s", std::to_string(s.first)},
                          {"/e/s/b", std::to_string(b.first) + " content"},
                          {"/d/s/b", std::to_string(last + 5) + " removed"},
                          {"/d/s", std::to_string(last + 6) + " removed"},
                          {"/d/a", std::to_string(last + 7) + " removed"},
                          {"/d", std::to_string(last + 8) + " removed"},
                      }));
    EXPECT_EQ(Ids("/e"), std::make_pair(last + 1, last + 1));
    // The ids the renaming client now holds are the current ones.
    const PObject moved = Ask(SCMD_EVT_RENAME, RenameRequest("/e", "/g", last + 1, last + 1));
    EXPECT_FALSE(moved.hasMember("error")) << moved.toString().c_str();
    // The file still answers to its first id after two renames of the folder above it, and for a
    // file that id serves as the max id as well.
    const PObject removed = Ask(SCMD_EVT_REMOVE, RemoveRequest("/g/s/b", b.first, b.first));
    EXPECT_FALSE(removed.hasMember("error")) << removed.toString().c_str();
}

// Journal lines carry no ids to check. /d/a is moved out first, so the removal of /d finds only
// /d/s/b, /d/s and itself, and /d/a is logged as removed once.
TEST_F(TreeChangesTest, TheJournalRemovesAndRenamesAsAnotherClient)
{
    Start();
    const uint64_t last = Ids("/f").first;
    Journal({R"({"view_id": 7, "rename": {"from": "/d/a", "to": "/moved/a"}})",
             R"({"view_id": 7, "remove": "/d"})"});
    std::map<std::string, std::string> latest;
    // The server picks up the journal in its own time. This waits up to 200 rounds of 50 ms, about
    // 10 seconds, and stops once all five paths are there; if some never come, the comparison
    // below shows which.
    for (int i = 0; i < 200 && latest.size() < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        latest = Latest(last);
    }
    EXPECT_EQ(latest, (std::map<std::string, std::string>{
                          {"/moved/a", std::to_string(last + 1) + " content"},
                          {"/d/a", std::to_string(last + 2) + " removed"},
                          {"/d/s/b", std::to_string(last + 3) + " removed"},
                          {"/d/s", std::to_string(last + 4) + " removed"},
                          {"/d", std::to_string(last + 5) + " removed"},
                      }));
}

TEST_F(TreeChangesTest, OnlyAServerOfTheRenameBuildTakesRenames)
{
    // The two builds on either side of the limit: 3399 refuses, 3400 accepts.
    for (const char* version : {"3.2.3399", "3.2.3400"}) {
        SCOPED_TRACE(version);
        Start(version);
        const auto f = Ids("/f");
        const PObject reply = Ask(SCMD_EVT_RENAME, RenameRequest("/f", "/g", f.first, f.second));
        EXPECT_EQ(reply.hasMember("error"), std::string(version) == "3.2.3399") << reply.toString().c_str();
        // The connection is dropped before its server, and both are gone before the next round
        // starts another server on the same journal.
        client.reset();
        server.reset();
    }
}

TEST_F(TreeChangesTest, AFaultScriptSendsEveryRefusal)
{
    Start();
    // Current ids, so both requests would pass without the script. They stay valid through the
    // loop because a refused request changes nothing.
    const auto f = Ids("/f");
    for (unsigned int code :
         {0xA001u, 0xA002u, 0xA003u, 0xA004u, 0xA005u, 0x7000u, 0x9000u, 0x9004u, 0x6001u}) {
        SCOPED_TRACE(code);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", code);
        // The script is replaced while the server runs, and the next request must already follow
        // it. Each command has its own rule, used up by one request, so nothing is left over for
        // the next code.
        dvtest::ReplaceFile(Script(), std::string("command=remove error=") + hex + " times=1\n" +
                                          "command=rename error=" + hex + " times=1\n");
        EXPECT_EQ(ErrorCode(Ask(SCMD_EVT_REMOVE, RemoveRequest("/f", f.first, f.second))), code);
        EXPECT_EQ(ErrorCode(Ask(SCMD_EVT_RENAME, RenameRequest("/f", "/g", f.first, f.second))), code);
    }
    dvtest::ReplaceFile(Script(), "");
    // With the script emptied, the file still has its first ids after 18 refused requests, two for
    // each of the nine codes.
    EXPECT_EQ(Ids("/f"), f);
}

} // namespace
