/*
 * Runs blocking requests against the storage server and turns the results into plain structs or
 * into one stored error. The usual path checks the arguments, fills a PObject, and calls
 * RunProtocol, which opens a fresh channel, encrypts it if asked, and trades one request for one
 * reply. CheckReply then looks for a refusal before the fields are copied out. TestConnection goes
 * its own way with byte-level sections instead of PStream. The settings must be in place before a
 * request, since CreateChannel and RunEncryptProtocol read them anew each time. Failures reach the
 * caller as -1 plus m_error and m_error_message.
 */
#include "lib/ui-protocol/driftvale.h"

#include <mutex>

#include "include/error-code.h"
#include "lib/log/logger.h"
#include "lib/proxy-channel/connection-channel.h"
#include "lib/server-protocol/channel-factory.h"
#include "lib/server-protocol/proto-client.h"
#include "lib/server-protocol/proto-common.h"
#include "lib/server-protocol/proto-section.h"
#include "protocol/pstream.h"

namespace {

const ustring kLog("proto_ui_debug");

// Every header this client writes carries this version.
constexpr uint8_t kClientProtocolVersion = 70;
// The longest text a legacy section may carry.
constexpr uint16_t kMaxSectionText = 1023;
// Reaches only the plain Channel made in CreateChannel; CreateChannelOfKind is not given it, so
// changing this leaves the proxy and tunnel kinds as they are.
constexpr unsigned kChannelSize = 81920;

using Integer = PObject::integer_type;

// On/off request fields go out as the integers 1 and 0, not as a boolean PObject.
Integer Flag(bool on)
{
    return static_cast<Integer>(on ? 1 : 0);
}

std::string Text(const PObject& value)
{
    return value.asString().str();
}

// The match is exact and case-sensitive. Any other text, an empty one included, gives PRIV_NA, so
// an unknown privilege grants nothing.
Driftvale::SharePrivilege PrivilegeOf(const std::string& text)
{
    if (text == "read-write") {
        return Driftvale::PRIV_RW;
    }
    if (text == "read-only") {
        return Driftvale::PRIV_RO;
    }
    return Driftvale::PRIV_NA;
}

// Pairs one server code with the error reported for it, for codes that have a more precise meaning
// than their group.
struct ExactCode {
    unsigned code;
    Driftvale::Error error;
};

// Searched from the top before the group is looked at, so a code listed here never falls back to
// its general group error. A new specific error needs an entry here, or callers see only the
// group.
constexpr ExactCode kExactCodes[] = {
    {SPROTO_ERR_USER_DISABLE, Driftvale::ERROR_USER_DISABLED},
    {SPROTO_ERR_USER_BHOS_DISABLE, Driftvale::ERROR_USER_BHOS_DISABLED},
    {SPROTO_ERR_USER_HOME_DISABLE, Driftvale::ERROR_USER_HOME_DISABLED},
    {SPROTO_ERR_USER_PASSWD, Driftvale::ERROR_USER_PASSWORD},
    {SPROTO_ERR_USER_ADMIN_REQUIRED, Driftvale::ERROR_USER_ADMIN_REQUIRED},
    {SPROTO_ERR_SESSION_MISS, Driftvale::ERROR_SESSION_INVALID},
    {SPROTO_ERR_INVALID_VIEW_ID, Driftvale::ERROR_VIEW_INVALID},
    {SPROTO_ERR_ACCESS_DENY, Driftvale::ERROR_VIEW_ACCESS_DENIED},
    {SPROTO_ERR_VIEW_INVALID_PATH, Driftvale::ERROR_VIEW_INVALID_PATH},
    {SPROTO_ERR_READ_ONLY, Driftvale::ERROR_VIEW_READ_ONLY},
    {SPROTO_ERR_VERSION_TOO_LOW, Driftvale::ERROR_PROTOCOL_VERSION_TOO_LOW},
    {SPROTO_ERR_VERSION_TOO_HIGH, Driftvale::ERROR_PROTOCOL_VERSION_TOO_HIGH},
    {SPROTO_ERR_INTERNAL, Driftvale::ERROR_SERVER_INTERNAL},
};

// Works in two stages: an exact match in kExactCodes wins, otherwise the bits kept by
// SPROTO_ERR_GROUP_MASK choose a general error. An unlisted code whose masked value is 0x2000
// becomes ERROR_SESSION, while one that masks to 0x4000 has no case and becomes ERROR_SERVER.
Driftvale::Error ProtocolErrorOf(unsigned code)
{
    for (const ExactCode& exact : kExactCodes) {
        if (exact.code == code) {
            return exact.error;
        }
    }
    switch (code & SPROTO_ERR_GROUP_MASK) {
    case 0x1000:
        return Driftvale::ERROR_USER;
    case 0x2000:
        return Driftvale::ERROR_SESSION;
    case 0x3000:
        return Driftvale::ERROR_VIEW;
    case 0x5000:
        return Driftvale::ERROR_PROTOCOL;
    default:
        return Driftvale::ERROR_SERVER;
    }
}

std::string ProtocolErrorText(const std::string& reason)
{
    return "protocol error, reason = '" + reason + "'";
}

// The channel of a request, closed however the request ends.
class ChannelScope {
public:
    // The slot is held by reference and must outlive the scope. Moving the new channel in destroys
    // one still held there, and a null channel is stored as it is, so the caller has to test the
    // slot afterwards.
    ChannelScope(std::unique_ptr<Channel>& slot, std::unique_ptr<Channel> channel) : m_slot(slot)
    {
        m_slot = std::move(channel);
    }
    // Runs on every way out of the request, early returns included, which is why m_channel is
    // empty between requests.
    ~ChannelScope() { m_slot.reset(); }
    ChannelScope(const ChannelScope&) = delete;
    ChannelScope& operator=(const ChannelScope&) = delete;

private:
    std::unique_ptr<Channel>& m_slot;
};

} // namespace

