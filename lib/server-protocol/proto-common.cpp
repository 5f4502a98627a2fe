/*
 * Turns headers, counted byte blocks and strings into channel calls and back, with a writer and a
 * reader for each wire form. The string functions go through ReadCutString and WriteStringBytes,
 * which rest on ProtoReadVarData and ProtoWriteVarData; the encoded variants add a password
 * transform on top. The state shared between calls is the version byte, set by ProtoInit and read
 * for each header written. The writers do not flush, so a caller has to do that once its message
 * is complete.
 */
#include "lib/server-protocol/proto-common.h"

#include <atomic>
#include <cstring>

#include "include/error-code.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-log.h"
#include "lib/util/password-obfuscation.h"

namespace {

// Shared by the connections of the process; being atomic, it can be read for a header on one
// thread while another thread calls ProtoInit.
std::atomic<unsigned char> g_proto_version{PROTO_DEFAULT_VERSION};

// Reading the rest of a header waits at most this long, whatever the caller
// set before the magic arrived.
constexpr uint32_t kHeaderTimeout = 10;

constexpr int kVarDataMax = 65535;

// Indexed by command code, so the order must follow the SCMD_ values. The table ends at 24; higher
// codes, such as 29, get the text of entry 0.
const char* const kCommandNames[] = {
    "Unknown command",  "SCMD_REQUEST",    "SCMD_KEEP_ALIVE",    "SCMD_AUTH",         "SCMD_NOTIFY",
    "SCMD_LOGOUT",      "SCMD_EVT_PULL",   "SCMD_EVT_RECV",      "SCMD_NEW_EVT_INFO", "SCMD_EVT_SEND",
    "SCMD_USER_CTRL",   "SCMD_TEST_CONN",  "SCMD_RESPONSE",      "SCMD_USER_CHECK",   "SCMD_REQUEST_CONNECT",
    "SCMD_EVT_REMOVE",  "SCMD_GET_FILTER", "SCMD_LIST_VIEW",     "SCMD_AUTH_2",       "SCMD_EVT_RECV_2",
    "SCMD_REQUEST_SSL", "SCMD_EVT_RECV_3", "SCMD_REQUEST_SSL_2", "SCMD_EVT_RECV_4",   "SCMD_EVT_SEND_2",
};

const char* const kProtoErrorTexts[] = {
    "Protocol finished successfully",           "Protocol aborted due to interrupt",
    "Protocol aborted due to IO error",         "Protocol aborted due to authentication failure",
    "Protocol aborted due to invalid argument",
};

// A size_t beyond what var data can carry must still be refused, not wrap
// into a small or negative int.
int VarDataLength(size_t size)
{
    // A size of 70000 becomes 65536, which ProtoWriteVarData refuses with ERR_INVAL before it
    // writes anything.
    return size > static_cast<size_t>(kVarDataMax) ? kVarDataMax + 1 : static_cast<int>(size);
}

// Reads a string's var data into a buffer of PROTO_MAX_STRING bytes and
// keeps the text before the first NUL.
int ReadCutString(Channel& ch, std::string& str)
{
    char buf[PROTO_MAX_STRING];
    const int n = ProtoReadVarData(ch, buf, sizeof buf);
    if (n < 0) {
        LOG_DEBUG(kProtoCommonLog, "ReadVarData: %s", GetErrorString(n));
        return n;
    }
    // The buffer is not terminated, so the search for a NUL is bounded by n. The five bytes "ab",
    // NUL, "cd" give the text "ab", while the return value is still 5.
    str.assign(buf, strnlen(buf, static_cast<size_t>(n)));
    return n;
}

int WriteStringBytes(Channel& ch, const char* data, size_t size)
{
    const int r = ProtoWriteVarData(ch, data, VarDataLength(size));
    if (r < 0) {
        LOG_DEBUG(kProtoCommonLog, "WriteString: %s", GetErrorString(r));
    }
    return r;
}

} // namespace

