#pragma once

#include <cstdint>

#include "lib/channel/channel.h"
#include "ustring/ustring.h"

// The section encoding of typed fields: one id byte, then either an unsigned
// big-endian integer of the id's fixed width (1, 2, 4 or 8 bytes) or var
// data (a 16-bit count and the bytes). The older TLS request, the keep-alive
// control and the legacy file transfer travel in sections.
//
// A call whose id is unknown or of another kind than the call returns
// ERR_PROTO before touching the channel. A reader that meets another id
// than the one expected returns ERR_PROTO with that byte consumed.

enum _SYNC_PROTO_ID_tag {
    SPROTO_ID_RES = 1,
    SPROTO_ID_TYPE = 2,
    SPROTO_ID_USER = 3,
    SPROTO_ID_PASSWD = 4,
    SPROTO_ID_CLIENT = 5,
    SPROTO_ID_SESSION = 6,
    SPROTO_ID_PATH = 7,
    SPROTO_ID_NOTIFY = 8,
    SPROTO_ID_SID = 9,
    SPROTO_ID_PREFIX = 10,
    SPROTO_ID_EVT_COUNT = 11,
    SPROTO_ID_SEQID = 12,
    SPROTO_ID_EVTID = 13,
    SPROTO_ID_FILETYPE = 14,
    SPROTO_ID_FILESTATUS = 15,
    SPROTO_ID_FILEHASH = 16,
    SPROTO_ID_FILETIME = 17,
    SPROTO_ID_FILESIZE = 18,
    SPROTO_ID_FILEUPDATER = 19,
    SPROTO_ID_FILEOP = 20,
    SPROTO_ID_DELTALEN = 21,
    SPROTO_ID_DELTADATA = 22,
    SPROTO_ID_DELTACOUNT = 23,
    SPROTO_ID_DELTAID = 24,
    SPROTO_ID_DELTATYPE = 25,
    SPROTO_ID_USRENABLE = 26,
    SPROTO_ID_SERIAL_NUMBER = 27,
    SPROTO_ID_PROTO_VERSION = 28,
    SPROTO_ID_SERVER_ID = 29,
    SPROTO_ID_ALIVE = 30,
    SPROTO_ID_DATA_BLOCK = 31,
    SPROTO_ID_SYNC_BLOCK = 32,
    SPROTO_ID_MACHASH = 33,
    SPROTO_ID_MACSIZE = 34,
    SPROTO_ID_AUTH_TYPE = 35,
    SPROTO_ID_VIEW_ID = 36,
    SPROTO_ID_VIEW_NAME = 37,
    SPROTO_ID_VIEW_COUNT = 38,
    SPROTO_ID_META_BLOCK = 39,
    SPROTO_ID_FILTER_VERSION = 40,
    SPROTO_ID_PROTO_VERSION_2 = 41,
    SPROTO_ID_KEEP_ALIVE_OPTION = 42,
    SPROTO_ID_KEEP_ALIVE_CONTROL = 43,
    SPROTO_ID_ACK_OPTION = 44,
    SPROTO_ID_SSL_OPTION = 45,
    SPROTO_ID_SSL_RESPONSE_OPTION = 46,
    SPROTO_ID_PKG_MAJOR_VERSION = 47,
    SPROTO_ID_PKG_MINOR_VERSION = 48,
    SPROTO_ID_PKG_BUILDNUM = 49,
    SPROTO_ID_FOLDER_COUNT = 50,
    SPROTO_ID_JOB_TOKEN = 51,
    SPROTO_ID_FILE_OFFSET = 52,
    SPROTO_ID_PATCH_TOKEN = 53
};

// Response codes carried in a SPROTO_ID_RES section.
enum _SYNC_PROTO_RESPONSE_tag {
    SPROTO_RES_OK = 1,
    SPROTO_RES_ERR = 2,
    SPROTO_RES_INVALID = 3,
    SPROTO_RES_USRERR = 4,
    SPROTO_RES_PASSERR = 5,
    SPROTO_RES_CLIENTERR = 6,
    SPROTO_RES_SESSIONERR = 7,
    SPROTO_RES_IDERR = 8,
    SPROTO_RES_CONFLICT = 9,
    SPROTO_RES_UPGRADE = 10,
    SPROTO_RES_NOENT = 11,
    SPROTO_RES_USERDISABLED = 12,
    SPROTO_RES_BHOSDISABLED = 13,
    SPROTO_RES_QUOTA = 14,
    SPROTO_RES_DISKFULL = 15,
    SPROTO_RES_UPTODATE = 16,
    SPROTO_RES_WAIT = 17,
    SPROTO_RES_FILTER_VERSION = 18,
    SPROTO_RES_INVALID_VIEW = 19,
    SPROTO_RES_SHARE_DISABLED = 20,
    SPROTO_RES_SHARE_BHOS_DISABLED = 21,
    SPROTO_RES_SHARE_ACCESS_DENIED = 22
};

// One id's layout. headLen counts the bytes before the data (1 for a fixed
// width, 3 for var data); len is the fixed width, 0 for var data.
struct SYNC_SECTION_ATTR_tag {
    uint8_t id;
    bool hasLen;
    uint16_t headLen;
    uint16_t len;
    const char* name;
};

// The row of ids 1 to 53; nullptr for 0 and above.
const SYNC_SECTION_ATTR_tag* ProtoGetSecAttr(unsigned char id);

// Writers return 0. Integers need an id of exactly their width; the buffer
// and string forms need a var-data id. The encoded form obfuscates the text
// (stored-password obfuscation) and never logs it.
int ProtoWriteSection(Channel& ch, unsigned char sec, uint8_t value);
int ProtoWriteSection(Channel& ch, unsigned char sec, uint16_t value);
int ProtoWriteSection(Channel& ch, unsigned char sec, uint32_t value);
int ProtoWriteSection(Channel& ch, unsigned char sec, uint64_t value);
int ProtoWriteSection(Channel& ch, unsigned char sec, const char* buf, unsigned int len);
int ProtoWriteSection(Channel& ch, unsigned char sec, const ustring& str);
int ProtoWriteEncSection(Channel& ch, unsigned char sec, const ustring& str);

// Readers return the bytes the section took: 2, 3, 5 or 9 for fixed widths,
// the data length plus 3 for var data (for the decoded form, the restored
// text's length plus 3). The value is stored on success only. The buffer
// form takes at most max bytes; a longer section is ERR_PROTO.
int ProtoReadSection(Channel& ch, unsigned char sec, uint8_t& value);
int ProtoReadSection(Channel& ch, unsigned char sec, uint16_t& value);
int ProtoReadSection(Channel& ch, unsigned char sec, uint32_t& value);
int ProtoReadSection(Channel& ch, unsigned char sec, uint64_t& value);
int ProtoReadSection(Channel& ch, unsigned char sec, ustring& str);
int ProtoReadSection(Channel& ch, unsigned char sec, char* buf, unsigned int max, unsigned int& len);
int ProtoReadDecSection(Channel& ch, unsigned char sec, ustring& str);