Driftvale::Driftvale() = default;

Driftvale::~Driftvale()
{
    Clear();
}

// The abort flag is the one setting left out, so a caller who clears the object for another server
// keeps its way to stop a request. The assigned values must match the member initializers in the
// header, or a cleared object would differ from a new one.
void Driftvale::Clear()
{
    m_session.clear();
    m_user.clear();
    m_password.clear();
    m_channel.reset();
    m_ssl_encrypt_channel = true;
    m_ssl_verify_server = true;
    m_ssl_server_hostname.clear();
    m_ssl_orig_signature.clear();
    m_ssl_current_signature.clear();
    m_ssl_current_certificate.clear();
    m_timeout = kDefaultTimeout;
    m_ip.clear();
    m_port = kDefaultPort;
    m_proxy.reset();
    m_tunnel.reset();
    ClearError();
}

void Driftvale::SetSession(const std::string& session)
{
    m_session = session;
}

void Driftvale::SetUser(const std::string& user, const std::string& password)
{
    m_user = user;
    m_password = password;
}

// A second call replaces the earlier copy. Once set, a proxy stays in use until Clear drops it,
// because no setter takes it away.
void Driftvale::SetProxy(const ProxyInfo& proxy)
{
    m_proxy = std::make_unique<ProxyInfo>(proxy);
}

void Driftvale::SetTunnel(const TunnelInfo& tunnel)
{
    m_tunnel = std::make_unique<TunnelInfo>(tunnel);
}

// Only stores the values; RunEncryptProtocol applies them to the channel of the next request. The
// signature kept here is the one accepted earlier, separate from m_ssl_current_signature, which
// records what the server presented.
void Driftvale::SetSSL(bool encrypt_channel, bool verify_server, const std::string& server_hostname,
                       const std::string& ssl_signature)
{
    m_ssl_encrypt_channel = encrypt_channel;
    m_ssl_verify_server = verify_server;
    m_ssl_server_hostname = server_hostname;
    m_ssl_orig_signature = ssl_signature;
}

// Zero is a special value: CreateChannel then sets no time-out on the channel.
void Driftvale::SetTimeout(unsigned seconds)
{
    m_timeout = seconds;
}

void Driftvale::SetServer(const std::string& ip, unsigned port)
{
    m_ip = ip;
    m_port = port;
}

bool Driftvale::IsServerVersionTooOld(int)
{
    return false;
}

