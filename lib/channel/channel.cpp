/*
 * Carries a byte stream over a local or TCP socket, plain or under TLS, with integers, raw bytes
 * and file regions on top. An Open call puts a descriptor in m_socket, and CreateBufferIO then
 * lays the buffered stream m_bio over it, which reads, writes and transfers go through.
 * ConvertToSSLChannel swaps m_bio for a TLS stream. Written bytes may stay buffered until
 * FlushWrite, a larger file transfer or Close sends them. The certificate paths are shared by the
 * whole process under a lock, while the other state belongs to one channel.
 */
#include "lib/channel/channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <netdb.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>

#include "lib/channel/abort-handler.h"
#include "lib/log/logger.h"
#include "libquilcat/lib/bio/buffered-io.h"
#include "libquilcat/lib/bio/file-region.h"
#include "libquilcat/lib/bio/ssl-client-socket.h"
#include "libquilcat/lib/bio/ssl-server-socket.h"
#include "libquilcat/lib/io/file.h"
#include "libquilcat/lib/io/net.h"

using DriftvaleApplication::BufferedIO;
using DriftvaleApplication::BufferedIOBase;
using DriftvaleApplication::File;
using DriftvaleApplication::offset_type;
using DriftvaleApplication::Socket;
using DriftvaleApplication::SslClientSocket;
using DriftvaleApplication::SslServerSocket;
using DriftvaleApplication::SslSocket;

namespace {

// Built once: the per-call trace lines of reads and writes must not allocate.
const ustring& Comp()
{
    static const ustring comp("channel_debug");
    return comp;
}

// The process-wide certificate files, set at start-up and read whenever a
// channel turns to TLS, possibly on another thread.
struct CertificatePaths {
    // Guards the three paths below. Readers copy them out under it and set up TLS after letting
    // go, so a slow file read does not hold up other threads.
    std::mutex lock;
    std::string cert;
    std::string key;
    ustring ca;
};

CertificatePaths& Paths()
{
    // Made on first use, which C++ guarantees to happen once even with several threads, so the
    // order of static initialisation does not matter.
    static CertificatePaths paths;
    return paths;
}

// Keeps a file transfer's reporter on the abort handler for one call.
class ReporterScope {
public:
    ReporterScope(AbortHandler& handler, Channel::ProgressReporter* reporter) : m_handler(handler)
    {
        m_handler.setProgressReporter(reporter);
    }
    // Clears the pointer on every way out: the handler lives on with the channel, while the
    // reporter is the caller's and may be gone after the call.
    ~ReporterScope() { m_handler.setProgressReporter(nullptr); }
    ReporterScope(const ReporterScope&) = delete;
    ReporterScope& operator=(const ReporterScope&) = delete;

private:
    AbortHandler& m_handler;
};

// What ConnectAddressText gives for a text that is no address.
constexpr CH_SOCK_T kNotAnAddress = -2;

// A region must fit the signed offsets of the file calls.
bool RegionFits(uint64_t offset, uint64_t length)
{
    const uint64_t max = static_cast<uint64_t>(INT64_MAX);
    // length is compared with the room left, because offset + length could wrap. An offset of max
    // - 10 leaves room for 10 bytes, so a length of 11 is refused.
    return offset <= max && length <= max - offset;
}

// What Sendfile and Recvfile ask before a region moves: an open stream (else
// ERR_IO after "<verb> failed: ...") and a region the file calls can reach
// (else ERR_INVAL).
int CheckRegion(const BufferedIOBase* bio, const char* verb, uint64_t offset, uint64_t length)
{
    if (!bio) {
        LOG_DEBUG(Comp(), "%s failed: channel has been closed.", verb);
        return ERR_IO;
    }
    return RegionFits(offset, length) ? ERR_OK : ERR_INVAL;
}

// Moves a region by move, the stream's sendfile or recvfile, with the abort
// handler telling reporter of each chunk. What was written before goes out
// first: those bytes are no part of the region's progress, and a request
// must leave before the region that answers it. What move returned, or
// nothing when that flush failed.
std::optional<int64_t> MoveRegion(BufferedIOBase& bio, AbortHandler& abort_handler,
                                  int64_t (BufferedIOBase::*move)(File&, offset_type, uint64_t),
                                  const char* verb, CH_FILE_T fd, uint64_t offset, uint64_t length,
                                  Channel::ProgressReporter* reporter)
{
    if (bio.flush() != 0) {
        return std::nullopt;
    }
    int64_t n = 0;
    {
        const ReporterScope scope(abort_handler, reporter);
        File file(fd);
        n = (bio.*move)(file, static_cast<offset_type>(offset), length);
    }
    LOG_DEBUG(Comp(), "%s %lld bytes.", verb, static_cast<long long>(n));
    return n;
}

} // namespace

