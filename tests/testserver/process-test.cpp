/*
 * Starts the server binary for each test and talks to it with the client library over real
 * sockets. The fault script decides how the server misbehaves, the client's result and reply show
 * what that looks like from outside, and the request log shows what the server saw and over which
 * kind of connection. The script can be replaced while the server runs and counts from the next
 * request on. Further tests cover the switch from plain to TLS in each of its forms, the
 * certificate the server makes for itself, and starts that must fail.
 */
#include <sys/stat.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/server-protocol/server-protocol.h"
#include "tests/lib/server-protocol/proto-test-support.h"
#include "tests/testserver/client-support.h"
#include "tests/testserver/server-process.h"

namespace {

using dvtest::Client;
using dvtest::ReplaceFile;
using dvtest::ReplyError;
using dvtest::ServerProcess;

// The real binary with a fault script and a request log in a folder of
// its own. It makes its own certificate, which the clients accept as
// untrusted; the channel table runs it with a certificate they verify.
class ProcessTest : public ::testing::Test {
protected:
    // The script has to exist before the server starts, since Options names it. Empty, it holds no
    // rules, so a test that doesn't write one meets no faults.
    ProcessTest() { dvtest::WriteFile(Script(), ""); }

    std::string Script() const { return m_dir / "faults"; }
    std::string RequestLogPath() const { return m_dir / "requests"; }
    // One entry for each request the server has logged so far; the tests read it while the server
    // is still running.
    std::vector<std::string> Log() const { return dvtest::Lines(dvtest::ReadFile(RequestLogPath())); }

    // Port 0 lets the system pick a free port, which the tests then learn from server.port().
    // Build 4242 and alive 45 are values the tests look for in replies to know that they came from
    // this server.
    std::vector<std::string> Options() const
    {
        return {"--port",           "0",        "--script", Script(), "--request-log", RequestLogPath(),
                "--server-version", "3.2.4242", "--alive",  "45"};
    }