// Builds an unopened channel from the current settings, or returns null when the factory yields
// none for the chosen kind. The callers test for null and report it as ERROR_CHANNEL_IO.
std::unique_ptr<Channel> Driftvale::CreateChannel() const
{
    // The flag is static, so the proxy and tunnel kinds are registered once per process, however
    // many objects or threads come here. It has to happen before CreateChannelOfKind is asked for
    // one of them.
    static std::once_flag registered;
    std::call_once(registered, RegisterProxyTunnelChannels);
    ChannelKind kind = ChannelKind::kPlain;
    // The test for both must come first: with a proxy and a tunnel set, either of the later
    // branches would match alone and drop the other hop.
    if (m_proxy && m_tunnel) {
        kind = ChannelKind::kProxyTunnel;
    } else if (m_proxy) {
        kind = ChannelKind::kProxy;
    } else if (m_tunnel) {
        kind = ChannelKind::kTunnel;
    }
    ChannelRecords records;
    // These are borrowed pointers, null for a part that is not set; m_proxy and m_tunnel keep the
    // ownership.
    records.proxy_info = m_proxy.get();
    records.tunnel_info = m_tunnel.get();
    std::unique_ptr<Channel> channel = kind == ChannelKind::kPlain
                                           ? std::make_unique<Channel>(kChannelSize)
                                           : CreateChannelOfKind(kind, records, false);
    if (!channel) {
        return nullptr;
    }
    // The user may name the server by a host name, unlike the daemon,
    // which is only ever given addresses.
    channel->SetHostLookup(true);
    // With 0 the channel keeps the time-out it was built with, instead of being given a time-out
    // of zero.
    if (m_timeout != 0) {
        channel->SetTimeout(m_timeout);
    }
    // May be null when the caller never set a flag. The pointer is passed on, not the value, so a
    // change made during the request can be seen.
    channel->SetFlag(m_abort_flag);
    return channel;
}

// The leading :: picks the free function of the same name. Without it the call would find this
// method again and recurse without end.
void Driftvale::InitRequest(PObject& request, const std::string& action)
{
    ::InitRequest(request, action);
}

// One non-empty field is enough: a user name without a password passes, and AppendAuthInfo then
// sends the empty password along with it.
bool Driftvale::HasAuthInfo() const
{
    return !m_session.empty() || !m_user.empty() || !m_password.empty();
}

// A session wins over the user and password, which are then left out altogether. RunProtocol
// recognises a request with credentials by the "session" and "password" keys written here, so
// renaming either key means changing that test too.
void Driftvale::AppendAuthInfo(PObject& request) const
{
    if (!m_session.empty()) {
        request["session"] = ustring(m_session);
    } else {
        request["username"] = ustring(m_user);
        request["password"] = ustring(m_password);
    }
}

// Writes eight bytes in a fixed order: four of magic, one of version, one of command, two of
// length. Returns the channel's own negative code and leaves m_error alone, since it is static;
// the callers translate the code with SetChannelError.
int Driftvale::SendHeader(Channel& ch, uint8_t version, uint8_t command)
{
    int r = ch.WriteInt32(PROTO_MAGIC);
    if (r < 0) {
        LOG_ERROR(kLog, "SendHeader: Failed to write magic");
        return r;
    }
    r = ch.WriteByte(version);
    if (r < 0) {
        LOG_ERROR(kLog, "SendHeader: Failed to write version (%u)", version);
        return r;
    }
    r = ch.WriteByte(command);
    if (r < 0) {
        LOG_ERROR(kLog, "SendHeader: Failed to write command (%u)", command);
        return r;
    }
    // The length is always 0, as the body that follows is written by PStream or, in the connection
    // test, does not exist.
    r = ch.WriteInt16(0);
    if (r < 0) {
        LOG_ERROR(kLog, "SendHeader: Failed to write payload length");
        return r;
    }
    return 0;
}

// Reads the same eight bytes SendHeader writes. The length is consumed to keep the stream in step
// but not handed out, and the version and command are left for the caller to judge. Both may
// already be overwritten when the call fails.
int Driftvale::RecvHeader(Channel& ch, uint8_t& version, uint8_t& command)
{
    uint32_t magic = 0;
    uint16_t length = 0;
    int r = ch.ReadInt32(&magic);
    if (r < 0) {
        LOG_ERROR(kLog, "failed to recv header magic");
        return r;
    }
    r = ch.ReadByte(&version);
    if (r < 0) {
        LOG_ERROR(kLog, "failed to recv header version");
        return r;
    }
    r = ch.ReadByte(&command);
    if (r < 0) {
        LOG_ERROR(kLog, "failed to recv header command");
        return r;
    }
    r = ch.ReadInt16(&length);
    if (r < 0) {
        LOG_ERROR(kLog, "failed to recv header length");
        return r;
    }
    // Checked after the whole header has been read. ERR_PROTO ends up as ERROR_PROTOCOL_MISMATCH
    // in SetChannelError, which tells a wrong kind of peer from a broken connection.
    if (magic != PROTO_MAGIC) {
        LOG_ERROR(kLog, "invalid header");
        return ERR_PROTO;
    }
    return 0;
}

