// A server killed with SIGKILL and started again on the same store: what
// its clients were told before stays true after, and nothing it gave out
// is given out again.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/server-protocol/server-protocol.h"
#include "tests/testserver/content-server.h"

namespace {

using dvtest::DownloadRequest;
using dvtest::Md4Of;
using dvtest::RandomBytes;
using dvtest::Token;
using Integer = PObject::integer_type;

PObject ViewRequest(const char* action)
{
    PObject request;
    InitRequest(request, action);
    request["session"] = dvtest::kSessionToken;
    request["view_id"] = static_cast<Integer>(7);
    return request;
}

PObject PullRequest(uint64_t sync_id)
{
    PObject request = ViewRequest("pull_event");
    request["sync_id"] = static_cast<Integer>(sync_id);
    request["path"] = "/";
    return request;
}

// "remove" of path, or "rename" of it to to, at the ids given.
PObject TreeRequest(const std::string& path, uint64_t sync_id, const std::string& to = "")
{
    PObject request = ViewRequest(to.empty() ? "remove" : "rename");
    request["sync_id"] = static_cast<Integer>(sync_id);
    request["max_id"] = static_cast<Integer>(sync_id);
    request[to.empty() ? "path" : "src_path"] = path;
    if (!to.empty())
        request["dst_path"] = to;
    return request;
}

std::string DataOf(const PObject& reply)
{
    return dvtest::ReadFile(reply["file"]["data"].asBinary().path.str());
}

class RestartProcessTest : public dvtest::ContentServerTest {
protected:
    // The server killed as by a crash, and a new one on its store, journal
    // and port-less options.
    void Restart()
    {
        KillServer();
        StartServer();
    }
    uint64_t Accepted(dvtest::Client& client, const PObject& request, unsigned char command)
    {
        const PObject reply = Send(client, request, command);
        EXPECT_FALSE(reply.hasMember("error")) << reply.toString().c_str();
        return reply["sync_id"].asUInt64();
    }
};

// The uploads, the new folder, the removal and the rename a client made,
// the journal's lines and the user's attributes come back under their sync
// ids; the journal is not applied twice; a pull from the position reached
// before the kill finds nothing, and the next changes number above every
// id given out.
TEST_F(RestartProcessTest, AKilledServerComesBackWithEverythingItsClientsWereTold)
{
    StartServer();
    Change(R"("path": "/journal.txt", "content": "from the journal")");
    dvtest::AppendFile(Journal(), "{\"view_id\": 7, \"user\": {\"uid\": 1026, \"group\": [100]}}\n");
    const uint64_t journal_id = SyncIdOf(Manifest(), "/journal.txt");
    ASSERT_NE(journal_id, 0u);

    auto client = Connected();
    PObject folder = Upload("/made", 0, "");
    folder["is_dir"] = static_cast<Integer>(1);
    folder.asMap().erase("file");
    std::set<uint64_t> given = {journal_id};
    given.insert(Accepted(*client, folder, SCMD_EVT_RECV_4));
    given.insert(Accepted(*client, Upload("/made/up.txt", 0, "uploaded"), SCMD_EVT_RECV_4));
    const uint64_t doomed = Accepted(*client, Upload("/gone.txt", 0, "doomed"), SCMD_EVT_RECV_4);
    given.insert(doomed);
    EXPECT_FALSE(Send(*client, TreeRequest("/gone.txt", doomed), SCMD_EVT_REMOVE).hasMember("error"));
    given.insert(
        Accepted(*client, TreeRequest("/journal.txt", journal_id, "/made/journal.txt"), SCMD_EVT_RENAME));
    const PObject told = Send(*client, PullRequest(0), SCMD_EVT_PULL);
    const uint64_t position = told["next_sync_id"].asUInt64();
    for (const PObject& change : told["event_list"].asArray())
        given.insert(change["sync_id"].asUInt64());
    EXPECT_EQ(*given.rbegin(), position);
    const std::vector<Json::Value> tree = Manifest();

    Restart();
    client = Connected();
    EXPECT_EQ(Manifest(), tree);
    EXPECT_TRUE(Send(*client, PullRequest(0), SCMD_EVT_PULL) == told)
        << Send(*client, PullRequest(0), SCMD_EVT_PULL).toString().c_str()
        << "\nbefore: " << told.toString().c_str();
    const PObject nothing = Send(*client, PullRequest(position), SCMD_EVT_PULL);
    EXPECT_TRUE(nothing["event_list"].asArray().empty()) << nothing.toString().c_str();
    EXPECT_EQ(nothing["next_sync_id"].asUInt64(), position);
    EXPECT_EQ(nothing["uid"].asUInt64(), 1026u);

    const uint64_t uploaded = Accepted(*client, Upload("/after.txt", 0, "after"), SCMD_EVT_RECV_4);
    Change(R"("path": "/journal-after.txt", "content": "later")");
    EXPECT_GT(SyncIdOf(Manifest(), "/journal-after.txt"), uploaded);
    EXPECT_GT(uploaded, position);
    const PObject news = Send(*client, PullRequest(position), SCMD_EVT_PULL);
    std::vector<std::string> paths;
    for (const PObject& change : news["event_list"].asArray()) {
        paths.push_back(change["path"].asString().str());
        EXPECT_EQ(given.count(change["sync_id"].asUInt64()), 0u) << "sync id reused: " << paths.back();
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/after.txt", "/journal-after.txt"}));
}

// A small upload's content is stored without an fsync of its own, its
// bytes synced in the state with its record: a machine that stopped before
// the store's copy reached the disk leaves it short, which the restart
// writes again from the state; a small file of the store whose bytes are
// not its name's content, which no record names, is removed.
TEST_F(RestartProcessTest, ASmallUploadLostFromTheStoreComesBackFromTheState)
{
    const std::string bytes = std::string("small\0\xff content", 16) + RandomBytes(3000, 5);
    StartServer();
    auto client = Connected();
    const uint64_t sync_id = Accepted(*client, Upload("/small.bin", 0, bytes), SCMD_EVT_RECV_4);
    ASSERT_NE(sync_id, 0u);
    const std::string stored = Store() + "/" + Md4Of(bytes);
    ASSERT_EQ(dvtest::ReadFile(stored), bytes);

    KillServer();
    dvtest::ReplaceFile(stored, "");
    const std::string stray = Store() + "/" + Md4Of("never stored");
    dvtest::ReplaceFile(stray, "half of it");
    StartServer();
    client = Connected();
    EXPECT_EQ(dvtest::ReadFile(stored), bytes);
    EXPECT_EQ(dvtest::ModeOf(stray), "missing");
    PObject reply;
    ASSERT_EQ(client->Request(SCMD_EVT_SEND_2, DownloadRequest("download", "/small.bin", 0), reply), 0);
    EXPECT_EQ(reply["sync_id"].asUInt64(), sync_id);
    EXPECT_TRUE(DataOf(reply) == bytes);
}

// A download cut off before the kill goes on after it with the same
// token, from the same bytes, whole or delta, although the path moved on;
// a token given for an upload is still known, and a dry run's file id
// still names its content.
struct TokenRow {
    const char* name;
    bool delta;
};

class RestartTokenTest : public RestartProcessTest, public ::testing::WithParamInterface<TokenRow> {};

TEST_P(RestartTokenTest, ATransferCutBeforeTheKillResumesFromTheSameBytes)
{
    const std::string first = RandomBytes(600 * 1024, 11);
    std::string second = first;
    second.replace(200 * 1024, 150 * 1024, RandomBytes(150 * 1024, 12));
    StartServer();
    ChangeContent("/big.bin", first);
    uint64_t held = SyncIdOf(Manifest(), "/big.bin");
    if (!GetParam().delta)
        held = 0;
    ChangeContent("/big.bin", second);
    const uint64_t pinned = SyncIdOf(Manifest(), "/big.bin");

    auto client = Connected();
    PObject reply;
    ASSERT_EQ(client->Request(SCMD_EVT_SEND_2, DownloadRequest("download", "/big.bin", held), reply), 0);
    ASSERT_EQ(reply["file"]["is_delta"].asUInt64(), GetParam().delta ? 1u : 0u);
    const std::string whole = DataOf(reply);
    const std::string token = Token(*client);
    const std::string upload_token = Token(*client);
    PObject dry = Upload("/copy.bin", 0, second);
    dry["dry_run"] = static_cast<Integer>(1);
    dry["file"].asMap().erase("data");
    const uint64_t file_id = Send(*client, dry)["file"]["file_id"].asUInt64();
    ASSERT_NE(file_id, 0u);
    dvtest::ReplaceFile(Script(), "command=resume_download cut_after=60000 times=1\n");
    PObject request = DownloadRequest("resume_download", "/big.bin", held);
    request["_resume_token"] = token;
    EXPECT_EQ(client->Request(SCMD_RESUME_TRANSFER, request, reply), ERR_IO);
    const PObject::binary_type cut = reply["file"]["data"].asBinary();
    ASSERT_GT(cut.length, 0u);
    ASSERT_LT(cut.length, whole.size());
    ChangeContent("/big.bin", "moved on");
    dvtest::ReplaceFile(Script(), "");

    Restart();
    client = Connected();
    request["file"]["offset"] = static_cast<Integer>(cut.length);
    PObject resumed;
    resumed["file"]["data"] = cut;
    ASSERT_EQ(RunProtocol(client->ch, client->stream, SCMD_RESUME_TRANSFER, request, resumed), 0);
    EXPECT_FALSE(resumed.hasMember("error")) << resumed.toString().c_str();
    EXPECT_EQ(resumed["sync_id"].asUInt64(), pinned);
    EXPECT_EQ(resumed["file"]["hash"].asString(), Md4Of(second));
    EXPECT_TRUE(DataOf(resumed) == whole);

    PObject status = ViewRequest("resume_get_status");
    status["_resume_token"] = upload_token;
    const PObject known = Send(*client, status, SCMD_RESUME_TRANSFER);
    EXPECT_FALSE(known.hasMember("error")) << known.toString().c_str();
    EXPECT_EQ(known["file"]["offset"].asUInt64(), 0u);

    PObject refer = Upload("/copy.bin", 0, second);
    refer["file"]["refer"] = static_cast<Integer>(1);
    refer["file"]["file_id"] = static_cast<Integer>(file_id);
    refer["file"].asMap().erase("data");
    EXPECT_FALSE(Send(*client, refer).hasMember("error"));
    EXPECT_EQ(dvtest::ReadFile(Store() + "/" + Md4Of(second)), second);
}

const TokenRow kTokenRows[] = {{"WholeContent", false}, {"Delta", true}};

INSTANTIATE_TEST_SUITE_P(RestartProcessTest, RestartTokenTest, ::testing::ValuesIn(kTokenRows),
                         [](const ::testing::TestParamInfo<TokenRow>& info) { return info.param.name; });

} // namespace
