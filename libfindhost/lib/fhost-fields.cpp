// The field table: which NASINFO member each field id stands for, its kind
// and width, and the reader and writer of each kind.

#include <cstddef>
#include <cstdlib>

#include "libfindhost/lib/fhost-internal.h"

namespace {

// Takes offset and width from the NASINFO member itself, so a row follows the structure when a
// member moves or changes size. Readers and writers rely on both values to find the member and
// bound their copies. Two ids may share a member: PKT_ID_NAME and PKT_ID_NEW_NAME both use szName,
// so the one read later replaces the earlier value.
#define FHOST_ROW(id, type, member, flags, mask)                                                             \
    {                                                                                                        \
        id, type, offsetof(NASINFO, member), sizeof(NASINFO::member), flags, mask                            \
    }
// For text, the width is the capacity of the character array, not the length of the text in it.
#define FHOST_STRING(id, member) FHOST_ROW(id, FIELD_STRING, member, 0, 0)
// The width of the member decides between the 4-byte and the 8-byte form in the integer reader and
// writer.
#define FHOST_INTEGER(id, member) FHOST_ROW(id, FIELD_INTEGER, member, 0, 0)
// An integer whose bytes are copied as they stand in both directions, without the little-endian
// conversion given to plain integers.
#define FHOST_ADDRESS(id, member) FHOST_ROW(id, FIELD_INTEGER, member, FHOST_PARSER_KEEP_ENDIAN, 0)
// Describes one member array inside the nested NetPrntrInfo. The two offsets add up to the start
// of element 0, and the width is that of a single element, so element i lies i widths further on.
// Each such id also needs a row in grgFieldArrayCountMap, or it cannot be written.
#define FHOST_ARRAY(id, member)                                                                              \
    {                                                                                                        \
        id, FIELD_ARRAY, offsetof(NASINFO, NetPrntrInfo) + offsetof(NPInfo, member),                         \
            sizeof(NPInfo::member[0]), 0, 0                                                                  \
    }
// Keeps an id in the table without tying it to a member. FIELD_TYPE_NUM matches no entry of
// grgfieldParsers, so FHOSTFindFieldParser gives null for such a row, and its zero offset and
// width must not be used as a location.
#define FHOST_NONE(id)                                                                                       \
    {                                                                                                        \
        id, FIELD_TYPE_NUM, 0, 0, 0, 0                                                                       \
    }

// Sorted by id: found by binary search.
const FIELD_ATTRIB grgfieldAttribs[] = {
    FHOST_ROW(PKT_ID_PACKET_TYPE, FIELD_INTEGER, ulPacketType, 0, PKT_MASK_PKTTYPE),
    FHOST_INTEGER(PKT_ID_DHCP, ulDhcp),
    FHOST_STRING(PKT_ID_NAME, szName),
    FHOST_ADDRESS(PKT_ID_IP, ulIP),
    FHOST_ADDRESS(PKT_ID_NETMASK, ulNetMask),
    FHOST_ADDRESS(PKT_ID_GATEWAY, ulGateway),
    FHOST_ADDRESS(PKT_ID_DNS, ulDNS),
    FHOST_ADDRESS(PKT_ID_DNS2, ulDNS2),
    FHOST_STRING(PKT_ID_DOMAIN, szDomain),
    FHOST_INTEGER(PKT_ID_CONNECT, ulConnect),
    FHOST_STRING(PKT_ID_MAC, szMac),
    FHOST_STRING(PKT_ID_PASSWD, szPasswd),
    FHOST_INTEGER(PKT_ID_WINS, ulWINS),
    FHOST_ADDRESS(PKT_ID_REMOTE_IP, ulRemoteIP),
    FHOST_INTEGER(PKT_ID_ERROR_CODE, ulErrCode),
    FHOST_ROW(PKT_ID_NEW_DHCP, FIELD_INTEGER, ulDhcp, 0, PKT_MASK_HAVE_DHCP),
    FHOST_ROW(PKT_ID_NEW_NAME, FIELD_STRING, szName, 0, PKT_MASK_HAVE_NAME),
    FHOST_ADDRESS(PKT_ID_NEW_IP, ulIP),
    FHOST_ADDRESS(PKT_ID_NEW_NETMASK, ulNetMask),
    FHOST_ADDRESS(PKT_ID_NEW_GATEWAY, ulGateway),
    FHOST_ADDRESS(PKT_ID_NEW_DNS, ulDNS),
    FHOST_ADDRESS(PKT_ID_NEW_DNS2, ulDNS2),
    FHOST_STRING(PKT_ID_NEW_DOMAIN, szDomain),
    FHOST_ROW(PKT_ID_NEW_MAC, FIELD_STRING, szMac, 0, PKT_MASK_HAVE_MAC),
    FHOST_STRING(PKT_ID_NEW_PASSWD, szPasswd),
    FHOST_ADDRESS(PKT_ID_NEW_WINS, ulWINS),
    FHOST_STRING(PKT_ID_NEW_APPLET_PASSWD, szApltPasswd),
    FHOST_STRING(PKT_ID_NEW_DOMAIN2, szDomain2),
    FHOST_STRING(PKT_ID_NEW_DOMAIN3, szDomain3),
    FHOST_STRING(PKT_ID_NEW_DOMAIN4, szDomain4),
    FHOST_ADDRESS(PKT_ID_NEW_DNS3, ulDNS3),
    FHOST_STRING(PKT_ID_NEW_DATETIME, szDateTime),
    FHOST_STRING(PKT_ID_NEW_TIMEZONE, szTimeZone),
    FHOST_INTEGER(PKT_ID_NEW_ENABLE_NTP, ulEnableNTP),
    FHOST_STRING(PKT_ID_NEW_NTP_PERIOD, szNTPPeriod),
    FHOST_STRING(PKT_ID_NEW_NTP_ADDR1, szNTP1),
    FHOST_STRING(PKT_ID_NEW_NTP_ADDR2, szNTP2),
    FHOST_STRING(PKT_ID_NEW_LANG_DIPSPLAY, szLangDisplay),
    FHOST_INTEGER(PKT_ID_NEW_LANG_SORT, ulLangSort),
    FHOST_STRING(PKT_ID_NEW_LANG_MAIL, szLangMail),
    FHOST_INTEGER(PKT_ID_NEW_CODEPAGE, ulCodePage),
    FHOST_INTEGER(PKT_ID_NEW_CP_NFS, ulNFSCodePage),
    FHOST_INTEGER(PKT_ID_NEW_CP_FTP, ulFTPCodePage),
    FHOST_STRING(PKT_ID_NEW_SMTP_ADDR, szSMTP),
    FHOST_STRING(PKT_ID_NEW_ADM_MAIL1, szAdmMail1),
    FHOST_STRING(PKT_ID_NEW_ADM_MAIL2, szAdmMail2),
    FHOST_INTEGER(PKT_ID_NEW_MAIL_TEST, ulSendTestMail),
    FHOST_INTEGER(PKT_ID_NEW_ENABLE_DISK_CACHE, ulEnableWriteCache),
    FHOST_INTEGER(PKT_ID_MODEL, ulModel),
    FHOST_INTEGER(PKT_ID_BUILD_NUMBER, ulBuild),
    FHOST_STRING(PKT_ID_USER_NAME, szUserName),
    FHOST_NONE(PKT_ID_SHARE_NAME),
    FHOST_NONE(PKT_ID_SHARE_RIGHT),
    FHOST_INTEGER(PKT_ID_SYSMIGRAT_TYPE, ulSysMigratType),
    FHOST_STRING(PKT_ID_USB_DEVICE1, szUSBDevice1),
    FHOST_STRING(PKT_ID_USB_DEVICE2, szUSBDevice2),
    FHOST_STRING(PKT_ID_USB_DEVICE_MODEL1, szUSBDeviceModel1),
    FHOST_STRING(PKT_ID_USB_DEVICE_MODEL2, szUSBDeviceModel2),
    FHOST_INTEGER(PKT_ID_USB_DEVICE_TYPE1, ulUSBDeviceType1),
    FHOST_INTEGER(PKT_ID_USB_DEVICE_TYPE2, ulUSBDeviceType2),
    FHOST_STRING(PKT_ID_USB_PTR_ID1, szUSBPtrID1),
    FHOST_STRING(PKT_ID_USB_PTR_ID2, szUSBPtrID2),
    FHOST_STRING(PKT_ID_USB_PTR_STATUS1, szUSBPtrStatus1),
    FHOST_STRING(PKT_ID_USB_PTR_STATUS2, szUSBPtrStatus2),
    FHOST_STRING(PKT_ID_USB_PTR_MODE1, szUSBPtrMode1),
    FHOST_STRING(PKT_ID_USB_PTR_MODE2, szUSBPtrMode2),
    FHOST_STRING(PKT_ID_USB_PTR_MANU_TIMEOUT1, szUSBPtrManuTimeout1),
    FHOST_STRING(PKT_ID_USB_PTR_MANU_TIMEOUT2, szUSBPtrManuTimeout2),
    FHOST_INTEGER(PKT_ID_UID, uid),
    FHOST_STRING(PKT_ID_UNIQUE, szUnique),
    FHOST_INTEGER(PKT_ID_SUPPORT_RAID, ulSupportRAID),
    FHOST_NONE(PKT_ID_NEW_PASSWD_LONG),
    FHOST_STRING(PKT_ID_SERIAL, szSerial),
    FHOST_INTEGER(PKT_ID_SPAREDISK, ulbmapSpareDisk),
    FHOST_INTEGER(PKT_ID_ADMIN_HTTP, ulAdminHttp),
    FHOST_INTEGER(PKT_ID_ADMIN_HTTPS, ulAdminHttps),
    FHOST_STRING(PKT_ID_BHOS_VERSION, szBhosVersion),
    FHOST_STRING(PKT_ID_BHOS_MODEL, szBhosModel),
    FHOST_INTEGER(PKT_ID_PROGRESS, ulProgress),
    FHOST_INTEGER(PKT_ID_GUEST, ulGuest),
    FHOST_INTEGER(PKT_ID_SUPPORT_WOL, ulSupportWOL),
    FHOST_STRING(PKT_ID_SRC_NIC_MAC, szSrcNICMac),
    FHOST_INTEGER(PKT_ID_DISK_BUILD_NUMBER, ulDiskBuild),
    FHOST_STRING(PKT_ID_DISK_BHOS_VERSION, szDiskBhosVersion),
    FHOST_STRING(PKT_ID_DISK_BHOS_MODEL, szDiskBhosModel),
    FHOST_INTEGER(PKT_ID_CMS_SLAVE, ulCmsSlave),
    FHOST_INTEGER(PKT_ID_CRITICAL_VERSION, ulCritical),
    FHOST_INTEGER(PKT_ID_FILER_STATUS_ID, ulFilerStatusID),
    FHOST_STRING(PKT_ID_FILER_STATUS, szFilerStatus),
    FHOST_STRING(PKT_ID_FIRST_NIC_MAC, szFirstNicMac),
    FHOST_INTEGER(PKT_ID_OUTIF_INDEX, ulOutIfIndex),
    FHOST_ROW(PKT_ID_FINDHOST_VERSION, FIELD_INTEGER, ulFindHostVersion, 0, PKT_MASK_PKTVER),
    FHOST_INTEGER(PKT_ID_SERVICE_BITMAP, ullServiceBitmap),
    FHOST_INTEGER(PKT_ID_INFORMATION_TIMEOUT, ulExpireTime),
    FHOST_INTEGER(PKT_ID_QUICKCONF_DONE, ulConfigured),
    FHOST_INTEGER(PKT_ID_SUPPORT_BITMAP1, ullbmapSupport1),
    FHOST_INTEGER(PKT_ID_SUPPORT_BITMAP2, ullbmapSupport2),
    FHOST_INTEGER(PKT_ID_RUNNING_BITMAP1, ullbmapRunning1),
    FHOST_INTEGER(PKT_ID_RUNNING_BITMAP2, ullbmapRunning2),
    FHOST_INTEGER(PKT_ID_SUPPORT_WEBINST, ulSupportWebInst),
    {PKT_ID_NETPRINTER_COUNT, FIELD_INTEGER, offsetof(NASINFO, NetPrntrInfo) + offsetof(NPInfo, cElement),
     sizeof(NPInfo::cElement), 0, 0},
    FHOST_ARRAY(PKT_ID_NETPRINTER_BRAND, szNPBrand),
    FHOST_ARRAY(PKT_ID_NETPRINTER_MODEL, szNPModel),
    FHOST_ARRAY(PKT_ID_NETPRINTER_NAME, szNPName),
    FHOST_ARRAY(PKT_ID_NETPRINTER_MODE, szNPMode),
    FHOST_STRING(PKT_ID_NEW_SERIAL, szNewSerial),
};

// Adding or dropping a row stops the build until this count is changed too. It does not check the
// order of the rows, which the binary search depends on.
static_assert(sizeof grgfieldAttribs / sizeof grgfieldAttribs[0] == 106, "one row per field id");
// FHOSTPacketWriteArray copies the count into a uint32_t, so another width would not fit.
static_assert(sizeof(NPInfo::cElement) == 4, "the printer count is a 4-byte field");

// Sorted by array id.
const FIELD_ARRAY_COUNT_MAP grgFieldArrayCountMap[] = {
    {PKT_ID_NETPRINTER_BRAND, PKT_ID_NETPRINTER_COUNT},
    {PKT_ID_NETPRINTER_MODEL, PKT_ID_NETPRINTER_COUNT},
    {PKT_ID_NETPRINTER_NAME, PKT_ID_NETPRINTER_COUNT},
    {PKT_ID_NETPRINTER_MODE, PKT_ID_NETPRINTER_COUNT},
};

// Order for bsearch: the first argument is the sought id as an int, the second a table row.
// Comparing instead of subtracting cannot overflow; key 5 against id 7 gives 0 - 1 = -1.
int FieldAttribCmp(const void* pKey, const void* pRow)
{
    const int key = *static_cast<const int*>(pKey);
    const int id = static_cast<const FIELD_ATTRIB*>(pRow)->pktID;
    return (key > id) - (key < id);
}

// The same ordering for the count map, whose rows are keyed by the array's id.
int FieldArrayCountMapCmp(const void* pKey, const void* pRow)
{
    const int key = *static_cast<const int*>(pKey);
    const int id = static_cast<const FIELD_ARRAY_COUNT_MAP*>(pRow)->ArrayPktID;
    return (key > id) - (key < id);
}

// Reads one text value. pLength points at the length byte and the value follows it. The result is
// the number of bytes consumed, length byte included, so a 5-byte value gives 6; 0 means the field
// was refused and the member left as it was.
int FHOSTPacketReadString(const FHOSTLOG*, const FIELD_ATTRIB* pAttrib, const unsigned char* pLength,
                          int cbLeft, NASINFO* pnasInfo, int)
{
    const int length = FHOSTValueLength(pLength, cbLeft);
    // The sign is tested before the cast, which would turn a negative length into a huge one. A
    // value exactly as wide as the member is accepted.
    if (length < 0 || static_cast<size_t>(length) > pAttrib->uiLength)
        return 0;
    FHOSTCopyText(reinterpret_cast<char*>(FHOSTMember(pnasInfo, pAttrib)), pAttrib->uiLength, pLength + 1,
                  static_cast<size_t>(length));
    return 1 + length;
}

// Reads one element of a repeated field. The caller says through iElement which place it takes;
// the bounds and the result are those of the string reader.
int FHOSTPacketReadArray(const FHOSTLOG*, const FIELD_ATTRIB* pAttrib, const unsigned char* pLength,
                         int cbLeft, NASINFO* pnasInfo, int iElement)
{
    const int length = FHOSTValueLength(pLength, cbLeft);
    if (length < 0 || static_cast<size_t>(length) > pAttrib->uiLength)
        return 0;
    // Elements past the array's end are read over, never stored.
    if (iElement < FHOST_NETPRINTER_MAX) {
        // The width serves as the stride: with 16-byte elements, element 2 starts 32 bytes after
        // element 0.
        char* element =
            reinterpret_cast<char*>(FHOSTMember(pnasInfo, pAttrib)) + iElement * pAttrib->uiLength;
        FHOSTCopyText(element, pAttrib->uiLength, pLength + 1, static_cast<size_t>(length));
    }
    // A skipped element reports its full size as well, so the caller can step over it to the next
    // field.
    return 1 + length;
}

// Reads one number in the form its row asks for. Unlike text, a number that is present must have
// exactly the member's width; a shorter one is refused, not widened.
int FHOSTPacketReadInteger(const FHOSTLOG*, const FIELD_ATTRIB* pAttrib, const unsigned char* pLength,
                           int cbLeft, NASINFO* pnasInfo, int)
{
    const int length = FHOSTValueLength(pLength, cbLeft);
    // An empty value is valid: the length byte is consumed and the member keeps what it held.
    if (length == 0)
        return 1;
    if (length < 0 || static_cast<size_t>(length) != pAttrib->uiLength)
        return 0;
    unsigned char* member = FHOSTMember(pnasInfo, pAttrib);
    // Address rows take this branch, and the bytes reach the member in packet order.
    if (pAttrib->iParserFlags == FHOST_PARSER_KEEP_ENDIAN) {
        std::memcpy(member, pLength + 1, pAttrib->uiLength);
    } else if (pAttrib->uiLength == sizeof(uint64_t)) {
        const uint64_t value = FHOSTLittleToHost64(pLength + 1);
        std::memcpy(member, &value, sizeof value);
    } else {
        // Moves four bytes whatever uiLength says, so a plain integer row must describe a member
        // of four or eight bytes. Copying through a local value with memcpy needs no assumption
        // about the member's type or alignment.
        const uint32_t value = FHOSTLittleToHost32(pLength + 1);
        std::memcpy(member, &value, sizeof value);
    }
    return 1 + length;
}

// Writes the text up to its NUL, or up to the member's width when it fills the member without one,
// so the scan stays inside the member. The result of FHOSTPutField is passed on unchanged.
int FHOSTPacketWriteString(const FHOSTLOG*, const FIELD_ATTRIB* pAttrib, unsigned char* pOut, int cbLeft,
                           const NASINFO* pnasInfo)
{
    const char* text = reinterpret_cast<const char*>(FHOSTMember(pnasInfo, pAttrib));
    return FHOSTPutField(pOut, cbLeft, pAttrib->pktID, text, strnlen(text, pAttrib->uiLength));
}

// Mirrors FHOSTPacketReadInteger: the value is first laid out in packet order in a local buffer,
// then written as a field of the member's width.
int FHOSTPacketWriteInteger(const FHOSTLOG*, const FIELD_ATTRIB* pAttrib, unsigned char* pOut, int cbLeft,
                            const NASINFO* pnasInfo)
{
    const unsigned char* member = FHOSTMember(pnasInfo, pAttrib);
    // Eight bytes hold the widest integer handled here. A row with FHOST_PARSER_KEEP_ENDIAN copies
    // uiLength bytes into it, so its member must not be wider.
    unsigned char value[sizeof(uint64_t)];
    if (pAttrib->iParserFlags == FHOST_PARSER_KEEP_ENDIAN) {
        std::memcpy(value, member, pAttrib->uiLength);
    } else if (pAttrib->uiLength == sizeof(uint64_t)) {
        uint64_t host;
        std::memcpy(&host, member, sizeof host);
        FHOSTHostToLittle64(host, value);
    } else {
        uint32_t host;
        std::memcpy(&host, member, sizeof host);
        FHOSTHostToLittle32(host, value);
    }
    return FHOSTPutField(pOut, cbLeft, pAttrib->pktID, value, pAttrib->uiLength);
}

// Writes the elements in use as separate fields that carry the same id. The number in use is found
// in two steps: grgFieldArrayCountMap names the id of the count field, and that id's row in the
// field table gives its place in NASINFO. Returns the total bytes written, which may be 0, or -1
// on failure.
int FHOSTPacketWriteArray(const FHOSTLOG* pLog, const FIELD_ATTRIB* pAttrib, unsigned char* pOut, int cbLeft,
                          const NASINFO* pnasInfo)
{
    const int key = pAttrib->pktID;
    // The search needs the map sorted by array id, and the key must be an int because the
    // comparison reads it as one.
    const auto* map = static_cast<const FIELD_ARRAY_COUNT_MAP*>(
        bsearch(&key, grgFieldArrayCountMap, sizeof grgFieldArrayCountMap / sizeof grgFieldArrayCountMap[0],
                sizeof grgFieldArrayCountMap[0], FieldArrayCountMapCmp));
    if (map == nullptr) {
        FHOST_ERR(pLog, "%s:%d unknown FIELD_ARRAY PKT-ID in grgFieldArrayCountMap: [0x%X]\n", key);
        return -1;
    }
    const FIELD_ATTRIB* count_row = FHOSTFindFieldAttrib(map->CountPktID);
    // The row must describe four bytes, as the copy below takes exactly that many.
    if (count_row == nullptr || count_row->uiLength != sizeof(uint32_t)) {
        FHOST_ERR(pLog, "%s:%d Failed to get Array Count Offset.\n");
        return -1;
    }
    uint32_t count;
    std::memcpy(&count, FHOSTMember(pnasInfo, count_row), sizeof count);
    // The integer reader stores a count from a packet without a limit, while the array has room
    // for FHOST_NETPRINTER_MAX elements. Without this cap the loop would run past the array.
    if (count > FHOST_NETPRINTER_MAX)
        count = FHOST_NETPRINTER_MAX;
    const char* elements = reinterpret_cast<const char*>(FHOSTMember(pnasInfo, pAttrib));
    int written = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char* element = elements + i * pAttrib->uiLength;
        const size_t length = strnlen(element, pAttrib->uiLength);
        // Empty elements produce no field: a count of 3 with an empty second name gives two
        // fields.
        if (length == 0)
            continue;
        // Each field starts where the last one ended, and the room left shrinks by the same
        // amount.
        const int field = FHOSTPutField(pOut + written, cbLeft - written, pAttrib->pktID, element, length);
        // Bytes of earlier elements may already be in pOut, but the caller is told of failure and
        // not of a partial length.
        if (field < 0)
            return -1;
        written += field;
    }
    return written;
}

