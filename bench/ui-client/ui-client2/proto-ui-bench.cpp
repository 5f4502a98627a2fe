// The desktop client's server calls against the steps they wrap, in the
// same run: a version list of 10,000 items through the call (which converts
// every item) against the bare request, and the error check of a connection
// error on a reachable, unchanged server against a bare search plus server
// query. All against the test server in process. main prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/version-list-server.h"
#include "lib/autoconn/connection-finder.h"
#include "lib/autoconn/error-handler.h"
#include "tests/support/ratio-reporter.h"
#include "testserver/test-server.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

constexpr uint64_t kView = 9;
constexpr int kVersions = 10000;
constexpr char kPath[] = "/reports/q3.ods";
constexpr char kUser[] = "alice";

// A handler whose reactions do nothing: only the decision is measured.
class QuietHandler : public ErrorHandler {
public:
    int ReloadConnection(const ConnectionInfo&, const ConnectionFinder&, const AutoConnectResult&) override
    {
        ++reloads;
        return 0;
    }
    int ReloadSessionReadOnly(const SessionInfo&) override { return 0; }
    int PauseConnection(const ConnectionInfo&, ErrorCode) override { return 0; }
    int UnlinkConnection(const ConnectionInfo&, ErrorCode) override { return 0; }
    int PauseSession(const SessionInfo&, ErrorCode) override { return 0; }
    int DisableSession(const SessionInfo&, ErrorCode) override { return 0; }
    int UpgradeConnection(const ConnectionEntry&, ConnectionEntry&) override { return 0; }
    int UpdateServerPackageInformation(const ConnectionEntry&, const ConnectionEntry&) override { return 0; }

    int reloads = 0;
};

// The test server with one account, one share and a file of kVersions
// changes; self-signed, so the connection accepts it by its pin.
struct Fixture {
    Fixture() : server(ServerSettings{})
    {
        dvbench::StartVersionListServer(server, kUser, kView, kPath, kVersions);
        ConnectionInfo& conn = entry.connection_info;
        conn.server_name = "127.0.0.1:" + std::to_string(server.port());
        conn.server_ip = "127.0.0.1";
        conn.server_port = server.port();
        conn.username = kUser;
        conn.password = "pa55-w0rd";
        conn.ssl_allow_untrust = true;
        // The certificate's signature, learnt as a user accepts it once.
        ProBHGetSvrAuth(&conn, entry.proxy_info, entry.tunnel_info, true);
        if (ProBHGetSvrAuth(&conn, entry.proxy_info, entry.tunnel_info, true) != 0 ||
            ProCommonTestConnect(&conn, entry.proxy_info, &entry.tunnel_info, nullptr, nullptr) != 0) {
            std::abort();
        }
    }

    static Fixture& Get()
    {
        static Fixture made;
        return made;
    }

    TestServer server;
    ConnectionEntry entry;
};

void BM_ListVersionCall(benchmark::State& state)
{
    const Fixture& f = Fixture::Get();
    for (auto _ : state) {
        QList<VersionData> versions;
        if (ProBHGetListVersionBySession(&versions, f.entry, kPath, kView) != 0 ||
            versions.size() != kVersions) {
            state.SkipWithError("version list failed");
            return;
        }
    }
}
BENCHMARK(BM_ListVersionCall)->UseRealTime();

void BM_ListVersionBare(benchmark::State& state)
{
    const Fixture& f = Fixture::Get();
    const ConnectionInfo& conn = f.entry.connection_info;
    for (auto _ : state) {
        Driftvale client;
        client.SetServer(conn.server_ip.str(), static_cast<unsigned>(conn.server_port));
        client.SetSSL(true, false, "", conn.ssl_signature.str());
        client.SetSession(conn.session.str());
        client.SetTimeout(60);
        std::vector<Driftvale::VersionData> versions;
        if (client.ListVersion(kView, kPath, versions) != 0 || versions.size() != kVersions) {
            state.SkipWithError(client.GetLastErrorMessage().c_str());
            return;
        }
    }
}
BENCHMARK(BM_ListVersionBare)->UseRealTime();

void BM_VerifyIoError(benchmark::State& state)
{
    const Fixture& f = Fixture::Get();
    QuietHandler handler;
    const SessionInfo session;
    for (auto _ : state) {
        if (handler.VerifyError(f.entry.connection_info, session, ErrorHandler::ERROR_DAEMON_IO) != 0) {
            state.SkipWithError("verify failed");
            return;
        }
    }
    if (handler.reloads != static_cast<int>(state.iterations())) {
        state.SkipWithError("no reload");
    }
}
BENCHMARK(BM_VerifyIoError)->UseRealTime();

void BM_FindAndQueryBare(benchmark::State& state)
{
    const Fixture& f = Fixture::Get();
    for (auto _ : state) {
        ConnectionFinder finder;
        AutoConnectResult result;
        Driftvale::ServerInfo info;
        if (finder.FindConnection(f.entry.connection_info.server_name.str(), result) != 0 ||
            ErrorHandler::QueryServer(f.entry, info) != 0) {
            state.SkipWithError("search or query failed");
            return;
        }
    }
}
BENCHMARK(BM_FindAndQueryBare)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    dvtest::RunAndPrintRatios({
        {"version list call of 10,000 items against the bare request (at most 1.2)",
         "BM_ListVersionCall/real_time", "BM_ListVersionBare/real_time"},
        {"error check of a connection error against a bare search and query (at most 1.1)",
         "BM_VerifyIoError/real_time", "BM_FindAndQueryBare/real_time"},
    });
    return 0;
}