// The size argument is ignored. The handler exists from the start, so SetFlag and GetFlag work
// before a stream is there, and a connect can already be aborted.
Channel::Channel(size_t) : m_timeout{1, 0}, abort_handler(std::make_unique<AbortHandler>()) {}

Channel::~Channel()
{
    Close();
}

int* Channel::GetFlag() const
{
    return abort_handler->getFlag();
}

// Drops the stream and any open descriptor, then takes over fd; -1 leaves the channel with an
// empty socket. The TLS flag is cleared too, because a new descriptor starts out plain.
void Channel::ReplaceDescriptor(CH_SOCK_T fd)
{
    // The stream reads through a clone of the old descriptor: it must not
    // outlive it, or a reused descriptor number would feed it another file.
    m_bio.reset();
    m_isSSL = false;
    if (!m_socket) {
        m_socket = std::make_unique<Socket>();
    }
    if (m_socket->isValid()) {
        m_socket->shutdown();
        m_socket->close();
    }
    m_socket->assign(fd);
}

int Channel::Open(const char* path)
{
    sockaddr_un addr{};
    if (path == nullptr || path[0] == '\0') {
        return ERR_INVAL;
    }
    // A longer path cut to fit would name another socket.
    if (strlen(path) >= sizeof addr.sun_path) {
        LOG_WARNING(Comp(), "Channel: socket path too long: '%s'", path);
        return ERR_INVAL;
    }
    // The old connection is given up before the new one is tried, so a failure from here on leaves
    // the channel closed, not on its former peer.
    ReplaceDescriptor(-1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LOG_WARNING(Comp(), "Channel: Can not open socket. %s", strerror(errno));
        return ERR_SYS;
    }
    addr.sun_family = AF_UNIX;
    // addr starts zeroed and the check above leaves at least one byte free, so the copied path
    // ends in a zero byte.
    memcpy(addr.sun_path, path, strlen(path));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        LOG_WARNING(Comp(), "Channel: Can not connect to server at '%s'. %s", path, strerror(errno));
        ::close(fd);
        return ERR_IO;
    }
    m_socket->assign(fd);
    // Done after connect(), which on a non-blocking socket could return before the connection is
    // settled.
    if (m_socket->setBlocking(false) != 0) {
        LOG_ERROR(Comp(), "Channel: Cannot set the fd as nonblocking at '%s'. %s", path, strerror(errno));
        ReplaceDescriptor(-1);
        return ERR_SYS;
    }
    CreateBufferIO();
    return ERR_OK;
}

// Takes over a descriptor made elsewhere, and only while none is open; the other two forms replace
// the current one. With set_options false, linger and blocking mode stay as the maker of the
// descriptor left them.
int Channel::Open(CH_SOCK_T fd, bool set_options)
{
    if (m_socket && m_socket->isValid()) {
        LOG_ERROR(Comp(), "Open: Channel already opened.");
        return ERR_INVAL;
    }
    if (fd == -1) {
        return ERR_INVAL;
    }
    ReplaceDescriptor(fd);
    if (set_options) {
        if (m_socket->setLinger(1) != 0) {
            LOG_WARNING(Comp(), "Open: SetLinger to socket [%d] failed, %s", fd, strerror(errno));
            return ERR_SYS;
        }
        if (m_socket->setBlocking(false) != 0) {
            LOG_WARNING(Comp(), "Open: SetNonBlock to socket [%d] failed, %s", fd, strerror(errno));
            return ERR_SYS;
        }
    }
    CreateBufferIO();
    LOG_DEBUG(Comp(), "Channel: opening socket %d", fd);
    return ERR_OK;
}

