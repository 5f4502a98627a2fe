#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "lib/crypto/digest.h"
#include "tests/support/temp-dir.h"
#include "tests/testserver/client-support.h"
#include "tests/testserver/server-process.h"

namespace dvtest {

// The MD4 of bytes as the server names content.
inline std::string Md4Of(const std::string& bytes)
{
    return Digest::HexOf(Digest::MD4, bytes.data(), bytes.size());
}

// size bytes that no delta finds in other such bytes.
inline std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// A JSON text of a string, for journal lines.
inline std::string JsonText(const std::string& text)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, Json::Value(text));
}

// The download request as the daemon builds it, holding version held.
inline PObject DownloadRequest(const char* action, const std::string& path, uint64_t held,
                               uint64_t offset = 0)
{
    PObject request;
    InitRequest(request, action);
    request["session"] = dvtest::kSessionToken;
    request["view_id"] = static_cast<PObject::integer_type>(7);
    request["node_id"] = static_cast<PObject::integer_type>(0);
    request["sync_id"] = static_cast<PObject::integer_type>(held);
    request["max_id"] = static_cast<PObject::integer_type>(held);
    request["path"] = path;
    request["force_current_version"] = static_cast<PObject::integer_type>(0);
    request["file"]["offset"] = static_cast<PObject::integer_type>(offset);
    request["mtime"]["offset"] = static_cast<PObject::integer_type>(0);
    request["exec_bit"]["offset"] = static_cast<PObject::integer_type>(0);
    return request;
}

inline std::string Token(dvtest::Client& client, uint64_t view = 7)
{
    PObject request;
    InitRequest(request, "resume_get_token");
    request["session"] = dvtest::kSessionToken;
    request["view_id"] = static_cast<PObject::integer_type>(view);
    PObject reply;
    EXPECT_EQ(client.Request(SCMD_RESUME_TRANSFER, request, reply), 0);
    EXPECT_FALSE(reply["resume_token"].asString().empty()) << reply.toString().c_str();
    return reply["resume_token"].asString().str();
}

// A real server with a content store, a change journal, a fault script and
// a request log in a folder of its own, fed the way a test feeds it: by
// lines appended to the journal.
class ContentServerTest : public ::testing::Test {
protected:
    // Any wait of a loaded machine.
    static constexpr int kPatienceSeconds = 30;

    ContentServerTest() { WriteFile(Script(), ""); }

    std::string Journal() const { return m_dir / "changes"; }
    std::string Store() const { return m_dir / "store"; }
    std::string Script() const { return m_dir / "faults"; }
    std::string RequestLogText() const { return ReadFile(m_dir / "requests"); }

    void StartServer()
    {
        m_server = std::make_unique<ServerProcess>(
            std::vector<std::string>{"--changes", Journal(), "--store", Store(), "--script", Script(),
                                     "--request-log", m_dir / "requests"});
        ASSERT_NE(m_server->port(), 0) << m_server->Stderr();
    }
    const ServerProcess& server() const { return *m_server; }
    // SIGKILL, as a crash: the server gets no moment to write anything more.
    void KillServer()
    {
        ::kill(m_server->pid(), SIGKILL);
        m_server->Wait();
        m_server.reset();
    }

    // A change of view 7: the record's members as JSON text.
    void Change(const std::string& members) const
    {
        AppendFile(Journal(), "{\"view_id\": 7, \"change\": {" + members + "}}\n");
    }

    // A change of view 7 whose content is these bytes (taken from a file),
    // with more members as JSON text.
    void ChangeContent(const std::string& path, const std::string& bytes, const std::string& more = "")
    {
        const std::string source = m_dir / ("content-" + std::to_string(++m_contents));
        WriteFile(source, bytes);
        Change("\"path\": " + JsonText(path) + ", \"content_file\": " + JsonText(source) + more);
    }

