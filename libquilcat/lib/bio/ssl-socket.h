#pragma once

#include <openssl/ssl.h>

#include <memory>

#include "libquilcat/lib/bio/buffered-io-base.h"
#include "libquilcat/lib/io/socket.h"

namespace DriftvaleApplication {

// A TLS stream over a (non-blocking) Socket. It has no buffers of its own:
// files cross it through the base class's bounce buffer.
class SslSocket : public BufferedIOBase {
public:
    ~SslSocket() override;

    int load(IOBase& io) override = 0;
    // Frees the connection and the socket clone without a closing alert, so
    // the bare socket can go on carrying plain bytes.
    void unload() override;
    // Move len bytes unless the stream ends, fails, is aborted or times out:
    // the count moved (-1 when not loaded).
    ssize_t read(void* buf, size_t len) override;
    ssize_t write(const void* buf, size_t len) override;
    // Flushes the connection's write BIO: 0, or -1.
    int flush() override;

    SSL* getSsl() const { return m_ssl.get(); }

protected:
    // Takes ownership of ctx; a null ctx makes every load fail.
    explicit SslSocket(SSL_CTX* ctx);

    SSL_CTX* context() const { return m_ssl_ctx.get(); }
    // What both roles' load does first: io must be a Socket (else error -100);
    // attach a fresh connection in the given role and run the handshake.
    int attachAndHandshake(IOBase& io, bool client);
    int createSsl(const Socket& socket);
    // Frees the connection and the socket clone; the error stays readable.
    void destroySsl();

    // How a failed OpenSSL call goes on.
    enum Outcome { SSL_DONE = 0, SSL_RETRY = 1, SSL_FAILED = -1 };
    int handshake();
    int wait_and_handshake();
    int waitForIO(IOBase::Mode mode);
    size_t wait_and_read(void* buf, size_t len);
    size_t wait_and_write(const void* buf, size_t len);
    // Classifies the result ret of the last OpenSSL call; a retry narrows want
    // to the readiness the library asks for.
    int handleError(int ret, IOBase::Mode& want);
    // Drops the thread's queued OpenSSL errors and returns their number.
    int logError();

private:
    // The loop of read and write: one OpenSSL call per step, waiting for the
    // readiness it asks for in between.
    template <typename Step>
    size_t transfer(uint32_t ended, IOBase::Mode want, size_t len, Step step);

    struct ContextFree {
        void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
    };
    struct ConnectionFree {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    std::unique_ptr<SSL_CTX, ContextFree> m_ssl_ctx;
    std::unique_ptr<SSL, ConnectionFree> m_ssl;
};

} // namespace DriftvaleApplication
