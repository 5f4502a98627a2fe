// The daemon's file notices through the notice server into the tray's
// lists: 10,000 "locked_file" notices of distinct files, then 10,000
// "recent_file" notices of the same files, each of which takes its file off
// the error list again. The reference receives the same messages with a
// bare listener and channel loop that keeps nothing. main prints the ratio.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "lib/ipc/ipc-listener.h"
#include "lib/ipc/ipc-sender.h"
#include "tests/support/ratio-reporter.h"
#include "ui-client/ui-client2/daemon/daemon-manager.h"
#include "ui-client/ui-client2/daemon/message-handler.h"
#include "ui-client/ui-client2/model/system-info-manager.h"

namespace {

constexpr int kFiles = 10000;
constexpr int kPort = 31500;

// Counts the messages handled and lets the sender's thread wait for all.
class Arrivals {
public:
    void Add()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (++m_count == m_expected)
            m_cv.notify_all();
    }
    void Expect(int count)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_count = 0;
        m_expected = count;
    }
    void Wait()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_cv.wait(hold, [this] { return m_count >= m_expected; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
    int m_expected = 0;
};

PObject FileNotice(const char* kind, int i)
{
    PObject notice;
    notice["notify"] = kind;
    notice["session_id"] = uint64_t{3};
    notice["path"] = "/projects/report-" + std::to_string(i) + ".txt";
    notice["event_type"] = uint64_t{3};
    notice["report_time"] = uint64_t{1700000000};
    if (std::string(kind) == "locked_file") {
        notice["error"]["reason"] = "in use";
        notice["error"]["code"] = uint64_t{5};
    }
    return notice;
}

// The daemon's side: each notice on a connection of its own, in order.
void SendAll(int port, Arrivals& arrivals)
{
    arrivals.Expect(2 * kFiles);
    for (const char* kind : {"locked_file", "recent_file"}) {
        for (int i = 0; i < kFiles; ++i) {
            IPCSender sender;
            if (sender.connect(port) != 0 || sender.send(FileNotice(kind, i)) != 0)
                return;
        }
    }
    arrivals.Wait();
}

void ClearLists()
{
    SystemInfoManager::getErrorFileList()->clear();
    SystemInfoManager::getRecentFileList()->clear();
}

void BM_NoticesIntoLists(benchmark::State& state)
{
    Arrivals arrivals;
    DaemonManager manager(nullptr);
    MessageHandler server(kPort);
    QObject::connect(
        &server, &MessageHandler::sigHandleDaemonNotify_StartToDaemonManager, &server,
        [&](PObject notice) {
            manager.slotHandleDaemonNotify_StartFromMessageHandler(notice);
            arrivals.Add();
        },
        Qt::DirectConnection);
    if (server.start() != 0) {
        state.SkipWithError("no port for the notice server");
        return;
    }
    for (auto _ : state) {
        ClearLists();
        SendAll(server.getControlPort(), arrivals);
    }
    // Every file sent waits in the recent list for the tray updater.
    if (SystemInfoManager::getRecentFileList()->numOfItem() != kFiles ||
        SystemInfoManager::getErrorFileList()->numOfItem() != 0)
        state.SkipWithError("the lists do not hold what was sent");
    server.stop();
    ClearLists();
}
BENCHMARK(BM_NoticesIntoLists)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareReceiveLoop(benchmark::State& state)
{
    Arrivals arrivals;
    IPCListener listener;
    listener.setTimeout({0, 100000});
    const int port = listener.prepare(kPort + 50);
    if (port < 0) {
        state.SkipWithError("no port for the listener");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop) {
            if (!listener.isReady())
                continue;
            IPCSender peer;
            PObject message;
            if (peer.assign(listener.accept()) == 0 && peer.recv(message) == 0)
                arrivals.Add();
        }
    });
    for (auto _ : state)
        SendAll(port, arrivals);
    stop = true;
    loop.join();
}
BENCHMARK(BM_BareReceiveLoop)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    dvtest::RunAndPrintRatios({
        {"10,000 locked then 10,000 recent file notices into the lists against a bare receive loop (at most "
         "1.5)",
         "BM_NoticesIntoLists/iterations:3/real_time", "BM_BareReceiveLoop/iterations:3/real_time"},
    });
    return 0;
}
