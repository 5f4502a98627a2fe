/*
 * Checks the sending and receiving of files byte by byte against a wire form that the helpers here
 * build on their own. A transfer is a leading part with the delta flag and the file's full size,
 * then numbered blocks. Small transfers are written and then read on one thread; the large ones
 * put the sender on a second thread. Failure cases check the returned code, what is left in the
 * target and how much of the channel was used.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "include/error-code.h"
#include "lib/server-protocol/proto-file-transfer.h"
#include "lib/server-protocol/proto-section.h"
#include "tests/lib/server-protocol/proto-test-support.h"

namespace {

using dvtest::Be;
using dvtest::ChannelPair;
using dvtest::WirePair;

// Gives the same bytes for the same size on each call. The i / 251 term stops the pattern from
// repeating every 256 bytes: bytes 0 and 8192 would both be 0 without it, but byte 8192 is 32. A
// block written at the wrong place therefore shows up.
std::string Pattern(size_t size)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    }
    return out;
}

// These are 11 bytes in all. The size is that of the whole file, even when a transfer resumes and
// sends only the rest.
std::string Leading(uint8_t is_delta, uint64_t size)
{
    return Be(SPROTO_ID_DELTATYPE, 1) + Be(is_delta, 1) + Be(SPROTO_ID_DELTALEN, 1) + Be(size, 8);
}

// The sections of the blocks of data, cut at block, numbered from 0.
std::string Blocks(const std::string& data, size_t block)
{
    // 20000 bytes cut at 8192 give blocks of 8192, 8192 and 3616, each behind 8 bytes of ids,
    // number and count. Empty data gives no block at all. The count has two bytes, so block must
    // stay below 65536.
    std::string out;
    uint32_t n = 0;
    for (size_t at = 0; at < data.size(); at += block, ++n) {
        const std::string part = data.substr(at, block);
        out += Be(SPROTO_ID_DELTAID, 1) + Be(n, 4) + Be(SPROTO_ID_DELTADATA, 1) + Be(part.size(), 2) + part;
    }
    return out;
}

// The test framework builds a new fixture for each test, so each one starts with its own folder.
// Within a test, Make with the same name replaces the content.
struct FileFixture : ::testing::Test {
    std::string Make(const std::string& name, const std::string& content)
    {
        const std::string path = dir / name;
        dvtest::WriteFile(path, content);
        return path;
    }

    dvtest::TempDir dir;
};

using FileTransferTest = FileFixture;

TEST_F(FileTransferTest, PlainFormsSendBlocksOf8192)
{
    struct Case {
        const char* name;
        size_t size;
    };
    // The sizes cover a short last block, a last block that is exactly full and no block at all.
    for (const Case& c :
         {Case{"20000 bytes", 20000}, Case{"exact multiple 16384", 16384}, Case{"empty", 0}}) {
        SCOPED_TRACE(c.name);
        const std::string content = Pattern(c.size);
        const std::string path = Make("source", content);
        const std::string expected = Leading(1, c.size) + Blocks(content, 8192);

        WirePair by_path;
        ASSERT_EQ(ProtoWriteFile(by_path.ch, 1, ustring(path)), 0);
        EXPECT_EQ(by_path.Sent(expected.size()), expected);
        EXPECT_TRUE(by_path.NothingSent()) << "no empty data section at the end";

        WirePair by_fd;
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ProtoWriteFile(by_fd.ch, 1, fd), 0);
        close(fd);
        EXPECT_EQ(by_fd.Sent(expected.size()), expected);
        EXPECT_TRUE(by_fd.NothingSent());
    }
}

TEST_F(FileTransferTest, PlainReceiverStopsWhenTheAnnouncedBytesArrived)
{
    const std::string content = Pattern(20000);
    WirePair wire;
    // The extra Z follows the last block directly. It must still be in the channel afterwards,
    // which shows that the receiver counts to the announced size and does not read ahead.
    wire.Feed(Leading(1, content.size()) + Blocks(content, 8192) + "Z");
    unsigned char is_delta = 0;
    const std::string target = dir / "target";
    ASSERT_EQ(ProtoReadFile(wire.ch, is_delta, ustring(target)), 0);
    EXPECT_EQ(is_delta, 1);
    EXPECT_EQ(dvtest::ReadFile(target), content);
    uint8_t next = 0;
    ASSERT_EQ(wire.ch.ReadByte(&next), 0);
    EXPECT_EQ(next, 'Z');
}

TEST_F(FileTransferTest, EmptyFileFromAStreamGivesAnEmptyTarget)
{
    const std::string path = Make("empty", "");
    FILE* fp = fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    WirePair wire;
    EXPECT_EQ(ProtoWriteFile(wire.ch, 0, fp), 0);
    fclose(fp);
    const std::string sent = wire.Sent(Leading(0, 0).size());
    EXPECT_EQ(sent, Leading(0, 0));

    // The target exists with old content, so an empty transfer has to empty the file and not just
    // leave it alone.
    const std::string target = Make("target", "old content");
    wire.Feed(sent);
    // Neither 0 nor 1, so the 0 expected below must have come from the wire.
    unsigned char is_delta = 9;
    ASSERT_EQ(ProtoReadFile(wire.ch, is_delta, ustring(target)), 0);
    EXPECT_EQ(is_delta, 0);
    EXPECT_EQ(dvtest::ReadFile(target), "");
}

TEST_F(FileTransferTest, ResumableFormsSendFromTheOffsetInBlocksOf57344)
{
    const std::string content = Pattern(200000);
    const std::string path = Make("source", content);
    // Leaves 130000 bytes, sent as blocks of 57344, 57344 and 15312. Their numbers start at 0
    // again, although the first one belongs at byte 70000 of the file.
    const unsigned long long offset = 70000;
    const std::string rest = content.substr(offset);
    const std::string expected = Leading(0, content.size()) + Blocks(rest, 57344);

    for (const bool by_fd : {false, true}) {
        SCOPED_TRACE(by_fd ? "descriptor" : "path");
        ChannelPair link;
        // The data may be more than the socket's buffers hold, so the sender needs its own thread
        // while this one reads.
        std::thread sender([&] {
            if (by_fd) {
                const int fd = open(path.c_str(), O_RDONLY);
                EXPECT_EQ(ProtoWriteFile2(link.server, 0, fd, offset), 0);
                close(fd);
            } else {
                EXPECT_EQ(ProtoWriteFile2(link.server, 0, ustring(path), offset), 0);
            }
            link.server.FlushWrite(0);
        });
        std::string got(expected.size(), '\0');
        // Not a fatal check, here and in the next test: returning from the test with the thread
        // still unjoined would end the whole process.
        EXPECT_EQ(link.client.Read(&got[0], got.size()), 0);
        sender.join();
        EXPECT_EQ(got, expected);
    }
}

TEST_F(FileTransferTest, ResumedTransferCompletesThePartialTarget)
{
    const std::string content = Pattern(300000);
    const std::string path = Make("source", content);
    const unsigned long long offset = 123457;
    // The target already holds the first 123457 bytes, so 176543 are still to come, although the
    // sender announces 300000. Both ends must be given the same offset for the sum to work out.
    const std::string target = Make("target", content.substr(0, offset));

    ChannelPair link;
    std::thread sender([&] {
        FILE* fp = fopen(path.c_str(), "rb");
        EXPECT_EQ(ProtoWriteFile2(link.server, 1, fp, offset), 0);
        fclose(fp);
    });
    unsigned char is_delta = 0;
    EXPECT_EQ(ProtoReadFile2(link.client, is_delta, ustring(target), offset), 0);
    sender.join();
    EXPECT_EQ(is_delta, 1);
    EXPECT_EQ(dvtest::ReadFile(target), content);
}

TEST_F(FileTransferTest, OffsetAtTheEndSendsNoBlockAndPastTheEndFails)
{
    const std::string content = Pattern(1000);
    const std::string path = Make("source", content);
    {
        WirePair wire;
        // An offset equal to the size is valid and still sends the leading part, so the receiver
        // learns that nothing is missing. One byte further is an error.
        EXPECT_EQ(ProtoWriteFile2(wire.ch, 0, ustring(path), content.size()), 0);
        EXPECT_EQ(wire.Sent(Leading(0, 1000).size()), Leading(0, 1000));
        EXPECT_TRUE(wire.NothingSent());
    }
    {
        WirePair wire;
        EXPECT_EQ(ProtoWriteFile2(wire.ch, 0, ustring(path), content.size() + 1), ERR_SYS);
    }
    {
        WirePair wire;
        const int fd = open(path.c_str(), O_RDONLY);
        EXPECT_EQ(ProtoWriteFile2(wire.ch, 0, fd, content.size() + 1), ERR_SYS);
        close(fd);
        // The offset is checked before the leading part is written, so the far end sees nothing of
        // the failed call.
        EXPECT_TRUE(wire.NothingSent());
    }
}

TEST_F(FileTransferTest, ReceiverFailures)
{
    struct Case {
        const char* name;
        std::string target_content; // empty name: no target file made
        unsigned long long offset;
        bool resumable;
        std::string wire;
        int result;
        std::string left_in_target;
    };
    const std::string big(57344, 'b');
    // Each row fails for one reason. The 57344-byte block is within the announced 60000, so only
    // the plain receiver's block limit can refuse it. The block of 20 is small but goes past the
    // announced 10. When the connection ends midway, the 8192 bytes that did arrive stay in the
    // target.
    const std::vector<Case> cases = {
        {"resume on a shorter target", std::string(99, 'a'), 100, true, Leading(0, 200), ERR_SYS,
         std::string(99, 'a')},
        {"plain receiver given a 57344-byte block", "", 0, false, Leading(0, 60000) + Blocks(big, 57344),
         ERR_PROTO, ""},
        {"block past the announced size", "", 0, false, Leading(0, 10) + Blocks(std::string(20, 'c'), 8192),
         ERR_PROTO, ""},
        {"connection ends midway", "", 0, false, Leading(0, 20000) + Blocks(std::string(8192, 'd'), 8192),
         ERR_IO, std::string(8192, 'd')},
        {"wrong section", "", 0, false, Be(SPROTO_ID_DELTALEN, 1) + Be(0, 8), ERR_PROTO, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each row, so no row sees what the one before it left behind.
        const std::string target = Make("target", c.target_content);
        WirePair wire;
        wire.Feed(c.wire);
        // The bytes already fed can still be read. After them the receiver meets the end of the
        // connection instead of waiting for more.
        wire.CloseFar();
        unsigned char is_delta = 0;
        const int r = c.resumable ? ProtoReadFile2(wire.ch, is_delta, ustring(target), c.offset)
                                  : ProtoReadFile(wire.ch, is_delta, ustring(target));
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(dvtest::ReadFile(target), c.left_in_target);
        // Holds for the one resumable row, which fails on the target's length before it reads. A
        // row that fails later would have used up this first byte.
        if (c.resumable) {
            uint8_t first = 0;
            ASSERT_EQ(wire.ch.ReadByte(&first), 0) << "nothing was read from the channel";
            EXPECT_EQ(first, SPROTO_ID_DELTATYPE);
        }
    }
}

TEST_F(FileTransferTest, LocalFileErrors)
{
    dvtest::ProtoLogCapture log;
    // One connection serves all the calls, because each of them has to fail before it touches the
    // channel.
    WirePair wire;
    const std::string missing = dir / "missing";
    EXPECT_EQ(ProtoWriteFile(wire.ch, 0, ustring(missing)), ERR_SYS);
    EXPECT_EQ(ProtoWriteFile2(wire.ch, 0, ustring(missing), 0), ERR_SYS);
    EXPECT_NE(log.Text().find("WriteFile: Failed to open file '" + missing + "'"), std::string::npos);
    EXPECT_EQ(ProtoWriteFile(wire.ch, 0, -1), ERR_SYS);
    EXPECT_TRUE(wire.NothingSent());

    unsigned char is_delta = 0;
    // Nothing was fed to the wire, so the target has to be opened before the first read, or this
    // call would wait for a sender.
    EXPECT_EQ(ProtoReadFile(wire.ch, is_delta, ustring(dir / "no-such-folder/x")), ERR_SYS);

    unsigned long long size = 0;
    const std::string path = Make("sized", "12345");
    FILE* fp = fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(GetSizeFromFilePointer(fp, size), 0);
    fclose(fp);
    EXPECT_EQ(size, 5u);
}

} // namespace
