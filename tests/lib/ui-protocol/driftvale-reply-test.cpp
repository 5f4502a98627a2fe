// Replies no real server sends, from a peer in the test: broken framing,
// broken sections, broken or odd PObjects. Each fails cleanly (or, for
// members of the wrong kind, reads as defaults), with the outputs as they
// were. Also the shared records the requests use.

#include "lib/ui-protocol/driftvale.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "include/file-action.h"
#include "lib/server-protocol/proto-client.h"
#include "lib/server-protocol/proto-common.h"
#include "tests/libquilcat/lib/io/loopback.h"
#include "tests/testserver/client-support.h"

namespace {

// Gives the two bytes of n, high byte first, as the wire format wants them: 1024 (0x0400) becomes
// the bytes 4 and 0.
std::string Int16(uint16_t n)
{
    return {static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
}

// Builds the 8-byte header by hand instead of through the client's own writer, so that a test can
// put any command or magic in it. It holds four bytes of magic, the version 70, the command and a
// 16-bit length of 0.
std::string Header(uint8_t command, uint32_t magic = PROTO_MAGIC)
{
    std::string h;
    // Shifts of 24, 16, 8 and 0 send the magic's highest byte first, whatever the byte order of
    // the host.
    for (int shift = 24; shift >= 0; shift -= 8) {
        h += static_cast<char>((magic >> shift) & 0xff);
    }
    return h + static_cast<char>(70) + static_cast<char>(command) + Int16(0);
}

// A one-byte section is an id followed directly by its value, with no length between them.
std::string ByteSection(uint8_t id, uint8_t value)
{
    return {static_cast<char>(id), static_cast<char>(value)};
}

// A text section is an id, a 16-bit length and the bytes, with no terminator: "db" under id 27
// becomes 27, 0, 2, 'd', 'b'. The length is cast to 16 bits, so a text must stay below 65536 bytes
// for the two to agree.
std::string TextSection(uint8_t id, const std::string& text)
{
    return static_cast<char>(id) + Int16(static_cast<uint16_t>(text.size())) + text;
}

// A peer on 127.0.0.1 that takes one connection, reads the request (a
// header alone, or a header and a PObject), answers with the given bytes
// and hangs up.
class ScriptedPeer {
public:
    // The thread starts serving at once and holds its own copies of the answer and the flag. It
    // also uses this object through the captured pointer, so the object must outlive the thread.
    ScriptedPeer(std::string answer, bool object_request)
        : m_thread([this, answer, object_request] { Serve(answer, object_request); })
    {
    }
    // Joining here keeps the listener and m_command alive until Serve is done; destroying a thread
    // that is still joinable would end the program.
    ~ScriptedPeer() { Join(); }

    int port() const { return m_listener.port(); }
    // The command of the request's header, once the client is done.
    unsigned command()
    {
        // Joining first means Serve has finished writing m_command before it is read here, so no
        // lock is needed. The call waits for the peer to finish, so make the client's request
        // before it.
        Join();
        return m_command;
    }

private:
    void Join()
    {
        // Both command() and the destructor come here, and a thread can be joined only once; the
        // second call finds nothing to do.
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    void Serve(const std::string& answer, bool object_request)
    {
        Channel ch;
        if (ch.Open(m_listener.accept().release(), true) != 0) {
            return;
        }
        // The peer waits no longer than the client's own timeout, so a request that never arrives
        // in full does not hold up Join.
        ch.SetTimeout(dvtest::kClientTimeout);
        unsigned short length = 0;
        unsigned char version = 0;
        PStream stream;
        PObject request;
        // The peer has to know which form of request to expect: the connection test sends a header
        // alone, while the other requests have a PObject after it. Either way the command lands in
        // m_command.
        const int r = object_request ? ProtoReadRequest(ch, stream, m_command, request)
                                     : ProtoReadHeader(ch, length, m_command, version);
        // The answer goes out only after the whole request was read, so an unreadable request
        // shows up in the client as a missing reply.
        if (r == 0) {
            ch.Write(answer.data(), answer.size());
            ch.FlushWrite(0);
        }
        ch.Close();
    }

    // Members are built in the order of declaration, so m_thread has to stay last: Serve uses the
    // listener and m_command as soon as the thread runs.
    dvtest::LoopbackListener m_listener;
    unsigned char m_command = 0;
    std::thread m_thread;
};

// One row of a reply table: the bytes the peer sends, then the return value, error and full
// message expected of the client. The name only labels failures, except in the PObject test, which
// also picks out its "sound" row by it.
struct TestReply {
    const char* name;
    std::string bytes;
    int result;
    Driftvale::Error error;
    const char* message;
};

TEST(DriftvaleReplyTest, TheConnectionTestReadsSectionsInTheirOrder)
{
    // The order the client expects is response code (1), version (28), database id (27), server id
    // (29). The explicit length 5 keeps the NUL and the two bytes after it in the text; the client
    // should then report just "db".
    const std::string good = ByteSection(1, 1) + ByteSection(28, 70) +
                             TextSection(27, std::string("db\0xx", 5)) + TextSection(29, "srv");
    // Input that ends too early is expected as ERROR_CHANNEL_IO, input that is complete but wrong
    // as ERROR_PROTOCOL_MISMATCH. The two long texts mark the limit: 1023 bytes pass, 1024 do not.
    // The last row keeps 5 bytes of its section, which are the id, the length 6 and only "se".
    const TestReply cases[] = {
        {"well formed, a text cut at its NUL", Header(11) + good, 0, Driftvale::ERROR_OK, ""},
        {"answered as command 12", Header(12) + good, -1, Driftvale::ERROR_PROTOCOL_MISMATCH,
         "invalid test response"},
        {"another magic", Header(11, 0x25521815) + good, -1, Driftvale::ERROR_PROTOCOL_MISMATCH,
         "chennal error while receiving test header"},
        {"a header cut short", Header(11).substr(0, 5), -1, Driftvale::ERROR_CHANNEL_IO,
         "chennal error while receiving test header"},
        {"version before the response code", Header(11) + ByteSection(28, 70) + ByteSection(1, 1), -1,
         Driftvale::ERROR_PROTOCOL_MISMATCH, "channel error while receiving response section"},
        {"response code 2", Header(11) + ByteSection(1, 2), -1, Driftvale::ERROR_SERVER_INTERNAL,
         "server error during test connection"},
        {"no version", Header(11) + ByteSection(1, 1), -1, Driftvale::ERROR_CHANNEL_IO,
         "channel error while receiving protocol version section"},
        {"a database id of 1024 bytes",
         Header(11) + ByteSection(1, 1) + ByteSection(28, 70) + TextSection(27, std::string(1024, 'x')), -1,
         Driftvale::ERROR_PROTOCOL_MISMATCH, "channel error while receiving database id section"},
        {"a server id of 1023 bytes",
         Header(11) + ByteSection(1, 1) + ByteSection(28, 70) + TextSection(27, "db") +
             TextSection(29, std::string(1023, 's')),
         0, Driftvale::ERROR_OK, ""},
        {"a server id cut short",
         Header(11) + ByteSection(1, 1) + ByteSection(28, 70) + TextSection(27, "db") +
             TextSection(29, "server").substr(0, 5),
         -1, Driftvale::ERROR_CHANNEL_IO, "channel error while receiving server id section"},
    };
    for (const TestReply& c : cases) {
        // A peer takes a single connection, so each row needs its own.
        ScriptedPeer peer(c.bytes, false);
        Driftvale client;
        client.SetServer("127.0.0.1", static_cast<unsigned>(peer.port()));
        client.SetTimeout(dvtest::kClientTimeout);
        // These starting values differ from anything a reply here carries, so a failed call that
        // wrote to an output would show.
        unsigned version = 1;
        std::string database = "before";
        std::string server_id = "before";
        EXPECT_EQ(client.TestConnection(version, database, server_id), c.result) << c.name;
        EXPECT_EQ(client.GetLastError(), c.error) << c.name;
        EXPECT_EQ(client.GetLastErrorMessage(), c.message) << c.name;
        EXPECT_EQ(peer.command(), static_cast<unsigned>(SCMD_TEST_CONN)) << c.name;
        // The rows that succeed all send version 70 and a database id that reads as "db", so one
        // set of checks serves them.
        if (c.result == 0) {
            EXPECT_EQ(version, 70u);
            EXPECT_EQ(database, "db");
            EXPECT_FALSE(server_id.empty());
        } else {
            EXPECT_EQ(version, 1u) << c.name;
            EXPECT_EQ(database, "before") << c.name;
            EXPECT_EQ(server_id, "before") << c.name;
        }
    }
}

// A PObject reply encoded as the server would, for the cases that start
// from a sound one.
std::string Encoded(const PObject& reply)
{
    // Nothing reads the far end until Send has returned, so the reply must be small enough for the
    // socket's buffers to hold it.
    dvtest::LoopbackPair pair;
    Channel writer;
    EXPECT_EQ(writer.Open(pair.near.release(), true), 0);
    PStream stream;
    EXPECT_EQ(stream.Send(writer, reply), 0);
    // Closing the writer is what ends the loop below: recv returns 0 once the bytes are drained
    // and the peer has closed.
    writer.Close();
    std::string bytes;
    char buf[4096];
    for (ssize_t n; (n = ::recv(pair.far.get(), buf, sizeof buf, 0)) > 0;) {
        bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
}

TEST(DriftvaleReplyTest, ABrokenReplyLeavesTheOutputsAsTheyWere)
{
    // The view has a view_id but no node_id, so the check of node_id further down also covers the
    // fallback to the view id.
    PObject sound;
    sound["uid"] = static_cast<PObject::integer_type>(5);
    sound["view_list"].asArray().emplace_back()["view_id"] = static_cast<PObject::integer_type>(3);
    const std::string whole = Encoded(sound);
    // Each member has a kind the client does not expect there: text for a number, text for a flag,
    // a number for a list.
    PObject odd;
    odd["uid"] = "not a number";
    odd["is_admin_group"] = "yes";
    odd["view_list"] = static_cast<PObject::integer_type>(4);
    // The number picks the error and the reason is quoted in the message; without a number the
    // general ERROR_SERVER is expected, still with the reason.
    PObject refused;
    refused["error"]["code"] = static_cast<PObject::integer_type>(0x1002);
    refused["error"]["reason"] = "system disabled";
    PObject unnumbered;
    unnumbered["error"]["reason"] = "no number";
    const TestReply cases[] = {
        {"cut in the middle", whole.substr(0, whole.size() / 2), -1, Driftvale::ERROR_CHANNEL_IO,
         "stream error while receiving response"},
        {"no reply at all", "", -1, Driftvale::ERROR_CHANNEL_IO, "stream error while receiving response"},
        {"an unknown tag", "\xee", -1, Driftvale::ERROR_PROTOCOL_MISMATCH,
         "stream error while receiving response"},
        {"members of the wrong kind", Encoded(odd), 0, Driftvale::ERROR_OK, ""},
        {"an error reply", Encoded(refused), -1, Driftvale::ERROR_USER_BHOS_DISABLED,
         "protocol error, reason = 'system disabled'"},
        {"an error reply without a number", Encoded(unnumbered), -1, Driftvale::ERROR_SERVER,
         "protocol error, reason = 'no number'"},
        {"sound", whole, 0, Driftvale::ERROR_OK, ""},
    };
    for (const TestReply& c : cases) {
        ScriptedPeer peer(c.bytes, true);
        Driftvale client;
        client.SetServer("127.0.0.1", static_cast<unsigned>(peer.port()));
        client.SetTimeout(dvtest::kClientTimeout);
        // Plain: the request goes at once, with no TLS exchange before it.
        client.SetSSL(false, true, "", "");
        client.SetSession("token");
        Driftvale::UserInfo user;
        // A value no reply carries: it must survive a failed query, while the reply with odd
        // members must replace it with 0.
        user.uid = 77;
        EXPECT_EQ(client.QueryUser(user), c.result) << c.name;
        EXPECT_EQ(client.GetLastError(), c.error) << c.name;
        EXPECT_EQ(client.GetLastErrorMessage(), c.message) << c.name;
        EXPECT_EQ(peer.command(), static_cast<unsigned>(SCMD_LIST_VIEW)) << c.name;
        // Two rows return 0 but read differently, so the result alone cannot tell them apart and
        // the name decides.
        if (std::string(c.name) == "sound") {
            EXPECT_EQ(user.uid, 5u);
            ASSERT_EQ(user.view_list.size(), 1u);
            EXPECT_EQ(user.view_list[0].node_id, 3u);
        } else if (c.result == 0) {
            EXPECT_EQ(user.uid, 0u) << "a text reads as 0";
            EXPECT_TRUE(user.is_admin_group) << "a text that is not empty reads as true";
            EXPECT_TRUE(user.view_list.empty());
        } else {
            EXPECT_EQ(user.uid, 77u) << c.name;
            EXPECT_TRUE(user.view_list.empty()) << c.name;
        }
    }
}

TEST(DriftvaleRecordsTest, SettingsAndTheVersionCheck)
{
    Driftvale client;
    EXPECT_EQ(client.GetLastError(), Driftvale::ERROR_OK);
    EXPECT_TRUE(client.GetLastErrorMessage().empty());
    // The expected answer is false for every build tried, zero and negative ones included.
    for (int build : {0, 1, 3501, -5}) {
        EXPECT_FALSE(Driftvale::IsServerVersionTooOld(build)) << build;
    }
    PObject request;
    Driftvale::InitRequest(request, "list");
    EXPECT_EQ(request["_action"].asString(), ustring("list"));
    EXPECT_EQ(request["_agent"]["platform"].asString(), ustring("Linux"));
    EXPECT_EQ(request["_agent"]["version"]["build"].asUInt32(), 3501u);
}

TEST(DriftvaleRecordsTest, FileActionPredicates)
{
    using namespace DriftvaleClient;
    // The three answers are independent of each other: FA_REMOVE_LOCAL counts as both a server and
    // a remove action, FA_RENAME_LOCAL as both a rename and a server action, and FA_UPLOAD as none
    // of them.
    struct Case {
        FileAction action;
        bool rename;
        bool server;
        bool remove;
    };
    const Case cases[] = {
        {FA_NONE, false, false, false},       {FA_UPLOAD, false, false, false},
        {FA_DOWNLOAD, false, true, false},    {FA_REMOVE_REMOTE, false, false, true},
        {FA_REMOVE_LOCAL, false, true, true}, {FA_RENAME_REMOTE, true, false, false},
        {FA_RENAME_LOCAL, true, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isRenameAction(c.action), c.rename) << c.action;
        EXPECT_EQ(isServerAction(c.action), c.server) << c.action;
        EXPECT_EQ(isRemoveAction(c.action), c.remove) << c.action;
    }
}

} // namespace
