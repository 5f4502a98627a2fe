#pragma once

// What the module's files share: the field table, the per-kind readers and
// writers, byte order and the logging macros. Not for callers.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "libfindhost/lib/fhost-packet.h"

// The source file's name without its folders, for the "%s:%d " every
// message starts with.
constexpr const char* FHOSTBaseName(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/')
            name = p + 1;
    }
    return name;
}

#define FHOST_ERR(log, fmt, ...)                                                                             \
    FHOSTLog(log, FHOSTLOG_ERR, fmt, FHOSTBaseName(__FILE__), __LINE__, ##__VA_ARGS__)
#define FHOST_DEBUG(log, fmt, ...)                                                                           \
    FHOSTLog(log, FHOSTLOG_DEBUG, fmt, FHOSTBaseName(__FILE__), __LINE__, ##__VA_ARGS__)

// Logs the failed condition and returns `failed` from the calling function.
#define FHOST_CHECK_ARG(log, condition, failed)                                                              \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            FHOST_ERR(log, "%s:%d Invaild Argument (%s)=[%d]\n", #condition, 0);                             \
            return failed;                                                                                   \
        }                                                                                                    \
    } while (0)

// Keeps the byte order of the member as it lies in memory (IPv4 addresses).
constexpr int FHOST_PARSER_KEEP_ENDIAN = 2;

struct FIELD_ATTRIB;

// A reader takes the field from its length byte on, `cbLeft` bytes to the
// end of the packet, and returns what it consumed: the length byte and the
// value, only the length byte for an empty value, or nothing when the value
// runs past the end or does not fit the member. `iElement` is the field's
// place in its run of one array id.
using FHOSTFieldReader = int (*)(const FHOSTLOG* pLog, const FIELD_ATTRIB* pAttrib,
                                 const unsigned char* pLength, int cbLeft, NASINFO* pnasInfo, int iElement);
// A writer appends the member's field or fields (id, length, value) to
// `pOut`, which has `cbLeft` bytes of room: the bytes written (none for an
// array without elements), or -1 when they do not fit or the member cannot
// be written.
using FHOSTFieldWriter = int (*)(const FHOSTLOG* pLog, const FIELD_ATTRIB* pAttrib, unsigned char* pOut,
                                 int cbLeft, const NASINFO* pnasInfo);

struct FIELD_ATTRIB {
    FHOST_PKT_ID pktID;
    FHOST_FIELD_TYPE fieldType;
    size_t uiOffset;
    size_t uiLength;
    int iParserFlags;
    unsigned long ulMaskValue;
};

struct FIELD_PARSER {
    FHOST_FIELD_TYPE fieldType;
    FHOSTFieldReader pfuncReader;
    FHOSTFieldWriter pfuncWriter;
};

struct FIELD_ARRAY_COUNT_MAP {
    FHOST_PKT_ID ArrayPktID;
    FHOST_PKT_ID CountPktID;
};

// The row of an id, or nullptr.
const FIELD_ATTRIB* FHOSTFindFieldAttrib(FHOST_PKT_ID pktID);
// The reader and writer of a kind, or nullptr for FIELD_TYPE_NUM.
const FIELD_PARSER* FHOSTFindFieldParser(FHOST_FIELD_TYPE fieldType);

inline unsigned char* FHOSTMember(NASINFO* pnasInfo, const FIELD_ATTRIB* pAttrib)
{
    return reinterpret_cast<unsigned char*>(pnasInfo) + pAttrib->uiOffset;
}
inline const unsigned char* FHOSTMember(const NASINFO* pnasInfo, const FIELD_ATTRIB* pAttrib)
{
    return reinterpret_cast<const unsigned char*>(pnasInfo) + pAttrib->uiOffset;
}

// Copies a text of `cbText` bytes, stopping at a zero inside it, into a
// member of `cbMember` bytes, always leaving the member's terminating zero.
inline void FHOSTCopyText(char* pMember, size_t cbMember, const void* pText, size_t cbText)
{
    const size_t room = cbMember - 1;
    const size_t length = strnlen(static_cast<const char*>(pText), cbText < room ? cbText : room);
    std::memcpy(pMember, pText, length);
    std::memset(pMember + length, 0, cbMember - length);
}

// Appends one field: its size, or -1 when it does not fit.
inline int FHOSTPutField(unsigned char* pOut, int cbLeft, FHOST_PKT_ID pktID, const void* pValue,
                         size_t cbValue)
{
    if (cbValue > 255 || cbLeft < 0 || static_cast<size_t>(cbLeft) < 2 + cbValue)
        return -1;
    pOut[0] = static_cast<unsigned char>(pktID);
    pOut[1] = static_cast<unsigned char>(cbValue);
    std::memcpy(pOut + 2, pValue, cbValue);
    return static_cast<int>(2 + cbValue);
}

// The value's length when the whole field from its length byte on (the
// length byte and the value) lies within the `cbLeft` bytes left, else -1.
inline int FHOSTValueLength(const unsigned char* pLength, int cbLeft)
{
    const int length = pLength[0];
    return length < cbLeft ? length : -1;
}

// Byte order, written byte by byte so that it holds on any machine.
inline uint32_t FHOSTLittleToHost32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t FHOSTLittleToHost64(const unsigned char* p)
{
    return uint64_t(FHOSTLittleToHost32(p)) | uint64_t(FHOSTLittleToHost32(p + 4)) << 32;
}
inline void FHOSTHostToLittle32(uint32_t value, unsigned char* p)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}
inline void FHOSTHostToLittle64(uint64_t value, unsigned char* p)
{
    FHOSTHostToLittle32(static_cast<uint32_t>(value), p);
    FHOSTHostToLittle32(static_cast<uint32_t>(value >> 32), p + 4);
}
inline uint16_t FHOSTSocketHtons(uint16_t value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value)};
    uint16_t network;
    std::memcpy(&network, bytes, sizeof network);
    return network;
}
