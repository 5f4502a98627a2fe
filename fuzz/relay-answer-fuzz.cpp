// Feeds arbitrary bytes, as the tunnel relay would answer a forwarding
// request, to the tunnel client's handshake, over a real TLS connection to
// an in-process peer. The peer holds a pre-shared key instead of a
// certificate: the relay's identity is not what is under test, and a key
// exchange per input would cost far more than the answer's parsing.
//
// Input: one byte choosing the size of the TLS records the answer is cut
// into (lines then span records), then the answer.
#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "libquiltunnelclient/tunnel-client.h"

namespace {

// Longer than the largest answer header the client takes, shorter than what
// the socket holds.
constexpr size_t kMaxAnswer = 20000;
constexpr size_t kMaxRecords = 128;

const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

unsigned ClientKey(SSL*, const char*, char* identity, unsigned max_identity, unsigned char* psk,
                   unsigned max_psk)
{
    if (max_identity < 2 || max_psk < sizeof kKey) {
        return 0;
    }
    std::strcpy(identity, "c");
    std::memcpy(psk, kKey, sizeof kKey);
    return sizeof kKey;
}

unsigned ServerKey(SSL*, const char*, unsigned char* psk, unsigned max_psk)
{
    if (max_psk < sizeof kKey) {
        return 0;
    }
    std::memcpy(psk, kKey, sizeof kKey);
    return sizeof kKey;
}

SSL_CTX* MakeContext(bool server)
{
    SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (ctx == nullptr || SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(ctx, "PSK-AES128-GCM-SHA256") != 1) {
        std::fputs("relay-answer-fuzz: no TLS context\n", stderr);
        std::abort();
    }
    // A session kept per input would grow the cache and look like a leak to
    // the leak checker after every input.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    if (server) {
        SSL_CTX_set_psk_server_callback(ctx, ServerKey);
    } else {
        SSL_CTX_set_psk_client_callback(ctx, ClientKey);
    }
    return ctx;
}

struct Contexts {
    SSL_CTX* client = MakeContext(false);
    SSL_CTX* server = MakeContext(true);
};

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Runs both sides of the handshake in turn until both are done.
bool Handshake(SSL* client, SSL* server)
{
    bool client_done = false;
    bool server_done = false;
    for (int round = 0; round < 64 && !(client_done && server_done); ++round) {
        if (!client_done) {
            const int r = SSL_do_handshake(client);
            client_done = r == 1;
            if (r <= 0 && SSL_get_error(client, r) != SSL_ERROR_WANT_READ) {
                return false;
            }
        }
        if (!server_done) {
            const int r = SSL_do_handshake(server);
            server_done = r == 1;
            if (r <= 0 && SSL_get_error(server, r) != SSL_ERROR_WANT_READ) {
                return false;
            }
        }
    }
    return client_done && server_done;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Contexts contexts;
    if (size < 1 || size > kMaxAnswer + 1) {
        return 0;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
        return 0;
    }
    const Fd near(ends[0]);
    const Fd far(ends[1]);
    const int room = 256 * 1024;
    setsockopt(far.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(near.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    const std::unique_ptr<SSL, SslFree> client(SSL_new(contexts.client));
    const std::unique_ptr<SSL, SslFree> server(SSL_new(contexts.server));
    if (!client || !server || SSL_set_fd(client.get(), near.get()) != 1 ||
        SSL_set_fd(server.get(), far.get()) != 1) {
        std::abort();
    }
    SSL_set_connect_state(client.get());
    SSL_set_accept_state(server.get());
    if (!Handshake(client.get(), server.get())) {
        std::fputs("relay-answer-fuzz: TLS handshake failed\n", stderr);
        std::abort();
    }

    // The whole answer, then the end of the stream: a read past it fails at
    // once instead of waiting for the time-out.
    // Each record costs the socket far more room than its bytes: at most
    // kMaxRecords of them fit whatever the answer's length.
    const size_t record = std::max(size_t{data[0]} * 4 + 1, (size - 1) / kMaxRecords + 1);
    for (size_t at = 1; at < size;) {
        const size_t n = size - at < record ? size - at : record;
        if (SSL_write(server.get(), data + at, static_cast<int>(n)) != static_cast<int>(n)) {
            std::abort();
        }
        at += n;
    }
    SSL_shutdown(server.get());
    shutdown(far.get(), SHUT_WR);

    QUILTunnelSettings settings;
    settings.relay_host_name = "relay.example.net";
    const timeval step{0, 200000};
    (void)QUILTunnelClientHandshake(client.get(), "files.example.net", 5001, step, 2, settings);
    return 0;
}