namespace {

// Consumes one byte and demands the expected id. Sections are therefore read strictly in sequence:
// one that is missing or out of order ends the read with ERR_PROTO and is not skipped.
int RecvSectionId(Channel& ch, uint8_t section)
{
    uint8_t id = 0;
    const int r = ch.ReadByte(&id);
    if (r < 0) {
        LOG_ERROR(kLog, "failed to recv section");
        return r;
    }
    if (id != section) {
        LOG_ERROR(kLog, "invalid section (expect %u, but get %u)", section, id);
        return ERR_PROTO;
    }
    return 0;
}

} // namespace

int Driftvale::RecvSection(Channel& ch, uint8_t section, uint8_t& value)
{
    int r = RecvSectionId(ch, section);
    if (r < 0) {
        return r;
    }
    r = ch.ReadByte(&value);
    if (r < 0) {
        LOG_ERROR(kLog, "failed to recv section value");
    }
    return r;
}

int Driftvale::RecvSection(Channel& ch, uint8_t section, std::string& value)
{
    int r = RecvSectionId(ch, section);
    if (r < 0) {
        return r;
    }
    uint16_t length = 0;
    r = ch.ReadInt16(&length);
    if (r < 0) {
        LOG_ERROR(kLog, "failed to recv value length");
        return r;
    }
    // This must stay ahead of the read, because the length comes from the peer and the buffer
    // below holds kMaxSectionText bytes: 1023 just fits, 1024 is refused.
    if (length > kMaxSectionText) {
        LOG_ERROR(kLog, "invalid value length");
        return ERR_PROTO;
    }
    char data[kMaxSectionText];
    r = ch.Read(data, length);
    if (r < 0) {
        LOG_ERROR(kLog, "failed to recv value data");
        return r;
    }
    value.assign(data, length);
    // Cuts the text at its first NUL byte, if it has one: a four-byte section holding a, b, NUL, c
    // gives "ab". The length on the wire may thus count a terminator or padding.
    value.resize(value.find('\0') == std::string::npos ? value.size() : value.find('\0'));
    return 0;
}

// The header step fails with channel codes and the two stream steps with PStream codes, so each
// goes through its own translator. The reply is only received here; whether it holds a refusal is
// for CheckReply to find out.
int Driftvale::Exchange(Channel& ch, PStream& stream, uint8_t command, const PObject& request,
                        PObject& response, const ExchangeTexts& texts)
{
    int r = SendHeader(ch, kClientProtocolVersion, command);
    if (r < 0) {
        SetChannelError(r, texts.header);
        return -1;
    }
    r = stream.Send(ch, request);
    if (r < 0) {
        SetStreamError(r, texts.send);
        return -1;
    }
    r = stream.Recv(ch, response);
    if (r < 0) {
        SetStreamError(r, texts.receive);
        return -1;
    }
    return 0;
}

