/*
 * Exercises BufferedIO over a connected loopback socket pair, then over files and a descriptor
 * type it does not support. In the socket tests the stream works on the near end while the test
 * plays the peer on the far end. Several of them look at the raw sockets to tell bytes held in the
 * stream's buffers from bytes still in the kernel, which is why they wait for arrival before
 * looking. Write tests depend on the same split: small writes stay in the stream until a flush or
 * a waiting read pushes them out.
 */
#include "libquilcat/lib/bio/buffered-io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "libquilcat/lib/io/socket.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "tests/libquilcat/lib/bio/test-controller.h"
#include "tests/libquilcat/lib/io/loopback.h"
#include "tests/support/scheduling-slack.h"
#include "tests/support/temp-dir.h"

using namespace DriftvaleApplication;

namespace {

// The factor 13 alone would only alternate two letters; adding i / 97 shifts them every 97 bytes,
// so lost or moved blocks tend to show. With base 'a', positions 96, 97 and 98 hold a, o and b.
// The sequence repeats after 2522 bytes. Base 'A' makes a second payload distinguishable from the
// first.
std::string Pattern(size_t len, char base = 'a')
{
    std::string s(len, '\0');
    for (size_t i = 0; i < len; ++i) {
        s[i] = static_cast<char>(base + (i * 13 + i / 97) % 26);
    }
    return s;
}

// Waits at most five seconds and ignores the outcome, so a timeout surfaces in the check that
// follows. Returning means that something has arrived, not necessarily everything.
void WaitReadable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 5000);
}

// What is waiting on fd right now, without blocking.
std::string Pending(int fd)
{
    // The bytes are consumed, so the stream can no longer read them. An empty result can mean
    // nothing waiting, a closed peer or an error.
    std::string out(65536, '\0');
    const ssize_t n = recv(fd, &out[0], out.size(), MSG_DONTWAIT);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// An IOBase that is neither a File nor a Socket.
class PipeEnd : public IOBase {
public:
    // No data can move through this type: both directions fail. It exists to be accepted by load
    // and then refused by the file transfers.
    ssize_t read(void*, size_t) override { return -1; }
    ssize_t write(const void*, size_t) override { return -1; }
    int sync() override { return 0; }
    void close() override {}
    int select(Mode, std::chrono::milliseconds) override { return 1; }
    std::unique_ptr<IOBase> clone() const override { return std::make_unique<PipeEnd>(); }
};

// A descriptor object of kind Base that counts the syncs asked of it and of
// its clones.
template <typename Base>
class SyncCounter : public Base {
public:
    // The counter is held by reference and handed on to clones, so all copies add to one int,
    // which must outlive them.
    SyncCounter(int fd, int& count) : Base(fd), m_count(count) {}
    int sync() override
    {
        ++m_count;
        return Base::sync();
    }
    std::unique_ptr<IOBase> clone() const override
    {
        // Without this override a clone would be a plain Base, and its syncs would go uncounted.
        return std::make_unique<SyncCounter>(this->fd(), m_count);
    }

private:
    int& m_count;
};

class BufferedIOTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This Socket ends with SetUp while the tests go on using the connection, so the stream
        // cannot depend on the object passed to load.
        Socket s(m_pair.near.get());
        ASSERT_EQ(m_bio.load(s), 0);
        m_bio.setController(&m_controller);
    }

    // Members are destroyed in reverse order, so the stream goes before the controller it points
    // to and before the socket pair. Keep m_bio last.
    dvtest::LoopbackPair m_pair;
    dvtest::TestController m_controller;
    BufferedIO m_bio;
};

TEST_F(BufferedIOTest, SmallReadKeepsTheSurplusForTheNextCall)
{
    const std::string data = Pattern(100);
    ASSERT_TRUE(dvtest::SendAll(m_pair.far.get(), data));
    WaitReadable(m_pair.near.get());

    char buf[100];
    ASSERT_EQ(m_bio.read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), data.substr(0, 3));
    // The other 97 bytes went into the read buffer with the first call.
    ASSERT_TRUE(dvtest::SendAll(m_pair.far.get(), "Z"));
    WaitReadable(m_pair.near.get());
    // Only "Z" is left in the socket, which proves that the first read took all 100 bytes although
    // it asked for 3. Pending also removes the "Z", so the next 97 bytes can come only from the
    // read buffer.
    EXPECT_EQ(Pending(m_pair.near.get()), "Z");
    ASSERT_EQ(m_bio.read(buf, 97), 97);
    EXPECT_EQ(std::string(buf, 97), data.substr(3));
}

