/*
 * Sends uploads to a running test server through a protocol client and checks what becomes of
 * them: plain content, stale bases, rdiff deltas, references to held content and resumed sends.
 * Where a test builds on an existing path, it makes that path with a journal change, reads its
 * sync id from the manifest and names that id as the upload's base. Results are then checked in
 * the reply, in a fresh manifest and mostly in the hashes. MD4 ties these together, being the hash
 * in the request and the manifest as well as the file name in the store.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/server-protocol/server-protocol.h"
#include "tests/testserver/content-server.h"

namespace {

using dvtest::JsonText;
using dvtest::Md4Of;
using dvtest::RandomBytes;
using dvtest::ReadFile;
using dvtest::WriteFile;
using Integer = PObject::integer_type;

class UploadProcessTest : public dvtest::ContentServerTest {
protected:
    std::string Stored(const std::string& md4) const { return ReadFile(Store() + "/" + md4); }
    // Takes the first line for the path in view 7, the view the requests here use. The view has to
    // be compared too, since one test adds content to view 8. A path without a line gives an empty
    // string.
    static std::string HashOf(const std::vector<Json::Value>& tree, const std::string& path)
    {
        for (const Json::Value& line : tree) {
            if (line["view_id"].asUInt64() == 7 && line["path"].asString() == path) {
                return line["hash"].asString();
            }
        }
        return std::string();
    }
};

// An accepted upload becomes the path's version with the sync id its reply
// names, so the client's next pull sees it as its own echo.
TEST_F(UploadProcessTest, AnAcceptedUploadIsTheNewVersionUnderTheSyncIdOfItsReply)
{
    StartServer();
    Change(R"("path": "/a.txt", "content": "base", "share_priv": {"hash": "lists", "ro_list": "guests"})");
    // Read before the upload, because this id is both the base the request must name and the point
    // the later pull starts from.
    uint64_t base = SyncIdOf(Manifest(), "/a.txt");
    ASSERT_NE(base, 0u);
    auto client = Connected();

    const std::string bytes = "the new content\n";
    PObject request = Upload("/a.txt", base, bytes);
    request["exec_bit"]["exec_bit"] = static_cast<Integer>(1);
    const PObject reply = Send(*client, request);
    ASSERT_FALSE(reply.hasMember("error")) << reply.toString().c_str();
    const uint64_t sync_id = reply["sync_id"].asUInt64();
    EXPECT_GT(sync_id, base);
    EXPECT_EQ(reply["max_id"].asUInt64(), sync_id);
    EXPECT_EQ(reply["is_dir"].asUInt64(), 0u);
    EXPECT_EQ(reply["exec_bit"]["exec_bit"].asUInt64(), 1u);
    EXPECT_EQ(reply["share_priv"]["ro_list"].asString(), "guests");
    EXPECT_EQ(reply["share_privilege"]["hash"].asString(), "lists");

    const std::vector<Json::Value> tree = Manifest();
    EXPECT_EQ(SyncIdOf(tree, "/a.txt"), sync_id);
    EXPECT_EQ(HashOf(tree, "/a.txt"), Md4Of(bytes));
    EXPECT_EQ(Stored(Md4Of(bytes)), bytes);

    PObject pull;
    InitRequest(pull, "pull_event");
    pull["view_id"] = static_cast<Integer>(7);
    // Pulling from the base leaves out the seeded version, so the upload is the one event
    // expected.
    pull["sync_id"] = static_cast<Integer>(base);
    pull["path"] = "/";
    pull["recursive"] = static_cast<Integer>(1);
    const PObject changes = Send(*client, pull, SCMD_EVT_PULL);
    const PObject::array_type& list = changes["event_list"].asArray();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["sync_id"].asUInt64(), sync_id);
    EXPECT_EQ(list[0]["file"]["hash"].asString(), Md4Of(bytes));
    EXPECT_EQ(list[0]["exec_bit"]["exec_bit"].asUInt64(), 1u);
}

// The base must be the path's current version; content must be what the
// request says it is. A refused upload leaves the tree as it was.
TEST_F(UploadProcessTest, AStaleOrMissingBaseOrContentOtherThanItsHashIsRefused)
{
    StartServer();
    Change(R"("path": "/a.txt", "content": "base")");
    Change(R"("path": "/gone.txt", "content": "x")");
    Change(R"("path": "/gone.txt", "is_removed": true)");
    const std::vector<Json::Value> before = Manifest();
    const uint64_t base = SyncIdOf(before, "/a.txt");
    auto client = Connected();

    // The hash is that of "claimed" and the data is swapped afterwards, so the two disagree. The
    // base is current, which leaves the content as the reason to refuse.
    PObject lying = Upload("/a.txt", base, "claimed");
    lying["file"]["data"] = Region("sent instead");
    struct Row {
        const char* name;
        PObject request;
        unsigned int code;
    };
    // Base 0 says the path is new. 0x9002 is expected where the path has a current version other
    // than the base, 0x9001 where a base is named but the path has no current version, and 0x9000
    // where the data does not give the stated hash.
    const Row rows[] = {
        {"new path that exists", Upload("/a.txt", 0, "x"), 0x9002},
        {"older base", Upload("/a.txt", base - 1, "x"), 0x9002},
        {"base of a removed path", Upload("/gone.txt", 3, "x"), 0x9001},
        {"base of a path never there", Upload("/never.txt", 2, "x"), 0x9001},
        {"content not its hash", lying, 0x9000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PObject reply = Send(*client, row.request);
        EXPECT_EQ(reply["error"]["code"].asUInt64(), row.code);
    }
    const std::vector<Json::Value> after = Manifest();
    EXPECT_EQ(SyncIdOf(after, "/a.txt"), base);
    EXPECT_EQ(SyncIdOf(after, "/never.txt"), 0u);
    EXPECT_EQ(Stored(Md4Of("sent instead")), "") << "refused content is not kept";
}

// A delta applies to the base's content: the server's result is what
// `rdiff patch` makes of the base and the same delta.
TEST_F(UploadProcessTest, ADeltaPatchesTheBaseAsRdiffDoes)
{
    // The edit covers bytes 100000 to 104095. With blocks of 2048 it touches blocks 48 to 50,
    // bytes 98304 to 104447, so the delta carries about 6144 literal bytes and copies the rest
    // from the base. That fits the limit of 10000 below, which the full content would not.
    const std::string base_bytes = RandomBytes(200000, 1);
    std::string edited = base_bytes;
    edited.replace(100000, 4096, RandomBytes(4096, 2));
    WriteFile(m_dir / "base", base_bytes);
    WriteFile(m_dir / "edited", edited);
    const std::string rdiff = "rdiff -H md4 -R rollsum -b 2048 -S 8 ";
    ASSERT_EQ(std::system((rdiff + "signature " + m_dir / "base" + " " + m_dir / "sig").c_str()), 0);
    ASSERT_EQ(
        std::system(
            (rdiff + "delta " + m_dir / "sig" + " " + m_dir / "edited" + " " + m_dir / "delta").c_str()),
        0);
    StartServer();
    Change(R"("path": "/big.bin", "content_file": )" + JsonText(m_dir / "base"));
    const uint64_t base = SyncIdOf(Manifest(), "/big.bin");
    auto client = Connected();

    const std::string delta = ReadFile(m_dir / "delta");
    ASSERT_LT(delta.size(), 10000u);
    // Upload is given the edited content so that the request's hash is that of the patched result.
    // The data is then replaced by the delta, which on its own would not match that hash.
    PObject request = Upload("/big.bin", base, edited);
    request["file"]["is_delta"] = static_cast<Integer>(1);
    request["file"]["data"] = Region(delta);
    const PObject reply = Send(*client, request);
    ASSERT_FALSE(reply.hasMember("error")) << reply.toString().c_str();
    const std::vector<Json::Value> tree = Manifest();
    EXPECT_EQ(HashOf(tree, "/big.bin"), Md4Of(edited));
    ASSERT_EQ(
        std::system(
            ("rdiff patch " + m_dir / "base" + " " + m_dir / "delta" + " " + m_dir / "patched").c_str()),
        0);
    EXPECT_EQ(Stored(Md4Of(edited)), ReadFile(m_dir / "patched"));
}

// Content held anywhere is found by its hash in a dry run, which stores
// nothing; an upload that refers to its file id sends no content at all.
// "refer" without an id keeps the base's content.
TEST_F(UploadProcessTest, ADryRunFindsHeldContentAndReferringUploadsSendNone)
{
    const std::string bytes = RandomBytes(600000, 3);
    WriteFile(m_dir / "held", bytes);
    StartServer();
    // Written to the journal directly so that the line can name view 8. A hit in the dry run then
    // shows that the search by hash is not bound to the view uploaded to.
    dvtest::AppendFile(Journal(), R"({"view_id": 8, "change": {"path": "/elsewhere", "content_file": )" +
                                      JsonText(m_dir / "held") + "}}\n");
    Change(R"("path": "/run.sh", "content": "echo")");
    const std::vector<Json::Value> before = Manifest();
    auto client = Connected();

    PObject dry = Upload("/copy.bin", 0, bytes);
    dry["dry_run"] = static_cast<Integer>(1);
    // Without data the server has just the hash to go by. A file id other than 0 means the content
    // is held, and 0 means it is not.
    dry["file"].asMap().erase("data");
    const uint64_t file_id = Send(*client, dry)["file"]["file_id"].asUInt64();
    EXPECT_NE(file_id, 0u);
    PObject unknown = Upload("/other.bin", 0, "never held");
    unknown["dry_run"] = static_cast<Integer>(1);
    unknown["file"].asMap().erase("data");
    EXPECT_EQ(Send(*client, unknown)["file"]["file_id"].asUInt64(), 0u);
    EXPECT_EQ(SyncIdOf(Manifest(), "/copy.bin"), 0u) << "a dry run stores nothing";

    PObject refer = Upload("/copy.bin", 0, bytes);
    refer["file"]["refer"] = static_cast<Integer>(1);
    refer["file"]["file_id"] = static_cast<Integer>(file_id);
    refer["file"].asMap().erase("data");
    ASSERT_FALSE(Send(*client, refer).hasMember("error"));

    // The text is passed again so that the request's hash is still that of the base's content. The
    // exec bit is the one thing that changes.
    PObject exec = Upload("/run.sh", SyncIdOf(before, "/run.sh"), "echo");
    exec["file"]["refer"] = static_cast<Integer>(1);
    exec["file"].asMap().erase("data");
    exec["exec_bit"]["exec_bit"] = static_cast<Integer>(1);
    ASSERT_FALSE(Send(*client, exec).hasMember("error"));

    const std::vector<Json::Value> tree = Manifest();
    EXPECT_EQ(HashOf(tree, "/copy.bin"), Md4Of(bytes));
    EXPECT_EQ(HashOf(tree, "/run.sh"), Md4Of("echo"));
    // The loop checks nothing if the line is missing, but the hash check on /run.sh above has
    // already ruled that out.
    for (const Json::Value& line : tree) {
        if (line["path"].asString() == "/run.sh") {
            EXPECT_EQ(line["exec_bit"].asUInt(), 1u);
        }
    }
}

// A token keeps what a cut send delivered; the status says how much that
// is, and the rest completes the content. An unknown token is refused.
TEST_F(UploadProcessTest, AResumedUploadSendsOnlyTheRestUnderItsToken)
{
    const std::string bytes = RandomBytes(3000000, 4);
    // Each fault applies once: the first resume_upload is cut and the first status gives 5. The
    // second status and the second send are left alone, so the test can compare a faked answer
    // with the real one.
    WriteFile(Script(), "command=resume_upload cut_request_after=1000000 times=1\n"
                        "command=resume_get_status status_offset=5 times=1\n");
    StartServer();
    auto client = Connected();
    PObject get_token;
    InitRequest(get_token, "resume_get_token");
    get_token["view_id"] = static_cast<Integer>(7);
    const std::string token = Send(*client, get_token, SCMD_RESUME_TRANSFER)["resume_token"].asString().str();
    ASSERT_FALSE(token.empty());

    PObject request = Upload("/big.bin", 0, bytes);
    InitRequest(request, "resume_upload");
    request["_resume_token"] = token;
    PObject reply;
    EXPECT_LT(client->Request(SCMD_RESUME_TRANSFER, request, reply), 0) << "cut off";

    client = Connected();
    PObject status;
    InitRequest(status, "resume_get_status");
    status["view_id"] = static_cast<Integer>(7);
    status["_resume_token"] = token;
    // The fault's number first, then what the token holds.
    EXPECT_EQ(Send(*client, status, SCMD_RESUME_TRANSFER)["file"]["offset"].asUInt64(), 5u);
    const uint64_t held = Send(*client, status, SCMD_RESUME_TRANSFER)["file"]["offset"].asUInt64();
    // The cut counts bytes of the request, which holds more than content, so the token keeps
    // slightly less than 1000000 bytes.
    EXPECT_GT(held, 990000u);
    EXPECT_LE(held, 1000000u);

    // The data must begin exactly at the held offset. With 999000 bytes held, 2001000 are sent,
    // while the request's hash stays that of all 3000000.
    request["file"]["data"] = Region(bytes.substr(held));
    reply = Send(*client, request, SCMD_RESUME_TRANSFER);
    ASSERT_FALSE(reply.hasMember("error")) << reply.toString().c_str();
    EXPECT_EQ(HashOf(Manifest(), "/big.bin"), Md4Of(bytes));

    PObject stranger = status;
    stranger["_resume_token"] = "rt-not-given";
    EXPECT_EQ(Send(*client, stranger, SCMD_RESUME_TRANSFER)["error"]["code"].asUInt64(), 0xB001u);
    request["_resume_token"] = "rt-not-given";
    EXPECT_EQ(Send(*client, request, SCMD_RESUME_TRANSFER)["error"]["code"].asUInt64(), 0xB001u);
}

} // namespace
