#pragma once

#include <memory>

#include "libquilcat/lib/bio/buffered-io-base.h"
#include "libquilcat/lib/bio/line-buffer.h"
#include "libquilcat/lib/bio/ring-buffer.h"

namespace DriftvaleApplication {

// The plain stream over a File or a Socket: small reads and writes go through
// 8 KiB buffers, files go to a socket by the kernel copy and come from one in
// large steps written straight to their place in the file.
class BufferedIO : public BufferedIOBase {
public:
    static constexpr size_t kBufferSize = 8192;
    // File transfers over a socket move at most this much per step.
    static constexpr size_t kFileStep = 524288;

    BufferedIO() = default;
    ~BufferedIO() override;

    int load(IOBase& io) override;
    void unload() override;
    // Delivers len bytes unless the stream ends, fails, times out or is
    // aborted: the count delivered (-1 when not loaded). A read that has to
    // wait for the peer flushes the write buffer first, so that a request
    // written without a flush cannot leave both ends waiting.
    ssize_t read(void* buf, size_t len) override;
    // Buffers or writes len bytes: len, the count written directly, 0 when a
    // needed flush failed (-1 when not loaded).
    ssize_t write(const void* buf, size_t len) override;
    // Over a socket, the kernel copies from the file: the count sent (short
    // when the stream stopped), or -1.
    int64_t sendfile(File& file, offset_type offset, uint64_t length) override;
    // Over a socket, the bytes already read ahead go first, then the rest in
    // steps of up to kFileStep.
    int64_t recvfile(File& file, offset_type offset, uint64_t length) override;
    // 0 when the write buffer is empty afterwards, else -1. Over a file what
    // was written is made durable; a socket has nothing to sync.
    int flush() override;

protected:
    size_t wait_and_write(const void* buf, size_t len) override;
    // Returns once len bytes arrived, or min (when not 0), or the stream stops.
    // Progress is reported when the bytes go to the caller, not when they
    // only fill the read buffer.
    size_t wait_and_read(void* buf, size_t len, size_t min, bool report = true);

private:
    // The loop of every blocking transfer on m_io: wait for readiness in
    // steps, run one step (given the count done so far), count what it moved
    // (and report it when asked). A step that moves nothing sets endFlag, or
    // is an error when endFlag is 0.
    template <typename Step>
    uint64_t pump(IOBase::Mode mode, uint32_t endFlag, uint64_t len, uint64_t min, bool report, Step step);
    // Takes up to len bytes from the read buffer and reports them.
    size_t takeBuffered(char* out, size_t len);

    std::unique_ptr<RingBuffer<char>> m_rbuf;
    std::unique_ptr<LineBuffer<char>> m_wbuf;
};

} // namespace DriftvaleApplication
