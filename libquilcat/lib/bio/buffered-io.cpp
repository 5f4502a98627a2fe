#include "libquilcat/lib/bio/buffered-io.h"

#include <algorithm>
#include <cerrno>

#include "libquilcat/lib/bio/file-region.h"
#include "libquilcat/lib/io/socket.h"
#include "libquilcat/lib/io/sys-sendfile.h"

namespace DriftvaleApplication {

namespace {

bool IsRetry(int err)
{
    return err == EINTR || err == EAGAIN || err == EWOULDBLOCK;
}

} // namespace

BufferedIO::~BufferedIO()
{
    unload();
}

int BufferedIO::load(IOBase& io)
{
    m_io = io.clone();
    if (!m_rbuf) {
        m_rbuf = std::make_unique<RingBuffer<char>>(kBufferSize);
    }
    if (!m_wbuf) {
        m_wbuf = std::make_unique<LineBuffer<char>>(kBufferSize);
    }
    clear();
    return 0;
}

void BufferedIO::unload()
{
    m_rbuf.reset();
    m_wbuf.reset();
    BufferedIOBase::unload();
}

template <typename Step>
uint64_t BufferedIO::pump(IOBase::Mode mode, uint32_t endFlag, uint64_t len, uint64_t min, bool report,
                          Step step)
{
    uint64_t done = 0;
    WaitClock call;
    WaitClock& clock = clockFor(mode, call);
    while (done < len) {
        const int ready = waitReady(mode, clock.since);
        if (ready < 0) {
            break;
        }
        if (ready == 0) {
            continue;
        }
        const ssize_t n = step(done);
        if (n == 0) {
            if (endFlag == 0) {
                setError(BIO_ERR_SYS);
            }
            m_flag |= endFlag;
            break;
        }
        if (n < 0) {
            if (IsRetry(errno)) {
                continue;
            }
            setError(BIO_ERR_SYS);
            break;
        }
        done += static_cast<uint64_t>(n);
        clock.advance(static_cast<uint64_t>(n));
        if (report) {
            reportProgress(static_cast<size_t>(n));
        }
        if (min != 0 && done >= min) {
            break;
        }
    }
    return done;
}

size_t BufferedIO::wait_and_write(const void* buf, size_t len)
{
    const char* const p = static_cast<const char*>(buf);
    return static_cast<size_t>(pump(IOBase::MODE_WRITE, FLAG_NO_WRITE, len, 0, true, [&](uint64_t done) {
        return m_io->write(p + done, len - static_cast<size_t>(done));
    }));
}

size_t BufferedIO::wait_and_read(void* buf, size_t len, size_t min, bool report)
{
    char* const p = static_cast<char*>(buf);
    return static_cast<size_t>(pump(IOBase::MODE_READ, FLAG_NO_READ, len, min, report, [&](uint64_t done) {
        return m_io->read(p + done, len - static_cast<size_t>(done));
    }));
}

size_t BufferedIO::takeBuffered(char* out, size_t len)
{
    const size_t n = m_rbuf->take(out, len);
    if (n > 0) {
        reportProgress(n);
    }
    return n;
}

ssize_t BufferedIO::read(void* buf, size_t len)
{
    if (!m_io) {
        setError(BIO_ERR_UNSUPPORTED);
        return -1;
    }
    char* out = static_cast<char*>(buf);
    size_t done = takeBuffered(out, len);
    const size_t rest = len - done;
    if (rest > 0 && flush() != 0) {
        return static_cast<ssize_t>(done);
    }
    if (rest >= m_rbuf->capacity()) {
        done += wait_and_read(out + done, rest, 0);
    } else if (rest > 0) {
        // The refill may take bytes of what follows; they count as progress
        // only once a read hands them on.
        m_rbuf->filled(wait_and_read(m_rbuf->storage(), m_rbuf->capacity(), rest, false));
        done += takeBuffered(out + done, rest);
    }
    return static_cast<ssize_t>(done);
}

ssize_t BufferedIO::write(const void* buf, size_t len)
{
    if (!m_io) {
        setError(BIO_ERR_UNSUPPORTED);
        return -1;
    }
    return bufferedWrite(*m_wbuf, buf, len);
}

int BufferedIO::flush()
{
    if (!m_wbuf || m_wbuf->size() == 0) {
        return 0;
    }
    if (drainWrites(*m_wbuf) != 0) {
        return -1;
    }
    // fsync on a socket only fails, at the cost of a system call per message.
    if (dynamic_cast<File*>(m_io.get()) != nullptr) {
        m_io->sync();
    }
    return 0;
}

int64_t BufferedIO::sendfile(File& file, offset_type offset, uint64_t length)
{
    if (dynamic_cast<File*>(m_io.get()) != nullptr) {
        return BufferedIOBase::sendfile(file, offset, length);
    }
    Socket* const socket = dynamic_cast<Socket*>(m_io.get());
    if (socket == nullptr) {
        setError(BIO_ERR_UNSUPPORTED);
        return -1;
    }
    if (flush() != 0) {
        return 0;
    }
    // The kernel copy stops early only at the end of the source, so a step
    // that moves nothing means the file is shorter than the region: an error,
    // not the end of the stream.
    const int in = file.fd();
    const int out = socket->fd();
    return static_cast<int64_t>(pump(IOBase::MODE_WRITE, 0, length, 0, true, [&](uint64_t done) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(length - done, kFileStep));
        return sys_sendfile(out, in, offset + static_cast<offset_type>(done), step);
    }));
}

int64_t BufferedIO::recvfile(File& file, offset_type offset, uint64_t length)
{
    if (dynamic_cast<File*>(m_io.get()) != nullptr) {
        return BufferedIOBase::recvfile(file, offset, length);
    }
    if (dynamic_cast<Socket*>(m_io.get()) == nullptr) {
        setError(BIO_ERR_UNSUPPORTED);
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    // Bytes read ahead with the last message are the region's first bytes.
    const size_t held = static_cast<size_t>(std::min<uint64_t>(m_rbuf->size(), length));
    size_t written = 0;
    const int r = FileRegion::WriteFullyAt(file.fd(), m_rbuf->head(), held, offset, written);
    m_rbuf->consume(held);
    if (r != 0) {
        setError(FileRegion::FileErrorCode(errno));
        return -1;
    }
    reportProgress(held);

    // The rest comes straight from the socket (reads this large bypass the
    // read buffer) and is written where it belongs. Receiving into a shared
    // mapping of the file instead measured several times slower: every fresh
    // page faults inside recv.
    uint64_t stored = 0;
    const bool ok =
        bounceRecv(file, offset + static_cast<offset_type>(held), length - held, kFileStep, stored);
    return ok ? finishRecv(held + stored) : -1;
}

} // namespace DriftvaleApplication
