/*
 * Exercises the low-level I/O layer: the ring buffer, buffered descriptor reads and writes,
 * asynchronous writes and the opening of descriptors. The ring tests place the head by hand so
 * that held bytes or free space wrap around the end of the storage, where copying has to be done
 * in two pieces. The descriptor tests use small buffers and real temporary files, then compare
 * what reached the disk. Failures are checked through return values and, in two tests, through the
 * text logged to standard error.
 */
#include "rsapi/xio.h"

#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"

using namespace rsapi;

namespace {

// A ring of capacity 8 whose held bytes start at `head`.
buffer_t Ring(size_t head, const std::string& held)
{
    buffer_t b(8);
    b.head = head;
    for (size_t i = 0; i < held.size(); ++i)
        b.data[(head + i) % 8] = static_cast<uint8_t>(held[i]);
    b.size = held.size();
    return b;
}

} // namespace

TEST(RingBuffer, CopyInFillsOnlyTheGapAfterWrappedBytes)
{
    buffer_t b = Ring(5, "abcdef"); // indexes 5, 6, 7, 0, 1, 2
    b.data[3] = b.data[4] = '.';
    // Six of eight places are taken, so only X and Y fit; the count returned tells the caller that
    // Z was left out.
    EXPECT_EQ(buffer_copy_in(&b, "XYZ", 3), 2u);
    EXPECT_EQ(b.data[3], 'X');
    EXPECT_EQ(b.data[4], 'Y');
    EXPECT_TRUE(buffer_is_full(&b));
    char out[8];
    EXPECT_EQ(buffer_copy_out(&b, out, 8), 8u);
    EXPECT_EQ(std::string(out, 8), "abcdefXY");
}

TEST(RingBuffer, CopyOutOfMoreThanHeldReturnsHeldAndResetsHead)
{
    buffer_t b = Ring(6, "wxyz");
    char out[16];
    EXPECT_EQ(buffer_copy_out(&b, out, sizeof(out)), 4u);
    EXPECT_EQ(std::string(out, 4), "wxyz");
    // Advancing the head by four would leave it at 2; a drained buffer starts again at 0 instead,
    // which makes all its space contiguous.
    EXPECT_EQ(b.head, 0u);
    EXPECT_EQ(buffer_size(&b), 0u);
    EXPECT_EQ(buffer_left(&b), 8u);
}

TEST(RingBuffer, ResizeOnlyAnEmptyBuffer)
{
    buffer_t b = Ring(0, "ab");
    EXPECT_EQ(buffer_resize(&b, 4), 0); // already large enough
    // Growing is refused while bytes are held; the same request succeeds once the buffer is
    // cleared.
    EXPECT_EQ(buffer_resize(&b, 64), -1);
    buffer_clear(&b);
    EXPECT_EQ(buffer_resize(&b, 64), 0);
    EXPECT_EQ(b.capacity, 64u);
    // A requested capacity of 0 selects the default size.
    EXPECT_EQ(buffer_t(0).capacity, 8192u);
}

TEST(RingBuffer, ReadAndWriteThroughWrappedStorage)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "in", "0123456789");
    ScopedFd in;
    ASSERT_EQ(fd_open_read(dir / "in", in.ptr()), 0);
    buffer_t b = Ring(6, "abcd"); // wraps: free gap is indexes 2 to 5
    // The gap limits the read to 0123; the other six bytes of the file stay unread.
    EXPECT_EQ(buffer_read_fd(&b, in.get()), 4);
    EXPECT_TRUE(buffer_is_full(&b));
    EXPECT_EQ(buffer_read_fd(&b, in.get()), 0); // full: nothing read

    ScopedFd out;
    ASSERT_EQ(fd_open_write(dir / "out", out.ptr()), 0);
    // Success is 0, not a byte count, and the whole ring is drained: indexes 6 and 7 first, then 0
    // to 5.
    EXPECT_EQ(buffer_write_fd(&b, out.get()), 0);
    EXPECT_EQ(buffer_size(&b), 0u);
    EXPECT_EQ(dvtest::ReadFile(dir / "out"), "abcd0123");
}

TEST(BufferedIo, ReadPastTheEndFails)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "six", "123456");
    ScopedFd fd;
    ASSERT_EQ(fd_open_read(dir / "six", fd.ptr()), 0);
    fd_bio_t bio;
    fd_bio_load(&bio, fd.get(), 4);
    char out[10];
    // Ten bytes are asked of a six-byte file. The read is all or nothing, so the caller gets -1
    // rather than a short count.
    EXPECT_EQ(fd_bio_read(&bio, out, 10), -1);
}