// Asks for encryption over the still plain channel, waits for the reply, and only then starts the
// handshake on the same connection. The trust settings are put on the channel beforehand, so that
// they are in place when the handshake runs.
int Driftvale::RunEncryptProtocol(Channel& ch, bool carries_credentials)
{
    PObject request;
    InitRequest(request, "encrypt_channel");
    if (m_ssl_verify_server) {
        ch.SetAllowUntrust(false);
        // Without a name of its own the certificate must carry the address
        // the server was reached at: an empty name would check no name.
        ch.SetSSLHostname(ustring(m_ssl_server_hostname.empty() ? m_ip : m_ssl_server_hostname));
    } else {
        ch.SetAllowUntrust(true);
        ch.SetSSLHostname(ustring());
    }
    // Set whether or not verification is on, so a signature accepted earlier goes to the channel
    // in both modes. It is empty when none was accepted.
    ch.SetSSLSignature(ustring(m_ssl_orig_signature));
    static const ExchangeTexts kTexts = {"channel error while sending encrypt_channel header",
                                         "stream error while sending encrypt_channel request",
                                         "stream error while receiving encrypt_channel response"};
    PStream stream;
    PObject response;
    if (Exchange(ch, stream, SCMD_REQUEST_SSL_2, request, response, kTexts) != 0) {
        return -1;
    }
    // The result is kept and tested only after the signature and certificate have been stored.
    // Returning at once would lose them on a refused certificate, just when AuthSession and
    // GetPresentedCertificate need them for the user to look at.
    const int r = ch.ConvertToSSLChannel(false);
    m_ssl_current_signature.clear();
    ch.GetPeerSSLSignature(m_ssl_current_signature);
    m_ssl_current_certificate = ch.GetPeerSSLCertificate();
    if (r < 0) {
        SetChannelError(r, "channel error while converting SSL channel");
        return -1;
    }
    // Stops after the handshake but before the real request is written. With verification off and
    // no accepted signature, QueryServer still goes through, as it carries no credentials, while
    // AuthSession ends here with -1. Once the user's accepted signature is set through SetSSL,
    // this test no longer applies and the comparison is left to the channel.
    if (!m_ssl_verify_server && m_ssl_orig_signature.empty() && carries_credentials) {
        LOG_WARNING(kLog, "server certificate neither verified nor accepted before, credentials not sent");
        SetError(ERROR_CHANNEL_SSL_VERIFY, "server certificate is not trusted");
        return -1;
    }
    LOG_DEBUG(kLog, "channel is encrypted using SSL");
    return 0;
}

// Carries one request from connecting to the parsed reply. A return of 0 means only that a reply
// arrived, so callers follow it with CheckReply. The command must fit in one byte, as it is
// narrowed for the header.
int Driftvale::RunProtocol(unsigned command, const PObject& request, PObject& response)
{
    // Declared first so that it is destroyed last: the stream and the reference ch below are done
    // with before the channel goes away.
    const ChannelScope scope(m_channel, CreateChannel());
    const std::string action = Text(request["_action"]);
    LOG_DEBUG(kLog, "start %s protocol", action.c_str());
    if (!m_channel) {
        SetError(ERROR_CHANNEL_IO, "channel error while connecting to server");
        return -1;
    }
    Channel& ch = *m_channel;
    int r = ch.Open(m_ip.c_str(), static_cast<int>(m_port));
    if (r < 0) {
        SetChannelError(r, "channel error while connecting to server");
        return -1;
    }
    // Read from the request itself and not from the members, so a request built without
    // AppendAuthInfo counts as free of credentials even when a user is set.
    const bool carries_credentials = request.hasMember("session") || request.hasMember("password");
    if (m_ssl_encrypt_channel && RunEncryptProtocol(ch, carries_credentials) != 0) {
        return -1;
    }
    static const ExchangeTexts kTexts = {"channel error while sending header",
                                         "stream error while sending request",
                                         "stream error while receiving response"};
    PStream stream;
    // Bounds the number of values and bytes accepted in the reply, so it has to be set before
    // Exchange starts receiving.
    stream.SetRecvLimits(kServerReplyMaxValues, kServerReplyMaxBytes);
    if (Exchange(ch, stream, static_cast<uint8_t>(command), request, response, kTexts) != 0) {
        return -1;
    }
    LOG_DEBUG(kLog, "end %s protocol", action.c_str());
    return 0;
}

// The mere presence of "error" makes the reply a refusal, whatever its code. On 0 the stored error
// is left untouched.
int Driftvale::CheckReply(const PObject& response)
{
    if (!response.hasMember("error")) {
        return 0;
    }
    const PObject& error = response["error"];
    const unsigned code = error["code"].asUInt32();
    // Code 0 cannot go through SetProtocolError, which takes it for success and would clear the
    // error while the request returns -1.
    if (code == 0) {
        // An error without a number is still a refusal: a failed request
        // never leaves the error cleared.
        SetError(ERROR_SERVER, ProtocolErrorText(Text(error["reason"])));
        return -1;
    }
    SetProtocolError(code, Text(error["reason"]));
    return -1;
}

int Driftvale::CheckServer()
{
    if (!m_ip.empty()) {
        return 0;
    }
    SetError(ERROR_INVALID_ARGUMENT, "missing server ip address");
    return -1;
}

int Driftvale::CheckAuthInfo()
{
    if (HasAuthInfo()) {
        return 0;
    }
    SetError(ERROR_INVALID_ARGUMENT, "missing authentication info");
    return -1;
}

