/*
 * Pins down the byte format of protocol sections, the id-tagged values from which the older
 * messages are built. The attribute table comes first, as it decides for each id whether a length
 * is sent and how wide a fixed value is. Tables of cases then run the writers against golden bytes
 * and the readers against fed bytes, each case on a new WirePair. The remaining tests cover
 * refusals that must leave the wire untouched, records that go out and come back, and secrets kept
 * out of the log.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "include/error-code.h"
#include "lib/server-protocol/proto-records.h"
#include "lib/server-protocol/proto-section.h"
#include "tests/lib/server-protocol/proto-test-support.h"

namespace {

using dvtest::Be;
using dvtest::WirePair;

// Expected attributes of one id. headLen counts the id byte plus, when hasLen is set, two length
// bytes, giving 1 or 3. len is the size of a fixed value and is 0 when the length travels on the
// wire.
struct AttrCase {
    unsigned char id;
    bool hasLen;
    uint16_t headLen;
    uint16_t len;
    std::string name;
};

// Spells out a sample of ids in full, then walks the range 1 to 53 for gaps and for the rule that
// ties headLen to hasLen. Adding an id means moving the upper limit here and the refusals of 54 in
// the tests below.
TEST(ProtoSectionAttrTest, TableDescribesIdsOneToFiftyThree)
{
    const std::vector<AttrCase> cases = {
        {1, false, 1, 1, "SPROTO_ID_RES"},
        {3, true, 3, 0, "SPROTO_ID_USER"},
        {9, false, 1, 8, "SPROTO_ID_SID"},
        {12, false, 1, 4, "SPROTO_ID_SEQID"},
        {22, true, 3, 0, "SPROTO_ID_DELTADATA"},
        {28, false, 1, 1, "SPROTO_ID_PROTO_VERSION"},
        {41, true, 3, 0, "SPROTO_ID_PROTO_VERSION_2"},
        {47, false, 1, 2, "SPROTO_ID_PKG_MAJOR_VERSION"},
        {52, false, 1, 8, "SPROTO_ID_FILE_OFFSET"},
        {53, true, 3, 0, "SPROTO_ID_PATCH_TOKEN"},
    };
    for (const AttrCase& c : cases) {
        const SYNC_SECTION_ATTR_tag* attr = ProtoGetSecAttr(c.id);
        ASSERT_NE(attr, nullptr) << static_cast<int>(c.id);
        EXPECT_EQ(attr->id, c.id);
        EXPECT_EQ(attr->hasLen, c.hasLen) << c.name;
        EXPECT_EQ(attr->headLen, c.headLen) << c.name;
        EXPECT_EQ(attr->len, c.len) << c.name;
        EXPECT_EQ(attr->name, c.name);
    }
    for (unsigned id = 1; id <= 53; ++id) {
        const SYNC_SECTION_ATTR_tag* attr = ProtoGetSecAttr(static_cast<unsigned char>(id));
        ASSERT_NE(attr, nullptr) << id;
        EXPECT_EQ(attr->id, id);
        EXPECT_EQ(attr->headLen, attr->hasLen ? 3 : 1);
    }
    // The ids on either side of the range and the largest value of an unsigned char must give
    // null, not an entry next to the table.
    EXPECT_EQ(ProtoGetSecAttr(0), nullptr);
    EXPECT_EQ(ProtoGetSecAttr(54), nullptr);
    EXPECT_EQ(ProtoGetSecAttr(255), nullptr);
}

// One writer call and the exact bytes it has to produce. The call is wrapped in a function so that
// overloads for different value types fit into one table.
struct WriteCase {
    const char* name;
    std::function<int(Channel&)> write;
    std::string bytes;
};

// Fixes the format itself: numbers are big-endian, and strings and buffers carry a two-byte
// length. A round trip alone would not notice a change made to writer and reader alike.
TEST(ProtoSectionTest, GoldenBytesOfEveryForm)
{
    // The explicit lengths keep zero bytes inside the strings. Some literals are split after a hex
    // escape because the escape would otherwise take in the digits or letters that follow: "\x08"
    // directly before "3.2.3501" would be read as one longer escape.
    const std::vector<WriteCase> cases = {
        {"u8", [](Channel& ch) { return ProtoWriteSection(ch, SPROTO_ID_RES, static_cast<uint8_t>(10)); },
         std::string("\x01\x0a", 2)},
        {"u16",
         [](Channel& ch) {
             return ProtoWriteSection(ch, SPROTO_ID_PKG_MINOR_VERSION, static_cast<uint16_t>(0x0102));
         },
         std::string("\x30\x01\x02", 3)},
        {"u32",
         [](Channel& ch) { return ProtoWriteSection(ch, SPROTO_ID_ALIVE, static_cast<uint32_t>(16909060)); },
         std::string("\x1e\x01\x02\x03\x04", 5)},
        {"u64 sync id 1",
         [](Channel& ch) { return ProtoWriteSection(ch, SPROTO_ID_SID, static_cast<uint64_t>(1)); },
         std::string("\x09\x00\x00\x00\x00\x00\x00\x00\x01", 9)},
        {"buffer", [](Channel& ch) { return ProtoWriteSection(ch, SPROTO_ID_DELTADATA, "\x00\xff", 2u); },
         std::string("\x16\x00\x02\x00\xff", 5)},
        {"string", [](Channel& ch) { return ProtoWriteSection(ch, SPROTO_ID_PATH, ustring("/a b")); },
         std::string("\x07\x00\x04/a b", 7)},
        {"empty string", [](Channel& ch) { return ProtoWriteSection(ch, SPROTO_ID_VIEW_NAME, ustring()); },
         std::string("\x25\x00\x00", 3)},
        {"protocol version 3.2.3501",
         [](Channel& ch) { return ProtoWriteProtocolVersion(ch, ProtocolVersion(3, 2, 3501)); },
         std::string("\x29\x00\x08"
                     "3.2.3501",
                     11)},
        {"filter version", [](Channel& ch) { return ProtoWriteFilterVersion(ch, FilterVersion(1, 0, 7)); },
         std::string("\x28\x00\x05"
                     "1.0.7",
                     8)},
        {"view",
         [](Channel& ch) {
             // A view is two sections in a row with no frame around them: 1 + 8 bytes for the id
             // and 3 + 4 for the name, 16 in total.
             View v;
             v.view_id = 0x0102;
             v.name = "docs";
             return ProtoWriteView(ch, v);
         },
         std::string("\x24\x00\x00\x00\x00\x00\x00\x01\x02"
                     "\x25\x00\x04"
                     "docs",
                     16)},
        {"object metadata",
         [](Channel& ch) {
             // Size comes first, then the modification time, then the hash: 9 + 5 + 5 = 19 bytes.
             // The time takes four bytes on the wire and the size eight.
             ObjectMetadata m;
             m.size = 5;
             m.mtime = 0x01020304;
             m.hash = "ab";
             return ProtoWriteObjectMetadata(ch, m);
         },
         std::string("\x12\x00\x00\x00\x00\x00\x00\x00\x05"
                     "\x11\x01\x02\x03\x04"
                     "\x10\x00\x02"
                     "ab",
                     19)},
        {"object id",
         [](Channel& ch) {
             // The sync id takes 9 bytes and the path 3 + 2, so 14 in total, with the id first.
             ObjectID id;
             id.sync_id = 2;
             id.path = "/x";
             return ProtoWriteObjectId(ch, id);
         },
         std::string("\x09\x00\x00\x00\x00\x00\x00\x00\x02"
                     "\x07\x00\x02/x",
                     14)},
        {"common attribute block",
         [](Channel& ch) {
             // Only the time is set, and the block consists of that single section of 1 + 4 bytes.
             CommonAttributeBlock b;
             b.mtime = 1;
             return ProtoWriteCommonAttributeBlock(ch, b);
         },
         std::string("\x11\x00\x00\x00\x01", 5)},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        WirePair wire;
        ASSERT_EQ(c.write(wire.ch), 0);
        // Sent asks for exactly the expected number of bytes, so output that is too short fails
        // after the time-out. Surplus bytes are left for the next check to find.
        EXPECT_EQ(wire.Sent(c.bytes.size()), c.bytes);
        EXPECT_TRUE(wire.NothingSent()) << "no byte beyond the golden ones";
    }
}

// Bytes to feed, the reader to run, its expected return value and the value read. The value is
// turned into text so that numbers, strings and versions share one table, and some cases append
// the next unread byte to show how far the reader got.
struct ReadCase {
    const char* name;
    std::string bytes;
    std::function<int(Channel&, std::string&)> read;
    int result;
    std::string value;
};

// On success a section reader returns the number of bytes it took, id and length included: the
// path "/ab" gives 1 + 2 + 3 = 6. The version readers return 0 instead. Failures give ERR_PROTO.
TEST(ProtoSectionTest, ReadersReturnTheSectionLength)
{
    const std::vector<ReadCase> cases = {
        {"u8", std::string("\x01\x05", 2),
         [](Channel& ch, std::string& out) {
             uint8_t v = 0;
             const int r = ProtoReadSection(ch, SPROTO_ID_RES, v);
             out = std::to_string(v);
             return r;
         },
         2, "5"},
        {"u16", std::string("\x2f\x01\x00", 3),
         [](Channel& ch, std::string& out) {
             uint16_t v = 0;
             const int r = ProtoReadSection(ch, SPROTO_ID_PKG_MAJOR_VERSION, v);
             out = std::to_string(v);
             return r;
         },
         3, "256"},
        {"u32", std::string("\x0c\x00\x01\x00\x00", 5),
         [](Channel& ch, std::string& out) {
             uint32_t v = 0;
             const int r = ProtoReadSection(ch, SPROTO_ID_SEQID, v);
             out = std::to_string(v);
             return r;
         },
         5, "65536"},
        {"u64", std::string("\x0d\x00\x00\x00\x00\x00\x00\x01\x00", 9),
         [](Channel& ch, std::string& out) {
             uint64_t v = 0;
             const int r = ProtoReadSection(ch, SPROTO_ID_EVTID, v);
             out = std::to_string(v);
             return r;
         },
         9, "256"},
        {"string", std::string("\x07\x00\x03/ab", 6),
         [](Channel& ch, std::string& out) {
             ustring v;
             const int r = ProtoReadSection(ch, SPROTO_ID_PATH, v);
             out = v.str();
             return r;
         },
         6, "/ab"},
        {"buffer", std::string("\x16\x00\x03xyz", 6),
         [](Channel& ch, std::string& out) {
             char buf[8];
             unsigned int len = 0;
             // The capacity goes in and the received length comes out through len; the buffer is
             // not terminated, hence the assign with an explicit length.
             const int r = ProtoReadSection(ch, SPROTO_ID_DELTADATA, buf, sizeof buf, len);
             out.assign(buf, len);
             return r;
         },
         6, "xyz"},
        {"buffer longer than its capacity",
         std::string("\x16\x00\x09"
                     "123456789",
                     12),
         [](Channel& ch, std::string& out) {
             char buf[8];
             unsigned int len = 0;
             // Nine bytes are announced for a buffer of eight. The call must fail with len at 0,
             // so a caller that goes by len takes nothing from the buffer.
             const int r = ProtoReadSection(ch, SPROTO_ID_DELTADATA, buf, sizeof buf, len);
             out = std::to_string(len);
             return r;
         },
         ERR_PROTO, "0"},
        {"view id expected, view name arrives", std::string("\x25\x00\x00", 3),
         [](Channel& ch, std::string& out) {
             uint64_t v = 7;
             // The id byte has to be read before the mismatch can be seen, so it is gone
             // afterwards: the next byte is 0, the first half of the length. The output keeps its
             // 7.
             const int r = ProtoReadSection(ch, SPROTO_ID_VIEW_ID, v);
             uint8_t next = 0;
             ch.ReadByte(&next);
             out = std::to_string(v) + "," + std::to_string(next);
             return r;
         },
         ERR_PROTO, "7,0"},
        {"uint16 read of a 4-byte id touches nothing", std::string("\x0c\x00\x00\x00\x01", 5),
         [](Channel& ch, std::string& out) {
             uint16_t v = 7;
             // Here the id asked for is itself unsuitable, as SPROTO_ID_SEQID has a 4-byte value.
             // The table reveals that before anything is read, so the next byte is still the id,
             // 0x0c or 12.
             const int r = ProtoReadSection(ch, SPROTO_ID_SEQID, v);
             uint8_t next = 0;
             ch.ReadByte(&next);
             out = std::to_string(v) + "," + std::to_string(next);
             return r;
         },
         ERR_PROTO, "7,12"},
        {"unknown id touches nothing", std::string("\x36", 1),
         [](Channel& ch, std::string& out) {
             uint8_t v = 0;
             // Id 54 has no table entry, so the call fails before reading and the byte 0x36, which
             // is 54, is still there.
             const int r = ProtoReadSection(ch, 54, v);
             uint8_t next = 0;
             ch.ReadByte(&next);
             out = std::to_string(next);
             return r;
         },
         ERR_PROTO, "54"},
        {"protocol version",
         std::string("\x29\x00\x08"
                     "3.2.3501",
                     11),
         [](Channel& ch, std::string& out) {
             ProtocolVersion v;
             const int r = ProtoReadProtocolVersion(ch, v);
             out = std::to_string(v.major) + "/" + std::to_string(v.minor) + "/" + std::to_string(v.build);
             return r;
         },
         0, "3/2/3501"},
        {"protocol version needs three numbers",
         std::string("\x29\x00\x03"
                     "3.2",
                     6),
         [](Channel& ch, std::string& out) {
             ProtocolVersion v(9, 9, 9);
             // "3.2" holds two numbers where three are needed. The version keeps its 9, so a
             // partly parsed text does not reach the caller.
             const int r = ProtoReadProtocolVersion(ch, v);
             out = std::to_string(v.major);
             return r;
         },
         ERR_PROTO, "9"},
        {"version text of 33 bytes", Be(41, 1) + Be(33, 2) + std::string(33, '1'),
         [](Channel& ch, std::string& out) {
             ProtocolVersion v;
             out.clear();
             return ProtoReadProtocolVersion(ch, v);
         },
         ERR_PROTO, ""},
        {"a version text of 32 digits is bounded", Be(40, 1) + Be(32, 2) + std::string(32, '7'),
         [](Channel& ch, std::string& out) {
             FilterVersion v;
             out.clear();
             return ProtoReadFilterVersion(ch, v);
         },
         ERR_PROTO, ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        WirePair wire;
        wire.Feed(c.bytes);
        // Closing after feeding leaves the fed bytes readable and puts the end of the stream right
        // behind them. A reader that wants more than it was given fails at once instead of after
        // the time-out.
        wire.CloseFar();
        std::string value;
        EXPECT_EQ(c.read(wire.ch, value), c.result);
        EXPECT_EQ(value, c.value);
    }
}

// The width or kind of the value must match the table: a 2-byte number for the 4-byte
// SPROTO_ID_SEQID, or text for the fixed-size SPROTO_ID_SID, is refused. Ids 0 and 54 lie just
// outside the table. The calls share one wire, so the single check at the end covers them
// together.
TEST(ProtoSectionTest, WritersRefuseIdsOfAnotherKindWithoutWriting)
{
    WirePair wire;
    EXPECT_EQ(ProtoWriteSection(wire.ch, SPROTO_ID_SEQID, static_cast<uint16_t>(1)), ERR_PROTO);
    EXPECT_EQ(ProtoWriteSection(wire.ch, SPROTO_ID_RES, static_cast<uint64_t>(1)), ERR_PROTO);
    EXPECT_EQ(ProtoWriteSection(wire.ch, SPROTO_ID_SID, ustring("x")), ERR_PROTO);
    EXPECT_EQ(ProtoWriteSection(wire.ch, SPROTO_ID_FILESIZE, "x", 1u), ERR_PROTO);
    EXPECT_EQ(ProtoWriteEncSection(wire.ch, SPROTO_ID_RES, ustring("x")), ERR_PROTO);
    EXPECT_EQ(ProtoWriteSection(wire.ch, 0, static_cast<uint8_t>(1)), ERR_PROTO);
    EXPECT_EQ(ProtoWriteSection(wire.ch, 54, ustring("x")), ERR_PROTO);
    EXPECT_TRUE(wire.NothingSent());
}

TEST(ProtoSectionTest, RecordsRoundTrip)
{
    WirePair wire;
    ObjectMetadata meta;
    meta.mtime = 1700000000;
    // Needs more than 32 bits, so a size cut to four bytes anywhere on the way would come back as
    // 0.
    meta.size = 1ull << 40;
    meta.hash = "0123456789abcdef0123456789abcdef";
    View view;
    view.view_id = 42;
    // The name contains a character of two bytes in UTF-8, so its section length has to count
    // bytes: 12, not 11 characters.
    view.name = "Team \xc3\xa9quipe";
    ASSERT_EQ(ProtoWriteObjectMetadata(wire.ch, meta), 0);
    ASSERT_EQ(ProtoWriteView(wire.ch, view), 0);
    ASSERT_EQ(ProtoWriteEncSection(wire.ch, SPROTO_ID_PASSWD, ustring("pa55")), 0);
    ASSERT_EQ(wire.ch.FlushWrite(0), 0);

    WirePair back;
    std::string bytes;
    char chunk[4096];
    ssize_t n;
    // The number of bytes need not be known here: the loop takes what the flush delivered and
    // stops when nothing is left. It comes to 49 for the metadata, 24 for the view and 7 for the
    // password, 80 in all.
    while ((n = ::recv(wire.pair.far.get(), chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
        bytes.append(chunk, static_cast<size_t>(n));
    }
    back.Feed(bytes);

    ObjectMetadata meta2;
    View view2;
    ustring pass;
    // The reads must follow the order of the writes, because sections stand one after another and
    // each reader expects its own ids.
    ASSERT_EQ(ProtoReadObjectMetadata(back.ch, meta2), 0);
    ASSERT_EQ(ProtoReadView(back.ch, view2), 0);
    // The four characters plus three bytes of id and length: the encrypted form is as long as the
    // plain one.
    EXPECT_EQ(ProtoReadDecSection(back.ch, SPROTO_ID_PASSWD, pass), 4 + 3);
    EXPECT_EQ(meta2.mtime, meta.mtime);
    EXPECT_EQ(meta2.size, meta.size);
    EXPECT_EQ(meta2.hash, meta.hash);
    EXPECT_EQ(view2.view_id, view.view_id);
    EXPECT_EQ(view2.name, view.name);
    EXPECT_EQ(pass, ustring("pa55"));
}

// Checks writing and reading with traces on. The log capture is created first so that it covers
// all the calls.
TEST(ProtoSectionTest, SecretSectionValuesNeverReachTheLog)
{
    dvtest::ProtoLogCapture log;
    WirePair wire;
    ASSERT_EQ(ProtoWriteSection(wire.ch, SPROTO_ID_USER, ustring("alice")), 0);
    ASSERT_EQ(ProtoWriteSection(wire.ch, SPROTO_ID_PASSWD, ustring("hunter2")), 0);
    ASSERT_EQ(ProtoWriteSection(wire.ch, SPROTO_ID_SESSION, ustring("tok-9f8e7d")), 0);
    ASSERT_EQ(ProtoWriteEncSection(wire.ch, SPROTO_ID_PASSWD, ustring("hunter3")), 0);
    // The sections take 3 + 5, 3 + 7 and 3 + 10 bytes. Of the encrypted one only the three bytes
    // of id and length are fetched; its payload stays unread at the far end.
    const std::string sent = wire.Sent(8 + 10 + 13 + 3);
    // Feeds the three plain sections back through the same connection, so their readers write
    // traces as well. The encrypted section is left out.
    wire.Feed(sent.substr(0, 8 + 10 + 13));
    ustring user, pass, session;
    EXPECT_EQ(ProtoReadSection(wire.ch, SPROTO_ID_USER, user), 8);
    EXPECT_EQ(ProtoReadSection(wire.ch, SPROTO_ID_PASSWD, pass), 10);
    EXPECT_EQ(ProtoReadSection(wire.ch, SPROTO_ID_SESSION, session), 13);
    // The mask belongs to the log, not to the value handed to the caller.
    EXPECT_EQ(pass, ustring("hunter2"));

    const std::string text = log.Text();
    EXPECT_NE(text.find("WriteSection: SPROTO_ID_USER, string, alice"), std::string::npos);
    EXPECT_NE(text.find("ReadSection: SPROTO_ID_PASSWD, string, ***"), std::string::npos);
    // The shared beginning covers both passwords, the plain hunter2 and the encrypted hunter3. The
    // user name found above proves that values are being logged at all.
    EXPECT_EQ(text.find("hunter"), std::string::npos);
    EXPECT_EQ(text.find("tok-9f8e7d"), std::string::npos);
}

// Marks the longest version text that may be sent. Three numbers of ten digits and two dots make
// 32 characters, which is refused before any byte goes out. With nine digits in the last number it
// is 31, and the section is 3 + 31 = 34 bytes long.
TEST(ProtoSectionTest, VersionTextLongerThanPeersHoldIsNotSent)
{
    WirePair wire;
    EXPECT_EQ(ProtoWriteProtocolVersion(wire.ch, ProtocolVersion(4294967295u, 4294967295u, 4294967295u)),
              ERR_SYS);
    EXPECT_TRUE(wire.NothingSent());
    ASSERT_EQ(ProtoWriteProtocolVersion(wire.ch, ProtocolVersion(4294967295u, 4294967295u, 999999999u)), 0);
    EXPECT_EQ(wire.Sent(3 + 31).size(), 34u);
}

} // namespace
