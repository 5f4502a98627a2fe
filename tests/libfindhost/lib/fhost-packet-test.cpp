// The query writer and the answer reader, on packets built byte by byte.

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libfindhost/lib/fhost-packet.h"
#include "tests/support/lan-responder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A packet: the header, then the fields as given.
class Packet {
public:
    // The header takes eight bytes: four leading bytes, then the mark QUIL. Fields begin at offset
    // 8, which is why the tests subtract 8 from a packet's size to get the length of its fields.
    Packet() : m_bytes{0x12, 0x34, 0x56, 0x78, 'Q', 'U', 'I', 'L'} {}
    // Appends one field as an id byte, a length byte and the value. The length is cast to a byte,
    // so a value may hold at most 255 bytes; a longer one would carry a wrong length. Returning
    // the packet lets calls be chained.
    Packet& Field(int id, const Bytes& value)
    {
        m_bytes.push_back(static_cast<unsigned char>(id));
        m_bytes.push_back(static_cast<unsigned char>(value.size()));
        m_bytes.insert(m_bytes.end(), value.begin(), value.end());
        return *this;
    }
    Packet& Text(int id, const std::string& text) { return Field(id, Bytes(text.begin(), text.end())); }
    // Lowest byte first whatever the host's order: 0x01020000 goes out as 00 00 02 01.
    Packet& U32(int id, uint32_t value)
    {
        return Field(id, {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                          static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)});
    }
    // The two fields every accepted packet carries.
    Packet& Basic(uint32_t type = PKT_ID_PTYPE_BROADCAST_RESPONSE)
    {
        return U32(PKT_ID_PACKET_TYPE, type).U32(PKT_ID_FINDHOST_VERSION, 0x01020000);
    }
    // Appends bytes with no length of their own, which lets a case build a field that is cut short
    // or claims more than the packet holds.
    Packet& Raw(const Bytes& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const Bytes& bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
};

struct Read {
    int result = 0;
    std::unique_ptr<NASINFO> record = std::make_unique<NASINFO>();
};

Read ReadPacket(const Bytes& bytes)
{
    Read read;
    // The record is filled with 0x5A first. Cases that expect an empty text or a zero therefore
    // pass only if the reader clears the record itself.
    std::memset(read.record.get(), 0x5A, sizeof(NASINFO));
    read.result = FHOSTPacketRead(nullptr, bytes.data(), static_cast<int>(bytes.size()), read.record.get());
    return read;
}

// A send list over a record of its own, and the packet it writes.
struct Query {
    // The send list points into the heap record, which is value-initialised and so starts as
    // zeros. The record must outlive the list; both are members here, so they end together.
    Query() : record(std::make_unique<NASINFO>()) { send.pnasInfo = record.get(); }
    Bytes Write(int* result = nullptr)
    {
        // One byte is too small for any packet, so the writer has to enlarge the buffer. It gets
        // the addresses of both pointer and size, and the pointer that comes back is the one to
        // free.
        int size = 1;
        unsigned char* buffer = static_cast<unsigned char*>(std::malloc(size));
        const int length = FHOSTPacketWrite(nullptr, &buffer, &size, &send);
        if (result != nullptr)
            *result = length;
        // A refused packet has length 0 and gives an empty vector, whatever the buffer holds.
        Bytes bytes(buffer, buffer + (length > 0 ? length : 0));
        EXPECT_GE(size, length);
        std::free(buffer);
        return bytes;
    }
    std::unique_ptr<NASINFO> record;
    FHOSTSEND send{};
};

// The ids of a packet's fields and their lengths, in order.
std::vector<std::pair<int, int>> Fields(const Bytes& bytes)
{
    std::vector<std::pair<int, int>> fields;
    for (const dvtest::LanField& field : dvtest::LanFields(bytes))
        fields.emplace_back(field.id, static_cast<int>(field.value.size()));
    return fields;
}