int Channel::Open(const char* host, int port)
{
    if (host == nullptr || port < 0 || port > 65535) {
        return ERR_INVAL;
    }
    // The connect runs before ReplaceDescriptor, so when it fails an earlier connection stays in
    // place, unlike in the local-socket form.
    const CH_SOCK_T fd = CreateSocketAndConnectWithTimeout(host, port);
    if (fd < 0) {
        return ERR_IO;
    }
    ReplaceDescriptor(fd);
    if (m_socket->setLinger(1) != 0) {
        ReplaceDescriptor(-1);
        return ERR_SYS;
    }
    // The channel works without keepalive, so a failure here is logged and the open goes on.
    if (SetupTcpKeepAlive(fd) != 0) {
        LOG_DEBUG(Comp(), "Channel::Open: SetupTcpKeepAlive failed (ignoring)");
    }
    CreateBufferIO();
    return ERR_OK;
}

// Tries host as an address first. Text that is no address goes to the resolver only when
// m_host_lookup is set; without lookup it ends as -1, as a failed connect does.
CH_SOCK_T Channel::CreateSocketAndConnectWithTimeout(const char* host, int port)
{
    const CH_SOCK_T fd = ConnectAddressText(host, port, channel_timeout);
    if (fd != kNotAnAddress || !m_host_lookup) {
        return fd < 0 ? -1 : fd;
    }
    return ConnectHostName(host, port);
}

// Gives what the connect returned, -1 for an address that carries a port of its own, or
// kNotAnAddress when the text may still be a host name. The last must stay distinct from -1, or a
// dead address would be looked up as a name.
CH_SOCK_T Channel::ConnectAddressText(std::string text, int port, uint32_t timeout)
{
    // Only bare address texts: one with a port or brackets would reach the
    // resolver inside the connect.
    unsigned int parts[8];
    int embedded_port = -1;
    if (DriftvaleApplication::Net::ParseIPv4(text, parts, &embedded_port) == 0) {
        return embedded_port == -1 ? Socket::connectIPv4(text, port, static_cast<int>(timeout), GetFlag())
                                   : -1;
    }
    if (DriftvaleApplication::Net::ParseIPv6(text, parts, &embedded_port) == 0) {
        if (embedded_port != -1) {
            return -1;
        }
        // "[::1]" has 5 characters, so substr(1, 3) gives "::1", the bare form the connect takes.
        if (text.front() == '[') {
            text = text.substr(1, text.size() - 2);
        }
        return Socket::connectIPv6(text, port, static_cast<int>(timeout), GetFlag());
    }
    return kNotAnAddress;
}

CH_SOCK_T Channel::ConnectHostName(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver may list the same address once per type, and a dead one
    // would be tried several times.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // No service is named, so the list carries no port; port goes to ConnectAddressText beside
    // each address.
    const int resolved = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (resolved != 0) {
        LOG_WARNING(Comp(), "Channel: cannot look up '%s': %s", host.c_str(), gai_strerror(resolved));
        return -1;
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    // Every address shares the one time-out: a name with a dead first
    // address must not take a time-out per address.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(channel_timeout);
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        if (DriftvaleApplication::IsAbortSet(GetFlag())) {
            return -1;
        }
        uint32_t left = 0;
        if (channel_timeout != 0) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
            if (remaining.count() <= 0) {
                LOG_WARNING(Comp(), "Channel: time-out while connecting to '%s'", host.c_str());
                return -1;
            }
            left = static_cast<uint32_t>(remaining.count());
        }
        char text[INET6_ADDRSTRLEN] = {};
        const void* where =
            ai->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr);
        // where points at an address only for these two families, so the family is tested before
        // inet_ntop reads through it. Other entries are passed over without ending the search.
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) ||
            inet_ntop(ai->ai_family, where, text, sizeof text) == nullptr) {
            continue;
        }
        // The address goes back to text so that looked-up and typed hosts share one connect path.
        // A failure here only moves on to the next entry.
        const CH_SOCK_T fd = ConnectAddressText(text, port, left);
        if (fd >= 0) {
            return fd;
        }
        LOG_DEBUG(Comp(), "Channel: '%s' at %s did not answer", host.c_str(), text);
    }
    return -1;
}

