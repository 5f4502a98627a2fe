/*
 * Sends file-backed binaries from a thread to PStream::Recv over a connected channel pair, for
 * both plain and TLS transports. A patterned source file is sent whole or cut off part-way, and
 * the stored result is then compared by digest, size or content. The receiver passes in a reply
 * that already names the destination path and start offset, and the final offset or length is read
 * back from that same object. After a cut, the offset left there is where a second Send and Recv
 * carry on. Sender threads are joined before the tests read what they produced.
 */
#include "protocol/pstream.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libquilcat/lib/io/unique-fd.h"
#include "tests/protocol/pstream-wire.h"
#include "tests/support/temp-dir.h"

using DriftvaleApplication::UniqueFd;

using dvtest::Hex;
using dvtest::Transport;

namespace {

constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t GiB = 1024 * MiB;

// A file of size bytes written in 1 MiB chunks of one pattern, each chunk
// stamped with its number so that a misplaced chunk shows.
void MakeSource(const std::string& path, uint64_t size)
{
    std::vector<char> chunk(MiB);
    for (size_t i = 0; i < chunk.size(); ++i) {
        // Keeps bits 13 to 20 of the product, so neighbouring bytes differ: i = 1 gives 0xbb and i
        // = 2 gives 0x77.
        chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    const UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    for (uint64_t at = 0, n = 0; at < size; at += MiB, ++n) {
        memcpy(chunk.data(), &n, sizeof n);
        // The last chunk may be short: a size of 3 MiB + 777 is written as three full chunks and
        // one of 777 bytes.
        const size_t len = static_cast<size_t>(std::min<uint64_t>(MiB, size - at));
        // A fatal assertion needs a function returning void and leaves only this function, not the
        // test that called it.
        ASSERT_EQ(write(fd.get(), chunk.data(), len), static_cast<ssize_t>(len));
    }
}

// The SHA-256 of a file, read 1 MiB at a time.
std::string Digest(const std::string& path)
{
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> buf(MiB);
    ssize_t n = 0;
    while ((n = read(fd.get(), buf.data(), buf.size())) > 0) {
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    return dvtest::ToHex(std::string(reinterpret_cast<char*>(md), len));
}

using dvtest::SizeOf;

uint64_t FreeBytes(const std::string& dir)
{
    struct statvfs st {};
    // f_bavail counts blocks of f_frsize bytes, so it is widened before the multiplication. A
    // failed statvfs gives 0, which makes the directory look full and keeps it from being chosen.
    return statvfs(dir.c_str(), &st) == 0 ? static_cast<uint64_t>(st.f_bavail) * st.f_frsize : 0;
}

PObject FileMessage(const std::string& path, uint64_t offset, uint64_t length)
{
    PObject msg;
    msg["file"]["name"] = "big";
    PObject::binary_type& data = msg["file"]["data"].asBinary();
    data.path = path;
    data.offset = offset;
    data.length = length;
    return msg;
}

// Sets no length, because the tests read that from the object after Recv has run.
PObject ExpectedReply(const std::string& path, uint64_t offset)
{
    PObject reply;
    PObject::binary_type& data = reply["file"]["data"].asBinary();
    data.path = path;
    data.offset = offset;
    return reply;
}

// The start of a file message whose binary announces count bytes.
std::string MessageHead(uint64_t count)
{
    std::string head = Hex("42 10 00 04 66 69 6c 65 42 10 00 04 64 61 74 61 30");
    // Appends the count as eight bytes, highest first: 1000 becomes six zero bytes, then 03 e8.
    for (int shift = 56; shift >= 0; shift -= 8) {
        head += static_cast<char>((count >> shift) & 0xff);
    }
    return head;
}

// Sends the head of a message and the first cut bytes of src, then drops the
// connection without ending the value.
void SendCut(Channel& ch, uint64_t count, const std::string& src, uint64_t cut)
{
    const std::string head = MessageHead(count);
    const std::string bytes = dvtest::ReadFile(src).substr(0, static_cast<size_t>(cut));
    // These checks are non-fatal, so Close is still reached after a failure and the receiver is
    // not left waiting for the rest.
    EXPECT_EQ(ch.Write(head.data(), head.size()), 0);
    EXPECT_EQ(ch.Write(bytes.data(), bytes.size()), 0);
    // Comes before Close because the tests count on every one of the cut bytes reaching the
    // receiver.
    EXPECT_EQ(ch.FlushWrite(0), 0);
    ch.Close();
}

class PStreamTransferTest : public ::testing::TestWithParam<Transport> {};

TEST_P(PStreamTransferTest, AOneGibibyteBinaryRoundTripsByteIdentical)
{
    const uint64_t size = GiB;
    std::string base;
    for (const char* candidate : {"/dev/shm", "/tmp"}) {
        // Source and destination exist at the same time, so more than 2048 + 256 = 2304 MiB must
        // be free. The first directory with that much room wins.
        if (FreeBytes(candidate) > 2 * size + 256 * MiB) {
            base = candidate;
            break;
        }
    }
    if (base.empty()) {
        GTEST_SKIP() << "no room for two files of 1 GiB";
    }
    dvtest::TempDir dir(base);
    MakeSource(dir / "src", size);

    dvtest::ChannelPair pair(GetParam());
    // A value other than ERR_OK, so the later check cannot pass unless Send has really returned
    // success.
    int sent = -100;
    // Send and Recv have to run at the same time, since a gibibyte is far more than the connection
    // can hold while nobody reads.
    std::thread sender([&] {
        PStream stream;
        sent = stream.Send(pair.server, FileMessage(dir / "src", 0, size));
    });
    PStream stream;
    PObject reply = ExpectedReply(dir / "dst", 0);
    EXPECT_EQ(stream.Recv(pair.client, reply), PStream::ERR_OK);
    // The join also makes it valid to read sent, which the thread writes without any lock.
    sender.join();
    EXPECT_EQ(sent, PStream::ERR_OK);
    EXPECT_EQ(reply["file"]["name"].asString(), "big");
    EXPECT_EQ(reply["file"]["data"].asBinary().length, size);
    EXPECT_EQ(SizeOf(dir / "dst"), static_cast<off_t>(size));
    EXPECT_EQ(Digest(dir / "dst"), Digest(dir / "src"));
}

TEST_P(PStreamTransferTest, AConnectionCutAfterAFewHundredBytesFailsCleanly)
{
    dvtest::TempDir dir;
    MakeSource(dir / "src", MiB);
    const std::string dst = dir / "dst";
    // Longer than the 2300 bytes expected at the end, so the test shows both that the first 2000
    // bytes survive and that the old tail is cut off.
    dvtest::WriteFile(dst, std::string(5000, 'O'));

    dvtest::ChannelPair pair(GetParam());
    // Announces 1000 bytes but delivers 300, so the connection ends with 700 still owed and Recv
    // has to report ERR_IO.
    std::thread sender([&] { SendCut(pair.server, 1000, dir / "src", 300); });
    PStream stream;
    PObject reply = ExpectedReply(dst, 2000);
    EXPECT_EQ(stream.Recv(pair.client, reply), PStream::ERR_IO);
    sender.join();

    // Exactly the bytes that arrived, at their place; the binary ends there.
    const PObject::binary_type& data = reply["file"]["data"].asBinary();
    // 2000 + 300 = 2300: after the cut, both offset and length give the file position just past
    // the last stored byte.
    EXPECT_EQ(data.offset, 2300u);
    EXPECT_EQ(data.length, 2300u);
    const std::string stored = dvtest::ReadFile(dst);
    ASSERT_EQ(stored.size(), 2300u);
    EXPECT_EQ(stored.substr(0, 2000), std::string(2000, 'O'));
    EXPECT_EQ(stored.substr(2000), dvtest::ReadFile(dir / "src").substr(0, 300));
}

TEST_P(PStreamTransferTest, AResumedReceiveCompletesTheFile)
{
    dvtest::TempDir dir;
    const uint64_t size = 3 * MiB + 777;
    // Falls inside the second chunk of the source, so the resumed transfer starts away from a 1
    // MiB boundary.
    const uint64_t cut = MiB + 123;
    MakeSource(dir / "src", size);
    const std::string dst = dir / "dst";

    uint64_t resume_at = 0;
    {
        dvtest::ChannelPair pair(GetParam());
        std::thread sender([&] { SendCut(pair.server, size, dir / "src", cut); });
        PStream stream;
        PObject reply = ExpectedReply(dst, 0);
        EXPECT_EQ(stream.Recv(pair.client, reply), PStream::ERR_IO);
        sender.join();
        resume_at = reply["file"]["data"].asBinary().offset;
    }
    // Fatal, because the second half takes both its source range and its destination offset from
    // this value.
    ASSERT_EQ(resume_at, cut);
    ASSERT_EQ(SizeOf(dst), static_cast<off_t>(cut));
    {
        // A new pair is needed, as SendCut closed the sending side of the first one.
        dvtest::ChannelPair pair(GetParam());
        int sent = -100;
        std::thread sender([&] {
            PStream stream;
            // Sends only what is left: 3 MiB + 777 less 1 MiB + 123 is 2 MiB + 654 bytes.
            sent = stream.Send(pair.server, FileMessage(dir / "src", resume_at, size - resume_at));
        });
        PStream stream;
        PObject reply = ExpectedReply(dst, resume_at);
        EXPECT_EQ(stream.Recv(pair.client, reply), PStream::ERR_OK);
        sender.join();
        EXPECT_EQ(sent, PStream::ERR_OK);
        EXPECT_EQ(reply["file"]["data"].asBinary().offset, size);
    }
    EXPECT_EQ(Digest(dst), Digest(dir / "src"));
}

INSTANTIATE_TEST_SUITE_P(BothTransports, PStreamTransferTest,
                         ::testing::Values(Transport::Plain, Transport::Tls), dvtest::TransportName);

} // namespace
