/*
 * Puts single typed values on a channel as an id byte followed by data, and reads them back. A
 * table of ids decides which call fits which id: a public function looks up the row for its kind
 * and width, then passes that row and a small lambda for the data to WriteSectionWith or
 * ReadSectionWith. A lookup that does not fit yields a null row, which these helpers turn into
 * ERR_PROTO. Nothing is remembered between calls, so a failure after the id byte leaves the
 * channel inside a section.
 */
#include "lib/server-protocol/proto-section.h"

#include <climits>

#include "include/error-code.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-common.h"
#include "lib/server-protocol/proto-log.h"
#include "protocol/secret-mask.h"

namespace {

// The id byte alone.
constexpr uint16_t kFixedHead = 1;
// The id byte and the 16-bit count.
constexpr uint16_t kVarHead = 3;

// #id stores the enumerator's own spelling as the row's name. Log lines print it and LoggedText
// decides by it whether to mask a value, so renaming an enumerator can change what is masked.
#define DV_FIXED(id, width)                                                                                  \
    {                                                                                                        \
        id, false, kFixedHead, width, #id                                                                    \
    }
#define DV_VAR(id)                                                                                           \
    {                                                                                                        \
        id, true, kVarHead, 0, #id                                                                           \
    }

// Row i describes id i + 1.
const SYNC_SECTION_ATTR_tag kSections[] = {
    DV_FIXED(SPROTO_ID_RES, 1),
    DV_FIXED(SPROTO_ID_TYPE, 1),
    DV_VAR(SPROTO_ID_USER),
    DV_VAR(SPROTO_ID_PASSWD),
    DV_VAR(SPROTO_ID_CLIENT),
    DV_VAR(SPROTO_ID_SESSION),
    DV_VAR(SPROTO_ID_PATH),
    DV_FIXED(SPROTO_ID_NOTIFY, 1),
    DV_FIXED(SPROTO_ID_SID, 8),
    DV_VAR(SPROTO_ID_PREFIX),
    DV_FIXED(SPROTO_ID_EVT_COUNT, 8),
    DV_FIXED(SPROTO_ID_SEQID, 4),
    DV_FIXED(SPROTO_ID_EVTID, 8),
    DV_FIXED(SPROTO_ID_FILETYPE, 1),
    DV_FIXED(SPROTO_ID_FILESTATUS, 1),
    DV_VAR(SPROTO_ID_FILEHASH),
    DV_FIXED(SPROTO_ID_FILETIME, 4),
    DV_FIXED(SPROTO_ID_FILESIZE, 8),
    DV_VAR(SPROTO_ID_FILEUPDATER),
    DV_FIXED(SPROTO_ID_FILEOP, 1),
    DV_FIXED(SPROTO_ID_DELTALEN, 8),
    DV_VAR(SPROTO_ID_DELTADATA),
    DV_FIXED(SPROTO_ID_DELTACOUNT, 4),
    DV_FIXED(SPROTO_ID_DELTAID, 4),
    DV_FIXED(SPROTO_ID_DELTATYPE, 1),
    DV_FIXED(SPROTO_ID_USRENABLE, 1),
    DV_VAR(SPROTO_ID_SERIAL_NUMBER),
    DV_FIXED(SPROTO_ID_PROTO_VERSION, 1),
    DV_VAR(SPROTO_ID_SERVER_ID),
    DV_FIXED(SPROTO_ID_ALIVE, 4),
    DV_FIXED(SPROTO_ID_DATA_BLOCK, 4),
    DV_FIXED(SPROTO_ID_SYNC_BLOCK, 4),
    DV_VAR(SPROTO_ID_MACHASH),
    DV_FIXED(SPROTO_ID_MACSIZE, 8),
    DV_FIXED(SPROTO_ID_AUTH_TYPE, 1),
    DV_FIXED(SPROTO_ID_VIEW_ID, 8),
    DV_VAR(SPROTO_ID_VIEW_NAME),
    DV_FIXED(SPROTO_ID_VIEW_COUNT, 4),
    DV_FIXED(SPROTO_ID_META_BLOCK, 4),
    DV_VAR(SPROTO_ID_FILTER_VERSION),
    DV_VAR(SPROTO_ID_PROTO_VERSION_2),
    DV_FIXED(SPROTO_ID_KEEP_ALIVE_OPTION, 4),
    DV_FIXED(SPROTO_ID_KEEP_ALIVE_CONTROL, 4),
    DV_FIXED(SPROTO_ID_ACK_OPTION, 4),
    DV_FIXED(SPROTO_ID_SSL_OPTION, 4),
    DV_FIXED(SPROTO_ID_SSL_RESPONSE_OPTION, 4),
    DV_FIXED(SPROTO_ID_PKG_MAJOR_VERSION, 2),
    DV_FIXED(SPROTO_ID_PKG_MINOR_VERSION, 2),
    DV_FIXED(SPROTO_ID_PKG_BUILDNUM, 4),
    DV_FIXED(SPROTO_ID_FOLDER_COUNT, 4),
    DV_VAR(SPROTO_ID_JOB_TOKEN),
    DV_FIXED(SPROTO_ID_FILE_OFFSET, 8),
    DV_VAR(SPROTO_ID_PATCH_TOKEN),
};

#undef DV_FIXED
#undef DV_VAR

constexpr size_t kSectionCount = sizeof(kSections) / sizeof(kSections[0]);
// Compares the number of rows with the highest id, 53. A new id 54 needs a row at the end and this
// assertion moved to it; until then ProtoGetSecAttr returns nullptr for it. Two rows in the wrong
// order would still pass, as only the count is compared.
static_assert(kSectionCount == SPROTO_ID_PATCH_TOKEN, "one row per section id");

// The password, the session token and the transfer tokens of the oldest
// requests travel as plain string sections; their values never reach a log.
const char* LoggedText(const SYNC_SECTION_ATTR_tag& attr, const ustring& text)
{
    // The masking goes by the row's name, not by the text. The returned pointer may belong to
    // text, so use it only while text is alive and unchanged.
    return IsSecretKey(attr.name) ? kSecretMask : text.c_str();
}

// The row of sec if it holds an integer of exactly width bytes. SPROTO_ID_SID is 8 bytes wide, so
// a uint64_t fits, while a uint32_t gives nullptr and the call is refused instead of sending a
// short field.
const SYNC_SECTION_ATTR_tag* FixedAttr(unsigned char sec, uint16_t width)
{
    const SYNC_SECTION_ATTR_tag* attr = ProtoGetSecAttr(sec);
    return attr != nullptr && !attr->hasLen && attr->len == width ? attr : nullptr;
}

const SYNC_SECTION_ATTR_tag* VarAttr(unsigned char sec)
{
    const SYNC_SECTION_ATTR_tag* attr = ProtoGetSecAttr(sec);
    return attr != nullptr && attr->hasLen ? attr : nullptr;
}

// Only the argument's type matters here: it lets the templates below name the width in their log
// lines.
const char* TypeName(uint8_t)
{
    return "uint8_t";
}
const char* TypeName(uint16_t)
{
    return "uint16_t";
}
const char* TypeName(uint32_t)
{
    return "uint32_t";
}
const char* TypeName(uint64_t)
{
    return "uint64_t";
}

// One name for the channel's four write calls, so that WriteFixed reaches the right width through
// the type of its value.
int WriteInt(Channel& ch, uint8_t v)
{
    return ch.WriteByte(v);
}
int WriteInt(Channel& ch, uint16_t v)
{
    return ch.WriteInt16(v);
}
int WriteInt(Channel& ch, uint32_t v)
{
    return ch.WriteInt32(v);
}
int WriteInt(Channel& ch, uint64_t v)
{
    return ch.WriteInt64(v);
}

int ReadInt(Channel& ch, uint8_t& v)
{
    return ch.ReadByte(&v);
}
int ReadInt(Channel& ch, uint16_t& v)
{
    return ch.ReadInt16(&v);
}
int ReadInt(Channel& ch, uint32_t& v)
{
    return ch.ReadInt32(&v);
}
int ReadInt(Channel& ch, uint64_t& v)
{
    return ch.ReadInt64(&v);
}

// Looks up the id for a writer; nullptr after the log line when it does not
// fit the call.
const SYNC_SECTION_ATTR_tag* WriterAttr(unsigned char sec, const SYNC_SECTION_ATTR_tag* attr)
{
    if (attr == nullptr) {
        LOG_DEBUG(kProtoCommonLog, "WriteSection: bad attribute [section = %d]", sec);
    }
    return attr;
}

int WriteId(Channel& ch, unsigned char sec)
{
    const int r = ch.WriteByte(sec);
    if (r < 0) {
        LOG_DEBUG(kProtoCommonLog, "WriteSection: Failed to write section (%d)", sec);
    }
    return r;
}

int WriteDataResult(int r)
{
    if (r < 0) {
        LOG_DEBUG(kProtoCommonLog, "WriteSection: Failed to write section data");
    }
    return r;
}

// Checks the id for a reader and consumes the id byte, which must be sec.
int ReadId(Channel& ch, unsigned char sec, const SYNC_SECTION_ATTR_tag* attr)
{
    if (attr == nullptr) {
        LOG_DEBUG(kProtoCommonLog, "ReadSection: bad attribute [sec = %d]", sec);
        return ERR_PROTO;
    }
    uint8_t id = 0;
    const int r = ch.ReadByte(&id);
    if (r < 0) {
        LOG_DEBUG(kProtoCommonLog, "ReadSection: Failed to read section");
        return r;
    }
    // The byte just read cannot be put back, so a caller cannot follow this failure by trying
    // another id at the same place.
    if (id != sec) {
        LOG_ERROR(kProtoCommonLog, "Expect section id #%d but get section #%d", sec, id);
        return ERR_PROTO;
    }
    return 0;
}

int ReadDataResult(int r)
{
    if (r < 0) {
        LOG_DEBUG(kProtoCommonLog, "ReadSection: Failed to read section data");
    }
    return r;
}

// Every section goes as its id and then its data. attr is the row of sec
// that fits the call, nullptr when none does. 0 or the failure.
template <typename WriteData>
int WriteSectionWith(Channel& ch, unsigned char sec, const SYNC_SECTION_ATTR_tag* attr, WriteData write_data)
{
    if (WriterAttr(sec, attr) == nullptr) {
        return ERR_PROTO;
    }
    int r = WriteId(ch, sec);
    if (r < 0) {
        return r;
    }
    // The data is written only here, after the id byte has gone out. A failure now leaves a
    // section begun but not finished on the channel.
    r = WriteDataResult(write_data());
    return r < 0 ? r : 0;
}

// The reading side of WriteSectionWith: what read_data returned, or the
// failure.
template <typename ReadData>
int ReadSectionWith(Channel& ch, unsigned char sec, const SYNC_SECTION_ATTR_tag* attr, ReadData read_data)
{
    // read_data runs only when the id matched; after a refused or wrong id the caller's target has
    // not been touched.
    const int r = ReadId(ch, sec, attr);
    return r < 0 ? r : ReadDataResult(read_data());
}

template <typename T>
int WriteFixed(Channel& ch, unsigned char sec, T value)
{
    const SYNC_SECTION_ATTR_tag* attr = FixedAttr(sec, sizeof(T));
    const int r = WriteSectionWith(ch, sec, attr, [&] { return WriteInt(ch, value); });
    if (r < 0) {
        return r;
    }
    // attr cannot be null here, because a null row made WriteSectionWith return ERR_PROTO, which
    // the check above relies on being negative. The cast gives the variadic call the one type that
    // %llu expects, whatever T is.
    LOG_DEBUG(kProtoCommonLog, "WriteSection: %s, %s, %llu", attr->name, TypeName(value),
              static_cast<unsigned long long>(value));
    return 0;
}

template <typename T>
int ReadFixed(Channel& ch, unsigned char sec, T& value)
{
    const SYNC_SECTION_ATTR_tag* attr = FixedAttr(sec, sizeof(T));
    // Read into a local first, so that a read failing partway cannot disturb the caller's value.
    T got = 0;
    const int r = ReadSectionWith(ch, sec, attr, [&] { return ReadInt(ch, got); });
    if (r < 0) {
        return r;
    }
    value = got;
    LOG_DEBUG(kProtoCommonLog, "ReadSection: %s, %s, %llu", attr->name, TypeName(got),
              static_cast<unsigned long long>(got));
    // For SPROTO_ID_FILESIZE this is 1 + 8 = 9.
    return attr->headLen + attr->len;
}

} // namespace

