/*
 * Runs a TLS stream over a Socket with OpenSSL, for the client and server roles alike.
 * attachAndHandshake builds the connection, lets configureConnection adjust it and loops on the
 * handshake; after that, reads and writes pass through transfer. A handshake, read or write that
 * does not finish goes to handleError, which sorts it into retry, end of stream or error and says
 * which readiness to wait for. After bufferWrites, written bytes may collect in m_wbuf, and read
 * sends them before it may have to wait. destroySsl drops the connection together with the state
 * tied to it.
 */
#include "libquilcat/lib/bio/ssl-socket.h"

#include <openssl/err.h>

#include <algorithm>
#include <climits>

namespace DriftvaleApplication {

SslSocket::SslSocket(SSL_CTX* ctx) : m_ssl_ctx(ctx) {}

SSL_CTX* SslSocket::newContext(const SSL_METHOD* method)
{
    SSL_CTX* const ctx = SSL_CTX_new(method);
    if (ctx != nullptr) {
        // SSL 2.0 and 3.0 are refused; everything newer the library offers is not.
        SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
        // A retried write may then pass a different buffer address holding the same bytes.
        SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    }
    return ctx;
}

int SslSocket::configureConnection(SSL*)
{
    return 0;
}

SslSocket::~SslSocket()
{
    // Does not flush: buffered bytes are dropped unless unload or flush ran before.
    destroySsl();
}

void SslSocket::bufferWrites()
{
    if (!m_wbuf) {
        m_wbuf = std::make_unique<LineBuffer<char>>(kWriteBufferSize);
    }
}

void SslSocket::unload()
{
    // The flush needs the live connection, so it comes before destroySsl, which also empties the
    // write buffer.
    if (m_ssl) {
        flush();
    }
    destroySsl();
    clear();
}

int SslSocket::createSsl(const Socket& socket)
{
    m_ssl.reset(SSL_new(m_ssl_ctx.get()));
    if (!m_ssl) {
        logError();
        setError(BIO_ERR_SYS);
        return -1;
    }
    // Set before the handshake, since the library sizes its read buffer when it first reads.
    if (m_read_ahead) {
        SSL_set_read_ahead(m_ssl.get(), 1);
        SSL_set_default_read_buffer_len(m_ssl.get(), kReadAheadSize);
    }
    m_io = socket.clone();
    if (SSL_set_fd(m_ssl.get(), socket.fd()) != 1) {
        logError();
        setError(BIO_ERR_SYS);
        return -1;
    }
    clear();
    return 0;
}

void SslSocket::destroySsl()
{
    // Bytes left for the old connection must not go out on the next one.
    if (m_wbuf) {
        m_wbuf->clear();
    }
    m_ssl.reset();
    m_io.reset();
    m_answer_due = false;
}

int SslSocket::attachAndHandshake(IOBase& io, bool client)
{
    destroySsl();
    const Socket* const socket = dynamic_cast<const Socket*>(&io);
    if (socket == nullptr) {
        setError(BIO_ERR_SSL_NOT_SOCKET);
        return -1;
    }
    if (createSsl(*socket) != 0 || configureConnection(m_ssl.get()) != 0) {
        logError();
        // configureConnection may fail without setting an error, while one set by createSsl is
        // kept.
        if (m_error == BIO_OK) {
            setError(BIO_ERR_SYS);
        }
        destroySsl();
        return -1;
    }
    if (client) {
        SSL_set_connect_state(m_ssl.get());
    } else {
        SSL_set_accept_state(m_ssl.get());
    }
    if (wait_and_handshake() != 0) {
        destroySsl();
        return -1;
    }
    return 0;
}

int SslSocket::handshake()
{
    // SSL_get_error also looks at the thread's error queue, so entries left by earlier calls would
    // distort its verdict.
    ERR_clear_error();
    return SSL_do_handshake(m_ssl.get());
}

int SslSocket::wait_and_handshake()
{
    // The whole handshake runs against one time-out.
    const WaitClock clock;
    // Stays in force for retries where handleError names no direction.
    IOBase::Mode want = IOBase::MODE_READ_WRITE;
    for (;;) {
        if (functionAbort()) {
            setError(BIO_ERR_ABORTED);
            return -1;
        }
        const int r = handshake();
        if (r == 1) {
            return 0;
        }
        if (handleError(r, want) != SSL_RETRY || waitForIO(want, clock) != 0) {
            return -1;
        }
    }
}

int SslSocket::waitForIO(IOBase::Mode mode, const WaitClock& clock)
{
    for (;;) {
        const int ready = waitReady(mode, clock.since);
        // Zero means this wait step ended with nothing ready, so the loop asks again against the
        // same start time.
        if (ready != 0) {
            return ready > 0 ? 0 : -1;
        }
    }
}

int SslSocket::handleError(int ret, IOBase::Mode& want)
{
    switch (SSL_get_error(m_ssl.get(), ret)) {
    case SSL_ERROR_NONE:
        return SSL_DONE;
    case SSL_ERROR_WANT_READ:
        want = IOBase::MODE_READ;
        return SSL_RETRY;
    case SSL_ERROR_WANT_WRITE:
        want = IOBase::MODE_WRITE;
        return SSL_RETRY;
    case SSL_ERROR_WANT_X509_LOOKUP:
    case SSL_ERROR_WANT_CONNECT:
    case SSL_ERROR_WANT_ACCEPT:
        return SSL_RETRY;
    case SSL_ERROR_SYSCALL:
        // An empty queue with a return of 0 is a bare end of stream, which ends both directions.
        // The queue is read before logError empties it.
        if (ERR_peek_error() == 0 && ret == 0) {
            setNoRead();
            setNoWrite();
        }
        logError();
        setError(BIO_ERR_SYS);
        return SSL_FAILED;
    // The peer sent its closing alert: an orderly end, so no error is set.
    case SSL_ERROR_ZERO_RETURN:
        setNoRead();
        setNoWrite();
        return SSL_FAILED;
    default:
        // OpenSSL 3 reports a peer that closed without a closing alert this
        // way; like a bare end of stream it ends both directions.
        if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            setNoRead();
            setNoWrite();
        }
        logError();
        setError(BIO_ERR_SYS);
        return SSL_FAILED;
    }
}

