// The client's requests against the steps they are made of, in the same
// run: a user query on a new TLS channel per call against the same steps
// done bare (open, "encrypt_channel", the handshake, the request), and a
// version list of 10,000 items against PStream decoding the same reply
// bytes, both from a peer that replays the test server's reply. The user
// queries run against the test server in process. main prints the ratios.
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/support/version-list-server.h"
#include "lib/server-protocol/server-protocol.h"
#include "lib/ui-protocol/driftvale.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "tests/libquilcat/lib/io/loopback.h"
#include "tests/support/ratio-reporter.h"
#include "testserver/test-server.h"

using DriftvaleApplication::UniqueFd;

namespace {

constexpr uint64_t kView = 9;
constexpr int kVersions = 10000;
constexpr char kPath[] = "/reports/q3.ods";
constexpr char kUser[] = "alice";

// The test server with one account, one share and a file of kVersions
// changes; self-signed, so the clients accept it unverified by its pin.
struct Fixture {
    Fixture() : server(ServerSettings{})
    {
        dvbench::StartVersionListServer(server, kUser, kView, kPath, kVersions);
        session = server.accounts().IssueSession(kUser);
        // The certificate's signature, learnt as a user accepts it once.
        Driftvale probe;
        Aim(probe, true, "");
        probe.SetUser(kUser, "pa55-w0rd");
        std::string unused;
        probe.AuthSession("bench", unused, pin, true, "");
    }

    static Fixture& Get()
    {
        static Fixture made;
        return made;
    }

    void Aim(Driftvale& client, bool tls, const std::string& signature) const
    {
        client.SetServer("127.0.0.1", static_cast<unsigned>(server.port()));
        client.SetSSL(tls, false, "", signature);
        client.SetSession(session);
    }

    TestServer server;
    std::string session;
    std::string pin;
};

void BM_QueryUser(benchmark::State& state)
{
    Fixture& f = Fixture::Get();
    Driftvale client;
    f.Aim(client, true, f.pin);
    for (auto _ : state) {
        Driftvale::UserInfo user;
        if (client.QueryUser(user) != 0 || user.view_list.size() != 1) {
            state.SkipWithError(client.GetLastErrorMessage().c_str());
            return;
        }
    }
}
BENCHMARK(BM_QueryUser)->UseRealTime();

void BM_QueryUserBare(benchmark::State& state)
{
    Fixture& f = Fixture::Get();
    PObject request;
    InitRequest(request, "query_user_info");
    request["session"] = ustring(f.session);
    request["get_view"] = static_cast<PObject::integer_type>(1);
    for (auto _ : state) {
        Channel ch(81920);
        ch.SetAllowUntrust(true);
        ch.SetSSLSignature(ustring(f.pin));
        PStream stream;
        PObject reply;
        if (ch.Open("127.0.0.1", f.server.port()) != 0 ||
            ProtoWriteSSLServiceRequest2(ch, SSLServiceReq()) != 0 || ch.ConvertToSSLChannel(false) != 0 ||
            RunProtocol(ch, stream, SCMD_LIST_VIEW, request, reply) != 0 ||
            reply["view_list"].asArray().size() != 1) {
            state.SkipWithError("bare exchange failed");
            return;
        }
    }
}
BENCHMARK(BM_QueryUserBare)->UseRealTime();

// The bytes of the server's version list reply, as they came.
std::string ReplyBytes(const Fixture& f)
{
    PObject request;
    InitRequest(request, "list_version");
    request["session"] = ustring(f.session);
    request["view_id"] = static_cast<PObject::integer_type>(kView);
    request["path"] = kPath;
    Channel ch(81920);
    PStream stream;
    stream.SetRecvLimits(kServerReplyMaxValues, kServerReplyMaxBytes);
    PObject reply;
    if (ch.Open("127.0.0.1", f.server.port()) != 0 ||
        RunProtocol(ch, stream, SCMD_LIST_VERSION, request, reply) != 0) {
        std::abort();
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        std::abort();
    }
    UniqueFd far(fds[1]);
    Channel writer;
    writer.Open(fds[0], true);
    std::string bytes;
    std::thread reader([&] {
        char buf[65536];
        for (ssize_t n; (n = ::read(far.get(), buf, sizeof buf)) > 0;) {
            bytes.append(buf, static_cast<size_t>(n));
        }
    });
    if (stream.Send(writer, reply) != 0) {
        std::abort();
    }
    writer.Close();
    reader.join();
    return bytes;
}

// A server that answers every request with the same reply bytes, so that
// both sides of the version list comparison read exactly the same thing
// and the server's own work is in neither.
class ReplayServer {
public:
    explicit ReplayServer(std::string bytes) : m_bytes(std::move(bytes)), m_thread([this] { Serve(); }) {}
    ~ReplayServer()
    {
        m_stop = true;
        // Wakes the accept.
        Channel wake;
        wake.Open("127.0.0.1", m_listener.port());
        wake.Close();
        m_thread.join();
    }
    int port() const { return m_listener.port(); }

private:
    void Serve()
    {
        while (!m_stop) {
            Channel ch;
            if (ch.Open(m_listener.accept().release(), true) != 0 || m_stop) {
                continue;
            }
            PStream stream;
            PObject request;
            unsigned char command = 0;
            if (ProtoReadRequest(ch, stream, command, request) == 0) {
                ch.Write(m_bytes.data(), m_bytes.size());
                ch.FlushWrite(0);
            }
        }
    }

    const std::string m_bytes;
    dvtest::LoopbackListener m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

ReplayServer& Replay()
{
    static ReplayServer server(ReplyBytes(Fixture::Get()));
    return server;
}

PObject ListVersionRequest(const Fixture& f)
{
    PObject request;
    InitRequest(request, "list_version");
    request["session"] = ustring(f.session);
    request["view_id"] = static_cast<PObject::integer_type>(kView);
    request["path"] = kPath;
    return request;
}

void BM_ListVersion(benchmark::State& state)
{
    Fixture& f = Fixture::Get();
    Driftvale client;
    f.Aim(client, false, "");
    client.SetServer("127.0.0.1", static_cast<unsigned>(Replay().port()));
    for (auto _ : state) {
        std::vector<Driftvale::VersionData> versions;
        if (client.ListVersion(kView, kPath, versions) != 0 || versions.size() != kVersions) {
            state.SkipWithError(client.GetLastErrorMessage().c_str());
            return;
        }
    }
}
BENCHMARK(BM_ListVersion)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ListVersionDecodeOnly(benchmark::State& state)
{
    const PObject request = ListVersionRequest(Fixture::Get());
    const int port = Replay().port();
    for (auto _ : state) {
        Channel ch(81920);
        PStream stream;
        stream.SetRecvLimits(kServerReplyMaxValues, kServerReplyMaxBytes);
        PObject reply;
        if (ch.Open("127.0.0.1", port) != 0 ||
            RunProtocol(ch, stream, SCMD_LIST_VERSION, request, reply) != 0 ||
            reply["items"].asArray().size() != kVersions) {
            state.SkipWithError("decoding failed");
            return;
        }
    }
}
BENCHMARK(BM_ListVersionDecodeOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    dvtest::RunAndPrintRatios({
        {"user query on a new TLS channel against the bare steps (at most 1.1)", "BM_QueryUser/real_time",
         "BM_QueryUserBare/real_time"},
        {"version list of 10,000 items against decoding its reply (at most 1.5)", "BM_ListVersion/real_time",
         "BM_ListVersionDecodeOnly/real_time"},
    });
    return 0;
}
