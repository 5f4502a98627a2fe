#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/server-protocol/server-protocol.h"
#include "tests/support/temp-dir.h"
#include "tests/testserver/content-server.h"
#include "testserver/test-server.h"

namespace {

using Integer = PObject::integer_type;

// New versions of one file arrive while clients download it, whole and as
// deltas against its first version, each with a token of its own: every
// reply names one version and its data is that version's (or a delta),
// whatever the threads meet. Run under ThreadSanitizer by scripts/tsan.
TEST(DownloadConcurrencyTest, ClientsDownloadWhileVersionsArrive)
{
    TestServer server{ServerSettings()};
    std::string error;
    ASSERT_EQ(server.Start(error), 0) << error;
    const auto append = [&](unsigned seed) {
        ContentStore::Content content;
        std::string bytes = dvtest::RandomBytes(64 * 1024, 7);
        bytes.replace(seed * 1024 % bytes.size(), 16, dvtest::RandomBytes(16, seed));
        if (server.store().PutBytes(bytes, content, error) != 0) {
            ADD_FAILURE() << error;
            return uint64_t{0};
        }
        PObject record;
        record["path"] = "/f.bin";
        record["is_dir"] = static_cast<Integer>(0);
        record["file"]["hash"] = content.md4;
        record["file"]["size"] = static_cast<Integer>(content.size);
        return server.changes().Append(7, record);
    };
    const uint64_t first = append(0);
    // The clients' first version is never the current one.
    append(1);

    constexpr int kVersions = 20;
    std::thread writer([&] {
        for (unsigned i = 2; i <= kVersions; ++i) {
            append(i);
        }
    });
    std::atomic<int> deltas{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 3; ++c) {
        clients.emplace_back([&, c] {
            dvtest::TempDir received;
            dvtest::Client client(server.port(), 30);
            client.stream.SetDefaultRecvLocation(received.path());
            PObject reply;
            ASSERT_EQ(client.Connect(reply), 0);
            for (int round = 0; round < 8; ++round) {
                PObject token_request;
                InitRequest(token_request, "resume_get_token");
                token_request["view_id"] = static_cast<Integer>(7);
                ASSERT_EQ(client.Request(SCMD_RESUME_TRANSFER, token_request, reply), 0);
                PObject request;
                InitRequest(request, "resume_download");
                request["_resume_token"] = reply["resume_token"];
                request["view_id"] = static_cast<Integer>(7);
                request["path"] = "/f.bin";
                request["sync_id"] = static_cast<Integer>((round + c) % 2 == 0 ? 0 : first);
                request["file"]["offset"] = static_cast<Integer>(0);
                ASSERT_EQ(client.Request(SCMD_RESUME_TRANSFER, request, reply), 0);
                ASSERT_FALSE(reply.hasMember("error")) << reply.toString().c_str();
                const std::string data = dvtest::ReadFile(reply["file"]["data"].asBinary().path.str());
                if (reply["file"]["is_delta"].asBool()) {
                    ++deltas;
                    // Two changed blocks of the base.
                    EXPECT_LT(data.size(), 3 * 2048u);
                } else {
                    EXPECT_EQ(dvtest::Md4Of(data), reply["file"]["hash"].asString().str());
                }
            }
        });
    }
    writer.join();
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_GT(deltas.load(), 0);
}

} // namespace
