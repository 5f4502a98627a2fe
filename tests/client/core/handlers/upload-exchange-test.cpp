/*
 * Drives UploadExchange through its resumable dialogue with a scripted server and checks both the
 * requests it makes and the state it leaves behind. SetUp has UploadRequest turn a 600000-byte
 * file into a request and a signature, which the tests then hand to an exchange. Replies are
 * queued in server.steps before the call and used in order, so the step at index n answers the
 * request recorded at index n.
 */
#include "client/core/handlers/internal/upload-exchange.h"

#include <string>

#include <gtest/gtest.h>

#include "client/core/handlers/internal/upload-request.h"
#include "lib/server-protocol/proto-common.h"
#include "tests/client/core/handlers/upload-fixture.h"

namespace {

using dvtest::Noise;
using dvtest::ReadFile;
using dvtest::WriteFile;

class UploadExchangeTest : public dvtest::UploadFixture {
protected:
    void SetUp() override
    {
        // The order matters: the base SetUp prepares the handler and its transport, the file must
        // exist before the request is prepared from it, and Local must set the context before its
        // paths are asked for.
        UploadFixture::SetUp();
        content = Noise(600000, 3);
        WriteFile(Full("/big.bin"), content);
        Local("/big.bin");
        signature = TempFile(context.GetSignatureDirectory());
        UploadRequest preparer(upload);
        ASSERT_EQ(preparer.PrepareUploadRequest(true, File(context.GetFullPath()), context.GetDatabaseInfo(),
                                                request, signature),
                  0);
    }

    UploadExchange Exchange()
    {
        UploadExchange exchange(upload);
        // Passed by reference, so that the requests end up in the fixture's own server, where the
        // tests look for them.
        exchange.SetTransport(std::ref(server));
        return exchange;
    }

    std::string content;
    PObject request;
    TempFile signature;
};

TEST_F(UploadExchangeTest, ContentTheServerHoldsIsReferredToAfterTheDryRun)
{
    PObject hit;
    hit["file"]["file_id"] = static_cast<uint64_t>(4242);
    // The second reply answers the dry run and names content the server already holds, which
    // spares the third request the bytes.
    server.steps = {{0, Token("T-1"), ""}, {0, hit, ""}, {0, Accepted(30), ""}};
    PObject reply;
    ASSERT_EQ(Exchange().StartNewResumeUpload(request, reply, signature), 0);
    ASSERT_EQ(server.requests.size(), 3u);
    EXPECT_EQ(server.commands[0], SCMD_RESUME_TRANSFER);
    EXPECT_EQ(server.requests[0]["_action"].asString(), "resume_get_token");
    EXPECT_EQ(server.requests[0]["view_id"].asUInt64(), 11u);

    const PObject& dry_run = server.requests[1];
    EXPECT_EQ(server.commands[1], SCMD_EVT_RECV_4);
    EXPECT_EQ(dry_run["_action"].asString(), "upload");
    EXPECT_EQ(dry_run["dry_run"].asUInt64(), 1u);
    EXPECT_EQ(dry_run["_resume_token"].asString(), "T-1");
    EXPECT_FALSE(dry_run["file"].hasMember("data"));
    EXPECT_EQ(dry_run["file"]["hash"].asString(), Md4(Full("/big.bin")));

    const PObject& sent = server.requests[2];
    EXPECT_EQ(server.commands[2], SCMD_RESUME_TRANSFER);
    EXPECT_EQ(sent["_action"].asString(), "resume_upload");
    EXPECT_EQ(sent["_resume_token"].asString(), "T-1");
    // The id from the dry run's reply goes back in place of the data, while the size still tells
    // the whole file.
    EXPECT_TRUE(sent["file"]["refer"].asBool());
    EXPECT_EQ(sent["file"]["file_id"].asUInt64(), 4242u);
    EXPECT_EQ(sent["file"]["size"].asUInt64(), 600000u);
    EXPECT_TRUE(sent["file"].hasMember("is_delta"));
    EXPECT_FALSE(sent["file"].hasMember("data"));
    for (const std::string& bytes : server.contents)
        EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(reply["sync_id"].asUInt64(), 30u);
}

TEST_F(UploadExchangeTest, ACutSendWaitsInTheCacheWithItsSignature)
{
    server.steps = {{0, Token("T-1"), ""}, {0, PObject(), ""}, {ERR_IO, PObject(), ""}};
    PObject reply;
    UploadExchange exchange = Exchange();
    EXPECT_EQ(exchange.StartNewResumeUpload(request, reply, signature), ERR_IO);
    // The bytes had reached the transport when ERR_IO came back, so this is a send that was cut
    // and not one that never began.
    EXPECT_EQ(server.contents[2], content);
    ASSERT_TRUE(exchange.IsEventResumable());
    const std::string signature_path = signature.getPath().c_str();
    EXPECT_FALSE(ReadFile(signature_path).empty());

    ResumeTransMgr::CachedJob job;
    // Taking the job removes it from the cache, which is why the event is resumable before this
    // call and no longer after it.
    ASSERT_EQ(exchange.TakeJob(job), 0);
    EXPECT_EQ(job.upload_sign_file, signature_path.c_str());
    EXPECT_EQ(job.cached_req["_resume_token"].asString(), "T-1");
    EXPECT_EQ(dvtest::RegionBytes(job.cached_req["file"]["data"]), content);
    EXPECT_FALSE(exchange.IsEventResumable());
    job.Clear();
}

TEST_F(UploadExchangeTest, OtherFailuresAreCachedOnlyWhileTheWorkerIsPaused)
{
    // ERR_PROTO, unlike ERR_IO, leaves a job in the paused pass alone. The running pass goes
    // first, while the cache is still empty.
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        worker.paused = paused;
        server.steps = {{0, Token("T"), ""}, {0, PObject(), ""}, {ERR_PROTO, PObject(), ""}};
        PObject reply, sent = request;
        UploadExchange exchange = Exchange();
        EXPECT_EQ(exchange.StartNewResumeUpload(sent, reply, signature), ERR_PROTO);
        EXPECT_EQ(exchange.IsEventResumable(), paused);
    }
}

