/*
 * Sends regions of files from one stream to another over a loopback connection and checks what
 * reaches the disk, once over plain sockets and once over TLS. MakeSource builds the file to send,
 * Link joins the two streams, startSend usually pushes a 4-byte header and the region from a
 * thread of its own, and receive takes both on the test's thread. SameBytes and SizeOf then
 * compare the result with the source. The sending thread shares the Link with the test, so finish
 * has to join it before sent is read, and the source descriptor must stay open until then.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libquilcat/lib/bio/buffered-io.h"
#include "libquilcat/lib/bio/ssl-client-socket.h"
#include "libquilcat/lib/bio/ssl-server-socket.h"
#include "libquilcat/lib/io/socket.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/libquilcat/lib/bio/test-controller.h"
#include "tests/libquilcat/lib/io/loopback.h"
#include "tests/support/small-file-system.h"
#include "tests/support/temp-dir.h"

using namespace DriftvaleApplication;
using dvtest::SmallFileSystem;

namespace {

constexpr uint64_t MiB = 1 << 20;
const char kHeader[] = "HDR!";

// Runs a linear congruential generator whose 32-bit state wraps by unsigned overflow. The result
// depends on seed and len alone, and a shorter string is the beginning of a longer one from the
// same seed.
std::string TransferPattern(size_t len, unsigned seed)
{
    std::string s(len, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < len; ++i) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte, as the low bits of such a generator repeat after a short cycle.
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// A file of size bytes, mostly holes, with distinct data every MiB and at
// both ends, so that a misplaced or missing chunk shows.
void MakeSource(const std::string& path, uint64_t size)
{
    const UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_EQ(ftruncate(fd.get(), static_cast<off_t>(size)), 0);
    std::vector<uint64_t> places;
    // Takes only places with room for a whole block: 4 MiB gives 0, 1, 2 and 3 MiB, and the push
    // after the loop adds the last 4096 bytes. Below 4096 bytes the loop adds nothing and one
    // shorter block at 0 fills the file.
    for (uint64_t at = 0; at + 4096 <= size; at += MiB) {
        places.push_back(at);
    }
    places.push_back(size >= 4096 ? size - 4096 : 0);
    for (size_t i = 0; i < places.size(); ++i) {
        const std::string block =
            TransferPattern(static_cast<size_t>(std::min<uint64_t>(4096, size)), unsigned(i) + 1);
        ASSERT_EQ(pwrite(fd.get(), block.data(), block.size(), static_cast<off_t>(places[i])),
                  static_cast<ssize_t>(block.size()));
    }
}

off_t SizeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Compares two files chunk by chunk, never holding either whole.
::testing::AssertionResult SameBytes(const std::string& a, const std::string& b, off_t from = 0,
                                     off_t to = -1)
{
    const UniqueFd fa(open(a.c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd fb(open(b.c_str(), O_RDONLY | O_CLOEXEC));
    // A negative to asks for whole files, whose lengths must then agree. With an explicit range
    // the lengths do not count, so a target longer than the region can still be compared over the
    // region.
    if (to < 0) {
        if (SizeOf(a) != SizeOf(b)) {
            return ::testing::AssertionFailure() << "sizes " << SizeOf(a) << " and " << SizeOf(b);
        }
        to = SizeOf(a);
    }
    std::vector<char> ba(MiB);
    std::vector<char> bb(MiB);
    for (off_t at = from; at < to;) {
        const size_t n = static_cast<size_t>(std::min<off_t>(to - at, static_cast<off_t>(MiB)));
        // A short pread counts as a difference, so a file that ends before to fails instead of
        // leaving stale buffer contents to be compared.
        if (pread(fa.get(), ba.data(), n, at) != static_cast<ssize_t>(n) ||
            pread(fb.get(), bb.data(), n, at) != static_cast<ssize_t>(n) ||
            memcmp(ba.data(), bb.data(), n) != 0) {
            return ::testing::AssertionFailure() << "differ in the MiB at " << at;
        }
        at += static_cast<off_t>(n);
    }
    return ::testing::AssertionSuccess();
}

// The default flags leave O_TRUNC out, because tests that reopen a target rely on its old bytes
// still being there.
UniqueFd OpenFile(const std::string& path, int flags = O_RDWR | O_CREAT)
{
    return UniqueFd(open(path.c_str(), flags | O_CLOEXEC, 0644));
}

enum class Path { Plain, Tls };

// One connection over 127.0.0.1 with a stream at each end, plain or TLS,
// set up the way a channel sets them up.
struct Link {
    explicit Link(Path path)
    {
        fcntl(pair.far.get(), F_SETFL, fcntl(pair.far.get(), F_GETFL) | O_NONBLOCK);
        Socket far(pair.far.get());
        Socket near(pair.near.get());
        auto plain = std::make_unique<BufferedIO>();
        plain->load(near);
        if (path == Path::Plain) {
            auto s = std::make_unique<BufferedIO>();
            s->load(far);
            sender = std::move(s);
            receiver = std::move(plain);
            return;
        }
        const dvtest::TestCertificates& certs = dvtest::TestCertificates::Get();
        auto server = std::make_unique<SslServerSocket>();
        EXPECT_EQ(server->setCertificate(certs.selfCert()), 1);
        EXPECT_EQ(server->setPrivateKey(certs.selfKey()), 1);
        auto client = std::make_unique<SslClientSocket>();
        client->setVerify(false);
        int accepted = -1;
        // Each side of the handshake waits for the other, so the server's load needs its own
        // thread while the client's runs here. accepted is read after the join, when the thread
        // has finished writing it.
        std::thread handshake([&] { accepted = server->load(far); });
        EXPECT_EQ(plain->handoverTo(*client), 0);
        handshake.join();
        EXPECT_EQ(accepted, 0);
        sender = std::move(server);
        receiver = std::move(client);
    }

    // Sends the header and length bytes of src from offset on a thread, then,
    // when asked, drops the connection without any goodbye.
    void startSend(int srcFd, uint64_t offset, uint64_t length, bool cut)
    {
        // The numbers are captured by value, because startSend returns while the thread runs. The
        // Link itself is captured as a pointer and must outlive the thread, which finish sees to.
        // srcFd must stay open as long, so the tests declare its owner before the Link.
        sending = std::thread([this, srcFd, offset, length, cut] {
            File src(srcFd);
            sender->write(kHeader, 4);
            sent = sender->sendfile(src, static_cast<offset_type>(offset), length);
            sender->flush();
            if (cut) {
                sender->unload();
                pair.far.reset();
            }
        });
    }

    // Waits until n bytes have arrived at the receiving end, so that the
    // first read takes file bytes into the stream's read buffer with it.
    void waitPending(size_t n) const
    {
        // FIONREAD tells how much the kernel holds without taking it. After 500 rounds of 10 ms,
        // about 5 seconds, the wait ends without reporting a failure and leaves the verdict to the
        // test's own checks. Over TLS the count is of encrypted bytes.
        int pending = 0;
        for (int i = 0; i < 500 && (ioctl(pair.near.get(), FIONREAD, &pending) != 0 || size_t(pending) < n);
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Reads the header, then receives length bytes into dst at offset.
    int64_t receive(int dstFd, uint64_t offset, uint64_t length)
    {
        // Header and region come through the same stream, so file bytes that read took into the
        // buffer have to be used by recvfile first. The result is recvfile's own: the full length,
        // less after a cut, or -1 on a storage error.
        char header[4];
        EXPECT_EQ(receiver->read(header, 4), 4);
        File dst(dstFd);
        return receiver->recvfile(dst, static_cast<offset_type>(offset), length);
    }

    // Lets a sender that is still trying give up, and waits for it.
    void finish()
    {
        // The order matters: closing the near end makes a sender blocked on a full socket fail, so
        // its thread ends, while joining first could wait for ever. A second call, as the
        // destructor makes after a test's own, finds nothing left to join.
        receiver->unload();
        pair.near.reset();
        if (sending.joinable()) {
            sending.join();
        }
    }

    ~Link() { finish(); }

    dvtest::LoopbackPair pair;
    std::unique_ptr<BufferedIOBase> sender;
    std::unique_ptr<BufferedIOBase> receiver;
    std::thread sending;
    int64_t sent = -1;
};

class FileTransferTest : public ::testing::TestWithParam<Path> {
protected:
    dvtest::TempDir m_dir;
};

TEST_P(FileTransferTest, LargeRegionRoundTripsByteIdentical)
{
    const uint64_t size = 64 * MiB;
    MakeSource(m_dir / "src", size);
    const UniqueFd src = OpenFile(m_dir / "src", O_RDONLY);
    const UniqueFd dst = OpenFile(m_dir / "dst");

    Link link(GetParam());
    link.startSend(src.get(), 0, size, false);
    EXPECT_EQ(link.receive(dst.get(), 0, size), static_cast<int64_t>(size));
    link.finish();
    EXPECT_EQ(link.sent, static_cast<int64_t>(size));
    EXPECT_TRUE(SameBytes(m_dir / "src", m_dir / "dst"));
}

// The source is read at the same offset as the target is written, so the region ends at offset +
// length in both, and the target must end at the larger of that and oldSize.
struct RegionCase {
    uint64_t oldSize;
    uint64_t offset;
    uint64_t length;
};

TEST_P(FileTransferTest, RegionLandsAtItsOffsetAndTheOldTailStays)
{
    const std::vector<RegionCase> cases = {
        {5000, 0, 1000},          // the old bytes 1000 to 4999 stay
        {20000, 5000, 6000},      // all of it arrives with the header
        {0, 0, 3 * MiB},          // a new file
        {4096, 4096, 3 * MiB},    // appended at a page boundary
        {1000, 777, 2 * MiB},     // overlaps the old end at an odd offset
        {3 * MiB + 5, 1000, MiB}, // a mapped receive inside a longer file
    };
    MakeSource(m_dir / "src", 4 * MiB);
    const UniqueFd src = OpenFile(m_dir / "src", O_RDONLY);
    for (const RegionCase& c : cases) {
        const std::string dst = m_dir / "dst";
        dvtest::WriteFile(dst, std::string(c.oldSize, 'O'));
        // A fresh descriptor: its position is 0, not the region's offset.
        const UniqueFd fd = OpenFile(dst);
        Link link(GetParam());
        dvtest::TestController progress;
        link.startSend(src.get(), c.offset, c.length, false);
        // Asks for 1004 bytes in the first case but at most 64 KiB in the long ones, since the
        // kernel need not buffer a whole region while nobody reads.
        link.waitPending(static_cast<size_t>(std::min<uint64_t>(4 + c.length, 65536)));
        char header[4];
        ASSERT_EQ(link.receiver->read(header, 4), 4);
        // Attached after the header was read, so that its 4 bytes stay out of the reported count.
        link.receiver->setController(&progress);
        File file(fd.get());
        EXPECT_EQ(link.receiver->recvfile(file, static_cast<offset_type>(c.offset), c.length),
                  static_cast<int64_t>(c.length))
            << c.offset;
        link.finish();
        EXPECT_EQ(progress.reported, c.length);

        // For {20000, 5000, 6000} the region ends at 11000 and the size stays 20000; the 5000
        // bytes before it and the 9000 after it are still 'O'.
        const uint64_t end = c.offset + c.length;
        EXPECT_EQ(SizeOf(dst), static_cast<off_t>(std::max(c.oldSize, end))) << c.offset;
        EXPECT_TRUE(SameBytes(m_dir / "src", dst, static_cast<off_t>(c.offset), static_cast<off_t>(end)));
        const std::string stored = dvtest::ReadFile(dst);
        EXPECT_EQ(stored.substr(0, std::min(c.offset, c.oldSize)),
                  std::string(std::min(c.offset, c.oldSize), 'O'));
        if (c.oldSize > end) {
            EXPECT_EQ(stored.substr(end), std::string(c.oldSize - end, 'O'));
        }
    }
}

TEST_P(FileTransferTest, ProgressCountsTheRegionNotTheNextMessageReadWithIt)
{
    // The region arrives after its header was read, together with the start
    // of the next message: one refill of the read buffer takes both.
    const std::string region = TransferPattern(5000, 7);
    const std::string next = TransferPattern(3000, 8);
    Link link(GetParam());
    ASSERT_EQ(link.sender->write(kHeader, 4), 4);
    ASSERT_EQ(link.sender->flush(), 0);
    char header[4];
    ASSERT_EQ(link.receiver->read(header, 4), 4);
    const std::string both = region + next;
    ASSERT_EQ(link.sender->write(both.data(), both.size()), static_cast<ssize_t>(both.size()));
    ASSERT_EQ(link.sender->flush(), 0);
    link.waitPending(both.size());

    dvtest::TestController progress;
    link.receiver->setController(&progress);
    const UniqueFd fd = OpenFile(m_dir / "dst");
    File file(fd.get());
    EXPECT_EQ(link.receiver->recvfile(file, 0, region.size()), static_cast<int64_t>(region.size()));
    EXPECT_EQ(progress.reported, region.size());
    link.receiver->setController(nullptr);
    EXPECT_EQ(dvtest::ReadFile(m_dir / "dst"), region);

    // The 3000 bytes behind the region must still be in the stream, in order, for an ordinary
    // read.
    std::string after(next.size(), '\0');
    EXPECT_EQ(link.receiver->read(&after[0], after.size()), static_cast<ssize_t>(after.size()));
    EXPECT_EQ(after, next);
}

TEST_P(FileTransferTest, ConnectionCutAfterAFewHundredBytesFailsCleanly)
{
    MakeSource(m_dir / "src", 2 * MiB);
    const UniqueFd src = OpenFile(m_dir / "src", O_RDONLY);
    // Into a new file, and into one longer than what arrives but shorter than
    // the region: neither is left with the region's full length.
    for (const uint64_t oldSize : {uint64_t(0), uint64_t(5000)}) {
        const std::string dst = m_dir / "dst";
        dvtest::WriteFile(dst, std::string(oldSize, 'O'));
        const UniqueFd fd = OpenFile(dst);
        Link link(GetParam());
        link.startSend(src.get(), 0, 300, true);
        link.waitPending(304);
        // A lost connection gives the count of what was stored, not -1. The short count and a
        // stream no longer good to read are what tell the caller.
        EXPECT_EQ(link.receive(fd.get(), 0, 2 * MiB), 300);
        EXPECT_FALSE(link.receiver->isGoodToRead());
        link.finish();
        EXPECT_EQ(SizeOf(dst), static_cast<off_t>(std::max<uint64_t>(oldSize, 300)));
        EXPECT_TRUE(SameBytes(m_dir / "src", dst, 0, 300));
    }
}

TEST_P(FileTransferTest, ResumedReceiveCompletesTheFile)
{
    const uint64_t size = 6 * MiB + 12345;
    MakeSource(m_dir / "src", size);
    const UniqueFd src = OpenFile(m_dir / "src", O_RDONLY);
    const std::string dst = m_dir / "dst";
    // This is 2097929 bytes, which leaves 4205872 for the second connection and makes it start 777
    // bytes past a page boundary.
    const uint64_t cut = 2 * MiB + 777;
    {
        const UniqueFd fd = OpenFile(dst);
        Link link(GetParam());
        link.startSend(src.get(), 0, cut, true);
        EXPECT_EQ(link.receive(fd.get(), 0, size), static_cast<int64_t>(cut));
    }
    // What a resumed download finds: exactly the bytes that arrived.
    EXPECT_EQ(SizeOf(dst), static_cast<off_t>(cut));
    {
        // Opened without truncation, so the first part survives. The offset has to be passed to
        // recvfile, as the new descriptor stands at 0.
        const UniqueFd fd = OpenFile(dst);
        Link link(GetParam());
        link.startSend(src.get(), cut, size - cut, false);
        link.waitPending(65536);
        EXPECT_EQ(link.receive(fd.get(), cut, size - cut), static_cast<int64_t>(size - cut));
    }
    EXPECT_TRUE(SameBytes(m_dir / "src", dst));
}

TEST_P(FileTransferTest, AbortEndsAStalledSend)
{
    MakeSource(m_dir / "src", 64 * MiB);
    const UniqueFd src = OpenFile(m_dir / "src", O_RDONLY);
    Link link(GetParam());
    dvtest::TestController controller;
    link.sender->setController(&controller);
    link.sender->setTimeout(0);
    // The receiver reads nothing, so the send stalls once the socket buffers
    // are full.
    File file(src.get());
    // sendfile blocks this thread, so the abort has to come from another. The 300 ms give the send
    // time to fill the buffers first.
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        controller.requestAbort();
    });
    const int64_t sent = link.sender->sendfile(file, 0, 64 * MiB);
    aborter.join();
    EXPECT_LT(sent, static_cast<int64_t>(64 * MiB));
    EXPECT_EQ(link.sender->error(), BufferedIOBase::BIO_ERR_ABORTED);
}

TEST_P(FileTransferTest, FullDiskFailsWithDiskFull)
{
    // Declared before the descriptor, so it is destroyed after the file inside it has been closed.
    const SmallFileSystem small(m_dir / "small");
    if (!small.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    MakeSource(m_dir / "src", 4 * MiB);
    const UniqueFd src = OpenFile(m_dir / "src", O_RDONLY);
    const std::string dst = m_dir / "small/dst";
    const UniqueFd fd = OpenFile(dst);
    Link link(GetParam());
    link.startSend(src.get(), 0, 4 * MiB, false);
    // A storage error gives -1 even when part of the region was stored, unlike a cut connection.
    EXPECT_EQ(link.receive(fd.get(), 0, 4 * MiB), -1);
    EXPECT_EQ(link.receiver->error(), BufferedIOBase::BIO_ERR_DISKFULL);
    EXPECT_TRUE(link.receiver->isErrorDiskFull());
    link.finish();
    // The file keeps only what was stored, not a 4 MiB length.
    EXPECT_LE(SizeOf(dst), static_cast<off_t>(MiB));
}

TEST_P(FileTransferTest, FileSizeLimitFailsWithFileTooBig)
{
    MakeSource(m_dir / "src", 4 * MiB);
    const UniqueFd src = OpenFile(m_dir / "src", O_RDONLY);
    const std::string dst = m_dir / "dst";
    const UniqueFd fd = OpenFile(dst);
    Link link(GetParam());
    link.startSend(src.get(), 0, 4 * MiB, false);

    // Over the limit the kernel raises SIGXFSZ besides failing with EFBIG.
    const sighandler_t old = signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process, so the source is written before it is set and the old
    // value comes back right after the receive. Only the soft limit is lowered, since an
    // unprivileged process cannot raise a hard limit again.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = MiB;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int64_t got = link.receive(fd.get(), 0, 4 * MiB);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old);

    EXPECT_EQ(got, -1);
    EXPECT_EQ(link.receiver->error(), BufferedIOBase::BIO_ERR_FBIG);
    EXPECT_TRUE(link.receiver->isErrorFileTooBig());
    link.finish();
    EXPECT_LE(SizeOf(dst), static_cast<off_t>(MiB));
}

// The function names the two runs Plain and Tls in place of 0 and 1, so a failure shows which kind
// of stream it concerns.
INSTANTIATE_TEST_SUITE_P(BothPaths, FileTransferTest, ::testing::Values(Path::Plain, Path::Tls),
                         [](const ::testing::TestParamInfo<Path>& info) {
                             return info.param == Path::Plain ? "Plain" : "Tls";
                         });

} // namespace