TEST(FhostPacketTest, EachFieldKindSurvivesAWriteAndARead)
{
    Query query;
    NASINFO& out = *query.record;
    std::strcpy(out.szName, "nas-one");
    out.ulBuild = 0x01020304;
    out.ulIP = 0x0A01A8C0; // 192.168.1.10 as it lies in memory
    out.ullServiceBitmap = 0x1122334455667788ull;
    out.ulPacketType = PKT_ID_PTYPE_BROADCAST_RESPONSE;
    out.ulFindHostVersion = 0x01020000;
    // Three elements with the middle one left empty, to show below how a gap is written.
    out.NetPrntrInfo.cElement = 3;
    std::strcpy(out.NetPrntrInfo.szNPName[0], "first");
    std::strcpy(out.NetPrntrInfo.szNPName[2], "third");
    // Longer than one field can hold: 600 bytes are split into 255, 255 and 90.
    const std::string password(600, 'p');
    std::strcpy(out.szPasswd, password.c_str());
    // The list of ids ends at the 0, and the result is the number of ids added, here ten.
    ASSERT_EQ(FHOSTSendPktIDAdd(nullptr, &query.send, PKT_ID_PACKET_TYPE, PKT_ID_FINDHOST_VERSION,
                                PKT_ID_NAME, PKT_ID_BUILD_NUMBER, PKT_ID_IP, PKT_ID_SERVICE_BITMAP,
                                PKT_ID_NETPRINTER_COUNT, PKT_ID_NETPRINTER_NAME, PKT_ID_NEW_PASSWD,
                                PKT_ID_NEW_PASSWD_LONG, 0),
              10);

    const Bytes bytes = query.Write();
    // Ten ids give twelve fields. The printer names give two, since the empty one is left out, and
    // the password gives three, the first under id 42 and the rest under 114. The separately
    // listed long password id adds nothing of its own.
    const std::vector<std::pair<int, int>> expected = {
        {1, 4},   {164, 4}, {17, 7},  {73, 4},   {18, 4},    {165, 8},
        {187, 4}, {190, 5}, {190, 5}, {42, 255}, {114, 255}, {114, 90},
    };
    EXPECT_EQ(Fields(bytes), expected);
    // Plain integers go little-endian, addresses as they lie in memory.
    const Bytes build(bytes.begin() + 8 + 6 + 6 + 9 + 2, bytes.begin() + 8 + 6 + 6 + 9 + 6);
    EXPECT_EQ(build, (Bytes{0x04, 0x03, 0x02, 0x01}));
    // The address field follows the build field at offset 35, so its value fills bytes 37 to 40.
    const Bytes ip(bytes.begin() + 8 + 6 + 6 + 9 + 6 + 2, bytes.begin() + 8 + 6 + 6 + 9 + 6 + 6);
    EXPECT_EQ(ip, (Bytes{0xC0, 0xA8, 0x01, 0x0A}));

    const Read in = ReadPacket(bytes);
    // The reader returns the length of the fields it went through, without the header; here that
    // is the whole packet.
    EXPECT_EQ(in.result, static_cast<int>(bytes.size()) - 8);
    EXPECT_STREQ(in.record->szName, "nas-one");
    EXPECT_EQ(in.record->ulBuild, out.ulBuild);
    EXPECT_EQ(in.record->ulIP, out.ulIP);
    EXPECT_EQ(in.record->ullServiceBitmap, out.ullServiceBitmap);
    EXPECT_EQ(in.record->NetPrntrInfo.cElement, 3u);
    // The empty element is not written: the names close up.
    EXPECT_STREQ(in.record->NetPrntrInfo.szNPName[0], "first");
    EXPECT_STREQ(in.record->NetPrntrInfo.szNPName[1], "third");
    // The three pieces come back joined in order, with nothing between them.
    EXPECT_EQ(in.record->szPasswd, password);
}

