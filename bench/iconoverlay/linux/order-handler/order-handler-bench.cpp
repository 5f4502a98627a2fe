#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testclient/client-conf.h"
#include "testclient/notice-receiver.h"
#include "tests/support/private-home.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"

// order-handler as a menu action starts it, from the spawn to its request
// at the notice listener, against g_spawn_async of /bin/true waited for the
// same way. The user's home folder is the bench's own (user database and
// all), so that order-handler reads the bench's "client.conf".
namespace {

std::unique_ptr<NoticeReceiver> g_receiver;

// Starts the program and returns its pid, or -1.
GPid Spawn(std::vector<const char*> argv)
{
    argv.push_back(nullptr);
    GPid pid = -1;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv.data()), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &pid, nullptr))
        return -1;
    return pid;
}

void BM_OrderHandler_SpawnToRequest(benchmark::State& state)
{
    for (auto _ : state) {
        const GPid pid = Spawn({DV_ORDER_HANDLER_PATH, "daemon_reload_session", "1"});
        PObject request;
        if (pid < 0 || !g_receiver->Next(request, 5000))
            state.SkipWithError("no request");
        ::waitpid(pid, nullptr, 0);
    }
}

void BM_SpawnBinTrue(benchmark::State& state)
{
    for (auto _ : state) {
        const GPid pid = Spawn({"/bin/true"});
        if (pid < 0)
            state.SkipWithError("no spawn");
        ::waitpid(pid, nullptr, 0);
    }
}

BENCHMARK(BM_OrderHandler_SpawnToRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpawnBinTrue)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    dvtest::TempDir home;
    const std::string why = dvtest::EnterPrivateHome(home.path());
    if (!why.empty()) {
        std::printf("skipped: %s\n", why.c_str());
        return 0;
    }
    g_receiver = std::make_unique<NoticeReceiver>(27000);
    ClientConf conf(home.path() + "/.Driftvale/data/config");
    std::filesystem::create_directories(conf.folder());
    conf["ui_port"] = std::to_string(g_receiver->port());
    if (conf.Write() != 0)
        return 1;
    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.PrintRatio("order-handler spawn to request / spawn of /bin/true",
                        "BM_OrderHandler_SpawnToRequest", "BM_SpawnBinTrue");
    benchmark::Shutdown();
    g_receiver.reset();
    return 0;
}
