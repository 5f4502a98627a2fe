#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/server-protocol/server-protocol.h"
#include "tests/testserver/content-server.h"

namespace {

using dvtest::JsonText;
using dvtest::Md4Of;

class ContentJournalTest : public dvtest::ContentServerTest {};

// Content given in the journal, as text or as a file taken when the line
// is applied, lands in the store under its MD4, every version kept; the
// records go out with its hash and size, and the manifest shows the tree
// of every view as the latest records give it.
TEST_F(ContentJournalTest, ContentLandsInTheStoreAndTheManifestShowsTheTree)
{
    const std::string first = "first text\n";
    const std::string second = "second, longer text\n";
    const std::string binary("\0\x01\xff tail", 8);
    const std::string source = m_dir / "source.bin";
    dvtest::WriteFile(source, binary);
    StartServer();

    Change(R"("path": "/docs", "is_dir": true, "mtime": {"mtime": 1700000100})");
    Change(R"("path": "/docs/a.txt", "content": )" + JsonText(first) +
           R"(, "exec_bit": {"exec_bit": 1}, "mtime": {"mtime": 1700000000})");
    Change(R"("path": "/b.bin", "content_file": )" + JsonText(source));
    Change(R"("path": "/gone", "content": "x")");
    Change(R"("path": "/gone", "is_removed": true)");
    Change(R"("path": "/docs/a.txt", "content": )" + JsonText(second) +
           R"(, "mtime": {"mtime": 1700000200})");
    Change(R"("path": "/plain", "file": {"hash": "as-written", "size": 3})");
    dvtest::AppendFile(Journal(), R"({"view_id": 8, "change": {"path": "/other", "content": ""}})"
                                  "\n");
    const std::vector<Json::Value> tree = Manifest();
    // The file is read when its line is applied, not later.
    dvtest::WriteFile(source, "changed since");

    struct Row {
        uint64_t view;
        const char* path;
        int is_dir;
        std::string bytes;
        int exec_bit;
        uint32_t mtime;
        uint64_t sync_id;
    };
    const Row rows[] = {
        {7, "/", 1, "", 0, 0, 1},
        {7, "/b.bin", 0, binary, 0, 0, 4},
        {7, "/docs", 1, "", 0, 1700000100, 2},
        {7, "/docs/a.txt", 0, second, 0, 1700000200, 7},
        {7, "/plain", 0, "", 0, 0, 8},
        {8, "/", 1, "", 0, 0, 1},
        {8, "/other", 0, "", 0, 0, 2},
    };
    ASSERT_EQ(tree.size(), std::size(rows));
    // The root's line tells how far a pull of everything gets.
    EXPECT_EQ(tree[0]["last_sync_id"].asUInt64(), 8u);
    EXPECT_EQ(tree[5]["last_sync_id"].asUInt64(), 2u);
    EXPECT_FALSE(tree[1].isMember("last_sync_id"));
    for (size_t i = 0; i < tree.size(); ++i) {
        const Row& row = rows[i];
        const Json::Value& line = tree[i];
        EXPECT_EQ(line["view_id"].asUInt64(), row.view) << i;
        EXPECT_EQ(line["path"].asString(), row.path) << i;
        EXPECT_EQ(line["is_dir"].asInt(), row.is_dir) << row.path;
        EXPECT_EQ(line["exec_bit"].asInt(), row.exec_bit) << row.path;
        EXPECT_EQ(line["mtime"].asUInt(), row.mtime) << row.path;
        EXPECT_EQ(line["sync_id"].asUInt64(), row.sync_id) << row.path;
        if (std::string(row.path) == "/plain") {
            EXPECT_EQ(line["hash"].asString(), "as-written");
            EXPECT_EQ(line["size"].asUInt64(), 3u);
        } else if (row.is_dir == 0) {
            EXPECT_EQ(line["hash"].asString(), Md4Of(row.bytes)) << row.path;
            EXPECT_EQ(line["size"].asUInt64(), row.bytes.size()) << row.path;
        } else {
            EXPECT_EQ(line["hash"].asString(), "") << row.path;
        }
    }

    // One file per content, old versions and removed paths' content kept.
    for (const std::string& bytes : {first, second, binary, std::string("x"), std::string()}) {
        EXPECT_EQ(dvtest::ReadFile(Store() + "/" + Md4Of(bytes)), bytes) << Md4Of(bytes);
    }

    // What a pull sends: the content's hash and size in place of it.
    const auto client = Connected();
    PObject pull;
    InitRequest(pull, "pull_event");
    pull["view_id"] = static_cast<PObject::integer_type>(7);
    pull["sync_id"] = static_cast<PObject::integer_type>(3);
    pull["path"] = "/";
    PObject reply;
    ASSERT_EQ(client->Request(SCMD_EVT_PULL, pull, reply), 0);
    const PObject& b = reply["event_list"][0];
    ASSERT_EQ(b["path"].asString(), "/b.bin") << reply.toString().c_str();
    EXPECT_EQ(b["is_dir"].asUInt64(), 0u);
    EXPECT_EQ(b["file"]["hash"].asString(), Md4Of(binary));
    EXPECT_EQ(b["file"]["size"].asUInt64(), binary.size());
    EXPECT_FALSE(b.hasMember("content_file"));
    EXPECT_FALSE(b.hasMember("is_removed")) << "nothing added that the line did not have";
    EXPECT_EQ(server().Stderr().find("WARNING"), std::string::npos) << server().Stderr();
}

} // namespace
