// driftvale-ui's CPU time per second of wall time while idle with 20 sync
// tasks: one server linked by the tooling, 20 tasks of its share, the real
// daemon; measured over 10 s once the hand-shake is done, from the
// program's /proc/<pid>/stat. One run; main prints the figure.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <json/json.h>

#include "lib/system-db/system-db.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/support/install-root.h"
#include "tests/support/wait-for.h"
#include "tests/testclient/verb-line.h"

namespace {

using namespace std::chrono_literals;

constexpr int kTasks = 20;
constexpr auto kMeasured = 10s;

// User and system time of pid so far, in seconds; -1 when unreadable.
double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // utime and stime are fields 14 and 15; the state (field 3) comes first.
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    unsigned long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime))
        return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The first task by the tooling, the others stored beside it.
bool LinkTasks(const dvtest::InstallRoot& root, int port, const std::string& dir)
{
    dvtest::WriteFile(dir + "/password", std::string(dvtest::kAlicePassword) + "\n");
    Json::Value line;
    if (dvtest::RunVerbLine({"link", "--root", root.root(), "--server-name",
                             "localhost:" + std::to_string(port), "--user", dvtest::kAlice, "--password-file",
                             dir + "/password", "--share", "docs", "--sync-folder",
                             root.home() + "/Driftvale/task0", "--allow-untrust", "--accept-presented"},
                            dir, line) != 0)
        return false;
    if (SystemDB::initialize(root / "data/db/sys.sqlite") != 0)
        return false;
    SessionInfo first;
    bool ok = SystemDB::getSessionInfoBySessionID(line["session_id"].asUInt64(), first) == 0;
    for (int i = 1; ok && i < kTasks; ++i) {
        SessionInfo task = first;
        task.session_id = 0;
        task.sync_folder = root.home() + "/Driftvale/task" + std::to_string(i);
        ok = mkdir(task.sync_folder.c_str(), 0700) == 0 && SystemDB::addNewSessionInfo(task) == 0;
    }
    SystemDB::destroy();
    return ok;
}

void BM_IdleCpuWithTwentyTasks(benchmark::State& state)
{
    const dvtest::TestCertificates& certs = dvtest::TestCertificates::Get();
    dvtest::UiServer server{certs.serverCert(), certs.serverKey(), {"--database-id", "db-9"}};
    dvtest::InstallRoot root;
    dvtest::TempDir tmp;
    if (server.port() == 0 || !LinkTasks(root, server.port(), tmp.path())) {
        state.SkipWithError("cannot link the tasks");
        return;
    }
    dvtest::UiProcess ui(root);
    // The status polls begin once the hand-shake is done.
    const bool ready = dvtest::WaitFor(
        [&] { return root.DaemonLog().find("): >>> {\"action\": \"get_status\"") != std::string::npos; },
        60s);
    if (!ready) {
        state.SkipWithError("driftvale-ui did not finish its hand-shake");
        return;
    }
    std::this_thread::sleep_for(2s);
    const std::string log = root.DaemonLog();
    int added = 0;
    for (size_t at = log.find("): >>> {\"action\": \"add_session\""); at != std::string::npos;
         at = log.find("): >>> {\"action\": \"add_session\"", at + 1))
        ++added;
    if (added != kTasks) {
        state.SkipWithError("not every task reached the daemon");
        return;
    }
    double per_second = 0;
    for (auto _ : state) {
        const double before = CpuSeconds(ui.pid());
        std::this_thread::sleep_for(kMeasured);
        const double after = CpuSeconds(ui.pid());
        per_second = (after - before) / std::chrono::duration<double>(kMeasured).count();
    }
    state.counters["cpu_s_per_s"] = per_second;
    std::printf("driftvale-ui CPU seconds per second, idle with %d tasks: %.4f\n", kTasks, per_second);
    ui.Signal(SIGTERM);
    ui.Wait();
}
BENCHMARK(BM_IdleCpuWithTwentyTasks)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
