/*
 * Runs a real server process and checks what a download reply carries: the records, the whole
 * content or a delta, and the code of a refusal. Changes go into the server first, the manifest
 * then gives the sync id of each version, and clients ask by path, held id and, for resumable
 * transfers, a token. The data of a reply lands in a file on the client's side, so content is
 * compared by reading that file back. Faults come from the script file, which the tests replace
 * while the server runs, just before the request that should meet them.
 */
#include <cstdlib>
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

// What a reply's data holds.
std::string DataOf(const PObject& reply)
{
    // The reply holds the path of the received file, not its bytes, so this reads whatever that
    // file contains now; for a resumed transfer that includes the part received earlier.
    return dvtest::ReadFile(reply["file"]["data"].asBinary().path.str());
}

// The tests take 0 to mean that the reply has no error, so this is also used on replies that
// should succeed.
unsigned int DownloadErrorCode(const PObject& reply)
{
    return reply["error"]["code"].asUInt32();
}

// Adds nothing to its base; it gives the tests below a suite name of their own.
class DownloadProcessTest : public dvtest::ContentServerTest {};

// A whole download carries every record and the content; a transfer cut
// half-way goes on from the bytes held with the same token, and finishes
// the version the token pinned although the path changed meanwhile.
TEST_F(DownloadProcessTest, ResumedTransferFinishesThePinnedVersion)
{
    // The first version is 614400 bytes, well above the 200000 at which the transfer is cut, so
    // the cut falls inside the content. The second differs in both size and bytes, so a mix of the
    // two can't pass the checks.
    const std::string first = RandomBytes(600 * 1024, 1);
    const std::string second = RandomBytes(1000, 2);
    StartServer();
    ChangeContent(
        "/big.bin", first,
        R"(, "mtime": {"mtime": 1700000000}, "exec_bit": {"exec_bit": 1}, "unix_perm": {"mode": 493})");
    // Taken before the path changes, since it is compared later with the ids of the resumed reply
    // and of the newer version.
    const uint64_t sync_id = SyncIdOf(Manifest(), "/big.bin");
    ASSERT_NE(sync_id, 0u);

    auto client = Connected();
    PObject reply;
    ASSERT_EQ(client->Request(SCMD_EVT_SEND_2, DownloadRequest("download", "/big.bin", 0), reply), 0);
    EXPECT_EQ(reply["sync_id"].asUInt64(), sync_id);
    EXPECT_EQ(reply["max_id"].asUInt64(), sync_id);
    EXPECT_EQ(reply["is_dir"].asUInt64(), 0u);
    EXPECT_EQ(reply["path"].asString(), "/big.bin");
    EXPECT_FALSE(reply.hasMember("is_removed"));
    EXPECT_EQ(reply["mtime"]["mtime"].asUInt32(), 1700000000u);
    EXPECT_EQ(reply["exec_bit"]["exec_bit"].asUInt64(), 1u);
    EXPECT_EQ(reply["unix_perm"]["mode"].asUInt32(), 493u);
    EXPECT_EQ(reply["file"]["hash"].asString(), Md4Of(first));
    EXPECT_EQ(reply["file"]["size"].asUInt64(), first.size());
    EXPECT_EQ(reply["file"]["is_delta"].asUInt64(), 0u);
    EXPECT_TRUE(DataOf(reply) == first);

    // The token must be fetched before the path changes: it ties the transfer to the first
    // version.
    const std::string token = Token(*client);
    // With times=1 the rule is used up by the first resume_download, so the request that resumes
    // isn't cut as well.
    dvtest::ReplaceFile(Script(), "command=resume_download cut_after=200000 times=1\n");
    PObject request = DownloadRequest("resume_download", "/big.bin", 0);
    request["_resume_token"] = token;
    EXPECT_EQ(client->Request(SCMD_RESUME_TRANSFER, request, reply), ERR_IO);
    // Keeps the path and length of the partial file apart from the reply, which a later request
    // fills again. The bounds below prove that the cut left a true part: neither nothing nor
    // everything.
    const PObject::binary_type held = reply["file"]["data"].asBinary();
    ASSERT_GT(held.length, 0u);
    ASSERT_LT(held.length, first.size());

    ChangeContent("/big.bin", second);
    EXPECT_NE(SyncIdOf(Manifest(), "/big.bin"), sync_id);

    // The client goes on writing the file it holds, from its end.
    client = Connected();
    // The offset is the number of bytes already held, so the server's first new byte belongs right
    // at the end of the file.
    request["file"]["offset"] = static_cast<Integer>(held.length);
    PObject resumed;
    resumed["file"]["data"] = held;
    // The reply object goes in already naming the held file, and the new bytes are added to that
    // file. The checks below rely on this: the path stays the same and the file ends up as the
    // whole first version.
    ASSERT_EQ(RunProtocol(client->ch, client->stream, SCMD_RESUME_TRANSFER, request, resumed), 0);
    EXPECT_EQ(DownloadErrorCode(resumed), 0u) << resumed.toString().c_str();
    EXPECT_EQ(resumed["sync_id"].asUInt64(), sync_id);
    EXPECT_EQ(resumed["file"]["hash"].asString(), Md4Of(first));
    EXPECT_EQ(resumed["mtime"]["mtime"].asUInt32(), 1700000000u) << "every record, resumed too";
    EXPECT_EQ(resumed["file"]["data"].asBinary().path, held.path);
    EXPECT_TRUE(DataOf(resumed) == first);
    // Three sends: the plain download of 614400 bytes, the cut one, and the rest. The last two add
    // up to the full size, so no byte was sent twice.
    EXPECT_EQ(SentBytes(3), (std::vector<uint64_t>{first.size(), held.length, first.size() - held.length}));

    // A new token gets the version of now.
    request = DownloadRequest("resume_download", "/big.bin", sync_id);
    // Only the token is what changes the answer here: the path is the same, but a token fetched
    // after the change leads to the second version.
    request["_resume_token"] = Token(*client);
    ASSERT_EQ(client->Request(SCMD_RESUME_TRANSFER, request, reply), 0);
    EXPECT_EQ(reply["file"]["hash"].asString(), Md4Of(second));
}

