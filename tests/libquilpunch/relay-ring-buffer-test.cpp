#include "libquilpunch/relay-ring-buffer.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libquilpunch/udt.h"
#include "tests/libquilpunch/relay-frames.h"
#include "tests/libquilpunch/relay-test-env.h"
#include "tests/support/udt-peer.h"

using namespace LibPunch;
using relaytest::Frame;
using relaytest::RandomFrames;
using relaytest::Wire;

namespace {

// The stream as it arrives: each receive gets at most what the current
// piece still holds; the pieces' sizes come round again and again.
class Feed {
public:
    Feed(std::string bytes, std::vector<int> pieces) : bytes(std::move(bytes)), pieces(std::move(pieces)) {}

    int Receive(char* data, int size)
    {
        ++calls;
        if (at == bytes.size())
            return 0;
        if (left_in_piece == 0)
            left_in_piece = pieces.empty() ? bytes.size() : pieces[next_piece++ % pieces.size()];
        const size_t n = std::min({static_cast<size_t>(size), left_in_piece, bytes.size() - at});
        std::copy_n(bytes.data() + at, n, data);
        at += n;
        left_in_piece -= n;
        return static_cast<int>(n);
    }
    bool Done() const { return at == bytes.size(); }
    int Calls() const { return calls; }

private:
    std::string bytes;
    std::vector<int> pieces;
    size_t at = 0;
    size_t next_piece = 0;
    size_t left_in_piece = 0;
    int calls = 0;
};

RelayRingBuffer FedBuffer(Feed& feed)
{
    return RelayRingBuffer([&feed](int, char* data, int size) { return feed.Receive(data, size); });
}

// Every frame Pop hands out now, checked against its own header.
void PopAll(RelayRingBuffer& buffer, std::vector<Frame>& out)
{
    udp_relay_header_t h;
    while (const char* payload = buffer.Pop(&h)) {
        ASSERT_EQ(h.check, UdpRelayHeaderHandler::compute_checksum(h));
        out.push_back(Frame{h.session_id, h.service_id, h.command, std::string(payload, h.length)});
    }
}

// As the relay session drives it: one Read per event, then Pop until null.
// Answers the last Read's result: 0 once the feed is used up, -1 at a
// failure, -2 for a buffer that stops making progress.
int Drive(RelayRingBuffer& buffer, Feed& feed, std::vector<Frame>& out)
{
    for (int round = 0; round < 1000000; ++round) {
        const int rc = buffer.Read(0);
        const size_t before = out.size();
        PopAll(buffer, out);
        if (rc < 0 || (rc == 0 && out.size() == before && feed.Done()))
            return rc;
    }
    return -2;
}

std::vector<int> RandomPieces(unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<int> pieces;
    for (int i = 0; i < 97; ++i)
        pieces.push_back(1 + static_cast<int>(random() % 3000));
    return pieces;
}

struct FeedCase {
    const char* what;
    std::vector<Frame> frames;
    std::vector<int> pieces; // empty: each receive may take all it asks for
};

TEST(RelayRingBufferTest, FramesComeOutWholeAndInOrderWhateverTheSplit)
{
    const FeedCase cases[] = {
        {"length 0", {{1, 7, 1, ""}}, {}},
        {"length 1", {{2, 7, 2, "x"}}, {}},
        {"length 1400", {{3, 7, 2, std::string(1400, 'q')}}, {}},
        {"byte by byte", RandomFrames(12, 1400, 1), {1}},
        {"three bytes at a time", RandomFrames(12, 40, 2), {3}},
        {"random splits", RandomFrames(60, 1400, 3), RandomPieces(3)},
        {"40 frames across the rewind", RandomFrames(40, 1400, 4), {}},
        {"largest frames across the rewind",
         std::vector<Frame>(20, Frame{9, 7, 2, std::string(1400, 'z')}),
         {700}},
        {"a frame and a half per piece", RandomFrames(100, 1400, 5), {2112}},
    };
    for (const FeedCase& c : cases) {
        Feed feed(Wire(c.frames), c.pieces);
        RelayRingBuffer buffer = FedBuffer(feed);
        std::vector<Frame> out;
        EXPECT_EQ(Drive(buffer, feed, out), 0) << c.what;
        EXPECT_TRUE(out == c.frames) << c.what << ": " << out.size() << " of " << c.frames.size();
    }
}

// A header that fails its check ends the reading; neither it nor anything
// after it comes out, however the bytes arrive.
TEST(RelayRingBufferTest, ABrokenHeaderFailsTheReadAndNeverReachesPop)
{
    const std::vector<Frame> before = RandomFrames(10, 1400, 6);
    const Frame broken{5, 7, 2, std::string(60, 'b')};
    const std::string bad = Wire(broken, DV_RELAY_CHECK_CONSTANT ^ 0x0100);
    const std::string stream = Wire(before) + bad + Wire(RandomFrames(3, 100, 7));
    for (const std::vector<int>& pieces : {std::vector<int>{}, {1}, {7}, {1000}, RandomPieces(8)}) {
        Feed feed(stream, pieces);
        RelayRingBuffer buffer = FedBuffer(feed);
        std::vector<Frame> out;
        EXPECT_EQ(Drive(buffer, feed, out), -1);
        EXPECT_TRUE(out == before) << out.size();
        udp_relay_header_t h;
        EXPECT_EQ(buffer.Pop(&h), nullptr);
    }
    for (const std::string& header :
         {Wire(Frame{1, 8, 2, ""}), Wire(Frame{1, 7, 5, ""}), Wire(Frame{1, 7, 2, std::string(1401, 'l')})}) {
        Feed feed(header, {});
        RelayRingBuffer buffer = FedBuffer(feed);
        EXPECT_EQ(buffer.Read(0), -1);
    }
}

TEST(RelayRingBufferTest, AFullBufferTakesNothingUntilPopped)
{
    const std::vector<Frame> frames(10, Frame{4, 7, 2, std::string(1400, 'f')});
    Feed feed(Wire(frames), {});
    RelayRingBuffer buffer = FedBuffer(feed);
    int reads = 0;
    while (buffer.Read(0) > 0)
        ++reads;
    // Eight largest frames, one Read each, pass the mark: the ninth waits.
    EXPECT_EQ(reads, 8);
    const int calls = feed.Calls();
    EXPECT_EQ(buffer.Read(0), 0);
    EXPECT_EQ(feed.Calls(), calls);

    std::vector<Frame> out;
    PopAll(buffer, out);
    EXPECT_EQ(out.size(), 8u);
    EXPECT_EQ(Drive(buffer, feed, out), 0);
    EXPECT_TRUE(out == frames);
}

TEST(RelayRingBufferTest, NothingWaitingAndFailingReceives)
{
    RelayRingBuffer idle([](int, char*, int) { return 0; });
    udp_relay_header_t h;
    EXPECT_EQ(idle.Read(0), 0);
    EXPECT_EQ(idle.Pop(&h), nullptr);
    EXPECT_EQ(idle.Pop(nullptr), nullptr);

    RelayRingBuffer failing([](int, char*, int) { return -1; });
    EXPECT_EQ(failing.Read(0), -1);

    // A header in, then the receive fails before the payload: -1, and the
    // half frame is not handed out.
    const std::string frame = Wire(Frame{1, 7, 2, "payload"});
    int calls = 0;
    RelayRingBuffer cut([&](int, char* data, int size) {
        if (calls++ > 0)
            return -1;
        std::copy_n(frame.data(), std::min<int>(size, 8), data);
        return std::min<int>(size, 8);
    });
    EXPECT_EQ(cut.Read(0), -1);
    EXPECT_EQ(cut.Pop(&h), nullptr);
}

// The library's own UDT sockets on loopback: what the far end writes comes
// out of the ring buffer frame for frame. Most frames are short, so that
// the test stays quick on a loaded machine; one in ten is up to the largest.
TEST(RelayRingBufferTest, TenThousandFramesOverARealUdtPair)
{
    REQUIRE_PRIVATE_NETWORK();
    const dvtest::UdtSocketPair pair = dvtest::ConnectUdtPair();
    ASSERT_GE(pair.near, 0);
    dvtest::UdtPeer near(pair.near), far(pair.far);
    std::vector<Frame> frames = RandomFrames(10000, 1400, 8);
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i % 10 != 0)
            frames[i].payload.resize(frames[i].payload.size() % 65);
    }
    const std::string stream = Wire(frames);
    bool sent = false;
    std::thread writer([&] { sent = far.SendAll(stream.data(), static_cast<int>(stream.size()), 60000); });

    RelayRingBuffer buffer;
    std::vector<Frame> out;
    while (out.size() < frames.size()) {
        const int rc = buffer.Read(near.Sock());
        EXPECT_GE(rc, 0);
        PopAll(buffer, out);
        if (rc < 0 || (rc == 0 && !near.WaitReadable(10000)))
            break;
    }
    writer.join();
    EXPECT_TRUE(sent);
    ASSERT_EQ(out.size(), frames.size());
    EXPECT_TRUE(out == frames);
}

} // namespace
