// 64 MiB as 1400-byte relay frames through a UdtRelayClient's send queue,
// with its flow control, to a receiver that cuts them with its
// RelayRingBuffer, against a bare UDT send and receive loop of the same
// bytes; all sockets with the relay's options, on loopback in a network of
// the benchmark's own. One run each; main prints both rates and the relay's
// frames per second against the bare loop's (the aim: at least 0.9).
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/libquilpunch/udt-bench-start.h"
#include "libquilpunch/relay-header.h"
#include "libquilpunch/relay-ring-buffer.h"
#include "libquilpunch/tcp-peer-client.h"
#include "libquilpunch/udt-relay-client.h"
#include "libquilpunch/udt.h"
#include "tests/support/udt-peer.h"

using namespace LibPunch;

namespace {

constexpr int kFrameSize = RELAY_HEADER_SIZE + RELAY_MAX_PAYLOAD;
constexpr long kPayloadBytes = 64L << 20;
constexpr long kFrames = (kPayloadBytes + RELAY_MAX_PAYLOAD - 1) / RELAY_MAX_PAYLOAD;
constexpr int kSession = 1;

struct Rate {
    double seconds = 0;
    long frames = 0;
};
Rate g_relay, g_bare;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The receiving end of the relay: every frame out of its ring buffer.
long ReceiveFrames(dvtest::UdtPeer& far, long expected)
{
    RelayRingBuffer buffer;
    long frames = 0;
    udp_relay_header_t h;
    while (frames < expected) {
        const int rc = buffer.Read(far.Sock());
        if (rc < 0)
            break;
        while (buffer.Pop(&h))
            ++frames;
        if (rc == 0 && !far.WaitReadable(30000))
            break;
    }
    return frames;
}

// Frames are made while the session's queue has room, as a local
// connection is read while its peer keeps IN, and sent from the front of
// the queue as the channel takes them.
void SendFrames(UdtRelayClient& client, TcpPeerClient& peer, int eid)
{
    std::vector<char> payload(RELAY_MAX_PAYLOAD, 'r');
    long made = 0;
    int offset = 0; // into the front chunk
    std::set<int> writable;
    while (made < kFrames || !client.BufferQueueEmpty()) {
        while (made < kFrames && (peer.GetEvent() & Udt::EVENT_IN)) {
            auto frame = std::make_unique<BinaryBuffer>(kFrameSize, kSession);
            UdpRelayHeaderHandler::set(reinterpret_cast<uint8_t*>(frame->GetData()), kSession, ID_DRIFTVALE,
                                       CMD_DATA, RELAY_MAX_PAYLOAD);
            std::memcpy(frame->GetData() + RELAY_HEADER_SIZE, payload.data(), payload.size());
            client.BufferEnqueue(std::move(frame));
            client.IncSessionBuffer(&peer);
            ++made;
        }
        BinaryBuffer* front = client.GetBuffer();
        const int sent =
            Udt::Send(client.GetSockFd(), front->GetData() + offset, front->GetLength() - offset);
        if (sent > 0) {
            offset += sent;
            if (offset == front->GetLength()) {
                offset = 0;
                client.BufferDequeue();
                client.DescSessionBuffer(&peer);
            }
        } else if (Udt::LastError() == Udt::ERR_SEND_FULL) {
            writable.clear();
            Udt::EpollWait(eid, nullptr, &writable, 1000);
        } else {
            return;
        }
    }
}

void BM_RelayFramesThroughTheQueue(benchmark::State& state)
{
    for (auto _ : state) {
        const dvtest::UdtSocketPair pair = dvtest::ConnectUdtPair();
        int local[2];
        if (pair.near < 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, local) != 0) {
            state.SkipWithError("no UDT pair");
            return;
        }
        dvtest::UdtPeer far(pair.far);
        const int eid = Udt::EpollCreate();
        const auto start = std::chrono::steady_clock::now();
        long received = 0;
        std::thread receiver([&] { received = ReceiveFrames(far, kFrames); });
        {
            UdtRelayClient client(pair.near, eid);
            client.SetEvent(Udt::EVENT_IN | Udt::EVENT_OUT | Udt::EVENT_ERR);
            auto owned = std::make_unique<TcpPeerClient>(local[0], eid, kSession, ID_DRIFTVALE);
            TcpPeerClient* peer = owned.get();
            client.AddTcpPeerClient(std::move(owned));
            peer->SetEvent(Udt::EVENT_IN | Udt::EVENT_ERR);
            SendFrames(client, *peer, eid);
            receiver.join();
        }
        g_relay = {Seconds(start), received};
        Udt::EpollRelease(eid);
        close(local[1]);
        if (received != kFrames)
            state.SkipWithError("frames lost");
    }
}

void BM_BareUdtLoop(benchmark::State& state)
{
    for (auto _ : state) {
        const dvtest::UdtSocketPair pair = dvtest::ConnectUdtPair();
        if (pair.near < 0) {
            state.SkipWithError("no UDT pair");
            return;
        }
        dvtest::UdtPeer near(pair.near), far(pair.far);
        const long total = kFrames * kFrameSize;
        const auto start = std::chrono::steady_clock::now();
        long received = 0;
        std::thread receiver([&] {
            std::vector<char> chunk(kFrameSize);
            while (received < total && far.RecvAll(chunk.data(), kFrameSize, 30000))
                received += kFrameSize;
        });
        std::vector<char> chunk(kFrameSize, 'r');
        for (long i = 0; i < kFrames && near.SendAll(chunk.data(), kFrameSize, 30000); ++i) {
        }
        receiver.join();
        g_bare = {Seconds(start), received / kFrameSize};
        if (received != total)
            state.SkipWithError("bytes lost");
    }
}

BENCHMARK(BM_BareUdtLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RelayFramesThroughTheQueue)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintRate(const char* what, const Rate& r, long bytes_per_frame)
{
    if (r.seconds > 0)
        std::printf("%s: %.0f frames/s, %.2f MiB/s\n", what, r.frames / r.seconds,
                    r.frames * static_cast<double>(bytes_per_frame) / r.seconds / (1 << 20));
}

} // namespace

int main(int argc, char** argv)
{
    if (!StartUdtInPrivateNetwork())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    PrintRate("bare UDT loop", g_bare, kFrameSize);
    PrintRate("relay frames through the queue", g_relay, kFrameSize);
    if (g_bare.seconds > 0 && g_relay.seconds > 0 && g_relay.frames > 0)
        std::printf("relay frames per second against the bare loop: %.2f (aim: at least 0.90)\n",
                    (g_relay.frames / g_relay.seconds) / (g_bare.frames / g_bare.seconds));
    benchmark::Shutdown();
    Udt::Cleanup();
    return 0;
}