TEST_F(BufferedIOTest, LargeReadGoesStraightToTheCaller)
{
    const std::string data = Pattern(10050);
    ASSERT_TRUE(dvtest::SendAll(m_pair.far.get(), data));
    std::string buf(10000, '\0');
    ASSERT_EQ(m_bio.read(&buf[0], buf.size()), 10000);
    EXPECT_EQ(buf, data.substr(0, 10000));
    // Nothing was read ahead: the last 50 bytes are still on the socket.
    WaitReadable(m_pair.near.get());
    EXPECT_EQ(Pending(m_pair.near.get()), data.substr(10000));
}

TEST_F(BufferedIOTest, SmallWritesWaitForFlushLargeOnesGoDirectly)
{
    const std::string small = Pattern(100);
    // A write reports its full length even though nothing has left the stream yet.
    ASSERT_EQ(m_bio.write(small.data(), small.size()), 100);
    EXPECT_EQ(Pending(m_pair.far.get()), "");
    ASSERT_EQ(m_bio.flush(), 0);
    EXPECT_EQ(dvtest::RecvAll(m_pair.far.get(), 100), small);

    const std::string large = Pattern(9000, 'A');
    // The peer receives all 9000 bytes before the flush below, which then has nothing to send and
    // must still succeed.
    ASSERT_EQ(m_bio.write(large.data(), large.size()), 9000);
    EXPECT_EQ(dvtest::RecvAll(m_pair.far.get(), 9000), large);
    EXPECT_EQ(m_bio.flush(), 0);
}

TEST_F(BufferedIOTest, BufferedBytesGoOutBeforeALargeWrite)
{
    // Lower case for the first block and upper case for the second make a swapped order visible in
    // the joined 10000 bytes.
    const std::string first = Pattern(5000);
    const std::string second = Pattern(5000, 'A');
    ASSERT_EQ(m_bio.write(first.data(), first.size()), 5000);
    ASSERT_EQ(m_bio.write(second.data(), second.size()), 5000);
    ASSERT_EQ(m_bio.flush(), 0);
    EXPECT_EQ(dvtest::RecvAll(m_pair.far.get(), 10000), first + second);
}

// A request written without a flush still reaches the peer once the writer
// waits for the reply; a read served from bytes already here sends nothing.
TEST_F(BufferedIOTest, AReadThatWaitsSendsTheBufferedWritesFirst)
{
    m_bio.setTimeout(5);
    std::string asked;
    // The peer answers only after receiving four bytes, so the read below can succeed only if it
    // sends "ping" before it waits. The reply has nine bytes, of which that read takes four.
    std::thread peer([&] {
        asked = dvtest::RecvAll(m_pair.far.get(), 4);
        EXPECT_TRUE(dvtest::SendAll(m_pair.far.get(), "pong+more"));
    });
    ASSERT_EQ(m_bio.write("ping", 4), 4);
    char buf[5];
    ASSERT_EQ(m_bio.read(buf, 4), 4) << m_bio.error();
    // Joining first makes it valid to look at asked, which the other thread wrote.
    peer.join();
    EXPECT_EQ(asked, "ping");
    EXPECT_EQ(std::string(buf, 4), "pong");

    ASSERT_EQ(m_bio.write("next", 4), 4);
    // The remaining five bytes are already buffered, so this read never waits and "next" stays
    // unsent until the flush.
    ASSERT_EQ(m_bio.read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "+more");
    EXPECT_EQ(Pending(m_pair.far.get()), "");
    ASSERT_EQ(m_bio.flush(), 0);
    WaitReadable(m_pair.far.get());
    EXPECT_EQ(Pending(m_pair.far.get()), "next");
}

TEST_F(BufferedIOTest, ReadEndsWhenThePeerCloses)
{
    ASSERT_TRUE(dvtest::SendAll(m_pair.far.get(), "12345"));
    m_pair.far.reset();
    char buf[10];
    // Ten bytes are asked for and five come back, because the end of the stream cuts the read
    // short. That is no error, and it closes only the reading side.
    EXPECT_EQ(m_bio.read(buf, sizeof buf), 5);
    EXPECT_FALSE(m_bio.isGoodToRead());
    EXPECT_TRUE(m_bio.isGoodToWrite());
    EXPECT_EQ(m_bio.error(), 0);
    EXPECT_EQ(m_controller.reported, 5u);
}

TEST_F(BufferedIOTest, SilentPeerTimesOut)
{
    m_bio.setTimeout(1);
    char buf[10];
    // A timeout returns 0 rather than -1, so the caller has to consult error() to tell it from a
    // peer that closed, where error() stays 0.
    EXPECT_EQ(m_bio.read(buf, sizeof buf), 0);
    EXPECT_EQ(m_bio.error(), BufferedIOBase::BIO_ERR_TIMEOUT);
}

