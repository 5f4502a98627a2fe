#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "include/error-code.h"
#include "libquilcat/lib/bio/buffered-io-base.h"
#include "libquilcat/lib/io/socket.h"
#include "ustring/ustring.h"

namespace DriftvaleApplication {
class SslSocket;
class SslClientSocket;
class SslServerSocket;
} // namespace DriftvaleApplication

class AbortHandler;

typedef int CH_SOCK_T;
typedef int CH_FILE_T;

// The byte stream under every exchange of the system: one socket (TCP or
// Unix domain) with one buffered stream, optionally switched to TLS. Reads
// and writes move whole buffers or fail; every blocking step honours the time-out
// and the caller's abort flag. File regions move between the socket and an
// open file without passing through the caller: the kernel copy on a plain
// stream, one bounce buffer on a TLS stream.
//
// Results are client error codes (include/error-code.h). A channel belongs to
// one thread at a time; only the abort flag is written by others. After a
// failed read or write the caller closes the channel.
class Channel {
public:
    // Told the size of every chunk of a file transfer as it moves.
    class ProgressReporter {
    public:
        virtual ~ProgressReporter() = default;
        // The base keeps the size of the latest chunk.
        virtual void Report(uint64_t n) { bytes = n; }
        virtual uint64_t GetProgress() { return bytes; }

        uint64_t bytes = 0;
    };

    static constexpr uint32_t kDefaultTimeout = 60;

    // The size is accepted for callers that name one and ignored: the
    // stream's buffers have a fixed size.
    explicit Channel(size_t capacity = 0);
    virtual ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Connects to the Unix domain socket at path (at most 107 bytes): 0, -2,
    // -3, or -4 for a missing or too long path.
    virtual int Open(const char* path);
    // Adopts a connected descriptor: 0, or -3 when an option could not be set;
    // either way the channel owns it from then on. -4 for -1, or when the
    // channel already holds a descriptor (it is left unchanged and fd stays
    // the caller's).
    virtual int Open(CH_SOCK_T fd, bool set_options);
    // Connects over TCP to an IPv4 or IPv6 address text; a host name is
    // refused without resolving it unless SetHostLookup allows it. 0, -2,
    // -3, -4.
    virtual int Open(const char* host, int port);
    // Off by default. On: a host name is looked up and its addresses tried
    // in turn until one connects, all within the time-out and the abort
    // flag.
    void SetHostLookup(bool on) { m_host_lookup = on; }
    // Flushes, drops stream and socket and forgets the TLS settings except the
    // host name. The time-out and the abort flag stay.
    virtual void Close();
    // Seconds after which an operation (or a message, below) fails unless
    // it keeps making real progress; 0 = never.
    virtual void SetTimeout(uint32_t seconds);
    // The reads from BeginMessage to EndMessage are one message: the time-out
    // covers all of them together, so a peer that sends a byte every few
    // seconds cannot stretch it; only bulk progress (a file region, a long
    // message arriving at speed) restarts it. PStream marks every value it
    // receives, so each keep-alive message starts a new wait.
    void BeginMessage();
    void EndMessage();
    // The caller's flag, polled by every blocking step; non-zero stops it.
    virtual void SetFlag(int* abort_flag);
    // Replaces the plain stream by a TLS stream over the same socket, once the
    // last plain exchange is flushed and fully read: 0; -24 (chain or host
    // name), -25 (pinned signature differs), -2. After a failure the channel
    // is only fit to be closed.
    virtual int ConvertToSSLChannel(bool server);

