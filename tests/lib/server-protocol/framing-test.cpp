/*
 * Checks the lowest layer of the protocol: the 8-byte header, counted data and strings, version
 * checks, names of codes, and connecting. Most tests compare what a writer puts on a loopback
 * connection with literal bytes, or feed literal bytes to a reader. After a refused read some of
 * them read one more byte, which shows exactly how far the reader went. The protocol version is
 * shared by the whole process, so the test that changes it restores it through a guard.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/error-code.h"
#include "lib/server-protocol/proto-common.h"
#include "tests/lib/server-protocol/proto-test-support.h"

namespace {

using dvtest::Be;
using dvtest::WirePair;

// Restores the process-wide version a test changed.
class VersionGuard {
public:
    // Takes the version at construction and puts it back at the end of the scope, also when a
    // fatal check leaves the test early. Declare it before the first ProtoInit.
    VersionGuard() : m_saved(ProtoGetVersion()) {}
    ~VersionGuard() { ProtoInit(m_saved); }

private:
    unsigned char m_saved;
};

struct HeaderCase {
    unsigned char version;
    unsigned char cmd;
    unsigned short len;
    std::string bytes;
};

TEST(ProtoHeaderTest, HeaderBytesAreMagicVersionCommandLength)
{
    const VersionGuard guard;
    // The header is four magic bytes, version, command and a two-byte length with the high byte
    // first: version 70 is 0x46, and length 0x1234 travels as 12 34. The explicit 8 is needed
    // because the literals contain zero bytes, at which a string would otherwise end.
    const std::vector<HeaderCase> cases = {
        {70, SCMD_SHARE_LINK, 0, std::string("\x25\x52\x18\x14\x46\x1d\x00\x00", 8)},
        {70, SCMD_EVT_SEND_2, 0, std::string("\x25\x52\x18\x14\x46\x18\x00\x00", 8)},
        {3, SCMD_REQUEST_SSL, 0x1234, std::string("\x25\x52\x18\x14\x03\x14\x12\x34", 8)},
        {80, SCMD_KEEP_ALIVE, 0xffff, std::string("\x25\x52\x18\x14\x50\x02\xff\xff", 8)},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.cmd));
        ProtoInit(c.version);
        WirePair wire;
        ASSERT_EQ(ProtoWriteHeader(wire.ch, c.len, c.cmd), 0);
        EXPECT_EQ(wire.Sent(PROTO_HEADER_SIZE), c.bytes);

        // The same bytes go back the other way, so reader and writer are both held to the literal
        // and not merely to each other.
        wire.Feed(c.bytes);
        unsigned short len = 0;
        unsigned char cmd = 0;
        unsigned char version = 0;
        ASSERT_EQ(ProtoReadHeader(wire.ch, len, cmd, version), 0);
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(cmd, c.cmd);
        EXPECT_EQ(version, c.version);
    }
}

TEST(ProtoHeaderTest, VersionStartsAtSeventy)
{
    // True only while no earlier test in the process has left another version behind.
    EXPECT_EQ(ProtoGetVersion(), 70);
}

// Records every time-out a reader sets on it.
class TimeoutSpy : public Channel {
public:
    void SetTimeout(uint32_t seconds) override
    {
        timeouts.push_back(seconds);
        // Passes the value on, so the channel under test still behaves as a normal one.
        Channel::SetTimeout(seconds);
    }
    std::vector<uint32_t> timeouts;
};

TEST(ProtoHeaderTest, WrongMagicIsReadWholeThenRefused)
{
    dvtest::ProtoLogCapture log;
    dvtest::LoopbackPair pair;
    TimeoutSpy ch;
    ASSERT_EQ(ch.Open(pair.near.release(), false), 0);
    const std::string wrong("\xde\xad\xbe\xef\x46\x01\x00\x00", 8);
    // Eight header bytes with a wrong magic, then one byte that belongs to whatever comes next.
    ASSERT_TRUE(dvtest::SendAll(pair.far.get(), wrong + "Z"));

    // Sevens stand in for values the reader must not touch when it fails.
    unsigned short len = 7;
    unsigned char cmd = 7;
    unsigned char version = 7;
    EXPECT_EQ(ProtoReadHeader(ch, len, cmd, version), ERR_PROTO);
    EXPECT_EQ(cmd, 7) << "outputs are set on success only";
    // Exactly one entry: the reader sets 10 seconds once, and opening the channel adds none.
    EXPECT_EQ(ch.timeouts, std::vector<uint32_t>{10});
    uint8_t next = 0;
    ASSERT_EQ(ch.ReadByte(&next), 0);
    EXPECT_EQ(next, 'Z') << "all 8 header bytes are consumed";
    EXPECT_NE(log.Text().find("Invalid protocol (deadbeef)"), std::string::npos);
}

TEST(ProtoHeaderTest, TimeOutBecomesTenSecondsOnlyOnceTheMagicArrived)
{
    {
        dvtest::LoopbackPair pair;
        TimeoutSpy ch;
        ASSERT_EQ(ch.Open(pair.near.release(), false), 0);
        // The far end closes without sending a byte, so the reader fails while still waiting for
        // the magic, and the caller's own time-out stays in force until then.
        pair.far.reset();
        unsigned short len;
        unsigned char cmd, version;
        EXPECT_EQ(ProtoReadHeader(ch, len, cmd, version), ERR_IO);
        EXPECT_TRUE(ch.timeouts.empty());
    }
    {
        dvtest::LoopbackPair pair;
        TimeoutSpy ch;
        ASSERT_EQ(ch.Open(pair.near.release(), false), 0);
        // The four magic bytes and the version, then the end: enough to bring on the shorter
        // time-out, too little for a header.
        ASSERT_TRUE(dvtest::SendAll(pair.far.get(), std::string("\x25\x52\x18\x14\x46", 5)));
        pair.far.reset();
        unsigned short len;
        unsigned char cmd, version;
        EXPECT_EQ(ProtoReadHeader(ch, len, cmd, version), ERR_IO);
        EXPECT_EQ(ch.timeouts, std::vector<uint32_t>{10});
    }
}

TEST(ProtoCheckTest, ClassifiesServerVersions)
{
    // Below 70 the server is too old, 70 matches, 71 to 79 differ but still work, and from 80 on
    // the client is too old. The number has to stay a signed int: cut to one byte, -1 would become
    // 255 and count as a newer server.
    const std::vector<std::pair<int, PV_TEST_CODE>> cases = {
        {69, PV_UNSUPPORT_OLD_SERVER}, {70, PV_MATCH_SUPPORT},        {71, PV_UNMATCH_SUPPORT},
        {79, PV_UNMATCH_SUPPORT},      {80, PV_UNSUPPORT_OLD_CLIENT}, {95, PV_UNSUPPORT_OLD_CLIENT},
        {0, PV_UNSUPPORT_OLD_SERVER},  {-1, PV_UNSUPPORT_OLD_SERVER}, {-200, PV_UNSUPPORT_OLD_SERVER},
        {3, PV_UNSUPPORT_OLD_SERVER},
    };
    for (const auto& [version, expected] : cases) {
        EXPECT_EQ(ProtoCheck(version), expected) << version;
    }
}

TEST(ProtoNamesTest, CommandAndProtocolErrorNames)
{
    // 29 is the command byte of SCMD_SHARE_LINK in the header test above, and it has no name here.
    // "Unknown command" in a log therefore does not prove that the number is unused.
    const std::vector<std::pair<int, std::string>> commands = {
        {0, "Unknown command"},  {1, "SCMD_REQUEST"},     {20, "SCMD_REQUEST_SSL"}, {24, "SCMD_EVT_SEND_2"},
        {25, "Unknown command"}, {29, "Unknown command"}, {255, "Unknown command"},
    };
    for (const auto& [cmd, name] : commands) {
        EXPECT_EQ(ProtoCmd2String(static_cast<unsigned char>(cmd)), name) << cmd;
    }
    const std::vector<std::pair<int, std::string>> errors = {
        {0, "Protocol finished successfully"},
        {1, "Protocol aborted due to interrupt"},
        {2, "Protocol aborted due to IO error"},
        {3, "Protocol aborted due to authentication failure"},
        {4, "Protocol aborted due to invalid argument"},
        {5, "Unknown protocol error"},
        {-1, "Unknown protocol error"},
    };
    for (const auto& [n, text] : errors) {
        EXPECT_EQ(ProtoGetErroString(n), text) << n;
    }
}

TEST(ProtoVarDataTest, WritesCountThenBytes)
{
    WirePair wire;
    ASSERT_EQ(ProtoWriteVarData(wire.ch, "abc", 3), 0);
    // A zero count is valid with a real pointer and sends just the two count bytes. A null pointer
    // is refused even with a zero count, as the next test shows.
    ASSERT_EQ(ProtoWriteVarData(wire.ch, "", 0), 0);
    // The literal is split after \x03 because a, b and c are hex digits and would be read as part
    // of the escape. The other literals below are split for the same reason.
    EXPECT_EQ(wire.Sent(7), std::string("\x00\x03"
                                        "abc\x00\x00",
                                        7));
}

TEST(ProtoVarDataTest, BadArgumentsWriteNothing)
{
    WirePair wire;
    // One byte more than a two-byte count can express.
    const std::string big(65536, 'x');
    EXPECT_EQ(ProtoWriteVarData(wire.ch, nullptr, 0), ERR_INVAL);
    EXPECT_EQ(ProtoWriteVarData(wire.ch, "abc", -1), ERR_INVAL);
    EXPECT_EQ(ProtoWriteVarData(wire.ch, big.data(), 65536), ERR_INVAL);
    EXPECT_EQ(ProtoWriteString(wire.ch, big), ERR_INVAL);
    // The arguments are checked before the count goes out, so a refused call leaves the stream
    // usable.
    EXPECT_TRUE(wire.NothingSent());

    char buf[4];
    EXPECT_EQ(ProtoReadVarData(wire.ch, buf, 0), ERR_INVAL);
    EXPECT_EQ(ProtoReadVarData(wire.ch, nullptr, 4), ERR_INVAL);
}

TEST(ProtoVarDataTest, CountAboveCapacityIsRefusedBeforeAnyDataIsRead)
{
    WirePair wire;
    wire.Feed(std::string("\x00\x05"
                          "abcde",
                          7));
    // Seven dashes and the closing zero, so the buffer can be compared as a string. The call is
    // told of only 4 bytes, one fewer than the 5 announced.
    char buf[8] = "-------";
    EXPECT_EQ(ProtoReadVarData(wire.ch, buf, 4), ERR_PROTO);
    EXPECT_EQ(std::string(buf), "-------") << "nothing lands in the caller's buffer";
    uint8_t next = 0;
    ASSERT_EQ(wire.ch.ReadByte(&next), 0);
    // The count is already used up at this point, so the stream stands in the middle of a record,
    // and a further read would take data for a count.
    EXPECT_EQ(next, 'a') << "the data is left unread";
}

TEST(ProtoVarDataTest, ShortDataFailsWithTheChannelsCode)
{
    WirePair wire;
    wire.Feed(std::string("\x00\x05"
                          "ab",
                          4));
    // With the far end closed, the three missing bytes are an end of stream and not a wait.
    wire.CloseFar();
    char buf[8];
    EXPECT_EQ(ProtoReadVarData(wire.ch, buf, sizeof buf), ERR_IO);
}

TEST(ProtoStringTest, LimitIs8192BytesAndAnEmbeddedNulCutsTheText)
{
    {
        WirePair wire;
        const std::string longest(8192, 'a');
        wire.Feed(Be(8192, 2) + longest);
        // Success returns the number of bytes and not 0, unlike the write calls.
        std::string out;
        EXPECT_EQ(ProtoReadString(wire.ch, out), 8192);
        EXPECT_EQ(out, longest);
    }
    {
        WirePair wire;
        wire.Feed(Be(8193, 2) + std::string(8193, 'a'));
        std::string out = "kept";
        EXPECT_EQ(ProtoReadString(wire.ch, out), ERR_PROTO);
        // A refused string leaves the caller's text as it was.
        EXPECT_EQ(out, "kept");
    }
    {
        WirePair wire;
        wire.Feed(std::string("\x00\x04"
                              "ab\x00"
                              "c",
                              6));
        ustring out;
        // The result is the count from the wire, 4, although the text that is kept has only 2
        // bytes. Callers must not take it for the length of the string.
        EXPECT_EQ(ProtoReadString(wire.ch, out), 4);
        EXPECT_EQ(out, ustring("ab"));
    }
}

TEST(ProtoStringTest, StringsRoundTripAsUtf8)
{
    WirePair wire;
    // Eleven characters in 13 bytes. The count on the wire is in bytes, so it is 13.
    const ustring text("h\xc3\xa9llo w\xc3\xb6rld");
    ASSERT_EQ(ProtoWriteString(wire.ch, text), 0);
    const std::string sent = wire.Sent(2 + text.size());
    EXPECT_EQ(sent, Be(text.size(), 2) + text.str());

    wire.Feed(sent);
    ustring back;
    EXPECT_EQ(ProtoReadString(wire.ch, back), static_cast<int>(text.size()));
    EXPECT_EQ(back, text);
}

TEST(ProtoStringTest, ObfuscatedStringsNeverTravelInTheClear)
{
    dvtest::ProtoLogCapture log;
    WirePair wire;
    const std::string secret = "correct horse battery staple";
    ASSERT_EQ(ProtoWriteEncString(wire.ch, secret), 0);
    // The length on the wire is not known in advance, so the test flushes and reads the far socket
    // itself: first the two-byte count, then that many bytes.
    ASSERT_EQ(wire.ch.FlushWrite(0), 0);
    const std::string count = dvtest::RecvAll(wire.pair.far.get(), 2);
    // The casts matter where char is signed: a byte of 0x80 or more would turn negative and spoil
    // the sum.
    const size_t n = (static_cast<unsigned char>(count[0]) << 8) | static_cast<unsigned char>(count[1]);
    const std::string body = dvtest::RecvAll(wire.pair.far.get(), n);
    EXPECT_EQ(body.find("horse"), std::string::npos);

    wire.Feed(count + body);
    std::string back;
    // Here the result is the length of the restored text.
    EXPECT_EQ(ProtoReadDecString(wire.ch, back), static_cast<int>(secret.size()));
    EXPECT_EQ(back, secret);
    EXPECT_EQ(log.Text().find("horse"), std::string::npos);
}

TEST(ProtoConnectTest, ConnectAndDisconnect)
{
    dvtest::LoopbackListener listener;
    Channel ch;
    // Only an address text is accepted, not a host name. The channel can still be used for the
    // next attempt.
    EXPECT_EQ(ProtoConnect(ch, "server.example", listener.port()), -1);
    // The listener never accepts: the system completes the connection in its queue, which is
    // enough for the client.
    ASSERT_EQ(ProtoConnect(ch, "127.0.0.1", listener.port()), 0);
    EXPECT_FALSE(ch.IsClosed());
    EXPECT_EQ(ProtoDisconnect(ch), 0);
    EXPECT_TRUE(ch.IsClosed());
}

} // namespace
