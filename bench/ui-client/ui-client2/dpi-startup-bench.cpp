// driftvale-ui's start to its first event-loop turn with DPIinfo (the
// thirteen copies written from the images the build renders, the
// extensions mapped) against the same program whose DPIinfo does nothing;
// offscreen at 120 DPI in an empty root, so both show the wizard; the
// medians of four rounds of six starts each. The turn is the moment the
// running instance has read a second start's message and let it go.
// Target: at most 1.1 times plus 50 ms.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QLocalSocket>

#include <benchmark/benchmark.h>

#include "tests/support/install-root.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/wait-for.h"
#include "ui-client/ui-client2/startup/single-instance.h"

namespace {

using namespace std::chrono_literals;

struct Root {
    explicit Root(const char* program)
    {
        std::filesystem::copy_file(program, root.UiProgram(),
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy(DV_IMAGES_DIR, root / "Driftvale.app/images");
    }

    dvtest::InstallRoot root{[] {
        dvtest::InstallRoot::Options options;
        options.without_connect = true;
        return options;
    }()};
};

// Hands the instance a second start's message and waits for it to let the
// connection go, which it does from its event loop; false after 20 s.
bool AwaitFirstTurn(const QString& server)
{
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        QLocalSocket socket;
        socket.connectToServer(server);
        if (!socket.waitForConnected(1000)) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        socket.write("driftvale\n");
        socket.waitForBytesWritten(1000);
        if (socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(20000))
            return true;
    }
    return false;
}

void StartToFirstTurn(benchmark::State& state, const char* program)
{
    Root root(program);
    const std::vector<std::string> env{"QT_FONT_DPI=120"};
    // The first start makes the root's folders, which the instance's
    // socket lies in, and warms the caches.
    {
        dvtest::UiProcess ui(root.root, {}, env);
        dvtest::WaitFor([&] { return std::filesystem::exists(root.root / "data/tmp"); }, 20s);
        ui.Signal(SIGKILL);
        ui.Wait();
    }
    const QString server = SingleInstance(QString::fromStdString(root.root.root())).serverName();
    for (auto _ : state) {
        dvtest::UiProcess ui(root.root, {}, env);
        const bool turned = AwaitFirstTurn(server);
        state.PauseTiming();
        ui.Signal(SIGTERM);
        const int status = ui.Wait();
        if (status != 0 || !turned) {
            state.SkipWithError(
                ("driftvale-ui did not start and end cleanly: " + std::to_string(status) + ", " + ui.Stderr())
                    .c_str());
            break;
        }
        state.ResumeTiming();
    }
}

void BM_StartWithDpiInfo(benchmark::State& state)
{
    StartToFirstTurn(state, DV_UI_PATH);
}
BENCHMARK(BM_StartWithDpiInfo)
    ->Iterations(6)
    ->Repetitions(4)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_StartWithoutDpiInfo(benchmark::State& state)
{
    StartToFirstTurn(state, DV_UI_WITHOUT_STYLE_PATH);
}
BENCHMARK(BM_StartWithoutDpiInfo)
    ->Iterations(6)
    ->Repetitions(4)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char with[] = "BM_StartWithDpiInfo/iterations:6/repeats:4/real_time_median";
    const char without[] = "BM_StartWithoutDpiInfo/iterations:6/repeats:4/real_time_median";
    reporter.PrintRatio("start to the first event-loop turn with DPIinfo against without it", with, without);
    const double measured = reporter.TimeOf(with);
    const double reference = reporter.TimeOf(without);
    if (measured >= 0 && reference >= 0)
        std::printf("with DPIinfo less 1.1 times without it: %.1f ms (target: at most 50 ms)\n",
                    measured - 1.1 * reference);
    benchmark::Shutdown();
    return 0;
}