const SYNC_SECTION_ATTR_tag* ProtoGetSecAttr(unsigned char id)
{
    // Id 0 has no row and would index before the table. The highest id, 53, maps to the last row,
    // index 52.
    if (id == 0 || id > kSectionCount) {
        return nullptr;
    }
    return &kSections[id - 1];
}

// The argument's type alone selects the width. A plain int matches none of the four integer
// overloads exactly and is ambiguous, so callers pass a value of the type the id needs.
int ProtoWriteSection(Channel& ch, unsigned char sec, uint8_t value)
{
    return WriteFixed(ch, sec, value);
}

int ProtoWriteSection(Channel& ch, unsigned char sec, uint16_t value)
{
    return WriteFixed(ch, sec, value);
}

int ProtoWriteSection(Channel& ch, unsigned char sec, uint32_t value)
{
    return WriteFixed(ch, sec, value);
}

int ProtoWriteSection(Channel& ch, unsigned char sec, uint64_t value)
{
    return WriteFixed(ch, sec, value);
}

int ProtoWriteSection(Channel& ch, unsigned char sec, const char* buf, unsigned int len)
{
    const SYNC_SECTION_ATTR_tag* attr = VarAttr(sec);
    // A length beyond an int is as unfit for the 16-bit count as 65536.
    const int checked = len > INT_MAX ? INT_MAX : static_cast<int>(len);
    // The lambda runs inside this call, so capturing buf and checked by reference is sound.
    const int r = WriteSectionWith(ch, sec, attr, [&] { return ProtoWriteVarData(ch, buf, checked); });
    if (r < 0) {
        return r;
    }
    LOG_DEBUG(kProtoCommonLog, "WriteSection: %s, variable-length data, len = %u", attr->name, len);
    return 0;
}

