#include "rsapi/xio.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/localfs/local-fs.h"
#include "rsapi/diag.h"

namespace rsapi {

namespace {

const size_t kDefaultBufferCapacity = 8192;

std::unique_ptr<uint8_t[]> allocateStorage(size_t capacity)
{
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[capacity]);
    if (!data) {
        errno = ENOMEM;
        RS_DIAG_ERRNO("malloc");
        throw std::bad_alloc();
    }
    return data;
}

int openPath(const ustring& path, int flags, fd_t* fd)
{
    const int n = LocalFs::Process().Open(path, flags, 0644);
    if (n < 0) {
        errno = -n;
        RS_DIAG_ERRNO("open");
        return -1;
    }
    fd->fd = n;
    return 0;
}

} // namespace

fd_aio_t::fd_aio_t()
{
    std::memset(&control, 0, sizeof(control));
}

fd_aio_t::~fd_aio_t()
{
    fd_aio_wait(this);
}

buffer_t::buffer_t(size_t cap)
    : data(allocateStorage(cap == 0 ? kDefaultBufferCapacity : cap)),
      capacity(cap == 0 ? kDefaultBufferCapacity : cap)
{
}

ScopedFd::~ScopedFd()
{
    fd_close(&m_fd);
}

bool fd_is_open(const fd_t& fd)
{
    return fd.fd >= 0;
}

int fd_open_read(const ustring& path, fd_t* fd)
{
    return openPath(path, O_RDONLY | O_LARGEFILE, fd);
}

int fd_open_write(const ustring& path, fd_t* fd)
{
    return openPath(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_LARGEFILE, fd);
}

void fd_close(fd_t* fd)
{
    if (fd_is_open(*fd))
        ::close(fd->fd);
    fd->fd = -1;
}

ssize_t fd_read(const fd_t& fd, void* buffer, size_t length)
{
    ssize_t n;
    do
        n = ::read(fd.fd, buffer, length);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        RS_DIAG_ERRNO("read");
    return n;
}

ssize_t fd_write(const fd_t& fd, const void* buffer, size_t length)
{
    const ssize_t n = LocalFs::Process().Write(fd.fd, buffer, length);
    if (n >= 0)
        return n;
    errno = static_cast<int>(-n);
    return -1;
}