// After 150 seconds of silence the kernel sends probes 10 seconds apart and gives the peer up
// after 3 without an answer: 150 + 3 * 10 = 180 seconds. SO_KEEPALIVE comes last, so probing
// starts with these times in place. The first option that fails ends the loop.
int Channel::SetupTcpKeepAlive(CH_SOCK_T fd)
{
    struct Option {
        int level;
        int name;
        int value;
        const char* failure;
    };
    static const Option options[] = {
        {IPPROTO_TCP, TCP_KEEPIDLE, 150, "Can't set TCP keepalive idle time."},
        {IPPROTO_TCP, TCP_KEEPINTVL, 10, "Can't enable TCP keepalive probe interval."},
        {IPPROTO_TCP, TCP_KEEPCNT, 3, "Can't enable TCP keepalive probe count."},
        {SOL_SOCKET, SO_KEEPALIVE, 1, "Can't enable TCP keepalive."},
    };
    for (const Option& o : options) {
        if (setsockopt(fd, o.level, o.name, &o.value, sizeof o.value) != 0) {
            // Saved first, because the calls made while logging may change errno.
            const int err = errno;
            LOG_ERROR(Comp(), "%s (code: %d, reason: %s)", o.failure, err, strerror(err));
            return -1;
        }
    }
    return 0;
}

// Needs a valid descriptor in m_socket. A time-out set before the channel opened reached only
// channel_timeout, so it is handed to the stream here, together with the abort handler.
void Channel::CreateBufferIO()
{
    // Whoever made the descriptor (accept, a connect, a proxy's handshake),
    // the exchanges on it are requests and replies: a small write must not
    // wait for the acknowledgement of the one before.
    if (m_socket->setNoDelay() != 0) {
        LOG_DEBUG(Comp(), "Channel: SetNoDelay to socket [%d] failed (ignoring), %s", m_socket->fd(),
                  strerror(errno));
    }
    if (!m_bio) {
        m_bio = std::make_unique<BufferedIO>();
    }
    m_bio->unload();
    m_bio->load(*m_socket);
    m_bio->setController(abort_handler.get());
    m_bio->setTimeout(channel_timeout);
}

void Channel::Close()
{
    if (m_bio) {
        // Buffered bytes have to go out while the descriptor is still open. A failed flush is only
        // logged, since the channel must close either way.
        const int r = m_bio->flush();
        if (r < 0) {
            LOG_WARNING(Comp(), "FlushWrite: %d", r);
        }
        m_bio->unload();
        m_bio.reset();
    }
    if (m_socket) {
        if (m_socket->isValid()) {
            m_socket->shutdown();
            m_socket->close();
        }
        m_socket.reset();
    }
    // The signature, the consent to an untrusted peer and the peer's certificate belong to one
    // connection and must not carry over to the next. The time-out and the abort flag stay for a
    // channel that is opened again.
    m_ssl_signature.clear();
    m_is_allowing_untrust = false;
    m_isSSL = false;
    m_has_peer_signature = false;
    m_peer_signature.clear();
    m_peer_certificate.clear();
    LOG_DEBUG(Comp(), "Channel has been closed.");
}

void Channel::SetTimeout(uint32_t seconds)
{
    channel_timeout = seconds;
    if (m_bio) {
        m_bio->setTimeout(seconds);
    }
}

void Channel::BeginMessage()
{
    if (m_bio) {
        m_bio->beginMessage();
    }
}

void Channel::EndMessage()
{
    if (m_bio) {
        m_bio->endMessage();
    }
}

void Channel::SetFlag(int* abort_flag)
{
    abort_handler->setFlag(abort_flag);
}

