#pragma once

#include <openssl/ssl.h>

#include <memory>

#include "libquilcat/lib/bio/buffered-io-base.h"
#include "libquilcat/lib/io/socket.h"

namespace DriftvaleApplication {

// A TLS stream over a (non-blocking) Socket. Each write goes out at once as
// its own records, unless the owner asks for a write buffer (as a channel
// does, whose callers flush every message). Nothing is read ahead unless the
// owner asks for it: the library takes one record at a time from the
// socket, its header and its body in two reads, and no byte past the last
// record read leaves it. Files cross the stream through the base class's
// bounce buffer.
class SslSocket : public BufferedIOBase {
public:
    // The largest payload of one TLS record.
    static constexpr size_t kWriteBufferSize = 16384;

    ~SslSocket() override;

    // A context of the given method set up as every stream's: SSL 2.0 and
    // 3.0 refused, writes that may move between retries. Null on failure.
    static SSL_CTX* newContext(const SSL_METHOD* method);

    // From now on small writes wait in a buffer of one record's size until
    // flush (or until it fills), so a message made of many small writes
    // crosses as one record in one send instead of one record, and one TCP
    // segment, per write.
    void bufferWrites();
    // From the next load on, each read from the socket takes whatever has
    // arrived, up to kReadAheadSize bytes, so that a reply of one or several
    // records costs one read instead of two per record. Only for a stream
    // that stays until its socket closes: the bytes it took past its last
    // record are lost to whoever reads the socket after an unload.
    void readAhead() { m_read_ahead = true; }
    static constexpr size_t kReadAheadSize = 65536;

    int load(IOBase& io) override = 0;
    // Sends what the write buffer still holds, then frees the connection and
    // the socket clone without a closing alert, so the bare socket can go on
    // carrying plain bytes after everything written under TLS.
    void unload() override;
    // Moves len bytes unless the stream ends, fails, is aborted or times out:
    // the count moved (-1 when not loaded). A read that needs more than the
    // library already holds flushes the write buffer first.
    ssize_t read(void* buf, size_t len) override;
    // Writes len bytes, or buffers them once bufferWrites was called: the
    // count written directly, len when buffered, or 0 when a needed flush
    // failed (-1 when not loaded).
    ssize_t write(const void* buf, size_t len) override;
    // Writes out the write buffer and flushes the connection's write BIO: 0,
    // or -1 (also when not loaded).
    int flush() override;

    // The connection itself. Whoever writes or reads on it, or on the socket,
    // directly flushes a buffering stream first.
    SSL* getSsl() const { return m_ssl.get(); }

protected:
    // Takes over one reference to ctx; a null ctx makes every load fail. The
    // context may be shared with other streams, so it is never changed here.
    explicit SslSocket(SSL_CTX* ctx);

    SSL_CTX* context() const { return m_ssl_ctx.get(); }
    // Uses ctx (one reference taken over) for the next load.
    void setContext(SSL_CTX* ctx) { m_ssl_ctx.reset(ctx); }
    // Settings of one connection, made between its creation and its
    // handshake: 0, or -1 to fail the load.
    virtual int configureConnection(SSL* ssl);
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
    // Waits for readiness in mode against clock's time-out.
    int waitForIO(IOBase::Mode mode, const WaitClock& clock);
    size_t wait_and_read(void* buf, size_t len);
    size_t wait_and_write(const void* buf, size_t len) override;
    // Classifies the result ret of the last OpenSSL call; a retry narrows want
    // to the readiness the library asks for.
    int handleError(int ret, IOBase::Mode& want);
    // Drops the thread's queued OpenSSL errors and returns their number.
    int logError();

private:
    // The loop of read and write: one OpenSSL call per step, waiting for the
    // readiness it asks for in between (and before the first when asked).
    template <typename Step>
    size_t transfer(uint32_t ended, IOBase::Mode op, size_t len, bool wait_first, Step step);

    struct ContextFree {
        void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
    };
    struct ConnectionFree {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    std::unique_ptr<SSL_CTX, ContextFree> m_ssl_ctx;
    std::unique_ptr<SSL, ConnectionFree> m_ssl;
    std::unique_ptr<LineBuffer<char>> m_wbuf;
    bool m_read_ahead = false;
    // Bytes went out since the last read.
    bool m_answer_due = false;
};

} // namespace DriftvaleApplication