TEST_F(UploadExchangeTest, ARefusedTokenOrDryRunSendsNoContent)
{
    // With 0 the token is refused after one request and the second reply stays unused; with 1 the
    // dry run is refused after two. The call returns 0 in both, since the refusal arrives in the
    // reply and is not a transport failure.
    for (const int refused_step : {0, 1}) {
        SCOPED_TRACE(refused_step);
        server.requests.clear();
        server.steps = {{0, refused_step == 0 ? Error(0x3004) : Token("T"), ""}, {0, Error(0x4001), ""}};
        PObject reply, sent = request;
        EXPECT_EQ(Exchange().StartNewResumeUpload(sent, reply, signature), 0);
        EXPECT_EQ(server.requests.size(), static_cast<size_t>(refused_step + 1));
        EXPECT_EQ(reply["error"]["code"].asUInt64(), refused_step == 0 ? 0x3004u : 0x4001u);
    }
}

TEST_F(UploadExchangeTest, TheStatusMovesTheDataRegionToTheBytesTheServerHolds)
{
    struct Row {
        uint64_t offset, length, reported;
        int result;
        uint64_t new_offset, new_length;
    };
    // The reported offset is a position in the file, not in the region. A region at 100 of length
    // 900 ends at 1000: with 400 reported it moves to 400 and keeps 1000 - 400 = 600, with 1000 it
    // is empty but still valid, and with 1001 it is refused and left as it was.
    for (const Row& row : {Row{0, 600000, 250000, 1, 250000, 350000}, Row{100, 900, 400, 1, 400, 600},
                           Row{100, 900, 1000, 1, 1000, 0},
                           Row{100, 900, 1001, UploadExchange::STATUS_BEYOND_REGION, 100, 900}}) {
        SCOPED_TRACE(row.reported);
        PObject sent = request;
        sent["_resume_token"] = "T-1";
        PObject::binary_type region = sent["file"]["data"].asBinary();
        region.offset = row.offset;
        region.length = row.length;
        sent["file"]["data"] = region;
        server.requests.clear();
        server.steps = {{0, Offset(row.reported), ""}};
        PObject reply;
        EXPECT_EQ(Exchange().GetResumeUploadStatus(sent, reply), row.result);
        ASSERT_EQ(server.requests.size(), 1u);
        EXPECT_EQ(server.requests[0]["_action"].asString(), "resume_get_status");
        EXPECT_EQ(server.requests[0]["_resume_token"].asString(), "T-1");
        EXPECT_EQ(sent["file"]["data"].asBinary().offset, row.new_offset);
        EXPECT_EQ(sent["file"]["data"].asBinary().length, row.new_length);
    }
}

} // namespace