TEST(BufferedIo, ReadsLargerThanTheBufferComeWhole)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "in", "abcdefghijklmnopqrstuvwxyz");
    ScopedFd fd;
    ASSERT_EQ(fd_open_read(dir / "in", fd.ptr()), 0);
    fd_bio_t bio;
    fd_bio_load(&bio, fd.get(), 4);
    char out[26];
    // Reading one byte first means the 20-byte read can find leftovers in the 4-byte buffer, which
    // must come out ahead of bytes taken from the file. The three reads, 1 + 20 + 5, use up all 26
    // letters, so one more byte fails.
    ASSERT_EQ(fd_bio_read(&bio, out, 1), 0);
    ASSERT_EQ(fd_bio_read(&bio, out + 1, 20), 0);
    ASSERT_EQ(fd_bio_read(&bio, out + 21, 5), 0);
    EXPECT_EQ(std::string(out, 26), "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(fd_bio_read(&bio, out, 1), -1);
}

TEST(BufferedIo, LargeWriteFlushesBufferedBytesFirst)
{
    dvtest::TempDir dir;
    ScopedFd fd;
    ASSERT_EQ(fd_open_write(dir / "out", fd.ptr()), 0);
    fd_bio_t bio;
    fd_bio_load(&bio, fd.get(), 8);
    ASSERT_EQ(fd_bio_write(&bio, "abc", 3), 0);
    // Ten bytes exceed the 8-byte buffer, and abc is still waiting in it; writing the digits out
    // ahead of abc would reverse the order on disk.
    ASSERT_EQ(fd_bio_write(&bio, "0123456789", 10), 0);
    ASSERT_EQ(fd_bio_write(&bio, "xyz", 3), 0);
    // The last three bytes fit in the buffer, so they are not on disk until the flush.
    EXPECT_EQ(dvtest::ReadFile(dir / "out"), "abc0123456789");
    ASSERT_EQ(fd_bio_flush(&bio), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "out"), "abc0123456789xyz");
}

TEST(AsyncWrite, ConsecutiveWritesAppendInOrder)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "out", "stale content");
    ScopedFd fd;
    ASSERT_EQ(fd_open_write(dir / "out", fd.ptr()), 0);
    fd_aio_t aio;
    const std::string first(100000, 'a');
    const std::string second = "tail";
    // The data must stay alive until the wait returns, since the write may still be reading it.
    ASSERT_EQ(fd_aio_write(&aio, fd.get(), first.data(), first.size()), 0);
    EXPECT_EQ(fd_aio_wait(&aio), static_cast<ssize_t>(first.size()));
    // The second write has to land at offset 100,000, right after the first, though the caller
    // passes no offset.
    ASSERT_EQ(fd_aio_write(&aio, fd.get(), second.data(), second.size()), 0);
    EXPECT_EQ(fd_aio_wait(&aio), 4);
    EXPECT_EQ(fd_aio_wait(&aio), 0); // nothing in flight
    EXPECT_EQ(dvtest::ReadFile(dir / "out"), first + second);
}

TEST(AsyncWrite, FailedWriteIsReported)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "ro", "x");
    ScopedFd fd;
    ASSERT_EQ(fd_open_read(dir / "ro", fd.ptr()), 0);
    fd_aio_t aio;
    testing::internal::CaptureStderr();
    // A write to a read-only descriptor may be refused when submitted or only on completion.
    // Either is accepted, but an error must be logged in both cases, so the capture begins before
    // the write.
    if (fd_aio_write(&aio, fd.get(), "data", 4) == 0) {
        EXPECT_EQ(fd_aio_wait(&aio), -1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("xio.cpp ("), std::string::npos) << err;
    EXPECT_NE(err.find("Bad file descriptor (9)"), std::string::npos) << err;
}

TEST(Descriptors, OpenFailureIsReportedWithTheSystemError)
{
    fd_t fd;
    testing::internal::CaptureStderr();
    EXPECT_EQ(fd_open_read("/nonexistent/file", &fd), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fd_is_open(fd));
    EXPECT_NE(err.find("open: No such file or directory (2)"), std::string::npos) << err;
    // Syncing a descriptor that was never opened is an error too, not a silent success.
    EXPECT_EQ(fd_sync(fd), -1);
}