// View id 0 counts as not set, and an empty path is refused too; both are caught before a
// connection is made.
int Driftvale::CheckArguments(uint64_t view_id, const std::string& path)
{
    if (view_id != 0 && !path.empty()) {
        return 0;
    }
    SetError(ERROR_INVALID_ARGUMENT, "invalid arguments");
    return -1;
}

// Handles the channel itself instead of using RunProtocol, because this exchange has no PObject
// body and no encryption step.
int Driftvale::TestConnection(unsigned& proto_version, std::string& database_id, std::string& server_id)
{
    if (CheckServer() != 0) {
        return -1;
    }
    const ChannelScope scope(m_channel, CreateChannel());
    if (!m_channel) {
        SetError(ERROR_CHANNEL_IO, "channel error while connecting to server");
        return -1;
    }
    const int r = m_channel->Open(m_ip.c_str(), static_cast<int>(m_port));
    if (r < 0) {
        LOG_ERROR(kLog, "failed to connect to server at %s:%u", m_ip.c_str(), m_port);
        SetChannelError(r, "channel error while connecting to server");
        return -1;
    }
    return RunTestConnection(*m_channel, proto_version, database_id, server_id);
}

// Sends a bare header, then reads a header and four sections in fixed order: result, protocol
// version, database id, server id. They land in locals first, so a failure halfway leaves the
// caller's three outputs as they were.
int Driftvale::RunTestConnection(Channel& ch, unsigned& proto_version, std::string& database_id,
                                 std::string& server_id)
{
    int r = SendHeader(ch, kClientProtocolVersion, SCMD_TEST_CONN);
    if (r < 0) {
        SetChannelError(r, "chennal error while sending test header");
        return -1;
    }
    // The header must leave the write buffer before the wait for a reply begins; otherwise both
    // sides could wait for each other until the time-out.
    r = ch.FlushWrite(0);
    if (r < 0) {
        LOG_ERROR(kLog, "flushwrite");
        SetChannelError(r, "chennal error while sending test header");
        return -1;
    }
    uint8_t version = 0;
    uint8_t command = 0;
    r = RecvHeader(ch, version, command);
    if (r < 0) {
        SetChannelError(r, "chennal error while receiving test header");
        return -1;
    }
    if (command != SCMD_TEST_CONN) {
        LOG_ERROR(kLog, "invalid header command, expect %u but get %u", SCMD_TEST_CONN, command);
        SetError(ERROR_PROTOCOL_MISMATCH, "invalid test response");
        return -1;
    }
    uint8_t code = 0;
    r = RecvSection(ch, SPROTO_ID_RES, code);
    if (r < 0) {
        SetChannelError(r, "channel error while receiving response section");
        return -1;
    }
    if (code != SPROTO_RES_OK) {
        LOG_ERROR(kLog, "error response code: %u", code);
        SetError(ERROR_SERVER_INTERNAL, "server error during test connection");
        return -1;
    }
    uint8_t server_version = 0;
    r = RecvSection(ch, SPROTO_ID_PROTO_VERSION, server_version);
    if (r < 0) {
        SetChannelError(r, "channel error while receiving protocol version section");
        return -1;
    }
    std::string database;
    r = RecvSection(ch, SPROTO_ID_SERIAL_NUMBER, database);
    if (r < 0) {
        SetChannelError(r, "channel error while receiving database id section");
        return -1;
    }
    std::string server;
    r = RecvSection(ch, SPROTO_ID_SERVER_ID, server);
    if (r < 0) {
        SetChannelError(r, "channel error while receiving server id section");
        return -1;
    }
    // Taken from the version section; the version byte in the reply's header is read but not used.
    proto_version = server_version;
    database_id = database;
    server_id = server;
    ClearError();
    return 0;
}

