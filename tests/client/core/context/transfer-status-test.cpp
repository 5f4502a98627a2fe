// The progress of a file body that a worker's context streams, read from
// another thread while the server takes the request slowly.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client/core/context/event-context.h"
#include "lib/server-protocol/proto-common.h"
#include "tests/support/temp-dir.h"
#include "testserver/exchange.h"
#include "testserver/server-channel.h"
#include "testserver/test-server.h"

namespace {

constexpr uint8_t kUpload = SCMD_TEST_CONN;
constexpr uint64_t kBodySize = uint64_t{32} << 20;

// Reads the rest of the request as bytes: the body is all zero, and the
// request ends with the end tags of the two maps around it.
int Drain(ServerChannel& ch)
{
    uint64_t total = 0;
    char last[2] = {1, 1};
    std::string buffer(1 << 16, '\0');
    while (total < kBodySize || last[0] != 0x40 || last[1] != 0x40) {
        // Byte by byte once the body is in, so that nothing after the
        // request is taken.
        const size_t want = total < kBodySize ? std::min<uint64_t>(buffer.size(), kBodySize - total) : 1;
        size_t got = 0;
        if (ch.Read(buffer.data(), want, got) != 0 || got == 0)
            return -1;
        total += got;
        last[0] = got >= 2 ? buffer[got - 2] : last[1];
        last[1] = buffer[got - 1];
    }
    return 0;
}

class TransferStatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerSettings settings;
        settings.request_log_path = dir / "requests";
        server = std::make_unique<TestServer>(settings);
        // Takes nothing until released, so that the client's send stalls
        // part-way through the body once the socket buffers are full.
        server->handlers().AddSections(
            kUpload, "slow_upload",
            [this](ServerChannel& ch, PObject&) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!release.load() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return Drain(ch);
            },
            [](Exchange& ex) {
                PObject reply;
                reply["ok"] = uint64_t{1};
                return ex.Reply(reply);
            });
        std::string error;
        ASSERT_EQ(server->Start(error), 0) << error;

        const int fd = open((dir / "body").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kBodySize)), 0);
        close(fd);
    }
    void TearDown() override { release = true; }

    PObject Upload(const char* key) const
    {
        PObject::binary_type body;
        body.path = (dir / "body").c_str();
        body.length = kBodySize;
        PObject request;
        request["action"] = "slow_upload";
        request[key]["data"] = body;
        return request;
    }

    dvtest::TempDir dir;
    std::unique_ptr<TestServer> server;
    std::atomic<bool> release{false};
};

// The context's transfer status while the send of request stalls.
TransferStatus StatusWhileStalled(EventContext& context, const PObject& request, std::atomic<bool>& release)
{
    std::atomic<int> result{1};
    std::thread sender([&] {
        ProtocolClient client = context.GetProtocolClient();
        PObject reply;
        result = client.Request(kUpload, request, reply, 60);
    });
    // The send has begun once the stream counts bytes of a file; the other
    // key shows nothing, so wait for the stall by time instead.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    TransferStatus status = context.GetTransferStatus();
    while (status.GetSentSize() == 0 && request.hasMember("file") &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        status = context.GetTransferStatus();
    }
    release = true;
    sender.join();
    EXPECT_EQ(result.load(), 0) << request.toString().c_str();
    return status;
}

TEST_F(TransferStatusTest, TheFileBodyOfARequestShowsItsProgress)
{
    ConnectionInfo info;
    info.conn_id = 1;
    info.server_ip = "127.0.0.1";
    info.server_port = server->port();
    info.session = "token";
    info.use_ssl = false;
    info.version_info.build_number = 3501;
    Registry::Entry entry;
    entry.local_path = (dir / "sync").c_str();
    EventContext context;
    context.SetEntry(entry);
    context.SetConnection(Connection(info, nullptr, nullptr));
    context.Update();

    const TransferStatus stalled = StatusWhileStalled(context, Upload("file"), release);
    EXPECT_EQ(stalled.GetStatus(), TransferStatus::STATUS_TRANSFER);
    EXPECT_GT(stalled.GetSentSize(), 0u);
    EXPECT_LT(stalled.GetSentSize(), kBodySize);
    EXPECT_EQ(stalled.GetTotalSize(), kBodySize);
    // The body is gone and the worker waits for what the server makes of
    // it: still the event's transfer, all of it sent.
    const TransferStatus sent = context.GetTransferStatus();
    EXPECT_EQ(sent.GetStatus(), TransferStatus::STATUS_TRANSFER);
    EXPECT_EQ(sent.GetSentSize(), kBodySize);
    EXPECT_EQ(sent.GetTotalSize(), kBodySize);

    // The next event starts from nothing of the size the server gives it.
    Event download;
    download.m_type = Event::EV_CREATE;
    download.m_mode = Event::F_SERVER;
    download.m_path = "/big.bin";
    download.m_data_size = 5 << 20;
    context.SetEvent(download);
    const TransferStatus next = context.GetTransferStatus();
    EXPECT_EQ(next.GetStatus(), TransferStatus::STATUS_TRANSFER);
    EXPECT_EQ(next.GetSentSize(), 0u);
    EXPECT_EQ(next.GetTotalSize(), uint64_t{5} << 20);

    // A body under another key is not a transfer's file.
    context.SetEvent(Event());
    release = false;
    const TransferStatus other = StatusWhileStalled(context, Upload("attachment"), release);
    EXPECT_EQ(other.GetStatus(), TransferStatus::STATUS_NONE);
    EXPECT_EQ(other.GetSentSize() + other.GetTotalSize(), 0u);
    EXPECT_EQ(context.GetTransferStatus().GetStatus(), TransferStatus::STATUS_NONE);
}

} // namespace
