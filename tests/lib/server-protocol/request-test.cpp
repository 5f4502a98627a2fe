/*
 * Plays both ends of the client's request calls and checks the returned code, the filled reply,
 * the wire bytes and the trace log. Exchanges that depend on timing, TLS or a real connect run the
 * peer in a OneShotServer thread, which reads the request and then answers. Elsewhere a
 * ChannelPair lets one thread do both sides: the answer is written before the request call runs,
 * and the request is read back afterwards. WirePair serves the checks on raw bytes and on nothing
 * being sent. Results filled by a server thread are read after Join.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/server-protocol/server-protocol.h"
#include "tests/lib/server-protocol/proto-test-support.h"

namespace {

using dvtest::Be;
using dvtest::Certs;
using dvtest::ChannelPair;
using dvtest::OneShotServer;
using dvtest::WirePair;

// asMap is called for its effect on the object and its result is dropped: what comes back is a map
// without members rather than a freshly built PObject. The tests send it as the plainest
// successful reply, one with no "error" in it.
PObject EmptyMap()
{
    PObject map;
    map.asMap();
    return map;
}

// InitRequest supplies the action and agent members, the rest is added by hand. With session and
// view_id present, the request has the members whose absence ProtoShareLink reports in the log,
// and BinaryTargetSurvivesKeepAlives turns it into a download by adding target_sync_id.
PObject ShareLinkRequest()
{
    PObject request;
    InitRequest(request, "share_link");
    request["session"] = "tok-5e55i0n";
    request["view_id"] = static_cast<PObject::integer_type>(3);
    request["path"] = "/docs/plan.txt";
    return request;
}

// Built anew on each call, so the server thread sends one object while the test compares the
// received reply with another and the two threads share nothing. The nested "info" map makes the
// comparison reach below the top level.
PObject ShareLinkReply()
{
    PObject reply;
    reply["link"] = "https://files.example.net/s/abc";
    reply["expire"] = static_cast<PObject::integer_type>(0);
    reply["info"]["id"] = static_cast<PObject::integer_type>(77);
    return reply;
}

// The server's half of the TLS request in PObject form: answer it, then
// accept the handshake.
bool ServeEncryptChannel(Channel& ch)
{
    PStream stream;
    unsigned char cmd = 0;
    PObject request;
    // The checks stop at the first failure, so cmd is compared only once a request has been read.
    // The function returns bool, which rules out ASSERT macros here; the caller turns false into a
    // test failure.
    if (ProtoReadRequest(ch, stream, cmd, request) != 0 || cmd != SCMD_REQUEST_SSL_2) {
        return false;
    }
    EXPECT_EQ(request["action"].asString(), ustring("encrypt_channel"));
    // The order matters: the reply has to leave in the clear, because the client starts its
    // handshake only after reading it. If the write fails, && skips the handshake.
    return ProtoWriteReply(ch, stream, EmptyMap()) == 0 && ch.ConvertToSSLChannel(true) == 0;
}

// One row of the parameterised test. The name becomes the suffix of the test's name, and the
// pointers refer to string literals, so copying a row is harmless.
struct TableRow {
    const char* name;
    bool use_proxy;
    const char* proxy_ip;
    bool use_tunnel;
    bool use_ssl;
};

// Each row runs one full exchange, from the choice of channel kind to the comparison of the reply.
class ChannelTableTest : public ::testing::TestWithParam<TableRow> {
protected:
    // The certificate, key and CA paths are static settings of Channel, so setting them once
    // before the first row serves both the server's and the client's channels. Rows without TLS
    // are unaffected by them.
    static void SetUpTestSuite()
    {
        Channel::SetCERTPath(Certs().serverCert());
        Channel::SetPriKeyPath(Certs().serverKey());
        Channel::SetVerifyCAPath(ustring(Certs().ca()));
    }
};

// A share-link request over each channel the table gives, answered after
// three keep-alive messages: the reply arrives whole, with no trace of the
// keep-alives in it.
TEST_P(ChannelTableTest, ReplyAfterThreeKeepAlivesArrivesWhole)
{
    const TableRow& row = GetParam();
    // Filled by the server thread and checked by the test after server.Join(), which is what makes
    // reading them free of a race. They are declared before the server so that they outlive its
    // thread, even when an ASSERT leaves the test early.
    PObject seen;
    unsigned char seen_cmd = 0;
    OneShotServer server([&](Channel& ch) {
        // The TLS exchange uses a stream of its own inside ServeEncryptChannel; the share-link
        // request that follows is read with a new PStream on the converted channel.
        if (row.use_ssl && !ServeEncryptChannel(ch)) {
            ADD_FAILURE() << "the TLS request failed on the server";
            return;
        }
        PStream stream;
        // A failing ASSERT returns from this lambda alone. The server's channel then goes away and
        // the client's call fails too, instead of the test hanging.
        ASSERT_EQ(ProtoReadRequest(ch, stream, seen_cmd, seen), 0);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(ProtoWriteKeepAlive(ch, stream), 0);
        }
        ASSERT_EQ(ProtoWriteReply(ch, stream, ShareLinkReply()), 0);
    });

    // The four rows all come out as a direct channel: two ask for no proxy, and the other two ask
    // for one but give an empty address, which counts as no proxy.
    const ChannelKind kind = SelectChannelKind(row.use_proxy, row.proxy_ip, row.use_tunnel);
    ASSERT_EQ(kind, ChannelKind::kPlain);
    const std::unique_ptr<Channel> ch = CreateChannelOfKind(kind, ChannelRecords{}, row.use_ssl);
    ASSERT_NE(ch, nullptr);
    ch->SetTimeout(dvtest::kTestTimeout);
    ASSERT_EQ(ProtoConnect(*ch, "127.0.0.1", server.port()), 0);
    if (row.use_ssl) {
        SSLServiceReq req;
        req.proto_ver = ProtocolVersion(3, 2, 3501);
        // The request call returns 0 after the server's plain-text reply has been read, so the
        // client's handshake cannot start before the server has agreed to it. The host name is set
        // ahead of the conversion because the handshake is where it is used.
        ASSERT_EQ(ProtoWriteSSLServiceRequest2(*ch, req), 0);
        ch->SetSSLHostname("localhost");
        ASSERT_EQ(ch->ConvertToSSLChannel(false), 0);
    }

    PStream stream;
    PObject reply;
    EXPECT_EQ(ProtoShareLink(*ch, stream, ShareLinkRequest(), reply), 0);
    // Waits for the serving thread to finish before seen and seen_cmd are read below.
    server.Join();
    // Comparing whole objects also catches a member too many, which looking up single members
    // would miss.
    EXPECT_EQ(reply, ShareLinkReply());
    EXPECT_EQ(seen_cmd, SCMD_SHARE_LINK);
    EXPECT_EQ(seen["action"].asString(), ustring("share_link"));
    EXPECT_EQ(seen["agent"]["version"]["build"].asUInt64(), 3501u);
    EXPECT_EQ(seen["path"].asString(), ustring("/docs/plan.txt"));

    std::string signature;
    ch->GetPeerSSLSignature(signature);
    // A plain connection has no peer certificate to take a signature from, so an empty signature
    // is expected exactly in the rows with use_ssl false.
    EXPECT_EQ(signature.empty(), !row.use_ssl) << "the exchange ran over TLS exactly when the table says";
}

// The lambda names each instance after its row. GoogleTest accepts letters, digits and underscores
// in such names and needs them to be unique, so a new row must follow both rules.
INSTANTIATE_TEST_SUITE_P(Rows, ChannelTableTest,
                         ::testing::Values(TableRow{"plain", false, "", false, false},
                                           TableRow{"tls", false, "", false, true},
                                           TableRow{"proxy_without_address", true, "", false, false},
                                           TableRow{"proxy_without_address_tls", true, "", false, true}),
                         [](const ::testing::TestParamInfo<TableRow>& info) { return info.param.name; });

TEST(ChannelKindTest, TableOfProxyAndTunnel)
{
    struct Case {
        bool use_proxy;
        const char* proxy_ip;
        bool use_tunnel;
        ChannelKind kind;
        const char* class_name;
    };
    const std::vector<Case> cases = {
        {false, "", false, ChannelKind::kPlain, "Channel"},
        {false, "10.0.0.1", false, ChannelKind::kPlain, "Channel"},
        {true, "10.0.0.1", false, ChannelKind::kProxy, "ProxyChannel"},
        {true, "proxy.example", true, ChannelKind::kProxyTunnel, "ProxyTunnelChannel"},
        {false, "", true, ChannelKind::kTunnel, "TunnelChannel"},
        {true, "", true, ChannelKind::kTunnel, "TunnelChannel"},
        {true, "", false, ChannelKind::kPlain, "Channel"},
    };
    for (const Case& c : cases) {
        const ChannelKind kind = SelectChannelKind(c.use_proxy, c.proxy_ip, c.use_tunnel);
        EXPECT_EQ(kind, c.kind) << c.use_proxy << c.proxy_ip << c.use_tunnel;
        EXPECT_STREQ(ChannelClassName(kind), c.class_name);
    }
}

// Stands in for the proxy code's maker.
std::unique_ptr<Channel> MakeTestTunnelChannel(const ChannelRecords&)
{
    // A direct Channel is enough here, as the test looks at whether a maker was used and not at
    // what it built.
    return std::make_unique<Channel>();
}

// A kind without a maker has to yield null, so that a caller who asked for a proxy is not
// connected directly without noticing. The first check relies on no maker being registered for
// kProxy in this test program.
TEST(ChannelKindTest, KindsWithoutMakerGiveNoChannelRatherThanADirectOne)
{
    dvtest::ProtoLogCapture log;
    EXPECT_EQ(CreateChannelOfKind(ChannelKind::kProxy, ChannelRecords{}, true), nullptr);
    EXPECT_NE(log.Text().find("CreateChannelByConnectionType: ProxyChannel is not available"),
              std::string::npos);

    // Makers are kept outside any object, so a registered one would stay in force for later tests.
    // Setting it back to null undoes that, and the next check shows that null really removes it.
    SetChannelMaker(ChannelKind::kTunnel, MakeTestTunnelChannel);
    EXPECT_NE(CreateChannelOfKind(ChannelKind::kTunnel, ChannelRecords{}, false), nullptr);
    SetChannelMaker(ChannelKind::kTunnel, nullptr);
    EXPECT_EQ(CreateChannelOfKind(ChannelKind::kTunnel, ChannelRecords{}, false), nullptr);

    // The direct kind does not depend on a registered maker: with null set for it, a channel still
    // comes back.
    SetChannelMaker(ChannelKind::kPlain, nullptr);
    EXPECT_NE(CreateChannelOfKind(ChannelKind::kPlain, ChannelRecords{}, true), nullptr);
    EXPECT_NE(log.Text().find("CreateChannelByConnectionType: Using Channel, use ssl 1"), std::string::npos);
}

TEST(RunProtocolTest, CutConnectionIsAnIoError)
{
    OneShotServer server([](Channel& ch) {
        PStream stream;
        unsigned char cmd;
        PObject request;
        // The request is read completely before the close, so the client has sent its part and is
        // waiting for the reply when the connection ends. The keep-alive makes the cut fall
        // between two messages.
        ASSERT_EQ(ProtoReadRequest(ch, stream, cmd, request), 0);
        ASSERT_EQ(ProtoWriteKeepAlive(ch, stream), 0);
        ch.Close();
    });
    Channel ch;
    ch.SetTimeout(dvtest::kTestTimeout);
    ASSERT_EQ(ProtoConnect(ch, "127.0.0.1", server.port()), 0);
    PStream stream;
    PObject reply;
    EXPECT_EQ(RunProtocol(ch, stream, SCMD_SHARE_LINK, ShareLinkRequest(), reply), ERR_IO);
}

TEST(RunProtocolTest, TimeOutIsAnIoError)
{
    OneShotServer server([](Channel& ch) {
        PStream stream;
        unsigned char cmd;
        PObject request;
        ASSERT_EQ(ProtoReadRequest(ch, stream, cmd, request), 0);
        // No reply: wait until the client gives up and closes.
        uint8_t byte;
        // The read is expected to fail, since the client sends nothing after its request and then
        // closes. It keeps the server's end open meanwhile, so the client runs into its time-out
        // and not into a closed connection.
        EXPECT_NE(ch.ReadByte(&byte), 0);
    });
    Channel ch;
    ASSERT_EQ(ProtoConnect(ch, "127.0.0.1", server.port()), 0);
    // One second keeps the test short. The server's own limit stays at kTestTimeout, 5 s, so the
    // client is the one to give up first.
    ch.SetTimeout(1);
    PStream stream;
    PObject reply;
    EXPECT_EQ(RunProtocol(ch, stream, SCMD_EVT_SEND_2, ShareLinkRequest(), reply), ERR_IO);
    // Ends the server's pending ReadByte at once, which lets the join in the server's destructor
    // return without waiting for that side's time-out.
    ch.Close();
}

// A reply on the wire: {"link": <text of n bytes>}.
std::string LinkReplyBytes(size_t n)
{
    // The explicit length 9 keeps the zero byte inside the literal: one byte 0x42, one byte 0x10,
    // two length bytes, the four letters of "link" and another 0x10. With n = 40 the whole reply
    // is 9 + 2 + 40 + 1 = 52 bytes.
    return std::string("\x42\x10\x00\x04link\x10", 9) + Be(n, 2) + std::string(n, 'l') + "\x40";
}

TEST(RunProtocolTest, AReplyTrickledByteByByteTimesOutAsAWhole)
{
    // One byte every quarter second: each read sees progress, the reply as
    // a whole never comes within the time-out.
    const std::string reply_bytes = LinkReplyBytes(40);
    OneShotServer server([&](Channel& ch) {
        PStream stream;
        unsigned char cmd;
        PObject request;
        ASSERT_EQ(ProtoReadRequest(ch, stream, cmd, request), 0);
        for (const char byte : reply_bytes) {
            // A failed write is the expected way out, because the client closes halfway through.
            // It therefore returns quietly rather than reporting a failure.
            if (ch.Write(&byte, 1) != 0 || ch.FlushWrite(0) != 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    Channel ch;
    ASSERT_EQ(ProtoConnect(ch, "127.0.0.1", server.port()), 0);
    ch.SetTimeout(1);
    PStream stream;
    PObject reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunProtocol(ch, stream, SCMD_SHARE_LINK, ShareLinkRequest(), reply), ERR_IO);
    // The 52 bytes would take 52 * 250 ms = 13 s to arrive. A limit that restarted with each byte
    // would let the call run that long, so the 5 s bound tells it apart from the 1 s limit on the
    // whole message, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Makes one of the server's next writes fail, so its loop stops early and the join need not
    // wait for the remaining bytes.
    ch.Close();
}

TEST(RunProtocolTest, KeepAlivesExtendTheWaitForTheReply)
{
    // Five keep-alives 700 ms apart hold the reply back longer than the
    // 1 s time-out; each is a message of its own and starts a new wait.
    OneShotServer server([](Channel& ch) {
        PStream stream;
        unsigned char cmd;
        PObject request;
        ASSERT_EQ(ProtoReadRequest(ch, stream, cmd, request), 0);
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            ASSERT_EQ(ProtoWriteKeepAlive(ch, stream), 0);
        }
        // The last gap is also below 1 s. In total the reply comes after 6 * 700 ms = 4.2 s, yet
        // no single wait exceeds the time-out.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ASSERT_EQ(ProtoWriteReply(ch, stream, ShareLinkReply()), 0);
    });
    Channel ch;
    ASSERT_EQ(ProtoConnect(ch, "127.0.0.1", server.port()), 0);
    ch.SetTimeout(1);
    PStream stream;
    PObject reply;
    EXPECT_EQ(RunProtocol(ch, stream, SCMD_SHARE_LINK, ShareLinkRequest(), reply), 0);
    EXPECT_EQ(reply, ShareLinkReply());
    ch.Close();
}

// The channel was never opened, so the call fails on its first write and no peer is needed.
TEST(RunProtocolTest, ClosedChannelFailsWithTheHeadersCode)
{
    dvtest::ProtoLogCapture log;
    Channel ch;
    PStream stream;
    PObject reply;
    EXPECT_EQ(RunProtocol(ch, stream, SCMD_SHARE_LINK, ShareLinkRequest(), reply), ERR_IO);
    EXPECT_NE(log.Text().find("RunProtocol: I/O error"), std::string::npos);
}

TEST(RunProtocolTest, MalformedReplyIsAnIoError)
{
    ChannelPair link;
    // 0x40 is the byte that closes the map in LinkReplyBytes. Standing first, with no value opened
    // before it, it cannot begin a reply. It waits in the socket buffer until RunProtocol has sent
    // its request and starts reading.
    link.server.WriteByte(0x40);
    ASSERT_EQ(link.server.FlushWrite(0), 0);
    PStream stream;
    PObject reply;
    EXPECT_EQ(RunProtocol(link.client, stream, SCMD_SHARE_LINK, ShareLinkRequest(), reply), ERR_IO);
}

// A download places a binary where the file arrives; keep-alives before the
// reply must not disturb that placement.
TEST(RunProtocolTest, BinaryTargetSurvivesKeepAlives)
{
    dvtest::TempDir dir;
    const std::string source = dir / "source.bin";
    std::string content(200000, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        // The bytes repeat only every 256 positions (7, 38, 69 and so on), so lost or shifted
        // bytes show up in the comparison, and zero bytes are covered too.
        content[i] = static_cast<char>(i * 31 + 7);
    }
    dvtest::WriteFile(source, content);

    OneShotServer server([&](Channel& ch) {
        PStream stream;
        unsigned char cmd;
        PObject request;
        ASSERT_EQ(ProtoReadRequest(ch, stream, cmd, request), 0);
        ASSERT_EQ(ProtoWriteKeepAlive(ch, stream), 0);
        ASSERT_EQ(ProtoWriteKeepAlive(ch, stream), 0);
        PObject reply;
        PObject::binary_type file;
        // The binary is given by path and length, and the content is taken from the file as the
        // reply is written. The source must therefore exist until the server is done.
        file.path = source;
        file.length = content.size();
        reply["file"] = file;
        reply["hash"] = "00";
        ASSERT_EQ(ProtoWriteReply(ch, stream, reply), 0);
    });
    Channel ch;
    ch.SetTimeout(dvtest::kTestTimeout);
    ASSERT_EQ(ProtoConnect(ch, "127.0.0.1", server.port()), 0);

    PObject request = ShareLinkRequest();
    // ProtoDownload refuses a request without this member, as
    // DownloadWithoutItsMembersWritesNothing shows; the session from ShareLinkRequest serves as
    // the authentication.
    request["target_sync_id"] = static_cast<PObject::integer_type>(12);
    PObject reply;
    PObject::binary_type target;
    target.path = dir / "target.bin";
    // reply is input as well as output: the path placed under "file" before the call decides where
    // the received content goes. A step that cleared reply for each message read would lose it at
    // the first keep-alive.
    reply["file"] = target;
    PStream stream;
    ASSERT_EQ(ProtoDownload(ch, stream, request, reply), 0);
    server.Join();
    EXPECT_EQ(dvtest::ReadFile(dir / "target.bin"), content);
    EXPECT_EQ(reply["file"].asBinary().path, ustring(dir / "target.bin"));
    EXPECT_EQ(reply["hash"].asString(), ustring("00"));
    // Neither the server's reply nor the prepared target has a "type" member, so finding one would
    // mean that part of another message was left in reply.
    EXPECT_FALSE(reply.hasMember("type"));
}

TEST(RunProtocolTest, TracesMaskPasswordsAndSessionTokens)
{
    dvtest::ProtoLogCapture log;
    ChannelPair link;
    PStream server_stream;
    PObject answer;
    answer["session"] = "srv-t0ken-77";
    answer["user"]["password"] = "echo-pa55";
    // Both answers are queued before the client runs. RunProtocol then passes over the keep-alive
    // and takes the reply, all on one thread.
    ASSERT_EQ(ProtoWriteKeepAlive(link.server, server_stream), 0);
    ASSERT_EQ(ProtoWriteReply(link.server, server_stream, answer), 0);

    PObject request;
    InitRequest(request, "login");
    request["username"] = "alice";
    request["password"] = "hunter2";
    request["proxy"]["proxy_password"] = "pr0xy-secret";
    request["session"] = "cli-t0ken-42";
    PStream stream;
    PObject reply;
    ASSERT_EQ(RunProtocol(link.client, stream, SCMD_AUTH_2, request, reply), 0);
    // Masking must touch the trace alone: the caller still gets the real session and password.
    EXPECT_EQ(reply, answer);

    const std::string text = log.Text();
    EXPECT_NE(text.find("<<< {"), std::string::npos);
    EXPECT_NE(text.find(">>> {"), std::string::npos);
    // The user name shows that members are traced with their values, so the absence of the secrets
    // below is due to masking and not to an empty log. The secrets cover both directions and
    // nested maps.
    EXPECT_NE(text.find("\"username\": \"alice\""), std::string::npos);
    EXPECT_NE(text.find("Get channel keepalive message."), std::string::npos);
    for (const char* secret : {"hunter2", "pr0xy-secret", "cli-t0ken-42", "srv-t0ken-77", "echo-pa55"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

// An action already present is replaced and unrelated members stay. The keys looked up here begin
// with an underscore, whereas the tests that read a request on the server's side look for "action"
// and "agent".
TEST(InitRequestTest, FillsActionAndAgentAndKeepsTheRest)
{
    PObject request;
    request["path"] = "/a";
    request["_action"] = "old";
    InitRequest(request, "list");
    EXPECT_EQ(request["_action"].asString(), ustring("list"));
    EXPECT_EQ(request["_agent"]["platform"].asString(), ustring("Linux"));
    EXPECT_EQ(request["_agent"]["version"]["major"].asUInt64(), 3u);
    EXPECT_EQ(request["_agent"]["version"]["minor"].asUInt64(), 2u);
    EXPECT_EQ(request["_agent"]["version"]["build"].asUInt64(), 3501u);
    EXPECT_EQ(request["path"].asString(), ustring("/a"));
}

// Each case lacks something a download needs: the target, the password that goes with a user name,
// or the user name that goes with a password. NothingSent flushes first, so bytes left in the
// channel's buffer would be noticed too.
TEST(RequestFunctionsTest, DownloadWithoutItsMembersWritesNothing)
{
    struct Case {
        const char* name;
        std::vector<const char*> members;
    };
    const std::vector<Case> cases = {
        {"session but no target", {"session", "view_id"}},
        {"target but no authentication", {"target_sync_id", "view_id", "username"}},
        {"password without user name", {"target_sync_id", "password"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PObject request;
        for (const char* m : c.members) {
            // The same text serves for each member because the cases differ in which members are
            // present, not in their values.
            request[m] = "x";
        }
        WirePair wire;
        PStream stream;
        PObject reply;
        EXPECT_EQ(ProtoDownload(wire.ch, stream, request, reply), -1);
        EXPECT_TRUE(wire.NothingSent());
    }
}

// Unlike a download, a share-link request with no authentication or view_id is only reported in
// the log and then sent, leaving the decision to the server.
TEST(RequestFunctionsTest, ShareLinkWithoutAuthenticationIsStillSent)
{
    dvtest::ProtoLogCapture log;
    ChannelPair link;
    PStream server_stream;
    ASSERT_EQ(ProtoWriteReply(link.server, server_stream, EmptyMap()), 0);

    PObject request;
    request["path"] = "/x";
    PStream stream;
    PObject reply;
    EXPECT_EQ(ProtoShareLink(link.client, stream, request, reply), 0);

    unsigned char cmd = 0;
    PObject seen;
    ASSERT_EQ(ProtoReadRequest(link.server, server_stream, cmd, seen), 0);
    EXPECT_EQ(cmd, SCMD_SHARE_LINK);
    EXPECT_EQ(seen["path"].asString(), ustring("/x"));
    const std::string text = log.Text();
    EXPECT_NE(text.find("ProtoShareLink: miss auth information."), std::string::npos);
    EXPECT_NE(text.find("ProtoShareLink: miss view_id"), std::string::npos);
}

TEST(TlsRequestTest, ObjectFormMapsTheReplysErrorCode)
{
    struct Case {
        const char* name;
        PObject reply;
        int result;
    };
    // Builds a reply with just the error code, the one part of an error these cases vary.
    auto error = [](PObject::integer_type code) {
        PObject reply;
        reply["error"]["code"] = code;
        return reply;
    };
    // Code 2 gives ERR_SERVER, 10 gives ERR_VERSION, and 5 or an error without a code gives
    // ERR_SYS. Only the low 8 bits of the code count: 0x102 is 258, its low byte is 2, and so it
    // ends as ERR_SERVER.
    const std::vector<Case> cases = {
        {"no error", EmptyMap(), 0},
        {"server error", error(2), ERR_SERVER},
        {"upgrade", error(10), ERR_VERSION},
        {"other", error(5), ERR_SYS},
        {"code past 8 bits", error(0x102), ERR_SERVER},
        {"error without code",
         [] {
             PObject r;
             r["error"] = EmptyMap();
             return r;
         }(),
         ERR_SYS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelPair link;
        PStream server_stream;
        ASSERT_EQ(ProtoWriteReply(link.server, server_stream, c.reply), 0);
        SSLServiceReq req;
        req.proto_ver = ProtocolVersion(3, 2, 3501);
        req.ssl_option = 6;
        // The reply is already waiting, so the call can write its request and read the answer
        // without a second thread. The request is read back below, also in the cases that end in
        // an error.
        EXPECT_EQ(ProtoWriteSSLServiceRequest2(link.client, req), c.result);

        unsigned char cmd = 0;
        PObject seen;
        ASSERT_EQ(ProtoReadRequest(link.server, server_stream, cmd, seen), 0);
        EXPECT_EQ(cmd, SCMD_REQUEST_SSL_2);
        EXPECT_EQ(seen["action"].asString(), ustring("encrypt_channel"));
        EXPECT_EQ(seen["proto_ver"]["minor"].asUInt64(), 2u);
        EXPECT_EQ(seen["ssl_option"].asUInt64(), 6u);
    }
}

TEST(TlsRequestTest, SectionFormMapsTheResponseCode)
{
    struct Case {
        uint8_t response;
        int result;
    };
    const std::vector<Case> cases = {
        {SPROTO_RES_OK, 0},
        {SPROTO_RES_ERR, ERR_SERVER},
        {SPROTO_RES_INVALID, ERR_SYS},
        {SPROTO_RES_CONFLICT, ERR_SYS},
        {SPROTO_RES_UPGRADE, ERR_VERSION},
        {SPROTO_RES_NOENT, ERR_SYS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.response));
        ChannelPair link;
        SSLServiceResponse resp;
        resp.response_code = c.response;
        // The same value goes with each response code, so the differing results come from
        // response_code.
        resp.misc_response = 9;
        ASSERT_EQ(ProtoWriteSSLServiceResponse2OLD(link.server, resp), 0);
        SSLServiceReq req;
        req.proto_ver = ProtocolVersion(3, 2, 3501);
        req.ssl_option = 1;
        EXPECT_EQ(ProtoWriteSSLServiceRequest2OLD(link.client, req), c.result);

        unsigned short len;
        unsigned char cmd = 0, version;
        // The header has to be consumed first, since ProtoReadSSLServiceRequest2OLD starts at the
        // sections behind it.
        ASSERT_EQ(ProtoReadHeader(link.server, len, cmd, version), 0);
        EXPECT_EQ(cmd, SCMD_REQUEST_SSL_2);
        SSLServiceReq seen;
        ASSERT_EQ(ProtoReadSSLServiceRequest2OLD(link.server, seen), 0);
        EXPECT_EQ(seen.proto_ver.build, 3501u);
        EXPECT_EQ(seen.ssl_option, 1u);
    }
}

TEST(TlsRequestTest, SectionFormRefusesAReplyForAnotherCommand)
{
    WirePair wire;
    // The eight header bytes equal those OldestFormIsTheHeaderAlone expects, so they name another
    // command than the one just sent. The section after them, id 1 with value 1, does not matter:
    // the call fails with ERR_PROTO.
    wire.Feed(std::string("\x25\x52\x18\x14\x46\x14\x00\x00"
                          "\x01\x01",
                          10));
    SSLServiceReq req;
    EXPECT_EQ(ProtoWriteSSLServiceRequest2OLD(wire.ch, req), ERR_PROTO);
}

TEST(TlsRequestTest, OldestFormIsTheHeaderAlone)
{
    WirePair wire;
    // Nothing has been fed, so returning 0 also shows that this form does not wait for an answer.
    ASSERT_EQ(ProtoWriteSSLServiceRequest(wire.ch), 0);
    EXPECT_EQ(wire.Sent(8), std::string("\x25\x52\x18\x14\x46\x14\x00\x00", 8));
    EXPECT_TRUE(wire.NothingSent());
}

TEST(KeepAliveControlTest, GoldenBytesAndTheServersReading)
{
    WirePair wire;
    ASSERT_EQ(ProtoWriteKeepAliveControl(wire.ch, 30), 0);
    // After the 8 header bytes come three sections of one id byte and a 4-byte value, 15 bytes in
    // all. In the last one the first 30 is the section id and the second is the number of seconds
    // passed in.
    const std::string expected = std::string("\x25\x52\x18\x14\x46\x02\x00\x00", 8) + Be(42, 1) + Be(0, 4) +
                                 Be(43, 1) + Be(1, 4) + Be(30, 1) + Be(30, 4);
    const std::string sent = wire.Sent(expected.size());
    EXPECT_EQ(sent, expected);

    WirePair server;
    // Drops the 8 header bytes, because ProtoReadKeepAliveControl reads the sections alone.
    server.Feed(sent.substr(8));
    unsigned int seconds = 0;
    ASSERT_EQ(ProtoReadKeepAliveControl(server.ch, seconds), 0);
    EXPECT_EQ(seconds, 30u);
}

} // namespace