    // The server's tree once every line appended so far is applied: the
    // manifest it writes, one JSON object per line.
    std::vector<Json::Value> Manifest()
    {
        const std::string path = m_dir / ("manifest-" + std::to_string(++m_manifests));
        AppendFile(Journal(), "{\"manifest\": " + JsonText(path) + "}\n");
        struct stat st {};
        for (int i = 0; i < kPatienceSeconds * 50 && ::stat(path.c_str(), &st) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::vector<Json::Value> tree;
        for (const std::string& line : Lines(ReadFile(path))) {
            Json::Value value;
            std::string errors;
            std::istringstream in(line);
            EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) << line;
            tree.push_back(value);
        }
        EXPECT_FALSE(tree.empty()) << "no manifest at " << path;
        return tree;
    }

    // The sync id of the path's line of a manifest; 0 when it has none.
    static uint64_t SyncIdOf(const std::vector<Json::Value>& tree, const std::string& path, uint64_t view = 7)
    {
        for (const Json::Value& line : tree) {
            if (line["view_id"].asUInt64() == view && line["path"].asString() == path) {
                return line["sync_id"].asUInt64();
            }
        }
        return 0;
    }

    // The content bytes that went out for each "download" and
    // "resume_download", in order, once there are count of them (each is
    // written when its answer has gone out).
    std::vector<uint64_t> SentBytes(size_t count) const
    {
        std::vector<uint64_t> sent;
        for (int i = 0; i < kPatienceSeconds * 50 && sent.size() < count; ++i) {
            if (i > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            sent.clear();
            for (const std::string& line : Lines(RequestLogText())) {
                const size_t at = line.find(" sent_bytes=");
                if (line.rfind("sent ", 0) == 0 && at != std::string::npos) {
                    sent.push_back(std::stoull(line.substr(at + 12)));
                }
            }
        }
        return sent;
    }

    // A client past "connect" that receives content into a folder of its own.
    std::unique_ptr<Client> Connected()
    {
        auto client = std::make_unique<Client>(m_server->port(), kPatienceSeconds);
        PObject reply;
        EXPECT_EQ(client->Connect(reply), 0);
        EXPECT_EQ(ReplyError(reply), 0);
        client->stream.SetDefaultRecvLocation(m_received.path());
        return client;
    }

    // An upload of path on base sync_id; the content goes whole from a file
    // of these bytes unless the test changes "file".
    PObject Upload(const std::string& path, uint64_t sync_id, const std::string& bytes)
    {
        PObject request;
        InitRequest(request, "upload");
        request["session"] = dvtest::kSessionToken;
        request["view_id"] = static_cast<PObject::integer_type>(7);
        request["path"] = path;
        request["sync_id"] = static_cast<PObject::integer_type>(sync_id);
        request["max_id"] = static_cast<PObject::integer_type>(sync_id);
        request["is_dir"] = static_cast<PObject::integer_type>(0);
        PObject& file = request["file"];
        file["hash"] = Md4Of(bytes);
        file["size"] = static_cast<PObject::integer_type>(bytes.size());
        file["refer"] = static_cast<PObject::integer_type>(0);
        file["is_delta"] = static_cast<PObject::integer_type>(0);
        file["data"] = Region(bytes);
        request["mtime"]["refer"] = static_cast<PObject::integer_type>(0);
        request["mtime"]["mtime"] = static_cast<PObject::integer_type>(1700000000);
        request["exec_bit"]["refer"] = static_cast<PObject::integer_type>(0);
        request["exec_bit"]["exec_bit"] = static_cast<PObject::integer_type>(0);
        return request;
    }
    // A region naming a new file of these bytes.
    PObject::binary_type Region(const std::string& bytes)
    {
        const std::string path = m_dir / ("send-" + std::to_string(++m_sends));
        WriteFile(path, bytes);
        PObject::binary_type data;
        data.path = path.c_str();
        data.length = bytes.size();
        return data;
    }
    PObject Send(dvtest::Client& client, const PObject& request, unsigned char command = SCMD_EVT_RECV_4)
    {
        PObject reply;
        EXPECT_EQ(client.Request(command, request, reply), 0);
        return reply;
    }

    TempDir m_dir;
    TempDir m_received;
    std::unique_ptr<ServerProcess> m_server;
    int m_manifests = 0;
    int m_contents = 0;
    int m_sends = 0;
};

} // namespace dvtest
