#pragma once

#include <cstdint>
#include <string>

#include "lib/channel/channel.h"
#include "ustring/ustring.h"

// The lowest layer of the storage server protocol: the 8-byte header that
// opens every request, the protocol version, the command codes, and var data
// (a 16-bit byte count, then the bytes) with the strings carried in it.
//
// Every function returns 0 or a positive count on success, and a negative
// client error code (include/error-code.h) on failure: ERR_INVAL for bad
// arguments, ERR_PROTO for bytes that break the protocol, or the code the
// failing Channel call returned. After a failure the caller discards the
// connection. Both the client and a server speak through these functions.

// The header's magic, most significant byte first on the wire.
constexpr uint32_t PROTO_MAGIC = 0x25521814;
constexpr size_t PROTO_HEADER_SIZE = 8;
// The version written into every header until ProtoInit changes it.
constexpr unsigned char PROTO_DEFAULT_VERSION = 70;
// The longest string ProtoReadString accepts.
constexpr unsigned int PROTO_MAX_STRING = 8192;

enum _SYNC_PROTO_CMD_tag {
    SCMD_REQUEST = 1,
    SCMD_KEEP_ALIVE = 2,
    SCMD_AUTH = 3,
    SCMD_NOTIFY = 4,
    SCMD_LOGOUT = 5,
    SCMD_EVT_PULL = 6,
    SCMD_EVT_RECV = 7,
    SCMD_NEW_EVT_INFO = 8,
    SCMD_EVT_SEND = 9,
    SCMD_USER_CTRL = 10,
    SCMD_TEST_CONN = 11,
    SCMD_RESPONSE = 12,
    SCMD_USER_CHECK = 13,
    SCMD_REQUEST_CONNECT = 14,
    SCMD_EVT_REMOVE = 15,
    SCMD_GET_FILTER = 16,
    SCMD_LIST_VIEW = 17,
    SCMD_AUTH_2 = 18,
    SCMD_EVT_RECV_2 = 19,
    SCMD_REQUEST_SSL = 20,
    SCMD_EVT_RECV_3 = 21,
    SCMD_REQUEST_SSL_2 = 22,
    SCMD_EVT_RECV_4 = 23,
    SCMD_EVT_SEND_2 = 24,
    SCMD_QUERY_SERVER_INFO = 25,
    SCMD_LIST = 26,
    SCMD_RESUME_TRANSFER = 27,
    SCMD_LIST_VERSION = 28,
    SCMD_SHARE_LINK = 29,
    SCMD_GET_PROFILE = 31,
    SCMD_LONG_POLLING = 32,
    SCMD_EVT_RENAME = 33
};

// The numbers a server puts in a reply's "error"/"code". The group is the
// number masked with 0xF000: 0x1000 user, 0x2000 session, 0x3000 share,
// 0x4000 system, 0x5000 version, 0x6000 conflict, 0x7000 internal, 0x8000
// download, 0x9000 upload, 0xA000 remove, 0xB000 resume, 0xC000 share link.
enum _SYNC_PROTO_ERR_tag : unsigned int {
    SPROTO_ERR_GROUP_MASK = 0xF000,
    SPROTO_ERR_USER_DISABLE = 0x1001,
    SPROTO_ERR_USER_BHOS_DISABLE = 0x1002,
    SPROTO_ERR_USER_HOME_DISABLE = 0x1003,
    SPROTO_ERR_USER_PASSWD = 0x1004,
    SPROTO_ERR_USER_ADMIN_REQUIRED = 0x1005,
    SPROTO_ERR_SESSION_MISS = 0x2001,
    SPROTO_ERR_INVALID_VIEW_ID = 0x3001,
    SPROTO_ERR_ACCESS_DENY = 0x3002,
    SPROTO_ERR_VIEW_INVALID_PATH = 0x3003,
    SPROTO_ERR_READ_ONLY = 0x3004,
    SPROTO_ERR_NOT_MOUNTED = 0x3005,
    SPROTO_ERR_VERSION_TOO_LOW = 0x5001,
    SPROTO_ERR_VERSION_TOO_HIGH = 0x5002,
    SPROTO_ERR_INTERNAL = 0x7000
};

enum PV_TEST_CODE {
    PV_MATCH_SUPPORT = 0,
    PV_UNMATCH_SUPPORT = 1,
    PV_UNSUPPORT_OLD_SERVER = 2,
    PV_UNSUPPORT_OLD_CLIENT = 3
};

// Opens the channel to an address text and port: 0, or -1.
int ProtoConnect(Channel& ch, const char* ip, int port);
// Closes the channel; always 0.
int ProtoDisconnect(Channel& ch);

// The process-wide version byte of every header written. Set it once, before
// any connection is made.
void ProtoInit(unsigned char version);
unsigned char ProtoGetVersion();
// Classifies a server's protocol version number.
PV_TEST_CODE ProtoCheck(int proto_version);

// Writes magic, version, command and length into the channel's buffer; the
// request that follows flushes.
int ProtoWriteHeader(Channel& ch, unsigned short pkt_len, unsigned char cmd);
// Reads all 8 bytes, then checks the magic (ERR_PROTO when it differs). Once
// the magic has arrived the channel's time-out is 10 s, and stays so. The
// outputs are set on success only; the version is not examined.
int ProtoReadHeader(Channel& ch, unsigned short& pkt_len, unsigned char& cmd, unsigned char& version);

// Reads var data into buf of capacity max: the byte count. A count above max
// is ERR_PROTO with the data left unread. buf is not terminated.
int ProtoReadVarData(Channel& ch, char* buf, unsigned int max);
// Writes len bytes as var data: 0, or ERR_INVAL for a missing buffer or a
// length the 16-bit count cannot hold.
int ProtoWriteVarData(Channel& ch, const char* buf, int len);

// Strings travel as var data of their UTF-8 bytes. A reader accepts at most
// PROTO_MAX_STRING bytes, keeps the text before the first NUL and returns the
// var-data length.
int ProtoReadString(Channel& ch, std::string& str);
int ProtoReadString(Channel& ch, ustring& str);
int ProtoWriteString(Channel& ch, const std::string& str);
int ProtoWriteString(Channel& ch, const ustring& str);
// The same with the stored-password obfuscation applied on the wire. The
// reader returns the length of the restored text. Neither logs the text.
int ProtoWriteEncString(Channel& ch, const std::string& str);
int ProtoWriteEncString(Channel& ch, const ustring& str);
int ProtoReadDecString(Channel& ch, std::string& str);
int ProtoReadDecString(Channel& ch, ustring& str);

// Names for log lines.
const char* ProtoCmd2String(unsigned char cmd);
const char* ProtoGetErroString(int n);
