/*
 * Supplies the parts that streams over an IOBase share: handing the object over, waiting, write
 * buffering, and copying to and from files through a heap buffer. Derived streams provide read,
 * flush and wait_and_write, and the transfers here call back into them. waitReady makes one short
 * wait step, testing the abort hook and then the time-out first. A file transfer that fails
 * returns -1 with a code in m_error, while a short count reports a stream that stopped early.
 */
#include "libquilcat/lib/bio/buffered-io-base.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "libquilcat/lib/bio/file-region.h"

namespace DriftvaleApplication {

int BufferedIOBase::handoverTo(BufferedIOBase& other)
{
    if (!m_io || &other == this) {
        return -1;
    }
    other.setTimeout(m_timeout);
    other.setController(m_controller);
    if (other.load(*m_io) != 0) {
        return -1;
    }
    unload();
    return 0;
}

void BufferedIOBase::unload()
{
    m_io.reset();
    clear();
}

void BufferedIOBase::clear()
{
    m_flag = 0;
    m_error = BIO_OK;
}

time_t BufferedIOBase::now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

bool BufferedIOBase::functionTimeout(time_t since) const
{
    // A time-out of 0 disables the limit. The comparison is strict and in whole seconds: with 60,
    // a difference of 60 still passes and 61 does not.
    return m_timeout != 0 && now() - since > static_cast<time_t>(m_timeout);
}

void BufferedIOBase::WaitClock::advance(uint64_t bytes)
{
    // Two moves of 40000 bytes make 80000, which reaches 65536 and restarts the clock; the 14464
    // bytes above it are dropped, not carried over.
    moved += bytes;
    if (moved >= kProgressQuantum) {
        since = now();
        moved = 0;
    }
}

void BufferedIOBase::beginMessage()
{
    m_in_message = true;
    m_message_clock = WaitClock();
}

BufferedIOBase::WaitClock& BufferedIOBase::clockFor(IOBase::Mode mode, WaitClock& call)
{
    return m_in_message && mode == IOBase::MODE_READ ? m_message_clock : call;
}

bool BufferedIOBase::functionAbort() const
{
    return m_controller != nullptr && m_controller->abort();
}

void BufferedIOBase::reportProgress(size_t bytes)
{
    if (m_controller != nullptr) {
        m_controller->updateProgress(bytes);
    }
}

int BufferedIOBase::waitReady(IOBase::Mode mode, time_t since)
{
    if (functionAbort()) {
        setError(BIO_ERR_ABORTED);
        return -1;
    }
    // Checked before every step, not only after an empty one: a peer that
    // keeps the socket readable with a byte at a time must not stop the clock.
    if (functionTimeout(since)) {
        setError(BIO_ERR_TIMEOUT);
        return -1;
    }
    // The abort hook is asked again after each short step, and the time-out
    // is passed by at most one step.
    const int r = m_io->select(mode, kAbortPollStep);
    if (r > 0) {
        return 1;
    }
    // An interrupted select is not a failure: it returns 0 like an empty step, and the next call
    // tests abort and time-out again.
    if (r < 0 && errno != EINTR) {
        setError(BIO_ERR_SYS);
        return -1;
    }
    return 0;
}

int64_t BufferedIOBase::sendfile(File& file, offset_type offset, uint64_t length)
{
    const std::unique_ptr<char[]> buf(new (std::nothrow) char[kBounceSize]);
    if (!buf) {
        setError(BIO_ERR_SYS);
        return -1;
    }
    // The file's bytes follow what was written before them.
    if (flush() != 0) {
        return failedSend();
    }
    uint64_t sent = 0;
    while (sent < length) {
        // A length of 200000 goes out as chunks of 81920, 81920 and 36160 bytes.
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - sent, kBounceSize));
        const ssize_t got =
            FileRegion::ReadFullyAt(file.fd(), buf.get(), chunk, offset + static_cast<offset_type>(sent));
        // The file must hold the whole requested range; a short read is an error even if earlier
        // chunks were sent.
        if (got != static_cast<ssize_t>(chunk)) {
            setError(BIO_ERR_SYS);
            return -1;
        }
        const size_t n = wait_and_write(buf.get(), chunk);
        if (n == 0) {
            return failedSend();
        }
        sent += n;
        // A partly sent chunk ends the transfer with the count so far, whereas a chunk of which
        // nothing moved gives -1.
        if (n < chunk) {
            break;
        }
    }
    return static_cast<int64_t>(sent);
}

int64_t BufferedIOBase::failedSend()
{
    // Keep the stream's own reason (aborted, timed out) when it gave one.
    if (m_error == BIO_OK) {
        setError(BIO_ERR_SYS);
    }
    return -1;
}

ssize_t BufferedIOBase::bufferedWrite(LineBuffer<char>& wbuf, const void* buf, size_t len)
{
    if (len > wbuf.freeSpace() && flush() != 0) {
        return 0;
    }
    // Still too long after the flush means larger than the whole buffer. Flushing first keeps the
    // earlier buffered bytes ahead of this write.
    if (len > wbuf.freeSpace()) {
        return static_cast<ssize_t>(wait_and_write(buf, len));
    }
    wbuf.append(static_cast<const char*>(buf), len);
    return static_cast<ssize_t>(len);
}

int BufferedIOBase::drainWrites(LineBuffer<char>& wbuf)
{
    if (wbuf.size() == 0) {
        return 0;
    }
    const size_t n = wait_and_write(wbuf.data(), wbuf.size());
    if (n == wbuf.size()) {
        wbuf.clear();
        return 0;
    }
    wbuf.dropFront(n);
    return -1;
}

int64_t BufferedIOBase::recvfile(File& file, offset_type offset, uint64_t length)
{
    if (length == 0) {
        return 0;
    }
    uint64_t stored = 0;
    const bool ok = bounceRecv(file, offset, length, kBounceSize, stored);
    // A stream that ended early still reaches finishRecv, so its partial data is synced and
    // counted.
    return ok ? finishRecv(file, stored) : -1;
}

bool BufferedIOBase::bounceRecv(File& file, offset_type offset, uint64_t length, size_t chunk,
                                uint64_t& stored)
{
    stored = 0;
    const std::unique_ptr<char[]> buf(new (std::nothrow) char[chunk]);
    if (!buf) {
        setError(BIO_ERR_SYS);
        return false;
    }
    while (stored < length) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(length - stored, chunk));
        const ssize_t n = read(buf.get(), step);
        if (n < 1) {
            break;
        }
        size_t written = 0;
        const int r = FileRegion::WriteFullyAt(file.fd(), buf.get(), static_cast<size_t>(n),
                                               offset + static_cast<offset_type>(stored), written);
        // Added before r is tested, so that bytes written ahead of a failure are still counted for
        // the caller.
        stored += written;
        if (r != 0) {
            setError(FileRegion::FileErrorCode(errno));
            return false;
        }
        // A short read is taken as the end of the data, so read has to fill step bytes whenever
        // more is to come.
        if (static_cast<size_t>(n) < step) {
            break;
        }
    }
    return true;
}

int64_t BufferedIOBase::finishRecv(File& file, uint64_t stored)
{
    if (file.sync() != 0) {
        setError(BIO_ERR_SYS);
        return -1;
    }
    return static_cast<int64_t>(stored);
}

} // namespace DriftvaleApplication