int ProtoConnect(Channel& ch, const char* ip, int port)
{
    return ch.Open(ip, port) < 0 ? -1 : 0;
}

int ProtoDisconnect(Channel& ch)
{
    ch.Close();
    return 0;
}

void ProtoInit(unsigned char version)
{
    g_proto_version.store(version);
}

unsigned char ProtoGetVersion()
{
    return g_proto_version.load();
}

PV_TEST_CODE ProtoCheck(int proto_version)
{
    // The division rounds down to a multiple of ten: 79 becomes 70 and passes, 80 stays 80 and is
    // refused. So 80 and above is PV_UNSUPPORT_OLD_CLIENT, below 70 is PV_UNSUPPORT_OLD_SERVER,
    // exactly 70 matches, and 71 to 79 is supported without matching.
    if (proto_version / 10 * 10 > 79) {
        return PV_UNSUPPORT_OLD_CLIENT;
    }
    if (proto_version < 70) {
        return PV_UNSUPPORT_OLD_SERVER;
    }
    return proto_version == 70 ? PV_MATCH_SUPPORT : PV_UNMATCH_SUPPORT;
}

int ProtoWriteHeader(Channel& ch, unsigned short pkt_len, unsigned char cmd)
{
    // The order of the four writes is the wire layout that ProtoReadHeader expects: 4 bytes of
    // magic, 1 of version, 1 of command, 2 of length. A failure partway leaves an incomplete
    // header in the channel.
    int r = ch.WriteInt32(PROTO_MAGIC);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "WriteHeader: Failed to write magic");
        return r;
    }
    const unsigned char version = ProtoGetVersion();
    r = ch.WriteByte(version);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "WriteHeader: Failed to write version (%d)", version);
        return r;
    }
    r = ch.WriteByte(cmd);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "WriteHeader: Failed to write command (%d)", cmd);
        return r;
    }
    r = ch.WriteInt16(pkt_len);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "WriteHeader: Failed to write payload length (%d)", pkt_len);
        return r;
    }
    LOG_DEBUG(kProtoCommonLog, "WriteHeader: %s, pkt_len = %d", ProtoCmd2String(cmd), pkt_len);
    return 0;
}

int ProtoReadHeader(Channel& ch, unsigned short& pkt_len, unsigned char& cmd, unsigned char& version)
{
    uint32_t magic = 0;
    // The magic is awaited under the caller's own time-out, so a connection may sit idle between
    // requests; the short limit applies once a header has begun.
    int r = ch.ReadInt32(&magic);
    if (r < 0) {
        LOG_DEBUG(kProtoCommonLog, "ReadHeader: Failed to read magic");
        return r;
    }
    ch.SetTimeout(kHeaderTimeout);

    uint8_t got_version = 0;
    r = ch.ReadByte(&got_version);
    if (r < 0) {
        LOG_DEBUG(kProtoCommonLog, "ReadHeader: Failed to read version");
        return r;
    }
    uint8_t got_cmd = 0;
    r = ch.ReadByte(&got_cmd);
    if (r < 0) {
        LOG_DEBUG(kProtoCommonLog, "ReadHeader: Failed to read command");
        return r;
    }
    uint16_t got_len = 0;
    r = ch.ReadInt16(&got_len);
    if (r < 0) {
        LOG_DEBUG(kProtoCommonLog, "ReadHeader: Failed to read payload length");
        return r;
    }
    // The whole header is consumed before the magic is judged, so a peer
    // speaking another protocol is refused at a known position.
    if (magic != PROTO_MAGIC) {
        LOG_ERROR(kProtoCommonLog, "Invalid protocol (%x)", magic);
        return ERR_PROTO;
    }
    pkt_len = got_len;
    cmd = got_cmd;
    version = got_version;
    LOG_DEBUG(kProtoCommonLog, "ProtoReadHeader: %s, pkt_len = %d", ProtoCmd2String(cmd), pkt_len);
    return 0;
}