    // Belongs to the fixture, so it outlives the server and client a test body declares; the
    // server never loses its script or log while it runs.
    dvtest::TempDir m_dir;
};

TEST_F(ProcessTest, ReplyAfterThreeKeepAlivesArrivesWhole)
{
    ReplaceFile(Script(), "command=connect keepalive=3\n");
    ServerProcess server(Options());
    ASSERT_NE(server.port(), 0) << server.Stderr();

    // Must be in place before the client connects: the keep-alives never reach the caller, and the
    // client's log is the only place to count them.
    dvtest::ProtoLogCapture log;
    Client client(server.port());
    PObject reply;
    ASSERT_EQ(client.Connect(reply), 0);
    // A keep-alive message has a type member. Its absence shows that the reply is the real one,
    // with nothing left in it from the messages before.
    EXPECT_FALSE(reply.hasMember("type"));
    EXPECT_FALSE(reply.hasMember("error"));
    EXPECT_EQ(reply["server"]["package_version"]["major"].asUInt32(), 3u);
    EXPECT_EQ(reply["server"]["package_version"]["build"].asUInt32(), 4242u);
    EXPECT_EQ(reply["alive"].asUInt32(), 45u);

    const std::string text = log.Text();
    size_t keepalives = 0;
    // Each search starts one past the last hit, so every occurrence is counted once and the loop
    // ends when none is left.
    for (size_t at = text.find("Get channel keepalive message."); at != std::string::npos;
         at = text.find("Get channel keepalive message.", at + 1)) {
        ++keepalives;
    }
    EXPECT_EQ(keepalives, 3u);
    EXPECT_EQ(server.Stop(), 0);
}

// One row of the fault table: the rule to load and what the client should get from a single
// connect request.
struct FaultCase {
    const char* name;
    const char* script;
    int result;      // of RunProtocol
    int reply_error; // the client code the reply's "error" stands for
};

// Takes the script and log folder from ProcessTest and its row from the parameter interface.
class ProcessFaultTest : public ProcessTest, public ::testing::WithParamInterface<FaultCase> {};

// Each fault as a client meets it: cuts are I/O errors whatever was whole
// before them; errors arrive as a reply the client maps to its own code.
TEST_P(ProcessFaultTest, ClientSeesTheFault)
{
    const FaultCase& c = GetParam();
    ReplaceFile(Script(), std::string(c.script) + "\n");
    ServerProcess server(Options());
    ASSERT_NE(server.port(), 0) << server.Stderr();

    Client client(server.port());
    PObject reply;
    EXPECT_EQ(client.Connect(reply), c.result);
    // After an I/O error there is no reply to look at, so the contents are checked only when the
    // exchange itself succeeded.
    if (c.result == 0) {
        EXPECT_EQ(ReplyError(reply), c.reply_error) << reply.toString().c_str();
        // An error reply doesn't carry the server's description, and a good one must.
        EXPECT_EQ(reply.hasMember("server"), c.reply_error == 0);
    }
}

// The keep-alive message {"type": "keep_alive"} is 21 bytes on the wire.
INSTANTIATE_TEST_SUITE_P(
    Faults, ProcessFaultTest,
    ::testing::Values(FaultCase{"no_fault", "command=share_link error=-7", 0, 0},
                      FaultCase{"cut_before_reply", "command=connect cut_after=0", ERR_IO, 0},
                      FaultCase{"cut_mid_reply", "command=connect cut_after=10", ERR_IO, 0},
                      FaultCase{"cut_after_whole_keepalive", "command=connect keepalive=2 cut_after=21",
                                ERR_IO, 0},
                      FaultCase{"cut_by_command_number", "command=14 cut_after=3", ERR_IO, 0},
                      FaultCase{"auth", "command=connect error=-6", 0, ERR_AUTH},
                      FaultCase{"server", "command=connect error=-7", 0, ERR_SERVER},
                      FaultCase{"quota", "command=connect keepalive=1 error=-15", 0, ERR_QUOTA},
                      FaultCase{"raw_number", "command=connect error=0x3003", 0, ERR_VIEW_PATH}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(ProcessTest, CutAfterKBytesSendsExactlyK)
{
    ReplaceFile(Script(), "command=connect cut_after=13\n");
    ServerProcess server(Options());
    ASSERT_NE(server.port(), 0) << server.Stderr();

    Client client(server.port());
    // The request is written by hand and the answer read as raw bytes, because the normal client
    // call would report only an I/O error and not how much arrived.
    ASSERT_EQ(ProtoWriteHeader(client.ch, 0, SCMD_REQUEST_CONNECT), 0);
    ASSERT_EQ(client.stream.Send(client.ch, dvtest::ConnectRequest(false)), 0);
    size_t received = 0;
    uint8_t byte = 0;
    // Reading stops when the server closes the connection. The bound of 1000 ends the loop in case
    // the cut fails and the whole reply comes.
    while (received < 1000 && client.ch.ReadByte(&byte) == 0) {
        ++received;
    }
    EXPECT_EQ(received, 13u);
}

TEST_F(ProcessTest, SilentServerTimesOutAsAnIoError)
{
    ReplaceFile(Script(), "command=connect delay_ms=60000\n");
    ServerProcess server(Options());
    ASSERT_NE(server.port(), 0) << server.Stderr();

    // The client waits 1 and the server pauses for 60000 ms, so the client always gives up first.
    Client client(server.port(), 1);
    PObject reply;
    EXPECT_EQ(client.Connect(reply), ERR_IO);
    // The server's pause ends with the client's connection, not a minute later.
    client.ch.Close();
    // A clean stop here means that the server isn't still sitting out its pause.
    EXPECT_EQ(server.Stop(), 0);
}

// The script is followed while the server runs: changed, its new rules
// apply to the next request; removed, no faults remain.
TEST_F(ProcessTest, ScriptChangesApplyToTheNextRequest)
{
    ServerProcess server(Options());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    Client client(server.port());
    PObject reply;

    ASSERT_EQ(client.Connect(reply), 0);
    EXPECT_EQ(ReplyError(reply), 0);

    // The rule covers one request: the first connect fails, and the second, on the same
    // connection, succeeds again.
    ReplaceFile(Script(), "command=connect times=1 error=-6\n");
    ASSERT_EQ(client.Connect(reply), 0);
    EXPECT_EQ(ReplyError(reply), ERR_AUTH);
    ASSERT_EQ(client.Connect(reply), 0);
    EXPECT_EQ(ReplyError(reply), 0) << "times=1 was used up";

    // This script is valid, the comment line included, and sets the rule that has to survive the
    // next step.
    ReplaceFile(Script(), "command=connect error=-10\n# a script that no longer parses keeps the rules\n");
    ASSERT_EQ(client.Connect(reply), 0);
    EXPECT_EQ(ReplyError(reply), ERR_VERSION);
    // This one doesn't parse, so the client still gets ERR_VERSION from the rule before. A bad
    // script met at the start ends the server instead, as the last test shows.
    ReplaceFile(Script(), "command=connect error=banana\n");
    ASSERT_EQ(client.Connect(reply), 0);
    EXPECT_EQ(ReplyError(reply), ERR_VERSION);

    // A removed script means no rules, unlike one that can't be parsed, so the ERR_VERSION rule is
    // gone.
    ASSERT_EQ(std::remove(Script().c_str()), 0);
    ASSERT_EQ(client.Connect(reply), 0);
    EXPECT_EQ(ReplyError(reply), 0);
}

// How a client turns a connection into TLS, and what the server must see.
enum class Switch { kNone, kConnectDoSsl, kEncryptChannel, kRequestSsl2, kRequestSsl };

// Describes a connection: the proxy settings it is chosen from, how it turns to TLS, and what the
// server should have logged first.
struct ChannelRow {
    const char* name;
    bool use_proxy;
    const char* proxy_ip;
    Switch tls;
    const char* first_request; // its name in the request log
};

// Sends the chosen request in plain form and then makes the same channel TLS. Returns the first
// error, so 0 means that the handshake is done, or that none was wanted.
int SwitchToTls(Channel& ch, PStream& stream, Switch how)
{
    SSLServiceReq req;
    req.proto_ver = ProtocolVersion(3, 2, 3501);
    PObject reply;
    int r = 0;
    switch (how) {
    case Switch::kNone:
        return 0;
    case Switch::kConnectDoSsl:
        // An ordinary connect request with its TLS flag set. Its reply is read in full here, so
        // that the next bytes on the socket belong to the handshake.
        r = RunProtocol(ch, stream, SCMD_REQUEST_CONNECT, dvtest::ConnectRequest(true), reply);
        break;
    case Switch::kEncryptChannel:
        r = ProtoWriteSSLServiceRequest2(ch, req);
        break;
    case Switch::kRequestSsl2:
        r = ProtoWriteSSLServiceRequest2OLD(ch, req);
        break;
    case Switch::kRequestSsl:
        // Only a header goes out and no answer follows, so success here says just that it was
        // written; a refusal would show up in the handshake.
        r = ProtoWriteSSLServiceRequest(ch);
        break;
    }
    if (r != 0) {
        return r;
    }
    // Set before the handshake because the certificate is checked against this name, while the
    // connection itself is made to 127.0.0.1.
    ch.SetSSLHostname("localhost");
    return ch.ConvertToSSLChannel(false);
}

class ProcessChannelTest : public ProcessTest, public ::testing::WithParamInterface<ChannelRow> {
protected:
    // Makes the test certificate its own authority. The call is static and not tied to one
    // channel, so it has to come before the test makes its channel.
    ProcessChannelTest() { Channel::SetVerifyCAPath(ustring(dvtest::Certs().selfCert())); }

    // The usual options plus the certificate these clients can verify, in place of one the server
    // makes for itself.
    std::vector<std::string> TrustedOptions() const
    {
        std::vector<std::string> options = Options();
        options.insert(options.end(),
                       {"--cert", dvtest::Certs().selfCert(), "--key", dvtest::Certs().selfKey()});
        return options;
    }
};

// Each channel the table gives, plain or turned TLS by each form of the
// request: the requests after the switch go over TLS, as the server's log
// and the client's view of the certificate agree.
TEST_P(ProcessChannelTest, RequestsTravelAsTheTableSays)
{
    const ChannelRow& row = GetParam();
    ServerProcess server(TrustedOptions());
    ASSERT_NE(server.port(), 0) << server.Stderr();

    // Every row has to come out as a plain channel, including those that ask for a proxy but give
    // no address for it.
    const ChannelKind kind = SelectChannelKind(row.use_proxy, row.proxy_ip, false);
    ASSERT_EQ(kind, ChannelKind::kPlain);
    const std::unique_ptr<Channel> ch = CreateChannelOfKind(kind, ChannelRecords{}, row.tls != Switch::kNone);
    ASSERT_NE(ch, nullptr);
    ch->SetTimeout(dvtest::kClientTimeout);
    ASSERT_EQ(ProtoConnect(*ch, "127.0.0.1", server.port()), 0);
    PStream stream;
    ASSERT_EQ(SwitchToTls(*ch, stream, row.tls), 0);

    PObject reply;
    // Sent without the TLS flag, as the channel is already in its final state. This is the request
    // whose log line shows how later traffic travels.
    ASSERT_EQ(RunProtocol(*ch, stream, SCMD_REQUEST_CONNECT, dvtest::ConnectRequest(false), reply), 0);
    EXPECT_EQ(reply["server"]["package_version"]["build"].asUInt32(), 4242u);
    std::string signature;
    ch->GetPeerSSLSignature(signature);
    // A channel that never did a handshake has no peer certificate to sign for, so an empty
    // signature is the client's proof of a plain connection.
    EXPECT_EQ(signature.empty(), row.tls == Switch::kNone);

    const std::vector<std::string> log = Log();
    // The switching request is logged as well, so a TLS row has two lines: the switch and the
    // connect after it.
    const size_t expected = row.tls == Switch::kNone ? 1 : 2;
    ASSERT_EQ(log.size(), expected);
    EXPECT_NE(log.front().find(std::string(" name=") + row.first_request + " "), std::string::npos)
        << log.front();
    // rfind with position 0 is a test for a prefix. The first line is plain in every row, because
    // even the request that asks for TLS travels before the handshake.
    EXPECT_EQ(log.front().rfind("plain ", 0), 0u) << log.front();
    const char* last = row.tls == Switch::kNone ? "plain " : "tls ";
    EXPECT_EQ(log.back().rfind(last, 0), 0u) << log.back();
}

// The last row also sets use_proxy without an address, so this path to a plain channel is tried
// with a TLS switch too.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProcessChannelTest,
    ::testing::Values(ChannelRow{"plain", false, "", Switch::kNone, "connect"},
                      ChannelRow{"proxy_without_address", true, "", Switch::kNone, "connect"},
                      ChannelRow{"connect_do_ssl", false, "", Switch::kConnectDoSsl, "connect"},
                      ChannelRow{"encrypt_channel", false, "", Switch::kEncryptChannel, "encrypt_channel"},
                      ChannelRow{"request_ssl_2_sections", false, "", Switch::kRequestSsl2, "request_ssl_2"},
                      ChannelRow{"request_ssl_header_only", true, "", Switch::kRequestSsl, "request_ssl"}),
    [](const ::testing::TestParamInfo<ChannelRow>& info) { return info.param.name; });

// The bytes waiting to be read on the server's end of the one connection to
// port, as the kernel's socket table shows them; -1 while there is none.
long ServerReceiveQueue(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // Skips the table's heading line.
    std::getline(table, line);
    while (std::getline(table, line)) {
        unsigned int slot = 0, local_addr = 0, local_port = 0, remote_addr = 0, remote_port = 0, state = 0;
        unsigned long tx = 0, rx = 0;
        // Addresses, ports and queue sizes are in hex, so port 8080 appears as 1F90. Matching the
        // local port picks the server's end, since the client's end has that port as its remote
        // one. State 0x01 is an established connection, which leaves out the listening socket on
        // the same port. A line that doesn't give all eight fields is passed over.
        if (std::sscanf(line.c_str(), " %u: %X:%X %X:%X %X %lX:%lX", &slot, &local_addr, &local_port,
                        &remote_addr, &remote_port, &state, &tx, &rx) == 8 &&
            static_cast<int>(local_port) == port && state == 0x01) {
            return static_cast<long>(rx);
        }
    }
    return -1;
}

// The oldest TLS request has no reply, so the client's handshake follows
// its header at once. With the server held still, both wait in its socket
// together: reading the header must leave the handshake's bytes where the
// handshake finds them.
TEST_F(ProcessTest, HandshakeRightBehindTheHeaderOnlyRequestIsNotLost)
{
    ServerProcess server(Options());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    // A stopped process reads nothing, but the kernel still completes connections to its listening
    // socket and queues what arrives, so the client can connect and send.
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    Client client(server.port());
    ASSERT_EQ(ProtoWriteSSLServiceRequest(client.ch), 0);
    // Starts as a failure, so it passes only if the handshake really set it to 0.
    int converted = 1;
    // The handshake needs answers from the stopped server and would block this thread, which has
    // to wake the server; so it runs on its own.
    std::thread handshake([&] {
        client.ch.SetAllowUntrust(true);
        converted = client.ch.ConvertToSSLChannel(false);
    });
    // The header's 8 bytes and then the start of the handshake.
    for (int i = 0; i < 2000 && ServerReceiveQueue(server.port()) <= 8; ++i) {
        // Polls every 5 ms for at most 2000 rounds, about 10 seconds, until more than the header
        // is waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An EXPECT and not an ASSERT, so that the test goes on to wake the server and join the thread
    // even if the bytes never came.
    EXPECT_GT(ServerReceiveQueue(server.port()), 8);
    ASSERT_EQ(kill(server.pid(), SIGCONT), 0);
    // Only after the join may converted be read, since the other thread writes it.
    handshake.join();
    ASSERT_EQ(converted, 0);
    PObject reply;
    ASSERT_EQ(client.Connect(reply), 0);
    EXPECT_EQ(reply["server"]["package_version"]["build"].asUInt32(), 4242u);
    EXPECT_EQ(Log().back().rfind("tls ", 0), 0u);
}

// The TLS requests carry errors in their own numbers; the client maps them
// back to the codes the script named, and the connection stays plain.
TEST_F(ProcessTest, TlsRequestsRefuseWithTheirOwnNumbers)
{
    // The sections flag picks which of the two request forms is sent; the expected value is what
    // that call itself returns.
    struct Case {
        const char* script;
        bool sections;
        int expected;
    };
    // The negative values are client codes that must survive the trip through the TLS numbers. The
    // 5 is a raw number, which the client reports as ERR_SYS.
    const Case cases[] = {
        {"command=encrypt_channel error=-7", false, ERR_SERVER},
        {"command=encrypt_channel error=-10", false, ERR_VERSION},
        {"command=encrypt_channel error=5", false, ERR_SYS},
        {"command=request_ssl_2 error=-7", true, ERR_SERVER},
        {"command=request_ssl_2 error=-10", true, ERR_VERSION},
    };
    ServerProcess server(Options());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    for (const Case& c : cases) {
        // One server runs through all cases, so each script has to be in place before its client
        // sends anything. The rules name only the TLS commands and leave connect alone.
        ReplaceFile(Script(), std::string(c.script) + "\n");
        Client client(server.port());
        SSLServiceReq req;
        req.proto_ver = ProtocolVersion(3, 2, 3501);
        const int r = c.sections ? ProtoWriteSSLServiceRequest2OLD(client.ch, req)
                                 : ProtoWriteSSLServiceRequest2(client.ch, req);
        EXPECT_EQ(r, c.expected) << c.script;
        PObject reply;
        // The same connection is used again without a handshake, which works only if both sides
        // still treat it as plain after the refusal.
        EXPECT_EQ(client.Connect(reply), 0) << c.script;
        EXPECT_EQ(reply["server"]["package_version"]["build"].asUInt32(), 4242u) << c.script;
    }
    for (const std::string& line : Log()) {
        EXPECT_EQ(line.rfind("plain ", 0), 0u) << line;
    }
}

TEST_F(ProcessTest, RequestLogShowsEachRequestWithSecretsMasked)
{
    ServerProcess server(Options());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    Client client(server.port());
    PObject reply;
    ASSERT_EQ(client.Connect(reply), 0);
    // A message without a reply, so the next thing the client reads is the answer to share_link;
    // the log must still show it.
    ASSERT_EQ(ProtoWriteKeepAliveControl(client.ch, 15), 0);

    // A request the server has no handler for is recorded and refused.
    PObject share;
    InitRequest(share, "share_link");
    share["username"] = "alice";
    share["password"] = "pa55-w0rd";
    // The line break is there to try the log's one-line form.
    share["note"] = "two\nlines";
    ASSERT_EQ(ProtoShareLink(client.ch, client.stream, share, reply), 0);
    EXPECT_EQ(ReplyError(reply), ERR_SERVER);
    // The alive value is part of an error reply too.
    EXPECT_EQ(reply["alive"].asUInt32(), 45u);

    const std::string text = dvtest::ReadFile(RequestLogPath());
    // Searched in the whole text, not one line, so that a secret can't slip through in some other
    // field or entry.
    EXPECT_EQ(text.find(dvtest::kSessionToken), std::string::npos);
    EXPECT_EQ(text.find("pa55-w0rd"), std::string::npos);
    const std::vector<std::string> log = Log();
    // Three requests give three lines. An unescaped line break in the note would have made a
    // fourth.
    ASSERT_EQ(log.size(), 3u) << text;
    // The check stops at ms= because the time that follows differs from run to run; all three
    // lines have conn=1 since one connection carried them.
    EXPECT_EQ(log[0].rfind("plain command=14 name=connect conn=1 ms=", 0), 0u) << log[0];
    EXPECT_NE(log[0].find(" request={"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("\"session\": \"***\""), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("\"view_id\": 7"), std::string::npos) << log[0];
    EXPECT_EQ(log[1].rfind("plain command=2 name=keep_alive conn=1 ms=", 0), 0u) << log[1];
    const std::string keepalive = " request={\"alive\": 15}";
    // Compares the end of the line, so the keep-alive's logged request must be exactly this, with
    // nothing after it.
    EXPECT_EQ(log[1].substr(log[1].size() - keepalive.size()), keepalive) << log[1];
    EXPECT_EQ(log[2].rfind("plain command=29 name=share_link conn=1 ms=", 0), 0u) << log[2];
    EXPECT_NE(log[2].find("\"password\": \"***\""), std::string::npos) << log[2];
    EXPECT_NE(log[2].find("\"username\": \"alice\""), std::string::npos) << log[2];
    // The log holds a backslash and x0a in place of the line break, and the text around it stays
    // readable.
    EXPECT_NE(log[2].find("two\\x0alines"), std::string::npos) << log[2];
}

// Without a certificate of its own the server makes one in a private folder
// under TMPDIR, serves TLS with it, and removes it when it stops.
TEST_F(ProcessTest, MadeCertificateIsPrivateAndGoesWithTheServer)
{
    dvtest::TempDir tmp;
    // Started without --cert, so it has to make its own, and with TMPDIR pointing to an empty
    // folder, so whatever appears there is the server's.
    ServerProcess server({"--port", "0"}, {"TMPDIR=" + tmp.path()});
    ASSERT_NE(server.port(), 0) << server.Stderr();

    std::vector<std::string> entries;
    DIR* dir = opendir(tmp.path().c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* e = readdir(dir)) {
        // Leaves out the folder's own entries . and .., which readdir also returns.
        if (e->d_name[0] != '.') {
            entries.push_back(e->d_name);
        }
    }
    closedir(dir);
    ASSERT_EQ(entries.size(), 1u);
    const std::string folder = tmp / entries[0];
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask keeps only the permission bits. Other users can neither list the folder nor, by the
    // 0600 below, read the key.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder + "/server.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Client client(server.port());
    // The client has no authority that vouches for a certificate made on the spot, so it must
    // accept untrusted ones, and must be told before the handshake.
    client.ch.SetAllowUntrust(true);
    PObject reply;
    // The first connect asks for TLS in plain form, the conversion does the handshake, and the
    // second connect then travels over TLS.
    ASSERT_EQ(client.Connect(reply, true), 0);
    ASSERT_EQ(client.ch.ConvertToSSLChannel(false), 0);
    ASSERT_EQ(client.Connect(reply), 0);
    std::string signature;
    client.ch.GetPeerSSLSignature(signature);
    EXPECT_FALSE(signature.empty());

    EXPECT_EQ(server.Stop(), 0);
    // The stat has to fail now: stopping the server removes the folder, not just the key in it.
    EXPECT_NE(stat(folder.c_str(), &st), 0) << "the made certificate outlived the server";
}

TEST_F(ProcessTest, BadStartsExitWithTheReason)
{
    struct Case {
        std::vector<std::string> options;
        int status;
        const char* reason;
    };
    ReplaceFile(Script(), "command=connect\ncommand=connect keepalive=lots\n");
    // Status 2 goes with options that are themselves wrong, status 1 with options that read well
    // but whose files can't be used or don't fit together, such as a certificate with the key of
    // another.
    const Case cases[] = {
        {{"--port", "0", "--script", Script()}, 1, "line 2: bad value \"lots\" for keepalive"},
        {{"--port", "0", "--cert", dvtest::Certs().selfCert()}, 1, "a certificate needs its key"},
        {{"--port", "0", "--cert", dvtest::Certs().selfCert(), "--key", dvtest::Certs().otherKey()},
         1,
         "cannot load the certificate"},
        {{"--port", "70000"}, 2, "--port takes a number from 0 to 65535"},
        {{"--verbose"}, 2, "unknown option --verbose"},
    };
    for (const Case& c : cases) {
        ServerProcess server(c.options);
        // Port 0 means that the server never came up. Wait then gives its exit status, and by that
        // time the reason must be in its error output.
        EXPECT_EQ(server.port(), 0);
        EXPECT_EQ(server.Wait(), c.status);
        EXPECT_NE(server.Stderr().find(c.reason), std::string::npos) << server.Stderr();
    }
}

} // namespace