int SslSocket::logError()
{
    int count = 0;
    while (ERR_get_error() != 0) {
        ++count;
    }
    return count;
}

template <typename Step>
size_t SslSocket::transfer(uint32_t ended, IOBase::Mode op, size_t len, bool wait_first, Step step)
{
    size_t done = 0;
    IOBase::Mode want = op;
    WaitClock call;
    WaitClock& clock = clockFor(op, call);
    if (wait_first && waitForIO(op, clock) != 0) {
        return done;
    }
    while (!(m_flag & ended) && m_error == BIO_OK && done < len) {
        if (functionAbort()) {
            setError(BIO_ERR_ABORTED);
            break;
        }
        ERR_clear_error();
        // SSL_read and SSL_write take an int, so a longer transfer goes in pieces of at most
        // INT_MAX.
        const int n = step(done, static_cast<int>(std::min<size_t>(len - done, INT_MAX)));
        if (n > 0) {
            done += static_cast<size_t>(n);
            clock.advance(static_cast<uint64_t>(n));
            reportProgress(static_cast<size_t>(n));
            continue;
        }
        // A read can need the socket writable and a write can need it readable, so the wait
        // follows want rather than op.
        const bool retry = handleError(n, want) == SSL_RETRY && waitForIO(want, clock) == 0;
        reportProgress(0);
        if (!retry) {
            break;
        }
    }
    return done;
}

size_t SslSocket::wait_and_read(void* buf, size_t len)
{
    char* const p = static_cast<char*>(buf);
    // Right after a request of ours left, its answer cannot be there yet
    // unless the library holds it already: a read first would only fail
    // before the wait, as the plain stream's wait first does not.
    const bool wait_first = m_answer_due && SSL_has_pending(m_ssl.get()) == 0;
    m_answer_due = false;
    return transfer(FLAG_NO_READ, IOBase::MODE_READ, len, wait_first,
                    [&](size_t done, int n) { return SSL_read(m_ssl.get(), p + done, n); });
}

size_t SslSocket::wait_and_write(const void* buf, size_t len)
{
    const char* const p = static_cast<const char*>(buf);
    const size_t done = transfer(FLAG_NO_WRITE, IOBase::MODE_WRITE, len, false,
                                 [&](size_t done, int n) { return SSL_write(m_ssl.get(), p + done, n); });
    // Stays set across several writes until the next read or destroySsl clears it.
    m_answer_due = m_answer_due || done != 0;
    return done;
}

ssize_t SslSocket::read(void* buf, size_t len)
{
    if (!m_ssl) {
        setError(BIO_ERR_UNSUPPORTED);
        return -1;
    }
    // Flushes only when the read may have to wait: with 100 decrypted bytes pending, a read of 40
    // leaves the write buffer alone, while one of 200 sends it first, as the peer may be waiting
    // for it.
    if (m_wbuf && m_wbuf->size() != 0 && static_cast<size_t>(SSL_pending(m_ssl.get())) < len &&
        flush() != 0) {
        return 0;
    }
    return static_cast<ssize_t>(wait_and_read(buf, len));
}

ssize_t SslSocket::write(const void* buf, size_t len)
{
    if (!m_ssl) {
        setError(BIO_ERR_UNSUPPORTED);
        return -1;
    }
    if (!m_wbuf) {
        return static_cast<ssize_t>(wait_and_write(buf, len));
    }
    return bufferedWrite(*m_wbuf, buf, len);
}

int SslSocket::flush()
{
    if (!m_ssl) {
        setError(BIO_ERR_UNSUPPORTED);
        return -1;
    }
    if (m_wbuf && drainWrites(*m_wbuf) != 0) {
        return -1;
    }
    return BIO_flush(SSL_get_wbio(m_ssl.get())) == 1 ? 0 : -1;
}

} // namespace DriftvaleApplication