std::unique_ptr<SslClientSocket> Channel::CreateSSLClient(bool allow_untrust, const ustring& hostname,
                                                          const ustring& signature)
{
    auto client = std::make_unique<SslClientSocket>();
    client->setVerify(!allow_untrust);
    ustring ca;
    {
        const std::lock_guard<std::mutex> hold(Paths().lock);
        ca = Paths().ca;
    }
    // An empty path means none was set, and the socket then keeps its own default authorities.
    if (!ca.empty()) {
        client->setVerifyCa(ca.str());
    }
    client->setVerifyHostname(hostname.str());
    client->setVerifySignature(signature.str());
    return client;
}

std::unique_ptr<SslServerSocket> Channel::CreateSSLServer()
{
    std::string cert;
    std::string key;
    {
        const std::lock_guard<std::mutex> hold(Paths().lock);
        cert = Paths().cert;
        key = Paths().key;
    }
    auto server = std::make_unique<SslServerSocket>();
    // Both setters give 1 for success. The null returned otherwise becomes ERR_IO in
    // ConvertToSSLChannel before any handover is tried.
    if (server->setPrivateKey(key) != 1 || server->setCertificate(cert) != 1) {
        return nullptr;
    }
    return server;
}

std::unique_ptr<SslSocket> Channel::CreateSSLSocket(bool server)
{
    if (server) {
        return CreateSSLServer();
    }
    return CreateSSLClient(m_is_allowing_untrust, m_ssl_hostname, m_ssl_signature);
}

// Turns the open plain stream into a TLS one, as the accepting side when server is true and the
// connecting side otherwise. m_bio and m_isSSL change only after the handover succeeds. A channel
// already under TLS gives ERR_OK, so a second call does no harm.
int Channel::ConvertToSSLChannel(bool server)
{
    if (m_isSSL) {
        LOG_WARNING(Comp(), "ConvertToSSLChannel: Channel is SSL channel, no need to be converted");
        return ERR_OK;
    }
    if (!m_bio) {
        return ERR_IO;
    }
    std::unique_ptr<SslSocket> ssl = CreateSSLSocket(server);
    if (!ssl) {
        return ERR_IO;
    }
    // Writes wait for FlushWrite on a TLS channel as on a plain one, so that a
    // message leaves as one record instead of one per field; a reply comes in
    // as what has arrived of it, as on a plain channel, not a record header
    // and a record body at a time. The TLS stream stays until the channel
    // closes, so nothing after it needs the bytes it read ahead.
    ssl->bufferWrites();
    ssl->readAhead();
    const int handed = m_bio->handoverTo(*ssl);
    if (!server) {
        // Kept also when the checks refuse the certificate, for the user to
        // look at and perhaps accept.
        const auto& client = static_cast<const SslClientSocket&>(*ssl);
        client.getPeerSSLSignature(m_peer_signature);
        m_peer_certificate = client.peerCertificate();
        m_has_peer_signature = true;
    }
    if (handed != 0) {
        // The reason is asked of the TLS stream, not the plain one. A refused certificate and a
        // changed signature get codes of their own, so a caller can tell them from a broken
        // connection.
        switch (ssl->error()) {
        case BufferedIOBase::BIO_ERR_SSL_VERIFY:
            return ERR_SSL_VERIFY_FAIL;
        case BufferedIOBase::BIO_ERR_SSL_SIGNATURE:
            return ERR_SSL_CHANGE;
        default:
            return ERR_IO;
        }
    }
    // This destroys the plain stream, so it has to wait until the handover is done.
    m_bio = std::move(ssl);
    m_isSSL = true;
    return ERR_OK;
}

// Integers travel with the highest byte first: the bytes 01 02 give (1 << 8) | 2 = 258. *value is
// written only after a full read, so on failure it keeps what it had.
template <typename T>
int Channel::ReadInt(T* value)
{
    unsigned char bytes[sizeof(T)];
    const int r = Read(reinterpret_cast<char*>(bytes), sizeof bytes);
    if (r != 0) {
        return r;
    }
    uint64_t v = 0;
    for (unsigned char b : bytes) {
        v = (v << 8) | b;
    }
    *value = static_cast<T>(v);
    return 0;
}

