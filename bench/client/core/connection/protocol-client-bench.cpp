// A small request through the request client over a kept, pooled TLS
// channel, against the same request on a bare kept TLS channel; and four
// threads sharing one connection's four channels, against four threads with
// a channel each. All against the in-process test server; main prints the
// ratios of the same run.
#include <signal.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "client/core/connection/protocol-client.h"
#include "lib/server-protocol/server-protocol.h"
#include "tests/support/ratio-reporter.h"
#include "testserver/exchange.h"
#include "testserver/test-server.h"

namespace {

constexpr char kToken[] = "bench-token";
// Set by main once the server listens. It must be set before the first call of Shared(), which
// copies it into the connection for good.
int g_port = 0;

int AnswerPing(Exchange& ex)
{
    PObject reply;
    // Echoes the request's number, so both loops can tell a real answer from an empty reply by
    // comparing it with 7.
    reply["pong"] = ex.request()["n"].asUInt64();
    return ex.Reply(reply);
}

PObject Ping()
{
    PObject request;
    InitRequest(request, "ping");
    request["session"] = kToken;
    request["n"] = static_cast<PObject::integer_type>(7);
    return request;
}

ConnectionInfo Info()
{
    ConnectionInfo info;
    info.conn_id = 1;
    info.server_ip = "127.0.0.1";
    info.server_port = g_port;
    info.session = kToken;
    info.use_ssl = true;
    // OpenBare() makes the same choice with SetAllowUntrust(true), so both sides set TLS up alike.
    info.ssl_allow_untrust = true;
    info.version_info.build_number = 3501;
    return info;
}

// One connection's pool, shared by every thread of a run.
Connection& Shared()
{
    // Built on the first call, and the language makes that safe when four threads arrive together.
    // It outlives a single run, so both pooled benchmarks use the same connection.
    static Connection connection(Info(), nullptr, nullptr);
    return connection;
}

// A bare channel set up as the client sets one up, kept for the run.
bool OpenBare(Channel& ch)
{
    PStream stream;
    PObject reply;
    PObject encrypt;
    InitRequest(encrypt, "encrypt_channel");
    PObject connect;
    InitRequest(connect, "connect");
    connect["session"] = kToken;
    // The order matters: the channel opens in plain text, encrypt_channel asks the server for TLS,
    // and only after the conversion does connect send the session token.
    if (ch.Open("127.0.0.1", g_port) != 0 ||
        RunProtocol(ch, stream, SCMD_REQUEST_SSL_2, encrypt, reply) != 0) {
        return false;
    }
    ch.SetAllowUntrust(true);
    // Emptied so that nothing from the encrypt_channel answer is left when the connect reply is
    // read.
    reply = PObject();
    return ch.ConvertToSSLChannel(false) == 0 &&
           RunProtocol(ch, stream, SCMD_REQUEST_CONNECT, connect, reply) == 0;
}

void PooledRequests(benchmark::State& state)
{
    const PObject request = Ping();
    PStream stream;
    // Each thread runs this function with a stream and a client of its own; only the connection
    // behind Shared() is common to them.
    ProtocolClient client(&stream, Shared());
    for (auto _ : state) {
        PObject reply;
        if (client.Request(SCMD_REQUEST, request, reply, 60) != 0 || reply["pong"].asUInt64() != 7) {
            state.SkipWithError("request failed");
            return;
        }
    }
}

void BareRequests(benchmark::State& state)
{
    // Local to the function, so a run with four threads opens four channels. Opening happens
    // before the loop and is not timed.
    Channel ch;
    if (!OpenBare(ch)) {
        state.SkipWithError("cannot set the channel up");
        return;
    }
    const PObject request = Ping();
    PStream stream;
    for (auto _ : state) {
        PObject reply;
        if (RunProtocol(ch, stream, SCMD_REQUEST, request, reply) != 0 || reply["pong"].asUInt64() != 7) {
            state.SkipWithError("request failed");
            return;
        }
    }
}

// This wrapper and the three below only give the two shared bodies separate names, by which main
// picks the results.
void BM_ProtocolClientOnPooledTls(benchmark::State& state)
{
    PooledRequests(state);
}

void BM_RunProtocolOnBareTls(benchmark::State& state)
{
    BareRequests(state);
}

void BM_FourThreadsShareOnePool(benchmark::State& state)
{
    PooledRequests(state);
}

void BM_FourThreadsOwnChannels(benchmark::State& state)
{
    BareRequests(state);
}

// Much of a request is spent waiting for the server, which the thread's CPU time would miss.
// UseRealTime() also adds the "/real_time" suffix that main looks for.
BENCHMARK(BM_ProtocolClientOnPooledTls)->UseRealTime();
BENCHMARK(BM_RunProtocolOnBareTls)->UseRealTime();
// Threads(4) runs the body in four threads at once and appends "/threads:4" to the name, after
// "/real_time".
BENCHMARK(BM_FourThreadsShareOnePool)->Threads(4)->UseRealTime();
BENCHMARK(BM_FourThreadsOwnChannels)->Threads(4)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Without this, a write to a connection the other side has closed would kill the process
    // instead of returning an error.
    signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    TestServer server{ServerSettings()};
    server.handlers().AddAction(SCMD_REQUEST, "ping", AnswerPing);
    std::string error;
    if (server.Start(error) != 0) {
        std::fprintf(stderr, "test server: %s\n", error.c_str());
        return 1;
    }
    // The port is known only after Start(), and the benchmarks read it, so this has to precede
    // RunSpecifiedBenchmarks().
    g_port = server.port();
    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the reported ones to the letter, suffixes included. The pooled time is
    // compared with the bare one: 110 microseconds against 100 would be 1.10, just on target.
    reporter.PrintRatio(
        "a request through the pool's client against a bare kept TLS channel (target <= 1.10)",
        "BM_ProtocolClientOnPooledTls/real_time", "BM_RunProtocolOnBareTls/real_time");
    reporter.PrintRatio("four threads sharing one pool against four private channels (target <= 1.15)",
                        "BM_FourThreadsShareOnePool/real_time/threads:4",
                        "BM_FourThreadsOwnChannels/real_time/threads:4");
    benchmark::Shutdown();
    return 0;
}
