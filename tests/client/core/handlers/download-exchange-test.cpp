/*
 * Drives DownloadExchange against a ScriptedServer in place of the network, and checks the
 * requests it sends and what it makes of the replies. A large file takes two steps, a resume token
 * and then the content; a small one takes a single download. When a large transfer is cut, its
 * request and partial file go into a cache, from which ResumeDownload takes them to go on at the
 * bytes held. The script is consumed in order, so each test must list its steps in the order the
 * exchange asks for them.
 */
#include "client/core/handlers/internal/download-exchange.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/callbacks/create-event-callback.h"
#include "client/core/handlers/internal/download-request.h"
#include "client/core/pobject-helper/pobject-helper.h"
#include "client/core/resume/resume-trans-mgr.h"
#include "include/error-code.h"
#include "lib/server-protocol/proto-common.h"
#include "tests/client/core/handlers/download-fixture.h"

namespace {

using dvtest::MtimeOf;
using dvtest::ReadFile;
using dvtest::ScriptedServer;
using dvtest::WriteFile;

PObject TokenReply()
{
    PObject reply;
    reply["resume_token"] = "T-1";
    return reply;
}

PObject ContentReply(uint64_t size)
{
    PObject reply;
    reply["sync_id"] = static_cast<uint64_t>(20);
    reply["is_dir"] = static_cast<uint64_t>(0);
    reply["file"]["size"] = size;
    // This repeats the hash SetUp puts into the event; it is not computed from the bytes a step
    // sends.
    reply["file"]["hash"] = "0123456789abcdef0123456789abcdef";
    return reply;
}

class DownloadExchangeTest : public dvtest::DownloadFixture {
protected:
    void SetUp() override
    {
        DownloadFixture::SetUp();
        Use("/big.bin");
        Event event = context.GetEvent();
        // Large enough to travel resumable (what the server sends is what
        // each test scripts).
        event.m_data_size = DownloadRequest::kSimpleDownloadLimit + 1;
        event.m_data_hash = "0123456789abcdef0123456789abcdef";
        event.m_time = 1000;
        context.SetEvent(event);
        // The scripted server creates its received files here, so it needs the folder before the
        // first step that carries bytes.
        server.working = Working();
    }
    // The cache is one instance for the whole process and outlives the test. A new exchange for
    // the same context gives the token under which a cut transfer was stored, so it can be erased
    // here.
    void TearDown() override { ResumeTransMgr::GetInstance().Erase(Exchange().GetResumeToken()); }

    DownloadExchange Exchange()
    {
        DownloadExchange exchange(handler, true);
        // std::ref makes the exchange call the fixture's own server; a copy would record the
        // requests where the tests cannot see them.
        exchange.SetTransport(std::ref(server));
        return exchange;
    }