// A client holding an older version gets a delta when it is smaller than
// the content, and `rdiff patch` of that version with it gives the new one;
// otherwise the whole content; one holding the current version gets none.
TEST_F(DownloadProcessTest, DeltaAgainstTheVersionHeldWhenSmaller)
{
    // The edit starts at 102400, which is 50 * 2048, and covers 4096 bytes. With blocks of 2048 it
    // touches just blocks 50 and 51, so a delta has to carry little more than those.
    std::string base = RandomBytes(256 * 1024, 3);
    std::string edited = base;
    edited.replace(100 * 1024, 4096, RandomBytes(4096, 4));
    const std::string unrelated = RandomBytes(64 * 1024, 5);
    StartServer();
    Change(R"("path": "/docs", "is_dir": true, "mtime": {"mtime": 1700000001})");
    ChangeContent("/docs/f.bin", base);
    // The manifest is asked after each change, because the id of a version must be read before the
    // next change to the same path replaces it.
    const uint64_t v1 = SyncIdOf(Manifest(), "/docs/f.bin");
    ChangeContent("/docs/f.bin", edited);
    const uint64_t v2 = SyncIdOf(Manifest(), "/docs/f.bin");
    ChangeContent("/docs/g.bin", base);
    const uint64_t g1 = SyncIdOf(Manifest(), "/docs/g.bin");
    ChangeContent("/docs/g.bin", unrelated);
    const uint64_t g2 = SyncIdOf(Manifest(), "/docs/g.bin");

    struct Case {
        const char* name;
        const char* path;
        // The sync id the client claims to hold, 0 for none.
        uint64_t held;
        // The version expected in the reply, or null when no data should come at all.
        const std::string* content;
        bool is_delta;
    };
    // g1 is a real id, but of another path, so for f.bin it gives the server no base to work from.
    // For g.bin the base shares nothing with the 65536 new bytes; a delta would have to carry them
    // all plus its own commands, so it can't be smaller.
    const Case cases[] = {
        {"older version held: delta", "/docs/f.bin", v1, &edited, true},
        {"nothing held: whole", "/docs/f.bin", 0, &edited, false},
        {"a version the path never had: whole", "/docs/f.bin", g1, &edited, false},
        {"delta not smaller: whole", "/docs/g.bin", g1, &unrelated, false},
        {"current version held: no data", "/docs/f.bin", v2, nullptr, false},
    };
    const auto client = Connected();
    for (const Case& c : cases) {
        PObject reply;
        ASSERT_EQ(client->Request(SCMD_EVT_SEND_2, DownloadRequest("download", c.path, c.held), reply), 0);
        ASSERT_EQ(DownloadErrorCode(reply), 0u) << c.name;
        EXPECT_EQ(reply["file"]["is_delta"].asUInt64(), c.is_delta ? 1u : 0u) << c.name;
        if (c.content == nullptr) {
            // The reply still names the version, the same one the client holds, but has no data
            // member; reading data here would be meaningless, so the loop moves on.
            EXPECT_EQ(reply["sync_id"].asUInt64(), c.held) << c.name;
            EXPECT_FALSE(reply["file"].hasMember("data")) << c.name;
            continue;
        }
        EXPECT_EQ(reply["sync_id"].asUInt64(), std::string(c.path) == "/docs/f.bin" ? v2 : g2) << c.name;
        EXPECT_EQ(reply["file"]["hash"].asString(), Md4Of(*c.content)) << c.name;
        EXPECT_EQ(reply["file"]["size"].asUInt64(), c.content->size()) << c.name;
        const std::string data = DataOf(reply);
        // Cases without a delta end here; what follows applies only to the f.bin pair, base and
        // edited.
        if (!c.is_delta) {
            EXPECT_TRUE(data == *c.content) << c.name;
            continue;
        }
        // rdiff patches the base with it, and its own delta is no smaller.
        const std::string basis = m_dir / "basis";
        const std::string target = m_dir / "target";
        dvtest::WriteFile(basis, base);
        dvtest::WriteFile(target, edited);
        // Applies the server's delta with the rdiff tool, which must be installed. The output is
        // compared byte for byte with the edited version.
        const std::string patch = "rdiff patch '" + basis + "' '" +
                                  reply["file"]["data"].asBinary().path.str() + "' '" + (m_dir / "patched") +
                                  "'";
        ASSERT_EQ(std::system(patch.c_str()), 0) << patch;
        EXPECT_TRUE(dvtest::ReadFile(m_dir / "patched") == edited) << c.name;
        // Makes rdiff's own delta between the same two files with blocks of 2048 as a yardstick.
        // The server's may be up to 5 percent larger: against a reference of 4200 bytes, 4410
        // still pass.
        const std::string reference = "rdiff -H md4 -R rollsum -b 2048 -S 8 signature '" + basis + "' '" +
                                      (m_dir / "sig") + "' && rdiff delta '" + (m_dir / "sig") + "' '" +
                                      target + "' '" + (m_dir / "delta") + "'";
        ASSERT_EQ(std::system(reference.c_str()), 0) << reference;
        EXPECT_LE(data.size(), dvtest::ReadFile(m_dir / "delta").size() * 105 / 100) << c.name;
    }

    // A directory answers with its records but without a file member.
    PObject reply;
    ASSERT_EQ(client->Request(SCMD_EVT_SEND_2, DownloadRequest("download", "/docs", 0), reply), 0);
    EXPECT_EQ(reply["is_dir"].asUInt64(), 1u);
    EXPECT_EQ(reply["mtime"]["mtime"].asUInt32(), 1700000001u);
    EXPECT_FALSE(reply.hasMember("file"));
}