// Needs a server but no account, so it can run before login.
int Driftvale::QueryServer(ServerInfo& server_info)
{
    if (CheckServer() != 0) {
        return -1;
    }
    PObject request;
    InitRequest(request, "query_server_info");
    request["get_all"] = Flag(true);
    PObject response;
    if (RunProtocol(SCMD_QUERY_SERVER_INFO, request, response) != 0 || CheckReply(response) != 0) {
        return -1;
    }
    server_info.database_id = Text(response["database_serial"]);
    server_info.server_id = Text(response["server_id"]);
    // The optional groups are copied only when the reply holds them. A missing one leaves those
    // fields of server_info as the caller passed them in, so a reused struct keeps its earlier
    // values.
    if (response.hasMember("package_version")) {
        const PObject& package = response["package_version"];
        server_info.package[0] = package["major"].asUInt32();
        server_info.package[1] = package["minor"].asUInt32();
        server_info.package[2] = package["build"].asUInt32();
    }
    if (response.hasMember("bhos")) {
        const PObject& bhos = response["bhos"];
        server_info.bhos[0] = bhos["major"].asUInt32();
        server_info.bhos[1] = bhos["minor"].asUInt32();
        server_info.bhos[2] = bhos["build"].asUInt32();
        server_info.bhos[3] = bhos["fix"].asUInt32();
        server_info.unique = Text(bhos["unique"]);
    }
    if (response.hasMember("server_alias")) {
        server_info.server_alias = Text(response["server_alias"]);
    }
    ClearError();
    return 0;
}

int Driftvale::AuthSession(const std::string& client_name, std::string& session, std::string& ssl_signature,
                           bool dry_run, const std::string& renew_session)
{
    // Credentials are checked before the server here, unlike in the other requests: with both
    // missing, the message is the one about authentication info.
    if (CheckAuthInfo() != 0 || CheckServer() != 0) {
        return -1;
    }
    PObject request;
    InitRequest(request, "auth");
    AppendAuthInfo(request);
    request["client"] = ustring(client_name);
    request["dry_run"] = Flag(dry_run);
    request["renew_session"] = ustring(renew_session);
    PObject response;
    const int r = RunProtocol(SCMD_AUTH_2, request, response);
    // Copied before the result is tested, because a login stopped by the certificate is the case
    // in which the caller needs the signature to show to the user.
    if (m_ssl_encrypt_channel) {
        ssl_signature = m_ssl_current_signature;
    }
    if (r != 0 || CheckReply(response) != 0) {
        return -1;
    }
    // Written only on success; after a failed login the caller's session text is unchanged.
    session = Text(response["session"]);
    ClearError();
    return 0;
}

int Driftvale::QueryUser(UserInfo& user_info)
{
    if (CheckServer() != 0 || CheckAuthInfo() != 0) {
        return -1;
    }
    PObject request;
    InitRequest(request, "query_user_info");
    AppendAuthInfo(request);
    request["get_view"] = Flag(true);
    PObject response;
    if (RunProtocol(SCMD_LIST_VIEW, request, response) != 0 || CheckReply(response) != 0) {
        return -1;
    }
    user_info.uid = response["uid"].asUInt32();
    user_info.gid = response["gid"].asUInt32();
    user_info.is_admin_group = response["is_admin_group"].asBool();
    for (const PObject& element : response["view_list"].asArray()) {
        View view;
        view.view_id = element["view_id"].asUInt64();
        // A reply without a node_id for the view falls back to the view's own id, so the field
        // does not stay at 0.
        view.node_id = element.hasMember("node_id") ? element["node_id"].asUInt64() : view.view_id;
        view.name = Text(element["name"]);
        view.privilege = PrivilegeOf(Text(element["privilege"]));
        view.share_priv_disabled = element["share_priv_disabled"].asBool();
        view.version = element["version"].asInt32();
        view.is_encryption = element["is_encryption"].asBool();
        view.is_mounted = element["is_mounted"].asBool();
        user_info.view_list.push_back(std::move(view));
    }
    ClearError();
    return 0;
}

// The nodes are appended in the order of the reply, and only after CheckReply has passed, so a
// refused request adds nothing to node_list.
int Driftvale::ListNode(uint64_t view_id, const std::string& path, bool dir_only,
                        std::vector<Node>& node_list)
{
    if (CheckServer() != 0 || CheckAuthInfo() != 0 || CheckArguments(view_id, path) != 0) {
        return -1;
    }
    PObject request;
    InitRequest(request, "list");
    AppendAuthInfo(request);
    request["view_id"] = static_cast<Integer>(view_id);
    request["path"] = ustring(path);
    request["list_dir_only"] = Flag(dir_only);
    request["merge_local"] = Flag(true);
    PObject response;
    if (RunProtocol(SCMD_LIST, request, response) != 0 || CheckReply(response) != 0) {
        return -1;
    }
    for (const PObject& element : response["node_list"].asArray()) {
        Node node;
        node.node_id = element["node_id"].asUInt64();
        node.name = Text(element["name"]);
        node.is_dir = element["is_dir"].asBool();
        node_list.push_back(std::move(node));
    }
    ClearError();
    return 0;
}

