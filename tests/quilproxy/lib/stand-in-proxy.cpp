/*
 * Plays the proxy side of a CONNECT exchange and checks the client's NTLM messages by recomputing
 * their hashes. The server object passes a connection to Serve, which cuts requests out of the
 * byte stream, records them, and answers with a 407, a challenge or a tunnel; a configured script
 * replaces those decisions with fixed answers. Requests and protocol faults are gathered under one
 * mutex, so a test can read them while connections run. The configuration is constant, so the
 * challenge sent and the later check of its response use the same values without a lock.
 */
#include "tests/quilproxy/lib/stand-in-proxy.h"

#include <cctype>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

#include "lib/crypto/cipher.h"
#include "lib/crypto/digest.h"
#include "lib/crypto/hmac.h"
#include "lib/util/base64.h"

namespace dvtest {

namespace {

// The stand-in's own account of NTLM, written from the published algorithms
// for ASCII names, so that the client is checked against a second reading.

const std::string kSignature("NTLMSSP\0", 8);

// Lowest byte first, as NTLM stores its numbers: Le(48, 4) gives 30 00 00 00.
std::string Le(uint64_t v, size_t bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// Reverse of Le for at most four bytes. The index is not checked, so callers compare the message
// size with the header length first.
uint32_t GetLe(const std::string& s, size_t at, size_t bytes)
{
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Puts a zero byte after each character, which is UTF-16LE for ASCII input only.
std::string Utf16(const std::string& ascii)
{
    std::string out;
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string Md4(const std::string& data)
{
    Digest md4(Digest::MD4);
    md4.Update(data.data(), data.size());
    uint8_t out[Digest::MAX_SIZE];
    const size_t n = md4.Final(out);
    return std::string(reinterpret_cast<char*>(out), n);
}

std::string HmacMd5(const std::string& key, const std::string& data)
{
    uint8_t out[Digest::MAX_SIZE];
    const size_t n = Hmac::Of(Digest::MD5, key.data(), key.size(), data.data(), data.size(), out);
    return std::string(reinterpret_cast<char*>(out), n);
}

// Encrypts with a key of exactly seven bytes, which DesKeyFrom56 spreads over the eight that DES
// takes.
std::string Des(const std::string& key7, const std::string& block)
{
    uint8_t key[8];
    Cipher::DesKeyFrom56(reinterpret_cast<const uint8_t*>(key7.data()), key);
    std::vector<uint8_t> out;
    Cipher::Run(Cipher::DES_ECB, Cipher::ENCRYPT, key, sizeof key, nullptr, block.data(), block.size(), out);
    return std::string(out.begin(), out.end());
}

// The 16-byte hash is padded with zeros to 21 bytes and cut into three 7-byte keys, the last
// holding two hash bytes and five zeros. Each key encrypts the same 8-byte challenge, which makes
// a 24-byte response.
std::string DesResponse(std::string hash, const std::string& challenge)
{
    hash.resize(21, '\0');
    return Des(hash.substr(0, 7), challenge) + Des(hash.substr(7, 7), challenge) +
           Des(hash.substr(14, 7), challenge);
}

// Case is lost and only the first 14 characters count; a shorter password is filled with zeros, so
// that both 7-byte halves exist.
std::string LmHash(const std::string& password)
{
    std::string key = Upper(password).substr(0, 14);
    key.resize(14, '\0');
    return Des(key.substr(0, 7), "KGS!@#$%") + Des(key.substr(7, 7), "KGS!@#$%");
}

std::string Base64Decode(const std::string& text)
{
    // Room for a last group that is not full: 5 characters give 5 / 4 * 3 + 3 = 6 bytes. The
    // decoder replaces n with the length it really wrote.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    unsigned n = static_cast<unsigned>(out.size());
    if (!EncBase64Dec(text.data(), static_cast<unsigned>(text.size()), out.data(), &n))
        return std::string();
    // Text that does not decode returns empty above, which the callers see as absent credentials.
    out.resize(n);
    return out;
}

// The next request of the connection, up to its blank line.
bool NextRequest(int fd, std::string& buffer, std::string& request, const std::atomic<bool>& stop)
{
    for (;;) {
        const size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            request = buffer.substr(0, end + 4);
            // Bytes past the blank line stay in buffer for the next call, so the caller must pass
            // the same buffer for the whole connection.
            buffer.erase(0, end + 4);
            return true;
        }
        if (!ReceiveSome(fd, buffer, stop))
            return false;
    }
}

SeenRequest Parse(const std::string& request)
{
    SeenRequest seen;
    seen.request_line = request.substr(0, request.find("\r\n"));
    // The leading line break ties the match to the start of a header line; the name is matched
    // with exactly this case.
    const std::string key = "\r\nProxy-Authorization: ";
    const size_t at = request.find(key);
    if (at != std::string::npos) {
        const size_t from = at + key.size();
        const std::string value = request.substr(from, request.find("\r\n", from) - from);
        const size_t blank = value.find(' ');
        seen.scheme = value.substr(0, blank);
        // A value without a blank is all scheme: "NTLM" alone gives the scheme NTLM and empty
        // credentials.
        seen.credentials = blank == std::string::npos ? std::string() : Base64Decode(value.substr(blank + 1));
    }
    return seen;
}

bool Offered(const std::vector<std::string>& offers, const std::string& scheme)
{
    for (const std::string& offer : offers) {
        // Only the first word of an offer is compared, so an offer with parameters after its
        // scheme matches too.
        if (offer.substr(0, offer.find(' ')) == scheme)
            return true;
    }
    return false;
}

void Send407(int fd, const std::vector<std::string>& offers)
{
    const std::string body = "<html>Proxy Authentication Required</html>";
    std::string answer = "HTTP/1.1 407 Proxy Authentication Required\r\n";
    for (const std::string& offer : offers)
        answer += "Proxy-Authenticate: " + offer + "\r\n";
    // The exact length lets the client find the end of the body and send its next request on the
    // same connection.
    answer += "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    SendAll(fd, answer);
}

} // namespace

StandInProxy::StandInProxy(StandInConfig config)
    : m_config(std::move(config)),
      m_server([this](int fd, const std::atomic<bool>& stop) { Serve(fd, stop); })
{
}

std::vector<SeenRequest> StandInProxy::requests() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<std::string> StandInProxy::faults() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults;
}

// Takes m_mutex itself, so it must not be called with that mutex held: std::mutex cannot be locked
// twice by one thread.
void StandInProxy::Fault(const std::string& what)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(what);
}

void StandInProxy::Serve(int fd, const std::atomic<bool>& stop)
{
    ++m_connections;
    if (!m_config.script.empty()) {
        ServeScript(fd, stop);
        return;
    }
    std::string buffer, request;
    while (NextRequest(fd, buffer, request, stop)) {
        const SeenRequest seen = Parse(request);
        {
            // The lock ends with this block, before the checks below, which lock the same mutex
            // through Fault and faults().
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(seen);
        }
        // Without offers neither branch below can match, so this stays true and the first request
        // opens the tunnel, whatever credentials it carries.
        bool accepted = m_config.offers.empty();
        if (seen.scheme == "Basic" && Offered(m_config.offers, "Basic")) {
            accepted = seen.credentials == m_config.user + ":" + m_config.password;
        } else if (seen.scheme == "NTLM" && Offered(m_config.offers, "NTLM") &&
                   seen.credentials.size() >= 12) {
            // The message type follows the 8-byte signature; the size test of 12 above covers
            // these four bytes.
            const uint32_t type = GetLe(seen.credentials, 8, 4);
            if (type == 1) {
                // Faults found here are only recorded. The challenge goes out all the same, so the
                // exchange runs on and the test reads the faults afterwards.
                CheckNegotiate(seen.credentials);
                const std::string challenge = ChallengeMessage();
                Send407(fd, {"NTLM " + Base64Encode(challenge.data(), challenge.size())});
                continue;
            }
            accepted = type == 3 && CheckAuthenticate(seen.credentials);
        }
        if (accepted) {
            Tunnel(fd, seen.request_line, stop);
            return;
        }
        Send407(fd, m_config.offers);
    }
}

void StandInProxy::ServeScript(int fd, const std::atomic<bool>& stop)
{
    std::string buffer, request;
    size_t next = 0;
    while (NextRequest(fd, buffer, request, stop)) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(Parse(request));
        }
        // Once the script is used up, requests are still read and recorded but get no answer,
        // which leaves the client waiting on an open connection.
        if (next == m_config.script.size())
            continue;
        const std::string& answer = m_config.script[next++];
        if (m_config.trickle_ms == 0) {
            SendAll(fd, answer);
            continue;
        }
        // The stop flag is looked at before each byte, so a long trickled answer does not hold up
        // the shutdown for its full length.
        for (size_t i = 0; i < answer.size() && !stop; ++i) {
            if (!SendAll(fd, answer.substr(i, 1)))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(m_config.trickle_ms));
        }
    }
}