// A path removed or never there, a token the server never gave (or gave
// for another view), an offset past the data: each its error code.
TEST_F(DownloadProcessTest, RefusalsCarryTheirCodes)
{
    StartServer();
    Change(R"("path": "/gone.txt", "content": "x")");
    Change(R"("path": "/gone.txt", "is_removed": true)");
    Change(R"("path": "/here.txt", "content": "four")");
    Manifest();
    const auto client = Connected();
    // The table below keeps a bare pointer into this string, so it has to live as long as the
    // cases do.
    const std::string other_view = Token(*client, 8);

    struct Case {
        const char* name;
        PObject request;
        // Null sends a plain download. Text is sent as the token, and text of no length stands for
        // a fresh token fetched when the case runs.
        const char* token;
        unsigned int code;
    };
    // The content of here.txt is 4 bytes, so offset 5 is one past its end, the first offset that
    // can't be a resume position.
    const Case cases[] = {
        {"removed", DownloadRequest("download", "/gone.txt", 0), nullptr, 0x8001},
        {"never there", DownloadRequest("download", "/none.txt", 0), nullptr, 0x8001},
        {"removed, resumable", DownloadRequest("resume_download", "/gone.txt", 0), "", 0x8001},
        {"unknown token", DownloadRequest("resume_download", "/here.txt", 0), "rt-made-up", 0xB001},
        {"another view's token", DownloadRequest("resume_download", "/here.txt", 0), other_view.c_str(),
         0xB001},
        {"offset past the data", DownloadRequest("download", "/here.txt", 0, 5), nullptr, 0xB000},
    };
    for (const Case& c : cases) {
        PObject request = c.request;
        unsigned char command = SCMD_EVT_SEND_2;
        if (c.token != nullptr) {
            command = SCMD_RESUME_TRANSFER;
            // The fresh token is good, so in that case the refusal can only come from the removed
            // path.
            request["_resume_token"] = *c.token != '\0' ? std::string(c.token) : Token(*client);
        }
        PObject reply;
        // A refusal is still a complete reply: the request itself succeeds and the code is inside.
        ASSERT_EQ(client->Request(command, request, reply), 0) << c.name;
        EXPECT_EQ(DownloadErrorCode(reply), c.code)
            << c.name << ": " << reply.toString().c_str() << server().Stderr();
    }
}

