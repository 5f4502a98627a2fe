// A large request (8 MiB of strings) read by the test server, against the
// same request read by a bare loop of the client's own Channel and PStream
// on a server thread, over 127.0.0.1 in the same run. main prints the ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <thread>

#include "lib/log/logger.h"
#include "lib/server-protocol/server-protocol.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "tests/support/ratio-reporter.h"
#include "testserver/exchange.h"
#include "testserver/test-server.h"

using DriftvaleApplication::UniqueFd;

namespace {

// With 65535 bytes in each string this makes 8,388,480 bytes, 128 short of 8 MiB.
constexpr size_t kStrings = 128;

PObject LargeRequest()
{
    PObject request;
    InitRequest(request, "bench_upload");
    PObject& parts = request["parts"];
    for (size_t i = 0; i < kStrings; ++i) {
        parts.asArray().emplace_back(ustring(std::string(65535, static_cast<char>('a' + i % 26))));
    }
    return request;
}

// Returns the number of strings received, so that the client can tell that the whole array
// arrived. The reference loop builds the same reply, which keeps the two runs comparable.
int Answer(Exchange& ex)
{
    PObject reply;
    reply["parts"] = static_cast<PObject::integer_type>(ex.request()["parts"].asArray().size());
    return ex.Reply(reply);
}

// The client half of both benchmarks, so they differ only in who serves the port. The request is
// built and the connection made before the timed loop; each iteration is one round trip on the
// same channel and stream.
void Request(benchmark::State& state, int port)
{
    const PObject request = LargeRequest();
    Channel ch;
    ch.SetTimeout(60);
    if (ProtoConnect(ch, "127.0.0.1", port) != 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    PStream stream;
    for (auto _ : state) {
        PObject reply;
        if (RunProtocol(ch, stream, SCMD_REQUEST, request, reply) != 0 ||
            reply["parts"].asUInt64() != kStrings) {
            state.SkipWithError("request failed");
            return;
        }
    }
    // Counts the string bytes alone, without names or framing.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStrings * 65535));
}

void BM_TestServerReadsALargeRequest(benchmark::State& state)
{
    ServerSettings settings;
    TestServer server(settings);
    // The command and action name must be those LargeRequest and RunProtocol send, or the request
    // would not reach Answer.
    server.handlers().AddAction(SCMD_REQUEST, "bench_upload", Answer);
    std::string error;
    if (server.Start(error) != 0) {
        state.SkipWithError(error.c_str());
        return;
    }
    Request(state, server.port());
}

// The reference: one connection served by a loop of the library's own
// request reading and reply writing.
void BM_ChannelReadsALargeRequest(benchmark::State& state)
{
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // addr has port 0, so the system picks a free one, and getsockname writes it back into addr
    // for the client. Listening before the thread starts lets the client connect even if accept
    // has not been called yet.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        state.SkipWithError("cannot listen");
        return;
    }
    std::thread serving([&] {
        Channel ch;
        if (ch.Open(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC), true) != 0) {
            return;
        }
        ch.SetTimeout(60);
        PStream stream;
        for (;;) {
            unsigned char command = 0;
            PObject request;
            // The loop has no stop flag: it ends when a read or a write fails, as it does once the
            // client's connection is gone.
            if (ProtoReadRequest(ch, stream, command, request) != 0) {
                return;
            }
            PObject reply;
            reply["parts"] = static_cast<PObject::integer_type>(request["parts"].asArray().size());
            if (ProtoWriteReply(ch, stream, reply) != 0) {
                return;
            }
        }
    });
    Request(state, ntohs(addr.sin_port));
    // Request's channel has gone out of scope by now, which ends the serving loop and lets the
    // join return. The thread uses listener by reference, so it must finish before this function
    // does.
    serving.join();
}

// Much of the work is done on a serving thread, which the CPU time of the benchmark's own thread
// would miss, hence real time. It also adds the "/real_time" suffix that main looks the results up
// by.
BENCHMARK(BM_TestServerReadsALargeRequest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChannelReadsALargeRequest)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    // A write to a connection the other end has closed then fails with an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("an 8 MiB request read by the test server against the channel's own reading",
                        "BM_TestServerReadsALargeRequest/real_time",
                        "BM_ChannelReadsALargeRequest/real_time");
    benchmark::Shutdown();
    return 0;
}
