// The connection finder's reported-address stage against one bare
// connection test, in the same run: a lookup reply names N addresses
// (distinct 127.0.0.x), each answering its test 100 ms after the
// connection came, and FindConnection tests them all side by side. main
// prints FindConnection's time over the bare test's per N, and the peak
// number of threads of the process while the finder ran.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/autoconn/connection-finder.h"
#include "lib/ui-protocol/driftvale.h"
#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/support/lookup-service.h"
#include "tests/support/private-network.h"
#include "tests/support/ratio-reporter.h"
#include "testserver/test-server.h"

namespace {

// Before the first thread, as the suites.
const bool g_private_network = dvtest::EnterPrivateNetwork();

constexpr int kAnswerDelayMs = 100;
constexpr int kMaxAddresses = 32;

int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 8, "Threads:") == 0)
            return std::atoi(line.c_str() + 8);
    }
    return 0;
}

// One test server behind kMaxAddresses slow forwarders on 127.0.0.2 and up,
// and the lookup service over HTTPS.
struct Fixture {
    Fixture() : server(Settings())
    {
        std::string error;
        if (!g_private_network || server.Start(error) != 0)
            std::abort();
        for (int i = 0; i < kMaxAddresses; ++i) {
            forwarders.push_back(std::make_unique<dvtest::TcpForwarder>(
                "127.0.0.1", static_cast<uint16_t>(server.port()), Address(i), kAnswerDelayMs));
        }
    }
    static ServerSettings Settings()
    {
        ServerSettings settings;
        settings.server_id = "box-1";
        return settings;
    }
    static std::string Address(int i) { return "127.0.0." + std::to_string(i + 2); }

    // The reply naming the first n forwarders as the server's interfaces,
    // each address with its forwarder's port.
    std::string Reply(int n) const
    {
        std::string interfaces;
        for (int i = 0; i < n; ++i) {
            interfaces += std::string(i ? ", " : "") + R"({"name": "eth)" + std::to_string(i) +
                          R"(", "ip": ")" + Address(i) + ":" + std::to_string(forwarders[i]->port()) + "\"}";
        }
        return R"({"errno": 0, "env": {"control_host": "localhost:1"}, "server": {"serverID": "box-1",)"
               R"( "interface": [)" +
               interfaces + "]}}";
    }

    TestServer server;
    std::vector<std::unique_ptr<dvtest::TcpForwarder>> forwarders;
    dvtest::LookupService lookup{"127.0.0.1", dvtest::TestCertificates::Get().serverCert(),
                                 dvtest::TestCertificates::Get().serverKey()};
};

Fixture& F()
{
    static Fixture* fixture = new Fixture();
    return *fixture;
}

void BareTest(benchmark::State& state)
{
    Fixture& f = F();
    for (auto _ : state) {
        Driftvale client;
        client.SetServer(Fixture::Address(0), f.forwarders[0]->port());
        unsigned version = 0;
        std::string database, server_id;
        if (client.TestConnection(version, database, server_id) != 0)
            state.SkipWithError("the bare test failed");
    }
}

void FindReported(benchmark::State& state)
{
    Fixture& f = F();
    const int n = static_cast<int>(state.range(0));
    f.lookup.Script("get_server_info", f.Reply(n));
    std::atomic<bool> running{true};
    std::atomic<int> peak{0};
    std::thread sampler([&] {
        while (running) {
            peak = std::max(peak.load(), ThreadCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (auto _ : state) {
        ConnectionFinder finder;
        finder.SetLookupEndpoint(f.lookup.endpoint());
        finder.SetLookupCAFile(dvtest::TestCertificates::Get().ca());
        AutoConnectResult result;
        if (finder.FindConnection("box-1", result) != 0 ||
            result.method != AutoConnectResult::METHOD_HOPWIRE_WAN)
            state.SkipWithError(finder.GetLastErrorMessage().c_str());
    }
    running = false;
    sampler.join();
    state.counters["peak_threads"] = peak.load();
}

BENCHMARK(BareTest)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(FindReported)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* n : {"1", "8", "32"}) {
        const std::string label =
            std::string("FindConnection over one bare test, N = ") + n + " (at most 1.3)";
        reporter.PrintRatio(label.c_str(), std::string("FindReported/") + n + "/iterations:10/real_time",
                            "BareTest/iterations:10/real_time");
    }
    benchmark::Shutdown();
    return 0;
}