void StandInProxy::Tunnel(int fd, const std::string& request_line, const std::atomic<bool>& stop)
{
    // "CONNECT host:port HTTP/1.1"
    const size_t blank = request_line.rfind(' ');
    // The search runs backwards from the blank before the HTTP version, so it finds the colon
    // before the port even when the host has colons of its own.
    const size_t colon = request_line.rfind(':', blank);
    const UniqueFd target = ConnectLocal(static_cast<uint16_t>(std::stoi(request_line.substr(colon + 1))));
    if (!target) {
        SendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    RelayBytes(fd, target.get(), stop);
    // Counted once the relay has returned, so a test can wait for the end of a tunnel; a 502 is
    // not counted.
    ++m_tunnels_closed;
}

std::string StandInProxy::ChallengeMessage() const
{
    if (!m_config.raw_challenge.empty())
        return m_config.raw_challenge;
    const std::string& info = m_config.target_info;
    // The fixed part is 8 + 4 + 8 + 4 + 8 + 8 + 8 = 48 bytes, hence the offset 48 for both the
    // empty target name and the target info behind it. The sum needs a server_challenge of 8
    // bytes.
    return kSignature + Le(2, 4) + Le(0, 2) + Le(0, 2) + Le(48, 4) + Le(m_config.challenge_flags, 4) +
           m_config.server_challenge + std::string(8, '\0') + Le(info.size(), 2) + Le(info.size(), 2) +
           Le(48, 4) + info;
}

void StandInProxy::CheckNegotiate(const std::string& msg)
{
    // The fixed header is 32 bytes, and the fields read below all lie within it.
    if (msg.size() < 32 || msg.compare(0, 8, kSignature) != 0) {
        Fault("negotiate: header");
        return;
    }
    const uint32_t flags = GetLe(msg, 12, 4);
    if (flags != 0x00008201 && flags != 0x00088205)
        Fault("negotiate: flags " + std::to_string(flags));
    // Each buffer is described by length, length again and offset. The workstation must start at
    // 32, the domain right after it, and the message must end with the domain: "WS" and "DOM" give
    // offsets 32 and 34 and a size of 37. This also keeps the substr calls below within the
    // message.
    const size_t ws_len = GetLe(msg, 24, 2), ws_off = GetLe(msg, 28, 4);
    const size_t dom_len = GetLe(msg, 16, 2), dom_off = GetLe(msg, 20, 4);
    if (GetLe(msg, 26, 2) != ws_len || GetLe(msg, 18, 2) != dom_len || ws_off != 32 ||
        dom_off != 32 + ws_len || dom_off + dom_len != msg.size()) {
        Fault("negotiate: buffers");
        return;
    }
    // The names of this message are plain ASCII in upper case; the authenticate message carries
    // them in UTF-16.
    if (msg.substr(ws_off, ws_len) != Upper(m_config.workstation))
        Fault("negotiate: workstation");
    if (msg.substr(dom_off, dom_len) != Upper(m_config.domain))
        Fault("negotiate: domain");
}

// Gathers as many faults as it can and returns early only where the layout is too broken to read
// on. The result is true when the call added no fault.
bool StandInProxy::CheckAuthenticate(const std::string& msg)
{
    // Earlier faults, such as those of the negotiate message, must not turn down a correct
    // authenticate message, so only the growth from here counts.
    const size_t faults_before = faults().size();
    if (msg.size() < 64 || msg.compare(0, 8, kSignature) != 0) {
        Fault("authenticate: header");
        return false;
    }
    bool inside = true;
    const auto buffer = [&](size_t at) {
        const size_t len = GetLe(msg, at, 2), off = GetLe(msg, at + 4, 4);
        // The offset is compared first, so that msg.size() - off cannot wrap. With 200 bytes and
        // offset 190, a length of 20 exceeds the 10 left and is refused.
        if (GetLe(msg, at + 2, 2) != len || off > msg.size() || len > msg.size() - off) {
            inside = false;
            return std::string();
        }
        return msg.substr(off, len);
    };
    const std::string lm = buffer(12), nt = buffer(20), domain = buffer(28), user = buffer(36),
                      ws = buffer(44);
    // The sixth buffer, at 52, must be empty and point at the end of the message.
    if (!inside || GetLe(msg, 52, 2) != 0 || GetLe(msg, 56, 4) != msg.size()) {
        Fault("authenticate: buffers");
        return false;
    }
    // The user name is compared as configured, the domain and workstation in upper case.
    if (domain != Utf16(Upper(m_config.domain)) || user != Utf16(m_config.user) ||
        ws != Utf16(Upper(m_config.workstation)))
        Fault("authenticate: names");
    // The expected flags are the low byte of the challenge's flags, sign-extended to 32 bits:
    // 0x00088205 gives 0x00000005, while a low byte of 0x82 would give 0xffffff82.
    const int32_t flags = static_cast<int8_t>(m_config.challenge_flags & 0xff);
    if (GetLe(msg, 60, 4) != static_cast<uint32_t>(flags))
        Fault("authenticate: flags");

    const std::string& challenge = m_config.server_challenge;
    const std::string nt_hash = Md4(Utf16(m_config.password));
    // A version 2 response that passes the blob check below has at least 16 + 32 = 48 bytes, so a
    // length of 24 can only mean version 1.
    if (nt.size() == 24) {
        if (nt != DesResponse(nt_hash, challenge))
            Fault("authenticate: NTLMv1 NT response");
        if (lm != DesResponse(LmHash(m_config.password), challenge))
            Fault("authenticate: NTLMv1 LM response");
    } else {
        // The version 2 key covers user and domain joined, both in upper case here, although the
        // message carries the user name unchanged.
        const std::string v2_hash = HmacMd5(nt_hash, Utf16(Upper(m_config.user + m_config.domain)));
        const std::string blob = nt.size() > 16 ? nt.substr(16) : std::string();
        const std::string info = m_config.target_info;
        // The blob is 28 bytes, the target info echoed from the challenge, and 4 more bytes. A
        // wrong size ends the check, since the client challenge is cut from the blob below.
        if (blob.size() != 32 + info.size() ||
            blob.compare(0, 8, std::string("\x01\x01\0\0\0\0\0\0", 8)) != 0 ||
            blob.compare(28, info.size(), info) != 0) {
            Fault("authenticate: NTLMv2 blob");
            return false;
        }
        // The first 16 bytes sign the server challenge and the whole blob, so blob fields not
        // compared above, such as bytes 8 to 15, are still covered.
        if (nt.substr(0, 16) != HmacMd5(v2_hash, challenge + blob))
            Fault("authenticate: NTLMv2 NT response");
        const std::string client_challenge = blob.substr(16, 8);
        // The LM response repeats the client challenge of the blob in clear after its 16-byte
        // HMAC, 24 bytes together.
        if (lm != HmacMd5(v2_hash, challenge + client_challenge) + client_challenge)
            Fault("authenticate: NTLMv2 LM response");
    }
    return faults().size() == faults_before;
}

} // namespace dvtest
