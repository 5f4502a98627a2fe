#pragma once

#include <aio.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/types.h>

#include "ustring/ustring.h"

// Descriptors, one asynchronous write at a time, a ring buffer and a
// buffered reader and writer: the plumbing under the file readers and their
// handlers. Every function reports a failure with -1 and a line on standard
// error.
namespace rsapi {

// A descriptor number; -1 when not open. It is never closed by going away:
// its owner calls fd_close (or holds it in a ScopedFd).
struct fd_t {
    int fd = -1;
};

// One POSIX asynchronous write control block, describing at most one write
// in flight. Going away waits for that write, so that neither its buffer nor
// its descriptor is released under it: declare it after both.
struct fd_aio_t {
    struct aiocb control;
    bool pending = false;

    fd_aio_t();
    ~fd_aio_t();
    fd_aio_t(const fd_aio_t&) = delete;
    fd_aio_t& operator=(const fd_aio_t&) = delete;
};

// A ring of bytes: size bytes held from head on, wrapping at capacity.
struct buffer_t {
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
    size_t size = 0;
    size_t head = 0;

    // 0 means 8192. Storage that cannot be had prints "malloc" and throws
    // std::bad_alloc.
    explicit buffer_t(size_t capacity = 0);
};

// A buffered reader and writer over a descriptor owned by someone else.
struct fd_bio_t {
    fd_t fd;
    std::unique_ptr<buffer_t> w_buffer;
    std::unique_ptr<buffer_t> r_buffer;
};

// Closes the descriptor it holds when it goes away.
class ScopedFd {
public:
    ScopedFd() = default;
    ~ScopedFd();
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    fd_t* ptr() { return &m_fd; }
    const fd_t& get() const { return m_fd; }

private:
    fd_t m_fd;
};

bool fd_is_open(const fd_t& fd);
// Read-only, with 64-bit offsets.
int fd_open_read(const ustring& path, fd_t* fd);
// Write-only, created with mode 0644 (less the umask), truncated, every write
// appended at the end.
int fd_open_write(const ustring& path, fd_t* fd);
void fd_close(fd_t* fd);
// One read: the count, 0 at the end of the file, possibly short.
ssize_t fd_read(const fd_t& fd, void* buffer, size_t length);
// One write; the system call's result unchanged, no diagnostic.
ssize_t fd_write(const fd_t& fd, const void* buffer, size_t length);
// Writes all bytes, going on after a short write; 0 or -1 (and "fd_write").
int fd_write_all(const fd_t& fd, const void* buffer, size_t length);
int fd_seek(const fd_t& fd, uint64_t offset);
int fd_sync(const fd_t& fd);
int fd_stat(const fd_t& fd, uint64_t* size);

// Submits one write of buffer, which must stay unchanged until fd_aio_wait
// returns. The block's offset stays 0: the write lands at the end of the
// file through the descriptor's append mode, so consecutive writes keep the
// order in which they were submitted.
int fd_aio_write(fd_aio_t* aio, const fd_t& fd, const void* buffer, size_t length);
// Waits for the write in flight: the bytes written, -1 when it failed or
// wrote less than asked, 0 when nothing was in flight.
ssize_t fd_aio_wait(fd_aio_t* aio);

size_t buffer_copy_out(buffer_t* b, void* buffer, size_t length);
size_t buffer_copy_in(buffer_t* b, const void* buffer, size_t length);
bool buffer_is_full(const buffer_t* b);
size_t buffer_left(const buffer_t* b);
size_t buffer_size(const buffer_t* b);
void buffer_clear(buffer_t* b);
// One read into the free room; the count read (0 at the end of the file or
// when full) or -1.
ssize_t buffer_read_fd(buffer_t* b, const fd_t& fd);
// Writes out every held byte and empties the buffer; 0 or -1.
int buffer_write_fd(buffer_t* b, const fd_t& fd);
// Only an empty buffer is given new storage; 0 or -1.
int buffer_resize(buffer_t* b, size_t capacity);

// Uses fd with a read and a write buffer of capacity bytes each; throws
// std::bad_alloc as buffer_t does.
void fd_bio_load(fd_bio_t* bio, const fd_t& fd, size_t capacity);
void fd_bio_unload(fd_bio_t* bio);
// All or nothing: 0 once length bytes were read, -1 when a read fails or
// the file ends first.
int fd_bio_read(fd_bio_t* bio, void* buffer, size_t length);
int fd_bio_write(fd_bio_t* bio, const void* buffer, size_t length);
int fd_bio_flush(fd_bio_t* bio);

} // namespace rsapi
