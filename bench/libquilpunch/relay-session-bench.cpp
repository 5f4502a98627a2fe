// The relay session against driftvale-relaystub's stand-ins on loopback, in
// a network of the benchmark's own. One run each; main prints the ratios:
// - 64 MiB from local programs through the relayed port to a TCP sink behind
//   the server end, over one connection and over four, against a bare UDT
//   transfer of the same bytes with the relay's options (aim: at least 0.8);
// - the punch phase (lookup, two echo rounds, the race) against the same
//   steps done bare: one POST, two UDP exchanges, a loopback rendezvous
//   (aim: at most 1.5).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/libquilpunch/udt-bench-start.h"
#include "libquilpunch/order-handler.h"
#include "libquilpunch/relay-header.h"
#include "libquilpunch/socket.h"
#include "libquilpunch/udt-relay-daemon.h"
#include "libquilpunch/udt.h"
#include "relaystub/relay-stub.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/udt-peer.h"

using namespace LibPunch;

namespace {

constexpr size_t kBytes = 64 << 20;
constexpr int kChunk = 64 * 1024;

sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A TCP listener that reads every connection to its end and counts.
class Sink {
public:
    Sink()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = Loopback(0);
        bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        listen(fd, 16);
        sockaddr_in bound{};
        socklen_t n = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &n);
        port = ntohs(bound.sin_port);
        acceptor = std::thread([this] { Accept(); });
    }
    ~Sink()
    {
        stopping = true;
        acceptor.join();
        for (std::thread& t : readers)
            t.join();
        close(fd);
    }
    // Waits until total bytes have arrived.
    bool WaitFor(size_t total)
    {
        std::unique_lock<std::mutex> hold(lock);
        return arrived.wait_for(hold, std::chrono::seconds(120), [&] { return received >= total; });
    }

    int port = 0;

private:
    void Accept()
    {
        while (!stopping) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                readers.emplace_back([this, c] { Read(c); });
        }
    }
    void Read(int c)
    {
        std::vector<char> buffer(kChunk);
        for (;;) {
            const ssize_t n = recv(c, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            std::lock_guard<std::mutex> hold(lock);
            received += static_cast<size_t>(n);
            arrived.notify_all();
        }
        close(c);
    }

    int fd = -1;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::vector<std::thread> readers; // only the acceptor adds to it
    std::mutex lock;
    std::condition_variable arrived;
    size_t received = 0;
};

struct Punched {
    std::mutex lock;
    std::condition_variable done;
    RELAYDAEMON_INFO info;
    bool reported = false;
};

void OnPunched(RELAYDAEMON_INFO info, void* context)
{
    auto* punched = static_cast<Punched*>(context);
    std::lock_guard<std::mutex> hold(punched->lock);
    punched->info = info;
    punched->reported = true;
    punched->done.notify_all();
}