// Fills the array from its end, lowest byte first: 258 as 16 bits puts 02 in bytes[1] and then 01
// in bytes[0]. This is the order ReadInt expects, so the two must change together.
template <typename T>
int Channel::WriteInt(T value)
{
    char bytes[sizeof(T)];
    uint64_t v = value;
    for (size_t i = sizeof(T); i-- > 0;) {
        bytes[i] = static_cast<char>(v & 0xff);
        v >>= 8;
    }
    return Write(bytes, sizeof bytes);
}

int Channel::ReadByte(uint8_t* value)
{
    return ReadInt(value);
}

int Channel::ReadInt16(uint16_t* value)
{
    return ReadInt(value);
}

int Channel::ReadInt32(uint32_t* value)
{
    return ReadInt(value);
}

int Channel::ReadInt64(uint64_t* value)
{
    return ReadInt(value);
}

int Channel::WriteByte(uint8_t value)
{
    return WriteInt(value);
}

int Channel::WriteInt16(uint16_t value)
{
    return WriteInt(value);
}

int Channel::WriteInt32(uint32_t value)
{
    return WriteInt(value);
}

int Channel::WriteInt64(uint64_t value)
{
    return WriteInt(value);
}

int Channel::Read(char* buf, size_t len)
{
    size_t got = 0;
    return Read(buf, len, got);
}

// All or nothing: a short read is ERR_IO, and got is set only on success. Bytes taken by a short
// read are not put back, so the call cannot simply be repeated. A length of 0 succeeds even on a
// closed channel.
int Channel::Read(char* buf, size_t len, size_t& got)
{
    if (len == 0) {
        got = 0;
        return ERR_OK;
    }
    if (!m_bio) {
        LOG_DEBUG(Comp(), "Read failed: channel has been closed.");
        return ERR_IO;
    }
    if (!m_bio->isGoodToRead()) {
        return ERR_IO;
    }
    const ssize_t n = m_bio->read(buf, len);
    if (n < 0 || static_cast<size_t>(n) != len) {
        return ERR_IO;
    }
    LOG_DEBUG(Comp(), "Read %zu bytes ", len);
    got = len;
    return ERR_OK;
}

// ERR_OK means that the stream took all the bytes, not that they have left; FlushWrite pushes them
// out. A partial write counts as ERR_IO.
int Channel::Write(const char* buf, size_t len)
{
    if (!m_bio) {
        LOG_DEBUG(Comp(), "Write failed: channel has been closed.");
        return ERR_IO;
    }
    const ssize_t n = m_bio->write(buf, len);
    LOG_DEBUG(Comp(), "Write %zd bytes", n);
    return n >= 0 && static_cast<size_t>(n) == len ? ERR_OK : ERR_IO;
}

int Channel::Sendfile(CH_FILE_T fd, uint64_t offset, uint64_t length, ProgressReporter* reporter)
{
    const int checked = CheckRegion(m_bio.get(), "Write", offset, length);
    if (checked != ERR_OK) {
        return checked;
    }
    // A small region is copied into the stream like any other write, so it can leave together with
    // the bytes buffered before it. A larger one goes through MoveRegion, which flushes first.
    if (length <= kSmallRegion) {
        return SendSmallRegion(fd, offset, length, reporter);
    }
    const std::optional<int64_t> n =
        MoveRegion(*m_bio, *abort_handler, &BufferedIOBase::sendfile, "Write", fd, offset, length, reporter);
    // A count below length is ERR_IO even when the stream reported no error, for instance when the
    // file ends early.
    return n && *n >= 0 && static_cast<uint64_t>(*n) == length ? ERR_OK : ERR_IO;
}