int Driftvale::ListVersion(uint64_t view_id, const std::string& path, std::vector<VersionData>& version_list)
{
    if (CheckServer() != 0 || CheckAuthInfo() != 0 || CheckArguments(view_id, path) != 0) {
        return -1;
    }
    PObject request;
    InitRequest(request, "list_version");
    AppendAuthInfo(request);
    request["view_id"] = static_cast<Integer>(view_id);
    request["path"] = ustring(path);
    PObject response;
    if (RunProtocol(SCMD_LIST_VERSION, request, response) != 0 || CheckReply(response) != 0) {
        return -1;
    }
    const PObject::array_type& items = response["items"].asArray();
    // Counts what the list already holds, since new entries are appended: 3 old entries and 5 in
    // the reply reserve room for 8.
    version_list.reserve(version_list.size() + items.size());
    int index = 0;
    for (const PObject& item : items) {
        VersionData version;
        // Numbers follow the order of the reply and start at 1 for each call, whatever the list
        // held before. That 1 marks the newest version therefore rests on the server sending the
        // newest first.
        version.version_idx = ++index;
        version.hash = Text(item["file"]["hash"]);
        version.size = item["file"]["size"].asUInt64();
        version.sync_id = item["sync_id"].asUInt64();
        version.ctime = item["ctime"].asUInt32();
        version.mtime = item["mtime"]["mtime"].asUInt32();
        version.mac_hash = Text(item["mac_attribute"]["hash"]);
        version.mac_size = item["mac_attribute"]["size"].asUInt64();
        version.path = Text(item["path"]);
        version.unix_gid = item["unix_perm"]["gid"].asUInt32();
        version.unix_uid = item["unix_perm"]["uid"].asUInt32();
        version.computer_name = Text(item["client_id"]);
        // Filled from the argument, not from the reply, as the whole list belongs to the one view
        // asked for.
        version.view_id = view_id;
        version.is_dir = item["is_dir"].asBool();
        version.is_executable = item["exec_bit"]["exec_bit"].asBool();
        version.is_remove = item["is_remove"].asBool();
        version_list.push_back(std::move(version));
    }
    return 0;
}

void Driftvale::ClearError()
{
    SetError(ERROR_OK, std::string());
}

void Driftvale::SetError(Error error, const std::string& message)
{
    m_error = error;
    m_error_message = message;
}

// Keeps the certificate and protocol failures apart, since a caller reacts to them differently,
// and folds the remaining codes into ERROR_CHANNEL_IO. For example, a wrong section id gives
// ERR_PROTO and so ERROR_PROTOCOL_MISMATCH.
void Driftvale::SetChannelError(int code, const std::string& message)
{
    switch (code) {
    case 0:
        ClearError();
        return;
    case ERR_SSL_CHANGE:
        SetError(ERROR_CHANNEL_SSL_CHANGE, message);
        return;
    case ERR_SSL_VERIFY_FAIL:
        SetError(ERROR_CHANNEL_SSL_VERIFY, message);
        return;
    case ERR_PROTO:
        SetError(ERROR_PROTOCOL_MISMATCH, message);
        return;
    default:
        SetError(ERROR_CHANNEL_IO, message);
    }
}

// PStream has codes of its own, so this must not be swapped with SetChannelError. A code without a
// case here is reported as ERROR_CHANNEL_IO.
void Driftvale::SetStreamError(int code, const std::string& message)
{
    switch (code) {
    case 0:
        ClearError();
        return;
    case PStream::ERR_INPUT:
        SetError(ERROR_INVALID_ARGUMENT, message);
        return;
    case PStream::ERR_STREAM:
        SetError(ERROR_PROTOCOL_MISMATCH, message);
        return;
    default:
        SetError(ERROR_CHANNEL_IO, message);
    }
}

// Maps a code from the server's reply; 0 means success and clears the error, which is why
// CheckReply handles a refusal without a number itself.
void Driftvale::SetProtocolError(unsigned code, const std::string& reason)
{
    if (code == 0) {
        ClearError();
        return;
    }
    SetError(ProtocolErrorOf(code), ProtocolErrorText(reason));
}