int ProtoReadVarData(Channel& ch, char* buf, unsigned int max)
{
    if (buf == nullptr || max == 0) {
        return ERR_INVAL;
    }
    uint16_t n = 0;
    int r = ch.ReadInt16(&n);
    if (r < 0) {
        LOG_DEBUG(kProtoCommonLog, "ReadVarData: %s", GetErrorString(r));
        return r;
    }
    // Checked before the read so that the data cannot overrun buf. The refused bytes stay in the
    // channel, so the next read would take them for a new message.
    if (n > max) {
        LOG_ERROR(kProtoCommonLog, "Expect only %u bytes but %d bytes coming in", max, n);
        return ERR_PROTO;
    }
    size_t got = 0;
    r = ch.Read(buf, n, got);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "ReadVarData: %s", GetErrorString(r));
        LOG_ERROR(kProtoCommonLog, "Expected %d bytes but read only %zu bytes", n, got);
        return r;
    }
    return n;
}

int ProtoWriteVarData(Channel& ch, const char* buf, int len)
{
    // A length of 0 is valid when buf is not null: it sends a zero count and no data.
    if (buf == nullptr || len < 0 || len > kVarDataMax) {
        return ERR_INVAL;
    }
    int r = ch.WriteInt16(static_cast<uint16_t>(len));
    if (r < 0) {
        LOG_DEBUG(kProtoCommonLog, "WriteVarData: Failed to write length indicator");
        return r;
    }
    r = ch.Write(buf, static_cast<size_t>(len));
    if (r < 0) {
        LOG_DEBUG(kProtoCommonLog, "WriteVarData: Failed to write data");
        return r;
    }
    return 0;
}

int ProtoReadString(Channel& ch, std::string& str)
{
    return ReadCutString(ch, str);
}

int ProtoReadString(Channel& ch, ustring& str)
{
    std::string bytes;
    const int r = ReadCutString(ch, bytes);
    // On failure the caller's string keeps its old value.
    if (r >= 0) {
        str = bytes;
    }
    return r;
}

int ProtoWriteString(Channel& ch, const std::string& str)
{
    // The writer accepts up to 65535 bytes, but ProtoReadString takes at most PROTO_MAX_STRING, so
    // longer text cannot be read back with it.
    return WriteStringBytes(ch, str.data(), str.size());
}

int ProtoWriteString(Channel& ch, const ustring& str)
{
    return WriteStringBytes(ch, str.c_str(), str.size());
}

int ProtoWriteEncString(Channel& ch, const std::string& str)
{
    std::string enc;
    // The 16-bit limit applies to the encoded text, not to the length of str.
    SyncPassEnc(str, enc);
    return WriteStringBytes(ch, enc.data(), enc.size());
}

int ProtoWriteEncString(Channel& ch, const ustring& str)
{
    return ProtoWriteEncString(ch, str.str());
}

int ProtoReadDecString(Channel& ch, std::string& str)
{
    std::string enc;
    const int r = ReadCutString(ch, enc);
    if (r < 0) {
        return r;
    }
    // The cut at the first NUL has already been made on the encoded bytes, before they are
    // decoded.
    SyncPassDec(enc, str);
    return static_cast<int>(str.size());
}

int ProtoReadDecString(Channel& ch, ustring& str)
{
    std::string dec;
    const int r = ProtoReadDecString(ch, dec);
    if (r >= 0) {
        str = dec;
    }
    return r;
}

const char* ProtoCmd2String(unsigned char cmd)
{
    // An unsigned code needs no lower bound check, unlike the int taken by ProtoGetErroString.
    return cmd < sizeof(kCommandNames) / sizeof(kCommandNames[0]) ? kCommandNames[cmd] : kCommandNames[0];
}

const char* ProtoGetErroString(int n)
{
    if (n < 0 || n >= static_cast<int>(sizeof(kProtoErrorTexts) / sizeof(kProtoErrorTexts[0]))) {
        return "Unknown protocol error";
    }
    return kProtoErrorTexts[n];
}