    ScriptedServer server;
};

TEST_F(DownloadExchangeTest, ContentIsAskedForWithATokenAndTheReplyCompletedFromThePreparedOne)
{
    // The first step answers the token request and the second the content request, which is why
    // two requests are counted below.
    server.steps = {{0, TokenReply(), ""}, {0, ContentReply(10), "0123456789"}};
    DownloadExchange exchange = Exchange();
    PObject request, reply;
    ASSERT_EQ(exchange.StartNewDownload(File(context.GetFullPath()), request, reply), 0);
    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_EQ(server.commands[0], SCMD_RESUME_TRANSFER);
    EXPECT_EQ(server.requests[0]["_action"].asString(), "resume_get_token");
    EXPECT_EQ(server.requests[0]["view_id"].asUInt64(), 11u);
    EXPECT_EQ(server.commands[1], SCMD_RESUME_TRANSFER);
    const PObject& sent = server.requests[1];
    EXPECT_EQ(sent["_action"].asString(), "resume_download");
    EXPECT_EQ(sent["_resume_token"].asString(), "T-1");
    EXPECT_EQ(sent["file"]["offset"].asUInt64(), 0u);
    // The offset is sent as an integer even when it is 0, not left out or sent as another type.
    EXPECT_TRUE(sent["file"]["offset"].isInteger());
    EXPECT_FALSE(sent.hasMember("mtime")); // prepared from the event
    EXPECT_EQ(ReadFile(reply["file"]["data"].asBinary().path.c_str()), "0123456789");
    // The records the server did not send come from the prepared reply.
    EXPECT_EQ(reply["mtime"]["mtime"].asUInt32(), 1000u);
    EXPECT_TRUE(reply.hasMember("unix_perm"));
    EXPECT_FALSE(exchange.IsDownloadResumable());
}

// A small file costs one request and no resume token; a cut transfer of
// one is started again, not cached.
TEST_F(DownloadExchangeTest, AFileUpToTheLimitComesInOneDownload)
{
    struct Case {
        uint64_t size;
        // The limit itself still counts as small; one byte more makes the transfer resumable.
        bool resumable;
    } cases[] = {{1, false},
                 {DownloadRequest::kSimpleDownloadLimit, false},
                 {DownloadRequest::kSimpleDownloadLimit + 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Event event = context.GetEvent();
        event.m_data_size = c.size;
        context.SetEvent(event);
        // The server keeps recording across rounds, so without clearing, the request count would
        // include those of earlier sizes.
        server.requests.clear();
        server.commands.clear();
        server.steps = {{0, ContentReply(10), "0123456789"}};
        // Only the resumable case asks for a token, so only there does the script need a step
        // ahead of the content.
        if (c.resumable)
            server.steps.insert(server.steps.begin(), {0, TokenReply(), ""});
        DownloadExchange exchange = Exchange();
        PObject request, reply;
        ASSERT_EQ(exchange.StartNewDownload(File(context.GetFullPath()), request, reply), 0);
        ASSERT_EQ(server.requests.size(), c.resumable ? 2u : 1u);
        EXPECT_EQ(server.commands.back(), c.resumable ? SCMD_RESUME_TRANSFER : SCMD_EVT_SEND_2);
        EXPECT_EQ(server.requests.back()["_action"].asString(), c.resumable ? "resume_download" : "download");
        EXPECT_EQ(server.requests.back().hasMember("_resume_token"), c.resumable);
        EXPECT_EQ(ReadFile(reply["file"]["data"].asBinary().path.c_str()), "0123456789");
        PObjectHelper::ClearPObject(reply, Working());
    }

    // The transfer breaks after 5 of 10 bytes, as in the resume test below, but at this size the
    // partial content is not kept for a resume.
    server.steps = {{ERR_IO, PObject(), "01234"}};
    Event event = context.GetEvent();
    event.m_data_size = 10;
    context.SetEvent(event);
    DownloadExchange exchange = Exchange();
    PObject request, reply;
    EXPECT_EQ(exchange.StartNewDownload(File(context.GetFullPath()), request, reply), ERR_IO);
    EXPECT_FALSE(exchange.IsDownloadResumable());
}

TEST_F(DownloadExchangeTest, ACutTransferIsCachedAndResumedAtTheBytesHeld)
{
    // ERR_IO after 5 bytes stands for a connection lost halfway, with the token already granted.
    server.steps = {{0, TokenReply(), ""}, {ERR_IO, PObject(), "01234"}};
    DownloadExchange exchange = Exchange();
    PObject request, reply;
    EXPECT_EQ(exchange.StartNewDownload(File(context.GetFullPath()), request, reply), ERR_IO);
    ASSERT_TRUE(exchange.IsDownloadResumable());
    const std::string partial = reply["file"]["data"].asBinary().path.c_str();
    EXPECT_EQ(ReadFile(partial), "01234");

    ConnectionInfo info;
    // The session changes between the cut and the resume. The resumed request has to carry the new
    // one, so it cannot simply repeat the cached request.
    info.session = "renewed";
    context.SetConnection(Connection(info, nullptr, nullptr));
    // The server sends only the rest. The transport appends "56789" to the 5 bytes already held,
    // giving the full 10.
    server.steps = {{0, ContentReply(10), "56789"}};
    PObject resumed_request, resumed;
    ASSERT_EQ(exchange.ResumeDownload(File(context.GetFullPath()), resumed_request, resumed), 0);
    ASSERT_EQ(server.requests.size(), 3u);
    const PObject& sent = server.requests[2];
    EXPECT_EQ(sent["_action"].asString(), "resume_download");
    EXPECT_EQ(sent["_resume_token"].asString(), "T-1");
    // The offset is the size of the partial file, 5 for "01234", so the server's bytes continue
    // exactly where the file ends.
    EXPECT_EQ(sent["file"]["offset"].asUInt64(), 5u);
    EXPECT_EQ(sent["session"].asString(), "renewed");
    // The resume goes on in the same file; a new one would hold only the second half.
    EXPECT_EQ(resumed["file"]["data"].asBinary().path.c_str(), partial);
    EXPECT_EQ(ReadFile(partial), "0123456789");
    EXPECT_FALSE(exchange.IsDownloadResumable());

    // Taken: a second resume finds nothing.
    PObject again_request, again;
    // The first resume took the entry out of the cache, so there is no request left to repeat and
    // the call fails with ERR_INT.
    EXPECT_EQ(exchange.ResumeDownload(File(context.GetFullPath()), again_request, again), ERR_INT);
}

TEST_F(DownloadExchangeTest, OtherFailuresAreCachedOnlyWhileTheWorkerIsPaused)
{
    // The running round goes first, because the paused one leaves an entry in the shared cache
    // until TearDown erases it.
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        worker.paused = paused;
        // The step fails without a single byte received. While paused, the exchange is cached all
        // the same, so holding partial content is no condition for it.
        server.steps = {{0, TokenReply(), ""}, {ERR_PROTO, PObject(), ""}};
        DownloadExchange exchange = Exchange();
        PObject request, reply;
        EXPECT_EQ(exchange.StartNewDownload(File(context.GetFullPath()), request, reply), ERR_PROTO);
        EXPECT_EQ(exchange.IsDownloadResumable(), paused);
    }
}

TEST_F(DownloadExchangeTest, ATokenRefusalEndsTheExchangeWithTheServersError)
{
    PObject refusal;
    refusal["error"]["code"] = static_cast<uint64_t>(0x3002);
    server.steps = {{0, refusal, ""}};
    DownloadExchange exchange = Exchange();
    PObject request, reply;
    // The result is 0 because the exchange itself worked; the refusal stands only in the reply. A
    // caller has to look at "error" there before it uses the content.
    EXPECT_EQ(exchange.StartNewDownload(File(context.GetFullPath()), request, reply), 0);
    EXPECT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(reply["error"]["code"].asUInt64(), 0x3002u);
}

TEST_F(DownloadExchangeTest, NothingMissingMeansNoExchangeAtAll)
{
    WriteFile(Full("/big.bin"), "0123456789");
    Event event = context.GetEvent();
    event.m_data_size = 10;
    event.m_data_hash = Md4(Full("/big.bin")).c_str();
    // The event now describes the file on disk in size, hash and modification time, so there is
    // nothing to fetch.
    event.m_time = MtimeOf(Full("/big.bin"));
    context.SetEvent(event);
    DownloadExchange exchange = Exchange();
    PObject request, reply;
    EXPECT_EQ(exchange.StartNewDownload(File(context.GetFullPath()), request, reply), 0);
    // No steps are scripted, so any request would also have failed with ERR_IO. The reply is the
    // prepared one, which points to the local file and carries the event's sync id.
    EXPECT_TRUE(server.requests.empty());
    EXPECT_TRUE(reply["file"]["refer_local"].asBool());
    EXPECT_EQ(reply["sync_id"].asUInt64(), 20u);
}

TEST_F(DownloadExchangeTest, ServerErrorsMapToResultsAndActions)
{
    struct Row {
        unsigned int code;
        int result;
        ErrorAction action;
        bool removes;
    };
    // The three 0x800x codes end the event with ACTION_DONE, but only 0x8001 also leaves a
    // callback for a removal on the server. The others keep the default action and differ only in
    // the result.
    for (const Row& row :
         {Row{0x8001, ERR_INT, ACTION_DONE, true}, Row{0x8002, ERR_INT, ACTION_DONE, false},
          Row{0x8003, ERR_INT, ACTION_DONE, false}, Row{0xB001, ERR_INT, ACTION_DEFAULT, false},
          Row{0xB000, ERR_INT, ACTION_DEFAULT, false}, Row{0x3002, ERR_PERMISS, ACTION_DEFAULT, false},
          Row{0x4001, ERR_QUOTA, ACTION_DEFAULT, false}}) {
        SCOPED_TRACE(row.code);
        // All rows share the controller. Without the reset, the callback set for 0x8001 would
        // still be found in the row for 0x8002.
        controller.Reset();
        DownloadExchange exchange = Exchange();
        EXPECT_EQ(exchange.HandleDownloadResponseError(row.code), row.result);
        EXPECT_EQ(controller.GetErrorAction(), row.action);
        // The cast gives null both for no callback and for one of another type, so a row with
        // removes false rules out just this kind.
        const auto* callback = dynamic_cast<CreateEventCallback*>(controller.GetErrorCallback());
        ASSERT_EQ(callback != nullptr, row.removes);
        if (callback) {
            // The removal event has to name the path and sync id of the event that failed, so that
            // it applies to the same item.
            EXPECT_EQ(callback->GetType(), CreateEventCallback::EV_SERVER_REMOVE);
            EXPECT_EQ(callback->GetPath(), "/big.bin");
            EXPECT_EQ(callback->GetSyncId(), 20u);
        }
    }
}

} // namespace