// One packet for the reader. The check runs only on an accepted packet; a refused one is judged by
// its result alone.
struct ReadCase {
    const char* name;
    Bytes packet;
    bool accepted;
    std::function<void(const NASINFO&)> check;
};

TEST(FhostPacketTest, ReadsAnswersAndRefusesWhatIsNotOne)
{
    const std::string long_text(300, 'x');
    // Basic already holds two fields, so 62 more make 64 and 63 more make 65, one on either side
    // of the reader's limit.
    Packet sixty_four = Packet().Basic();
    Packet sixty_five = Packet().Basic();
    Packet forty_names = Packet().Basic();
    // Offers 255 bytes and then eight pieces of 255, together 2295, which is more than a password
    // may hold.
    Packet long_password = Packet().Basic().Text(PKT_ID_NEW_PASSWD, std::string(255, 'a'));
    for (int i = 0; i < 62; ++i)
        sixty_four.U32(PKT_ID_BUILD_NUMBER, i);
    for (int i = 0; i < 63; ++i)
        sixty_five.U32(PKT_ID_BUILD_NUMBER, i);
    for (int i = 0; i < 40; ++i)
        forty_names.Text(PKT_ID_NETPRINTER_NAME, "printer-" + std::to_string(i));
    for (int i = 0; i < 8; ++i)
        long_password.Text(PKT_ID_NEW_PASSWD_LONG, std::string(255, 'b'));
    const auto none = [](const NASINFO&) {};

    const ReadCase cases[] = {
        {"header only", Packet().bytes(), false, none},
        {"not QUIL", Bytes{0x12, 0x34, 0x56, 0x78, 'Q', 'U', 'I', 'X', 1, 4, 2, 0, 0, 0, 164, 4, 0, 0, 2, 1},
         false, none},
        {"answer", Packet().Basic().Text(PKT_ID_NAME, "nas").bytes(), true,
         [](const NASINFO& r) {
             EXPECT_STREQ(r.szName, "nas");
             EXPECT_EQ(r.ulPacketType, 2u);
             EXPECT_EQ(r.ulFindHostVersion, 0x01020000u);
         }},
        {"empty name, then on", Packet().Basic().Text(PKT_ID_NAME, "").U32(PKT_ID_BUILD_NUMBER, 7).bytes(),
         true,
         [](const NASINFO& r) {
             // A field of length 0 is skipped over like any other and does not end the packet: the
             // build number behind it is read.
             EXPECT_STREQ(r.szName, "");
             EXPECT_EQ(r.ulBuild, 7u);
         }},
        {"no protocol version", Packet().U32(PKT_ID_PACKET_TYPE, 2).Text(PKT_ID_NAME, "nas").bytes(), false,
         none},
        {"no packet type", Packet().U32(PKT_ID_FINDHOST_VERSION, 1).bytes(), false, none},
        {"net setting without new MAC",
         Packet().Basic(PKT_ID_PTYPE_NETSETTING).U32(PKT_ID_NEW_DHCP, 1).Text(PKT_ID_NEW_NAME, "n").bytes(),
         false, none},
        {"net setting with all five",
         Packet()
             .Basic(PKT_ID_PTYPE_NETSETTING)
             .U32(PKT_ID_NEW_DHCP, 1)
             .Text(PKT_ID_NEW_NAME, "n")
             .Text(PKT_ID_NEW_MAC, "00:11:22:33:44:55")
             .bytes(),
         true, [](const NASINFO& r) { EXPECT_STREQ(r.szMac, "00:11:22:33:44:55"); }},
        {"serial and no new serial", Packet().Basic().Text(PKT_ID_SERIAL, "1234").bytes(), true,
         [](const NASINFO& r) { EXPECT_STREQ(r.szNewSerial, "1234"); }},
        {"three printer names, another id, one more",
         Packet()
             .Basic()
             .Text(PKT_ID_NETPRINTER_NAME, "a")
             .Text(PKT_ID_NETPRINTER_NAME, "b")
             .Text(PKT_ID_NETPRINTER_NAME, "c")
             .U32(PKT_ID_BUILD_NUMBER, 1)
             .Text(PKT_ID_NETPRINTER_NAME, "d")
             .bytes(),
         true,
         [](const NASINFO& r) {
             // The names fill elements 0, 1 and 2 as long as they follow one another. The build
             // field breaks the run, so the next name starts again at element 0 and replaces the
             // first.
             EXPECT_STREQ(r.NetPrntrInfo.szNPName[0], "d");
             EXPECT_STREQ(r.NetPrntrInfo.szNPName[1], "b");
             EXPECT_STREQ(r.NetPrntrInfo.szNPName[2], "c");
         }},
        {"40 printer names fill 32 and stop", forty_names.bytes(), true,
         [](const NASINFO& r) {
             // Names 0 to 31 fill the array. The eight that follow are dropped and do not land in
             // the array of modes, yet the packet is still accepted.
             EXPECT_STREQ(r.NetPrntrInfo.szNPName[31], "printer-31");
             EXPECT_STREQ(r.NetPrntrInfo.szNPMode[0], "");
         }},
        {"printer count past the arrays", Packet().Basic().U32(PKT_ID_NETPRINTER_COUNT, 1000).bytes(), true,
         [](const NASINFO& r) { EXPECT_EQ(r.NetPrntrInfo.cElement, 32u); }},
        {"64 fields", sixty_four.bytes(), true, [](const NASINFO& r) { EXPECT_EQ(r.ulBuild, 61u); }},
        {"65 fields", sixty_five.bytes(), false, none},
        {"a text as long as its member keeps its zero",
         Packet().Basic().Text(PKT_ID_NAME, std::string(36, 'n')).bytes(), true,
         [](const NASINFO& r) { EXPECT_EQ(std::string(r.szName), std::string(35, 'n')); }},
        {"a text longer than its member is not stored",
         Packet().Basic().Text(PKT_ID_SERIAL, "0123456789abcdef").bytes(), true,
         [](const NASINFO& r) {
             // Sixteen characters do not fit, and the reader leaves the member empty instead of
             // cutting the text. FHOSTSendPktIDSet behaves differently and stores the part that
             // fits.
             EXPECT_STREQ(r.szSerial, "");
             EXPECT_EQ(r.szSerial[sizeof r.szSerial - 1], '\0');
         }},
        {"an integer of another width is not stored",
         Packet().Basic().Field(PKT_ID_BUILD_NUMBER, {1, 2}).bytes(), true,
         [](const NASINFO& r) { EXPECT_EQ(r.ulBuild, 0u); }},
        {"a length past the end", Packet().Basic().Raw({PKT_ID_NAME, 200, 'a', 'b'}).bytes(), true,
         [](const NASINFO& r) { EXPECT_STREQ(r.szName, ""); }},
        {"an unknown id past the end", Packet().Basic().Raw({250, 200, 'a'}).bytes(), true, none},
        {"an id without its length", Packet().Basic().Raw({PKT_ID_NAME}).bytes(), true, none},
        {"unknown and share ids are skipped with their values",
         Packet().Basic().Text(250, "zz").Text(PKT_ID_SHARE_NAME, "s").Text(PKT_ID_NAME, "after").bytes(),
         true, [](const NASINFO& r) { EXPECT_STREQ(r.szName, "after"); }},
        {"a password's pieces stop at 1536 bytes", long_password.bytes(), true,
         [](const NASINFO& r) {
             // The first piece and five more make 1530 bytes, and only 6 bytes of the next one are
             // taken. The count is bounded by the member's size, so it stays within the member
             // even if the end mark is absent.
             EXPECT_EQ(strnlen(r.szPasswd, sizeof r.szPasswd), 1536u);
             // Byte 256 is the first of the second piece, directly after the last of the first.
             EXPECT_EQ(std::string(r.szPasswd).substr(0, 256), std::string(255, 'a') + "b");
         }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Read read = ReadPacket(c.packet);
        if (!c.accepted) {
            EXPECT_EQ(read.result, 0);
            continue;
        }
        EXPECT_GT(read.result, 0);
        // The result may be less than the field bytes present, since a damaged or surplus field
        // can end the reading early.
        EXPECT_LE(read.result, static_cast<int>(c.packet.size()) - 8);
        c.check(*read.record);
    }
}

TEST(FhostPacketTest, WritesAPasswordInPiecesAndRefusesWhatCannotBeWritten)
{
    Query password;
    std::strcpy(password.record->szPasswd, std::string(600, 'p').c_str());
    FHOSTSendPktIDAdd(nullptr, &password.send, PKT_ID_NEW_PASSWD, 0);
    // Listing the first password id is enough: the writer adds the continuation fields on its own.
    EXPECT_EQ(Fields(password.Write()), (std::vector<std::pair<int, int>>{{42, 255}, {114, 255}, {114, 90}}));

    Query empty;
    FHOSTSendPktIDAdd(nullptr, &empty.send, PKT_ID_NEW_PASSWD, 0);
    // An empty password is still written, as a field of length 0. Empty array elements, by
    // contrast, are left out.
    EXPECT_EQ(Fields(empty.Write()), (std::vector<std::pair<int, int>>{{42, 0}}));

    // An array writes its non-empty elements, never more than it holds.
    Query no_printers;
    FHOSTSendPktIDAdd(nullptr, &no_printers.send, PKT_ID_PACKET_TYPE, PKT_ID_NETPRINTER_NAME, 0);
    EXPECT_EQ(Fields(no_printers.Write()), (std::vector<std::pair<int, int>>{{1, 4}}));
    Query too_many;
    // The count claims 40 elements while the array holds FHOST_NETPRINTER_MAX.
    too_many.record->NetPrntrInfo.cElement = 40;
    for (int i = 0; i < FHOST_NETPRINTER_MAX; ++i)
        std::strcpy(too_many.record->NetPrntrInfo.szNPName[i], "name");
    // Text in the neighbouring array: if the writer followed the count past the names, this could
    // turn up among the fields.
    std::strcpy(too_many.record->NetPrntrInfo.szNPMode[0], "mode");
    FHOSTSendPktIDAdd(nullptr, &too_many.send, PKT_ID_NETPRINTER_NAME, 0);
    const std::vector<dvtest::LanField> names = dvtest::LanFields(too_many.Write());
    EXPECT_EQ(names.size(), static_cast<size_t>(FHOST_NETPRINTER_MAX));
    for (const dvtest::LanField& name : names)
        EXPECT_EQ(std::string(name.value.begin(), name.value.end()), "name");

    // Each setup works on a fresh query, and the writer must answer each with length 0.
    const struct {
        const char* name;
        std::function<void(Query&)> set_up;
    } refused[] = {
        {"nothing listed", [](Query&) {}},
        {"an id without a kind", [](Query& q) { FHOSTSendPktIDAdd(nullptr, &q.send, PKT_ID_SHARE_NAME, 0); }},
        {"an id the table lacks", [](Query& q) { FHOSTSendPktIDAdd(nullptr, &q.send, 200, 0); }},
        {"a text longer than a field",
         [](Query& q) {
             // A length byte cannot express 300, and a user name is not split into pieces as a
             // password is.
             std::strcpy(q.record->szUserName, std::string(300, 'u').c_str());
             FHOSTSendPktIDAdd(nullptr, &q.send, PKT_ID_USER_NAME, 0);
         }},
        {"more than 8192 bytes",
         [](Query& q) {
             // Each field takes 2 + 255 = 257 bytes. With the header, 31 of them come to 7975
             // bytes and still fit; the 32nd would make 8232.
             std::strcpy(q.record->szDomain, std::string(255, 'd').c_str());
             for (int i = 0; i < 40; ++i)
                 FHOSTSendPktIDAdd(nullptr, &q.send, PKT_ID_DOMAIN, 0);
         }},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        Query query;
        c.set_up(query);
        // Starts at -1, so the 0 below must have been set by the writer's answer.
        int result = -1;
        query.Write(&result);
        EXPECT_EQ(result, 0);
    }
}

TEST(FhostPacketTest, TheSendListNeverGrowsPast256Ids)
{
    Query query;
    EXPECT_EQ(FHOSTSendPktIDAdd(nullptr, &query.send, PKT_ID_FINDHOST_VERSION, PKT_ID_INFORMATION_TIMEOUT,
                                PKT_ID_PACKET_TYPE, 0),
              3);
    // A list whose first id is 0 or PKT_ID_MAX is refused, as is a missing send list. None of
    // these calls changes the three ids already there.
    EXPECT_EQ(FHOSTSendPktIDAdd(nullptr, &query.send, 0, PKT_ID_NAME, 0), -1);
    EXPECT_EQ(FHOSTSendPktIDAdd(nullptr, &query.send, PKT_ID_MAX, PKT_ID_NAME, 0), -1);
    EXPECT_EQ(FHOSTSendPktIDAdd(nullptr, nullptr, PKT_ID_NAME, 0), -1);
    EXPECT_EQ(query.send.nPktID, 3);
    // Ids stay in the order they were added, not in numeric order, and that is the order of the
    // fields in the packet.
    EXPECT_THAT(std::vector<int>(query.send.rgPktID, query.send.rgPktID + 3),
                testing::ElementsAre(164, 166, 1));

    const char mac[] = "00:11:22:33:44:55";
    // Setting the same id again lists it again. Three ids are there already, so the loop adds just
    // what is needed to fill the list.
    for (int i = 3; i < FHOST_SEND_MAX_IDS; ++i)
        ASSERT_EQ(FHOSTSendPktIDSet(nullptr, &query.send, PKT_ID_SRC_NIC_MAC, mac, sizeof mac), 0);
    // Full: the value is taken, the id is not listed again.
    const char other[] = "66:77:88:99:aa:bb";
    EXPECT_EQ(FHOSTSendPktIDSet(nullptr, &query.send, PKT_ID_SRC_NIC_MAC, other, sizeof other), -1);
    // On a full list this call answers 0, the number of ids added, whereas setting a value answers
    // -1.
    EXPECT_EQ(FHOSTSendPktIDAdd(nullptr, &query.send, PKT_ID_NAME, 0), 0);
    EXPECT_EQ(query.send.nPktID, FHOST_SEND_MAX_IDS);
    EXPECT_STREQ(query.record->szSrcNICMac, other);
}

TEST(FhostPacketTest, SetCopiesWithinTheMemberAndRefusesUnknownIds)
{
    Query query;
    const std::string serial(40, 's');
    EXPECT_EQ(FHOSTSendPktIDSet(nullptr, &query.send, PKT_ID_SERIAL, serial.data(), serial.size()), 0);
    // Forty characters are cut to the eleven that leave room for the closing zero.
    EXPECT_EQ(std::string(query.record->szSerial), std::string(11, 's'));
    const uint64_t wide = 0x1122334455667788ull;
    EXPECT_EQ(FHOSTSendPktIDSet(nullptr, &query.send, PKT_ID_BUILD_NUMBER, &wide, sizeof wide), 0);
    // Only as many bytes as the member holds are copied. On a little-endian host these are the low
    // four, 0x55667788, and the neighbouring number stays 0.
    EXPECT_EQ(query.record->ulBuild, 0x55667788u);
    EXPECT_EQ(query.record->ulDiskBuild, 0u);
    const std::string password(2000, 'p');
    EXPECT_EQ(FHOSTSendPktIDSet(nullptr, &query.send, PKT_ID_NEW_PASSWD, password.data(), password.size()),
              0);
    // The password also keeps room for its end: 2000 characters are cut to FHOST_PASSWD_MAX_TEXT.
    EXPECT_EQ(strnlen(query.record->szPasswd, sizeof query.record->szPasswd), FHOST_PASSWD_MAX_TEXT);
    EXPECT_EQ(query.send.nPktID, 3);

    // Zero, an id without a kind, an id missing from the table and one past a byte's range: each
    // is refused and none is added to the list.
    for (const int id : {0, int(PKT_ID_SHARE_NAME), 200, 256}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(FHOSTSendPktIDSet(nullptr, &query.send, static_cast<FHOST_PKT_ID>(id), "x", 1), -1);
    }
    EXPECT_EQ(query.send.nPktID, 3);
}

// The hooks are plain function pointers without a context argument, so what they see has to go
// into globals.
std::vector<std::string> g_messages;
int g_locks = 0;
int g_locker_answer = 0;

int Record(const char* message)
{
    g_messages.emplace_back(message);
    // An unusual value, so the tests can tell that the hook's own answer is passed back to the
    // caller.
    return 7;
}

int Locker(int lock)
{
    // Counts 1 for locking and 10 for any other call, so a single sum tells the two apart.
    g_locks += lock == 1 ? 1 : 10;
    return g_locker_answer;
}

TEST(FhostPacketTest, LogsOnlyThroughTheCallersHooks)
{
    // Only the error level gets a function. Missing hooks and a level out of range answer -1,
    // while a valid level without a function answers 0 and does nothing.
    FHOSTLOG hooks{};
    hooks.rgpfuncLog[FHOSTLOG_ERR] = Record;
    EXPECT_EQ(FHOSTLog(nullptr, FHOSTLOG_ERR, "x"), -1);
    EXPECT_EQ(FHOSTLog(&hooks, FHOSTLOG_MIN, "x"), -1);
    EXPECT_EQ(FHOSTLog(&hooks, static_cast<FHOSTLOG_PRIOR>(3), "x"), -1);
    EXPECT_EQ(FHOSTLog(&hooks, FHOSTLOG_DEBUG, "x"), 0);
    EXPECT_EQ(FHOSTLog(&hooks, FHOSTLOG_ERR, "%d-%s", 5, "five"), 7);
    hooks.pfuncLocker = Locker;
    EXPECT_EQ(FHOSTLog(&hooks, FHOSTLOG_ERR, "locked"), 7);
    // 11 is 1 + 10: one lock and one unlock around the single message logged so far with a locker.
    EXPECT_EQ(g_locks, 11);
    g_locker_answer = -1;
    // When the locker refuses, the message is dropped: it is missing from the list checked next.
    EXPECT_EQ(FHOSTLog(&hooks, FHOSTLOG_ERR, "refused"), -1);
    EXPECT_THAT(g_messages, testing::ElementsAre("5-five", "locked"));

    // The locker stays installed, so it has to agree again before the messages below can get
    // through.
    g_locker_answer = 0;
    g_messages.clear();
    Query query;
    EXPECT_EQ(FHOSTSendPktIDSet(&hooks, &query.send, static_cast<FHOST_PKT_ID>(200), "x", 1), -1);
    EXPECT_EQ(FHOSTSendPktIDSet(&hooks, nullptr, PKT_ID_NAME, "x", 1), -1);
    ASSERT_EQ(g_messages.size(), 2u);
    // The line number is matched as any digits, so edits to the source do not break the test. 0xC8
    // is the id 200 passed above.
    EXPECT_THAT(g_messages[0],
                testing::MatchesRegex("fhost-packet\\.cpp:[0-9]+ unknown PKT-ID: \\[0xC8\\]\n"));
    EXPECT_THAT(g_messages[1],
                testing::MatchesRegex("fhost-packet\\.cpp:[0-9]+ Invaild Argument \\(.*\\)=\\[0\\]\n"));
}

} // namespace