TEST_F(BufferedIOTest, AbortEndsAStalledReadWithinAFractionOfASecond)
{
    // With a timeout of 0 the abort request has to be what ends the wait. The 200 ms delay gives
    // the read time to block first.
    m_bio.setTimeout(0);
    std::thread aborter([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_controller.requestAbort();
    });
    const auto start = std::chrono::steady_clock::now();
    char buf[10];
    EXPECT_EQ(m_bio.read(buf, sizeof buf), 0);
    aborter.join();
    EXPECT_EQ(m_bio.error(), BufferedIOBase::BIO_ERR_ABORTED);
    // The limit covers the aborter's sleep plus scheduling slack, so a read that notices the
    // request late fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(200) + dvtest::kSchedulingSlack);
}

TEST_F(BufferedIOTest, HandoverMovesTheConnection)
{
    m_bio.setTimeout(7);
    BufferedIO other;
    ASSERT_EQ(m_bio.handoverTo(other), 0);
    EXPECT_FALSE(m_bio.isGoodToRead());
    // The first handover left the source empty, so a second one fails. It must not disturb the
    // target either, which still reads "hello" afterwards.
    EXPECT_EQ(m_bio.handoverTo(other), -1);

    ASSERT_TRUE(dvtest::SendAll(m_pair.far.get(), "hello"));
    char buf[5];
    ASSERT_EQ(other.read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    // The controller came along.
    EXPECT_EQ(m_controller.reported, 5u);
}

TEST(BufferedIOKindsTest, FileTransfersNeedAFileOrASocket)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "f", "data");
    File file(open((dir / "f").c_str(), O_RDWR | O_CLOEXEC));

    BufferedIO unloaded;
    EXPECT_EQ(unloaded.sendfile(file, 0, 4), -1);
    EXPECT_EQ(unloaded.error(), BufferedIOBase::BIO_ERR_UNSUPPORTED);
    // The null buffer is never touched, since an unloaded stream fails first.
    EXPECT_EQ(unloaded.read(nullptr, 1), -1);

    PipeEnd pipe;
    BufferedIO odd;
    ASSERT_EQ(odd.load(pipe), 0);
    EXPECT_EQ(odd.sendfile(file, 0, 4), -1);
    EXPECT_EQ(odd.error(), BufferedIOBase::BIO_ERR_UNSUPPORTED);
    EXPECT_EQ(odd.recvfile(file, 0, 4), -1);
    EXPECT_EQ(odd.error(), BufferedIOBase::BIO_ERR_UNSUPPORTED);
    file.close();
}

TEST(BufferedIOKindsTest, CopiesAFileRegionIntoAFileStream)
{
    dvtest::TempDir dir;
    const std::string data = Pattern(200000);
    dvtest::WriteFile(dir / "src", data);
    File src(open((dir / "src").c_str(), O_RDONLY | O_CLOEXEC));
    File dst(open((dir / "dst").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));

    BufferedIO bio;
    ASSERT_EQ(bio.load(dst), 0);
    // Bytes 10 to 150009 lie inside the 200000-byte source. The later call would need to reach
    // 250000, so it fails instead of reporting a partial copy.
    EXPECT_EQ(bio.sendfile(src, 10, 150000), 150000);
    // ReadFile looks at the file by its path, so bytes still held in the stream would be missing
    // without this flush.
    ASSERT_EQ(bio.flush(), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "dst"), data.substr(10, 150000));
    // Past the end of the source: a short file is a failure.
    EXPECT_EQ(bio.sendfile(src, 100000, 150000), -1);
    src.close();
    dst.close();
}

// A flush makes a file's bytes durable; on a socket fsync only fails, so it
// is not asked for at all.
TEST(BufferedIOKindsTest, OnlyAFileIsSyncedOnFlush)
{
    dvtest::LoopbackPair pair;
    dvtest::TempDir dir;
    const UniqueFd fd(open((dir / "f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    int socketSyncs = 0;
    int fileSyncs = 0;
    SyncCounter<Socket> socket(pair.near.get(), socketSyncs);
    SyncCounter<File> file(fd.get(), fileSyncs);
    // Each pass builds and destroys its own stream, so the counts checked after the loop also
    // include any sync made on destruction. The casts give both list elements one pointer type.
    for (IOBase* io : {static_cast<IOBase*>(&socket), static_cast<IOBase*>(&file)}) {
        BufferedIO bio;
        ASSERT_EQ(bio.load(*io), 0);
        ASSERT_EQ(bio.write("abc", 3), 3);
        ASSERT_EQ(bio.flush(), 0);
        // Nothing buffered: nothing to sync either.
        ASSERT_EQ(bio.flush(), 0);
    }
    EXPECT_EQ(socketSyncs, 0);
    EXPECT_EQ(fileSyncs, 1);
    EXPECT_EQ(dvtest::RecvAll(pair.far.get(), 3), "abc");
    EXPECT_EQ(dvtest::ReadFile(dir / "f"), "abc");
}

} // namespace