// corrupt=1 flips one byte of what goes out, and only while it lasts.
TEST_F(DownloadProcessTest, CorruptFlipsOneByte)
{
    const std::string content = RandomBytes(10000, 6);
    StartServer();
    ChangeContent("/f.bin", content);
    Manifest();
    dvtest::ReplaceFile(Script(), "command=download corrupt=1 times=1\n");
    const auto client = Connected();
    PObject reply;
    // Starting at offset 1000 leaves 9000 bytes to send, and byte i of them is byte 1000 + i of
    // the content. Counting the differences over the whole range shows that exactly one byte was
    // changed.
    ASSERT_EQ(client->Request(SCMD_EVT_SEND_2, DownloadRequest("download", "/f.bin", 0, 1000), reply), 0);
    const std::string sent = DataOf(reply);
    ASSERT_EQ(sent.size(), content.size() - 1000);
    size_t differ = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        differ += sent[i] != content[1000 + i] ? 1 : 0;
    }
    EXPECT_EQ(differ, 1u);
    // The hash is still that of the true content, which is what lets a client notice the damage.
    EXPECT_EQ(reply["file"]["hash"].asString(), Md4Of(content));

    // The rule had one use, so the same path now arrives intact.
    ASSERT_EQ(client->Request(SCMD_EVT_SEND_2, DownloadRequest("download", "/f.bin", 0), reply), 0);
    EXPECT_TRUE(DataOf(reply) == content);
}

} // namespace