int Channel::SendSmallRegion(CH_FILE_T fd, uint64_t offset, uint64_t length, ProgressReporter* reporter)
{
    char bytes[kSmallRegion];
    // The whole region is read before anything is written, so a file that is too short fails
    // without leaving part of the region in the stream. length must fit the buffer, which Sendfile
    // has checked.
    const ssize_t got = DriftvaleApplication::FileRegion::ReadFullyAt(fd, bytes, static_cast<size_t>(length),
                                                                      static_cast<offset_type>(offset));
    if (got != static_cast<ssize_t>(length)) {
        LOG_DEBUG(Comp(), "Write failed: the file region cannot be read.");
        return ERR_IO;
    }
    const int r = Write(bytes, static_cast<size_t>(length));
    // The region went out as a plain write, outside the transfer that reports by chunk, so its
    // progress is told here in one step.
    if (r == ERR_OK && reporter != nullptr) {
        reporter->Report(length);
    }
    return r;
}

int Channel::Recvfile(CH_FILE_T fd, uint64_t offset, uint64_t length, ProgressReporter* reporter,
                      uint64_t& received)
{
    const int checked = CheckRegion(m_bio.get(), "Read", offset, length);
    if (checked != ERR_OK) {
        return checked;
    }
    const std::optional<int64_t> n =
        MoveRegion(*m_bio, *abort_handler, &BufferedIOBase::recvfile, "Read", fd, offset, length, reporter);
    if (!n) {
        return ERR_IO;
    }
    // Trouble with the local file is told apart from trouble with the connection: a file over the
    // size limit and a full disk have their own codes, and the rest is ERR_IO.
    if (*n < 0) {
        if (m_bio->isErrorFileTooBig()) {
            return ERR_FILE_TOO_BIG;
        }
        return m_bio->isErrorDiskFull() ? ERR_DISKFULL : ERR_IO;
    }
    // received is set even when the region came in short: with 4096 bytes asked for and 1000
    // moved, the caller gets ERR_IO and 1000. On the earlier returns it is left alone.
    received = static_cast<uint64_t>(*n);
    return received == length ? ERR_OK : ERR_IO;
}

// n is the result of an earlier step: if it is not 0, nothing is flushed and -1 comes back. A
// caller can so end a row of writes with a single check.
int Channel::FlushWrite(int n)
{
    if (n != 0 || !m_bio) {
        return -1;
    }
    return m_bio->flush() == 0 ? 0 : -1;
}

// Without an open socket the answer is an empty ip, port 0 and ERR_OK. A peer that is neither IPv4
// nor IPv6, such as one on a local socket, gives -1 and leaves ip and port untouched.
int Channel::GetPeerInfo(std::string& ip, int& port)
{
    if (!m_socket || !m_socket->isValid()) {
        ip.clear();
        port = 0;
        return ERR_OK;
    }
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(m_socket->fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return ERR_SYS;
    }
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = nullptr;
    int peer_port = 0;
    if (addr.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
        where = &in->sin_addr;
        peer_port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        where = &in6->sin6_addr;
        peer_port = ntohs(in6->sin6_port);
    }
    if (where == nullptr || inet_ntop(addr.ss_family, where, text, sizeof text) == nullptr) {
        return -1;
    }
    ip = text;
    port = peer_port;
    return ERR_OK;
}

// Gives ERR_OK also when no signature is held, with out unchanged, so a caller should clear out
// first to tell the two apart. After a refused certificate the signature can still be read until
// Close.
int Channel::GetPeerSSLSignature(std::string& out)
{
    if (m_has_peer_signature) {
        out = m_peer_signature;
    }
    return ERR_OK;
}

// The stream decides, not the descriptor: a channel whose socket is set but has no stream yet
// counts as closed.
bool Channel::IsClosed() const
{
    return !m_bio;
}

// Applies to later conversions only, as CreateSSLServer copies the path anew each time; channels
// already under TLS keep what they loaded.
void Channel::SetCERTPath(const std::string& path)
{
    const std::lock_guard<std::mutex> hold(Paths().lock);
    Paths().cert = path;
}

void Channel::SetPriKeyPath(const std::string& path)
{
    const std::lock_guard<std::mutex> hold(Paths().lock);
    Paths().key = path;
}

// Used for the connecting side: CreateSSLClient copies it for each new TLS socket, so a change
// does not reach sockets already made.
void Channel::SetVerifyCAPath(const ustring& path)
{
    const std::lock_guard<std::mutex> hold(Paths().lock);
    Paths().ca = path;
}