    // Big-endian integers; the value is stored only on success.
    virtual int ReadByte(uint8_t* value);
    virtual int ReadInt16(uint16_t* value);
    virtual int ReadInt32(uint32_t* value);
    virtual int ReadInt64(uint64_t* value);
    virtual int WriteByte(uint8_t value);
    virtual int WriteInt16(uint16_t value);
    virtual int WriteInt32(uint32_t value);
    virtual int WriteInt64(uint64_t value);
    // Exactly len bytes: 0 (got = len), or -2 with got untouched.
    virtual int Read(char* buf, size_t len);
    virtual int Read(char* buf, size_t len, size_t& got);
    // Hands exactly len bytes to the stream, whose buffer (8 KiB plain, one
    // 16 KiB record over TLS) holds small writes until it fills, FlushWrite,
    // or a read that has to wait for the peer: 0 or -2.
    virtual int Write(const char* buf, size_t len);
    // length bytes of the open file fd from offset; fd stays the caller's.
    // 0 only when all were sent, else -2. A region of at most kSmallRegion
    // bytes joins the message bytes around it in the write buffer, so that
    // a small file goes out in the same write (and TLS record) as its
    // message, at the next flush.
    virtual int Sendfile(CH_FILE_T fd, uint64_t offset, uint64_t length, ProgressReporter* reporter);
    static constexpr uint64_t kSmallRegion = 8192;
    // length bytes into the open file fd at offset (whatever its position);
    // bytes past the region stay and the file never grows beyond what was
    // stored. 0, -16, -34 or -2; received is set to the count stored whenever
    // that count is known (not for -16, -34, or a file that refused bytes).
    virtual int Recvfile(CH_FILE_T fd, uint64_t offset, uint64_t length, ProgressReporter* reporter,
                         uint64_t& received);
    // Nothing is held outside the stream, so there is nothing to clear.
    virtual void ClearRead() {}
    virtual void ClearWrite() {}
    // n must be 0; writes out the stream's buffer: 0, or -1 (also when closed).
    virtual int FlushWrite(int n);
    // The peer's address text and port: 0; -3 unreadable; -1 unformattable;
    // 0 with "" and 0 on a closed channel.
    virtual int GetPeerInfo(std::string& ip, int& port);
    // The signature text of the certificate the server presented at the
    // last client conversion, also when its checks refused it; otherwise
    // out stays as it is; always 0.
    virtual int GetPeerSSLSignature(std::string& out);
    // The DER bytes of that certificate; empty as long as there was none.
    const std::string& GetPeerSSLCertificate() const { return m_peer_certificate; }
    virtual bool IsClosed() const;

    // TLS settings for the next ConvertToSSLChannel.
    void SetAllowUntrust(bool allow) { m_is_allowing_untrust = allow; }
    void SetSSLHostname(const ustring& name) { m_ssl_hostname = name; }
    void SetSSLSignature(const ustring& signature) { m_ssl_signature = signature; }

    // Process-wide files: the server role's certificate chain and key, and
    // the authorities that verify servers.
    static void SetCERTPath(const std::string& path);
    static void SetPriKeyPath(const std::string& path);
    static void SetVerifyCAPath(const ustring& path);

protected:
    // A connected TCP descriptor, or -1; only address texts are connected,
    // and the addresses of a host name when lookups are on.
    virtual CH_SOCK_T CreateSocketAndConnectWithTimeout(const char* host, int port);
    CH_SOCK_T ConnectAddressText(std::string text, int port, uint32_t timeout);
    CH_SOCK_T ConnectHostName(const std::string& host, int port);
    // Keep-alive after 150 s idle, probes every 10 s, 3 of them: 0 or -1.
    static int SetupTcpKeepAlive(CH_SOCK_T fd);
    bool IsAllowingUntrust() const { return m_is_allowing_untrust; }
    // (Re)loads a plain stream over the socket with the abort handler and the
    // time-out; a TCP socket gets TCP_NODELAY, as every exchange is a request
    // and its reply.
    void CreateBufferIO();
    // The TLS stream of the role with this channel's settings; null when the
    // server's key or certificate cannot be loaded.
    std::unique_ptr<DriftvaleApplication::SslSocket> CreateSSLSocket(bool server);
    std::unique_ptr<DriftvaleApplication::SslClientSocket>
    CreateSSLClient(bool allow_untrust, const ustring& hostname, const ustring& signature);
    std::unique_ptr<DriftvaleApplication::SslServerSocket> CreateSSLServer();
    // Gives the socket its new descriptor, shutting down and closing one it
    // held, and drops the stream that was loaded over the old one.
    void ReplaceDescriptor(CH_SOCK_T fd);
    int* GetFlag() const;
    // Sendfile's path for a region of at most kSmallRegion bytes.
    int SendSmallRegion(CH_FILE_T fd, uint64_t offset, uint64_t length, ProgressReporter* reporter);

    template <typename T>
    int ReadInt(T* value);
    template <typename T>
    int WriteInt(T value);

    // The polling step of the relay tunnel handshake.
    timeval m_timeout;
    uint32_t channel_timeout = kDefaultTimeout;
    std::unique_ptr<AbortHandler> abort_handler;
    bool m_isSSL = false;
    bool m_is_allowing_untrust = false;
    ustring m_ssl_hostname;
    ustring m_ssl_signature;
    bool m_host_lookup = false;
    // Whether a client conversion met a certificate, and its signature.
    bool m_has_peer_signature = false;
    std::string m_peer_signature;
    std::string m_peer_certificate;
    std::unique_ptr<DriftvaleApplication::BufferedIOBase> m_bio;
    std::unique_ptr<DriftvaleApplication::Socket> m_socket;
};