// A session against the stub; the time from Start to its callback.
struct RunningSession {
    explicit RunningSession(const RelayStub& stub)
    {
        options.globalServerUrl = "http://" + stub.LookupHost() + "/Serv.php";
        options.hopwireId = "box-1";
        const auto start = std::chrono::steady_clock::now();
        result =
            std::async(std::launch::async, [this] { return daemon.Start(options, OnPunched, &punched); });
        std::unique_lock<std::mutex> hold(punched.lock);
        punched.done.wait_for(hold, std::chrono::seconds(30), [&] { return punched.reported; });
        punch_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ~RunningSession()
    {
        daemon.Stop();
        result.wait();
    }
    bool Up() const { return punched.reported && punched.info.errCode == ERR_SUCCESS; }

    RELAYDAEMON_OPTIONS options;
    UdtRelayDaemon daemon;
    Punched punched;
    std::future<int> result;
    double punch_seconds = 0;
};

void SendThrough(int port, size_t bytes)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = Loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return;
    }
    std::vector<char> chunk(kChunk, 'r');
    for (size_t sent = 0; sent < bytes;) {
        const ssize_t n = send(fd, chunk.data(), std::min<size_t>(chunk.size(), bytes - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    close(fd);
}

void BM_Relayed(benchmark::State& state)
{
    const int connections = static_cast<int>(state.range(0));
    Sink sink;
    RelayStub::Options stub_options;
    stub_options.target_port = sink.port;
    RelayStub stub(stub_options);
    if (!stub.Start()) {
        state.SkipWithError("no stub");
        return;
    }
    RunningSession session(stub);
    if (!session.Up()) {
        state.SkipWithError("no channel");
        return;
    }
    for (auto _ : state) {
        std::vector<std::thread> senders;
        for (int i = 0; i < connections; ++i)
            senders.emplace_back(
                [&] { SendThrough(session.punched.info.tcpListenPort, kBytes / connections); });
        for (std::thread& t : senders)
            t.join();
        if (!sink.WaitFor(kBytes))
            state.SkipWithError("bytes lost");
    }
}

void BM_BareUdt(benchmark::State& state)
{
    const dvtest::UdtSocketPair pair = dvtest::ConnectUdtPair();
    if (pair.near < 0) {
        state.SkipWithError("no UDT pair");
        return;
    }
    // Blocking calls: the fastest a plain UDT program moves the bytes. It
    // sends them in the relay's pieces, a frame at a time: with these buffer
    // options UDT moves 64 KiB sends at half the rate of frame-sized ones,
    // which made the relay look faster than the bare transfer.
    for (const int u : {pair.near, pair.far}) {
        Udt::SetOption(u, Udt::SNDSYN, 1);
        Udt::SetOption(u, Udt::RCVSYN, 1);
    }
    for (auto _ : state) {
        std::thread receiver([&] {
            std::vector<char> chunk(kChunk);
            for (size_t got = 0; got < kBytes;) {
                const int n = Udt::Recv(pair.far, chunk.data(), kChunk);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
        });
        constexpr size_t kFrame = RELAY_HEADER_SIZE + RELAY_MAX_PAYLOAD;
        std::vector<char> frame(kFrame, 'r');
        for (size_t sent = 0; sent < kBytes;) {
            const int n =
                Udt::Send(pair.near, frame.data(), static_cast<int>(std::min<size_t>(kFrame, kBytes - sent)));
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        receiver.join();
    }
    Udt::Close(pair.near);
    Udt::Close(pair.far);
}

// Two rendezvous sockets on loopback meeting each other.
bool Rendezvous()
{
    const int p0 = Socket::get_unused_udp_port();
    const int p1 = Socket::get_unused_udp_port();
    const int a = Socket::create_udt_channel_socket(p0);
    const int b = Socket::create_udt_channel_socket(p1);
    Udt::Connect(a, Loopback(p1));
    Udt::Connect(b, Loopback(p0));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(Udt::IsConnected(a) && Udt::IsConnected(b)) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const bool up = Udt::IsConnected(a) && Udt::IsConnected(b);
    Udt::Close(a);
    Udt::Close(b);
    return up;
}

void BM_Punch(benchmark::State& state)
{
    RelayStub stub(RelayStub::Options{});
    if (!stub.Start()) {
        state.SkipWithError("no stub");
        return;
    }
    for (auto _ : state) {
        RunningSession session(stub);
        if (!session.Up())
            state.SkipWithError("no channel");
        state.SetIterationTime(session.punch_seconds);
    }
}

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// The same steps without the session: a POST, one echo exchange from each
// of two ports, a rendezvous between two loopback UDT sockets.
void BM_BarePunchSteps(benchmark::State& state)
{
    RelayStub::Options stub_options;
    stub_options.race = RelayStub::Race::None;
    RelayStub stub(stub_options);
    if (!stub.Start()) {
        state.SkipWithError("no stub");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        CURL* curl = curl_easy_init();
        const std::string url = "http://" + stub.LookupHost() + "/Serv.php";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        for (int round = 0; round < 2; ++round) {
            const int fd = Socket::create_udp_socket(0, true);
            Socket::set_recv_timeout(fd, 5000);
            command_t command;
            OrderHandler::set(command, CODE_PUNCH, reinterpret_cast<const uint8_t*>("box-1"), 5,
                              OPTION_ENCRYPTED);
            const sockaddr_in echo = Loopback(stub.EchoPort());
            sendto(fd, &command, sizeof command, 0, reinterpret_cast<const sockaddr*>(&echo), sizeof echo);
            recv(fd, &command, sizeof command, 0);
            close(fd);
        }
        if (!Rendezvous())
            state.SkipWithError("no rendezvous");
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

BENCHMARK(BM_BareUdt)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Relayed)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarePunchSteps)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Punch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    if (!StartUdtInPrivateNetwork())
        return 1;
    curl_global_init(CURL_GLOBAL_ALL);
    benchmark::Initialize(&argc, argv);
    // Rates against the bare transfer: its time over the relayed one's.
    dvtest::RunAndPrintRatios({
        {"bare UDT time against one relayed connection's (aim: at least 0.80)",
         "BM_BareUdt/iterations:1/real_time", "BM_Relayed/1/iterations:1/real_time"},
        {"bare UDT time against four relayed connections' (aim: at least 0.80)",
         "BM_BareUdt/iterations:1/real_time", "BM_Relayed/4/iterations:1/real_time"},
        {"punch phase against the bare steps (aim: at most 1.50)", "BM_Punch/iterations:1/manual_time",
         "BM_BarePunchSteps/iterations:1/manual_time"},
    });
    curl_global_cleanup();
    Udt::Cleanup();
    return 0;
}