// Pairs each kind of field with its reader and writer. A new kind needs an entry here before its
// rows can be read or written.
const FIELD_PARSER grgfieldParsers[] = {
    {FIELD_STRING, FHOSTPacketReadString, FHOSTPacketWriteString},
    {FIELD_INTEGER, FHOSTPacketReadInteger, FHOSTPacketWriteInteger},
    {FIELD_ARRAY, FHOSTPacketReadArray, FHOSTPacketWriteArray},
};

} // namespace

// Gives the row for an id, or null when the table has none. The rows must be in ascending order of
// id, or bsearch may miss one that exists.
const FIELD_ATTRIB* FHOSTFindFieldAttrib(FHOST_PKT_ID pktID)
{
    // Copied into an int, since FieldAttribCmp reads the key through an int pointer.
    const int key = pktID;
    return static_cast<const FIELD_ATTRIB*>(bsearch(&key, grgfieldAttribs,
                                                    sizeof grgfieldAttribs / sizeof grgfieldAttribs[0],
                                                    sizeof grgfieldAttribs[0], FieldAttribCmp));
}

// A plain scan is enough for a table this small, and its order does not matter. An id declared
// with FHOST_NONE is found by FHOSTFindFieldAttrib but gets null here, so callers must check both
// results.
const FIELD_PARSER* FHOSTFindFieldParser(FHOST_FIELD_TYPE fieldType)
{
    for (const FIELD_PARSER& parser : grgfieldParsers) {
        if (parser.fieldType == fieldType)
            return &parser;
    }
    return nullptr;
}