int ProtoWriteSection(Channel& ch, unsigned char sec, const ustring& str)
{
    const SYNC_SECTION_ATTR_tag* attr = VarAttr(sec);
    const int r = WriteSectionWith(ch, sec, attr, [&] { return ProtoWriteString(ch, str); });
    if (r < 0) {
        return r;
    }
    LOG_DEBUG(kProtoCommonLog, "WriteSection: %s, string, %s", attr->name, LoggedText(*attr, str));
    return 0;
}

// The id byte is the same as for plain text, so nothing on the wire marks the string as encoded.
// The other end has to know this and use ProtoReadDecSection.
int ProtoWriteEncSection(Channel& ch, unsigned char sec, const ustring& str)
{
    const SYNC_SECTION_ATTR_tag* attr = VarAttr(sec);
    const int r = WriteSectionWith(ch, sec, attr, [&] { return ProtoWriteEncString(ch, str); });
    if (r < 0) {
        return r;
    }
    LOG_DEBUG(kProtoCommonLog, "WriteSection: %s, encoded string", attr->name);
    return 0;
}

int ProtoReadSection(Channel& ch, unsigned char sec, uint8_t& value)
{
    return ReadFixed(ch, sec, value);
}

int ProtoReadSection(Channel& ch, unsigned char sec, uint16_t& value)
{
    return ReadFixed(ch, sec, value);
}

