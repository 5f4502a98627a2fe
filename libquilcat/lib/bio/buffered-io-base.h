#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

#include "libquilcat/lib/bio/buffered-io-controller.h"
#include "libquilcat/lib/bio/line-buffer.h"
#include "libquilcat/lib/io/file.h"
#include "libquilcat/lib/io/io-base.h"

namespace DriftvaleApplication {

// A byte stream over one IOBase with a time-out, an abort hook and progress
// reports. The time-out bounds each call, or each message the owner marks,
// and restarts only after real progress (kProgressQuantum bytes), so a peer
// cannot hold a wait open by sending a byte now and then. Operations never
// throw: they return what they moved and leave the reason for stopping in
// error().
class BufferedIOBase {
public:
    // The codes kept in error().
    enum {
        BIO_OK = 0,
        BIO_ERR_SYS = -1,         // a system call or allocation failed, or a file was short
        BIO_ERR_ABORTED = -2,     // the controller asked to stop
        BIO_ERR_TIMEOUT = -3,     // no progress for more than the time-out
        BIO_ERR_UNSUPPORTED = -4, // no underlying object, or one of the wrong kind
        BIO_ERR_DISKFULL = -5,    // the destination disk or quota is full
        BIO_ERR_FBIG = -6,        // the destination file would grow too big
        BIO_ERR_SSL_NOT_SOCKET = -100,
        BIO_ERR_SSL_VERIFY = -101,   // chain or host name verification failed
        BIO_ERR_SSL_SIGNATURE = -102 // the peer certificate is not the pinned one
    };

    static constexpr unsigned int kDefaultTimeout = 60;
    // Files cross streams that cannot use the kernel copy in chunks of this size.
    static constexpr size_t kBounceSize = 81920;
    // A wait's time-out restarts once this many bytes have moved since it
    // last started; fewer are no progress.
    static constexpr uint64_t kProgressQuantum = 65536;

    BufferedIOBase() = default;
    virtual ~BufferedIOBase() = default;
    BufferedIOBase(const BufferedIOBase&) = delete;
    BufferedIOBase& operator=(const BufferedIOBase&) = delete;

    // Gives other this stream's time-out and controller and loads it with this
    // stream's IOBase; on success this stream is unloaded (whatever its buffers
    // held is dropped) and 0 returned, otherwise -1 and nothing changes here.
    virtual int handoverTo(BufferedIOBase& other);
    // The stream keeps its own clone of io.
    virtual int load(IOBase& io) = 0;
    virtual void unload();
    virtual ssize_t read(void* buf, size_t len) = 0;
    virtual ssize_t write(const void* buf, size_t len) = 0;
    // Sends what the write buffer holds, then length bytes of file from offset
    // through a bounce buffer, each chunk straight to m_io: the count sent, or
    // -1.
    virtual int64_t sendfile(File& file, offset_type offset, uint64_t length);
    // Stores length received bytes into file at offset (never at the file's
    // current position): the count stored, which is short when the stream
    // ended, timed out or was aborted, or -1 (the file could not take them).
    // Only bytes that arrived are written: the file never grows past the end
    // of what was stored, and bytes past the region that it already had stay.
    virtual int64_t recvfile(File& file, offset_type offset, uint64_t length);
    virtual int flush() = 0;

    // From beginMessage to endMessage every read waits against one clock,
    // started here: the message as a whole must arrive within the time-out
    // (restarted by each kProgressQuantum bytes), however it is cut into
    // reads. Outside a message each call has a clock of its own.
    void beginMessage();
    void endMessage() { m_in_message = false; }

    void setController(BufferedIOController* controller) { m_controller = controller; }
    void setTimeout(unsigned int seconds) { m_timeout = seconds; }
    bool isGoodToRead() const { return m_io != nullptr && !(m_flag & FLAG_NO_READ); }
    bool isGoodToWrite() const { return m_io != nullptr && !(m_flag & FLAG_NO_WRITE); }
    int error() const { return m_error; }
    // The last failure was a full disk or quota / a file grown past its limit.
    bool isErrorDiskFull() const { return m_error == BIO_ERR_DISKFULL; }
    bool isErrorFileTooBig() const { return m_error == BIO_ERR_FBIG; }

protected:
    enum { FLAG_NO_READ = 1, FLAG_NO_WRITE = 2 };

    void clear();
    void setNoRead() { m_flag |= FLAG_NO_READ; }
    void setNoWrite() { m_flag |= FLAG_NO_WRITE; }
    void setError(int code) { m_error = code; }
    // Monotonic seconds, the clock of every time-out.
    static time_t now();
    bool functionTimeout(time_t since) const;

    // When a wait gives up: the time-out counts from since, which moves on
    // only once a quantum of bytes has moved.
    struct WaitClock {
        time_t since = now();
        uint64_t moved = 0;
        void advance(uint64_t bytes);
    };
    // The clock a transfer in mode waits against: the message's while a
    // message is read, else the call's own.
    WaitClock& clockFor(IOBase::Mode mode, WaitClock& call);
    bool functionAbort() const;
    void reportProgress(size_t bytes);

    // Moves len bytes to m_io, waiting for it in steps: the count moved, short
    // when the stream ended, failed, timed out or was aborted.
    virtual size_t wait_and_write(const void* buf, size_t len) = 0;
    // The write path of every stream: a small write waits in wbuf, so that a
    // message of many small writes leaves whole (one send, one TLS
    // record) at the next flush(); a write that does not fit flushes first,
    // one larger than the whole buffer goes out directly. Returns len, the
    // count written directly, or 0 when the needed flush failed.
    ssize_t bufferedWrite(LineBuffer<char>& wbuf, const void* buf, size_t len);
    // Writes out what wbuf holds: 0 when it is empty afterwards, else -1 with
    // the unwritten rest kept at its front.
    int drainWrites(LineBuffer<char>& wbuf);

    // One wait step for readiness on m_io: 1 ready, 0 wait again (interrupted,
    // or a step without readiness), -1 stop with the error set (aborted,
    // failed, or the time-out counted from since has passed, ready or not).
    int waitReady(IOBase::Mode mode, time_t since);

    // The bounce-buffer receive: reads chunks of at most chunk bytes from this
    // stream and writes them at offset onwards. stored counts the bytes written
    // to the file; false when the file could not take them or no buffer could
    // be had.
    bool bounceRecv(File& file, offset_type offset, uint64_t length, size_t chunk, uint64_t& stored);
    // Ends every receive into a file that did not fail: makes what was stored
    // durable and returns its count, or -1.
    int64_t finishRecv(File& file, uint64_t stored);

    std::unique_ptr<IOBase> m_io;
    BufferedIOController* m_controller = nullptr;
    uint32_t m_timeout = kDefaultTimeout;
    uint32_t m_flag = 0;
    int32_t m_error = BIO_OK;
    bool m_in_message = false;
    WaitClock m_message_clock;

private:
    // Ends a failed sendfile: -1 with the error set.
    int64_t failedSend();
};

} // namespace DriftvaleApplication