int fd_write_all(const fd_t& fd, const void* buffer, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    while (length > 0) {
        const ssize_t n = fd_write(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            RS_DIAG_ERRNO("fd_write");
            return -1;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

int fd_seek(const fd_t& fd, uint64_t offset)
{
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        RS_DIAG_ERRNO("lseek");
        return -1;
    }
    if (::lseek(fd.fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        RS_DIAG_ERRNO("lseek");
        return -1;
    }
    return 0;
}

int fd_sync(const fd_t& fd)
{
    if (!fd_is_open(fd))
        return -1;
    if (const int r = LocalFs::Process().Fsync(fd.fd); r != 0) {
        errno = -r;
        RS_DIAG_ERRNO("fsync");
        return -1;
    }
    return 0;
}

int fd_stat(const fd_t& fd, uint64_t* size)
{
    struct stat st;
    if (::fstat(fd.fd, &st) != 0) {
        RS_DIAG_ERRNO("fstat");
        return -1;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
}

int fd_aio_write(fd_aio_t* aio, const fd_t& fd, const void* buffer, size_t length)
{
    std::memset(&aio->control, 0, sizeof(aio->control));
    aio->control.aio_fildes = fd.fd;
    aio->control.aio_buf = const_cast<void*>(buffer);
    aio->control.aio_nbytes = length;
    aio->control.aio_sigevent.sigev_notify = SIGEV_NONE;
    if (::aio_write(&aio->control) != 0) {
        RS_DIAG_ERRNO("aio_write");
        return -1;
    }
    aio->pending = true;
    return 0;
}

ssize_t fd_aio_wait(fd_aio_t* aio)
{
    if (!aio->pending)
        return 0;
    const struct aiocb* list[1] = {&aio->control};
    int err;
    while ((err = ::aio_error(&aio->control)) == EINPROGRESS) {
        if (::aio_suspend(list, 1, nullptr) != 0 && errno != EINTR) {
            // The request is still queued and reads its buffer: keep waiting
            // for it rather than hand the buffer back.
            RS_DIAG_ERRNO("aio_suspend");
        }
    }
    aio->pending = false;
    const ssize_t n = ::aio_return(&aio->control);
    if (err != 0) {
        errno = err;
        RS_DIAG_ERRNO("aio_error");
        return -1;
    }
    if (n < 0) {
        RS_DIAG_ERRNO("aio_return");
        return -1;
    }
    if (static_cast<size_t>(n) != aio->control.aio_nbytes) {
        errno = EIO;
        RS_DIAG_ERRNO("aio_return");
        return -1;
    }
    return n;
}

size_t buffer_copy_out(buffer_t* b, void* buffer, size_t length)
{
    const size_t n = std::min(length, b->size);
    const size_t first = std::min(n, b->capacity - b->head);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    std::memcpy(out, b->data.get() + b->head, first);
    std::memcpy(out + first, b->data.get(), n - first);
    b->head = (b->head + n) % b->capacity;
    b->size -= n;
    if (b->size == 0)
        b->head = 0;
    return n;
}

size_t buffer_copy_in(buffer_t* b, const void* buffer, size_t length)
{
    const size_t n = std::min(length, b->capacity - b->size);
    const size_t tail = (b->head + b->size) % b->capacity;
    const size_t first = std::min(n, b->capacity - tail);
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    std::memcpy(b->data.get() + tail, in, first);
    std::memcpy(b->data.get(), in + first, n - first);
    b->size += n;
    return n;
}

bool buffer_is_full(const buffer_t* b)
{
    return b->size == b->capacity;
}

size_t buffer_left(const buffer_t* b)
{
    return b->capacity - b->size;
}

size_t buffer_size(const buffer_t* b)
{
    return b->size;
}

void buffer_clear(buffer_t* b)
{
    b->size = 0;
    b->head = 0;
}

ssize_t buffer_read_fd(buffer_t* b, const fd_t& fd)
{
    if (buffer_is_full(b))
        return 0;
    uint8_t* room;
    size_t room_size;
    if (b->head + b->size <= b->capacity) {
        if (b->head > 0) {
            std::memmove(b->data.get(), b->data.get() + b->head, b->size);
            b->head = 0;
        }
        room = b->data.get() + b->size;
        room_size = b->capacity - b->size;
    } else {
        const size_t tail = b->head + b->size - b->capacity;
        room = b->data.get() + tail;
        room_size = b->head - tail;
    }
    const ssize_t n = fd_read(fd, room, room_size);
    if (n < 0)
        return -1;
    b->size += static_cast<size_t>(n);
    return n;
}

int buffer_write_fd(buffer_t* b, const fd_t& fd)
{
    const size_t first = std::min(b->size, b->capacity - b->head);
    const int r = fd_write_all(fd, b->data.get() + b->head, first) == 0 &&
                          fd_write_all(fd, b->data.get(), b->size - first) == 0
                      ? 0
                      : -1;
    buffer_clear(b);
    return r;
}

int buffer_resize(buffer_t* b, size_t capacity)
{
    if (b->capacity >= capacity)
        return 0;
    if (b->size > 0)
        return -1;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[capacity]);
    if (!data) {
        errno = ENOMEM;
        RS_DIAG_ERRNO("malloc");
        return -1;
    }
    b->data = std::move(data);
    b->capacity = capacity;
    buffer_clear(b);
    return 0;
}

void fd_bio_load(fd_bio_t* bio, const fd_t& fd, size_t capacity)
{
    bio->fd = fd;
    bio->r_buffer.reset(new buffer_t(capacity));
    bio->w_buffer.reset(new buffer_t(capacity));
}

void fd_bio_unload(fd_bio_t* bio)
{
    bio->r_buffer.reset();
    bio->w_buffer.reset();
}

int fd_bio_read(fd_bio_t* bio, void* buffer, size_t length)
{
    buffer_t* r = bio->r_buffer.get();
    if (buffer_size(r) < length && buffer_read_fd(r, bio->fd) < 0)
        return -1;
    const size_t got = buffer_copy_out(r, buffer, length);
    uint8_t* rest = static_cast<uint8_t*>(buffer) + got;
    size_t left = length - got;
    while (left > 0) {
        const ssize_t n = fd_read(bio->fd, rest, left);
        if (n <= 0)
            return -1;
        rest += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

int fd_bio_write(fd_bio_t* bio, const void* buffer, size_t length)
{
    buffer_t* w = bio->w_buffer.get();
    if (length <= buffer_left(w)) {
        buffer_copy_in(w, buffer, length);
        return 0;
    }
    if (buffer_write_fd(w, bio->fd) != 0)
        return -1;
    return fd_write_all(bio->fd, buffer, length);
}

int fd_bio_flush(fd_bio_t* bio)
{
    return buffer_write_fd(bio->w_buffer.get(), bio->fd);
}

} // namespace rsapi