int ProtoReadSection(Channel& ch, unsigned char sec, uint32_t& value)
{
    return ReadFixed(ch, sec, value);
}

int ProtoReadSection(Channel& ch, unsigned char sec, uint64_t& value)
{
    return ReadFixed(ch, sec, value);
}

// Unlike the fixed widths there is no local copy: str goes directly to ProtoReadString.
int ProtoReadSection(Channel& ch, unsigned char sec, ustring& str)
{
    const SYNC_SECTION_ATTR_tag* attr = VarAttr(sec);
    const int r = ReadSectionWith(ch, sec, attr, [&] { return ProtoReadString(ch, str); });
    if (r < 0) {
        return r;
    }
    LOG_DEBUG(kProtoCommonLog, "ReadSection: %s, string, %s", attr->name, LoggedText(*attr, str));
    return r + attr->headLen;
}

int ProtoReadSection(Channel& ch, unsigned char sec, char* buf, unsigned int max, unsigned int& len)
{
    const SYNC_SECTION_ATTR_tag* attr = VarAttr(sec);
    const int r = ReadSectionWith(ch, sec, attr, [&] { return ProtoReadVarData(ch, buf, max); });
    if (r < 0) {
        return r;
    }
    // len leaves the head out and the return value includes it: 100 bytes of data set len to 100
    // and return 103. On failure len keeps its old value.
    len = static_cast<unsigned int>(r);
    LOG_DEBUG(kProtoCommonLog, "ReadSection: %s, variable-length data, data length = %d", attr->name, r);
    return r + attr->headLen;
}

int ProtoReadDecSection(Channel& ch, unsigned char sec, ustring& str)
{
    const SYNC_SECTION_ATTR_tag* attr = VarAttr(sec);
    const int r = ReadSectionWith(ch, sec, attr, [&] { return ProtoReadDecString(ch, str); });
    if (r < 0) {
        return r;
    }
    // Only the name is logged, since the text is in its restored form by now.
    LOG_DEBUG(kProtoCommonLog, "ReadSection: %s, decoded string", attr->name);
    return r + attr->headLen;
}
