// The tray's once-a-second question, the overall status and then each
// server's, over 50 servers of 20 sync tasks, against a bare loop of the
// same rules on plain structs; and the same question after a pause wish,
// when the model must read every task again. main prints the ratios.
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/ratio-reporter.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/pause-cache.h"

namespace {

// Connection ids run from 1 to 50 and task ids from 1000 to 1999.
constexpr int kServers = 50;
constexpr int kTasks = 20;

using C = ConnectionObj;
using S = SessionObj;
using P = PauseCache;
using B = BHManager;

// Mostly up to date, every seventh task syncing, the eleventh server with a
// quota error on one task, the last paused by a wish.
S::SessionStatus TaskStatus(int server, int task)
{
    // The number runs on across servers: server 0 has tasks 0, 7 and 14 syncing, server 1 has
    // tasks 1, 8 and 15. Twenty tasks in a row hold at least two multiples of 7, so no server is
    // wholly up to date.
    return (server * kTasks + task) % 7 == 0 ? S::SESSION_STAT_SYNCING : S::SESSION_STAT_UPTODATE;
}
S::SessionError TaskError(int server, int task)
{
    return server == 10 && task == 3 ? S::SESSION_ERR_QUOTA : S::SESSION_ERR_OK;
}
P::State ServerWish(int server)
{
    return server == kServers - 1 ? P::PC_PAUSE : P::PC_NORMAL;
}

// The model keeps a pointer to pause, so pause is declared first: it is made before the model and
// destroyed after it. Each server is added before its tasks, and each task before its status and
// error are set.
struct Model {
    Model()
    {
        for (int server = 0; server < kServers; ++server) {
            const quint64 conn_id = server + 1;
            ConnectionEntry entry;
            entry.connection_info.conn_id = conn_id;
            model.addConnectionMember(entry);
            for (int task = 0; task < kTasks; ++task) {
                SessionInfo info;
                info.session_id = 1000 + server * kTasks + task;
                info.conn_id = conn_id;
                model.addSessionMember(info);
                pause.addSession(conn_id, info.session_id);
                model.setSessionStatus(info.session_id, TaskStatus(server, task));
                model.setSessionError(info.session_id, TaskError(server, task));
            }
            pause.setConnection(conn_id, ServerWish(server));
        }
    }
    PauseCache pause;
    BHManager model{&pause};
};

// The tray's question: the overall status, then each server's.
void AskAll(BHManager& model)
{
    benchmark::DoNotOptimize(model.getSystemStatus());
    for (quint64 conn_id = 1; conn_id <= kServers; ++conn_id) {
        B::BHStatus status;
        bool all_error = false;
        model.getBHStatusByConnId(conn_id, status, all_error);
        benchmark::DoNotOptimize(status);
    }
}

void BM_ModelStatus(benchmark::State& state)
{
    Model m;
    for (auto _ : state)
        AskAll(m.model);
}
BENCHMARK(BM_ModelStatus)->UseRealTime();

// The same with a pause wish changed before each question, so every
// server's walk is made anew.
void BM_ModelStatusAfterAWish(benchmark::State& state)
{
    // The model is built once, outside the timing; only the wish changes between rounds.
    Model m;
    int round = 0;
    for (auto _ : state) {
        // The wish alternates, pause in odd rounds and normal in even ones, so each call changes
        // the value. Task 1000 is the first task of connection 1.
        m.pause.setSession(1000, ++round % 2 ? P::PC_PAUSE : P::PC_NORMAL);
        AskAll(m.model);
    }
}
BENCHMARK(BM_ModelStatusAfterAWish)->UseRealTime();

struct BareTask {
    S::SessionStatus status;
    S::SessionError error;
    P::State wish;
};
struct BareServer {
    C::ConnectionStatus status;
    C::ConnectionError error;
    P::State wish;
    std::vector<BareTask> tasks;
};

// The order of the checks is the rule: connection errors come before a paused connection, that
// before an empty server, and task errors before the pause or progress of the tasks. An unknown
// connection error is passed over like no error.
B::BHStatus BareServerStatus(const BareServer& s)
{
    if (s.error == C::CONN_ERR_IO)
        return B::BH_STATUS_CONNECTING;
    if (s.error != C::CONN_ERR_OK && s.error != C::CONN_ERR_UNKNOWN)
        return B::BH_STATUS_AUTH_ERR;
    if (s.status == C::CONN_STAT_PAUSE)
        return B::BH_STATUS_PAUSE;
    if (s.tasks.empty())
        return B::BH_STATUS_NO_SESSION;
    bool all_paused = true;
    bool all_up = true;
    int errors = 0;
    S::SessionError first = S::SESSION_ERR_OK;
    bool equal = true;
    for (const BareTask& t : s.tasks) {
        // A task's own wish outranks its status: PC_RESUME makes it count as not paused even when
        // its status is paused. The empty server has returned already, so all_paused cannot stay
        // true for want of tasks.
        all_paused = all_paused &&
                     (t.wish == P::PC_PAUSE || (t.wish != P::PC_RESUME && t.status == S::SESSION_STAT_PAUSE));
        // A paused task does not hold the server back: paused and up-to-date tasks together give
        // BH_STATUS_UPTODATE, unless all are paused.
        all_up = all_up && (t.status == S::SESSION_STAT_UPTODATE || t.status == S::SESSION_STAT_PAUSE);
        if (t.error != S::SESSION_ERR_OK) {
            if (errors++ == 0)
                first = t.error;
            else
                equal = equal && t.error == first;
        }
    }
    // One quota error, as on server 10, gives that error's own status even while other tasks sync.
    // Two different errors give BH_STATUS_ABNORMAL_ERR.
    if (errors > 0)
        return equal ? SessionErrorToBHStatus(first) : B::BH_STATUS_ABNORMAL_ERR;
    if (all_paused)
        return B::BH_STATUS_PAUSE;
    return all_up ? B::BH_STATUS_UPTODATE : B::BH_STATUS_SYNCING;
}

void BM_BareStatus(benchmark::State& state)
{
    std::vector<BareServer> servers;
    for (int server = 0; server < kServers; ++server) {
        BareServer s{C::CONN_STAT_CONNECTED, C::CONN_ERR_OK, ServerWish(server), {}};
        for (int task = 0; task < kTasks; ++task)
            s.tasks.push_back({TaskStatus(server, task), TaskError(server, task), ServerWish(server)});
        servers.push_back(s);
    }
    for (auto _ : state) {
        int active = 0;
        int paused = 0;
        int errors = 0;
        B::BHStatus sum = B::BH_STATUS_UPTODATE;
        for (const BareServer& s : servers) {
            const B::BHStatus status = BareServerStatus(s);
            if (status == B::BH_STATUS_NO_SESSION)
                continue;
            // An error is counted before the pause wish is looked at, so a paused server with an
            // error adds to errors. With this data the counts are 1 error, 1 paused and 48 active.
            if (B::isBHStatusError(status))
                ++errors;
            else if (s.wish == P::PC_PAUSE || (s.wish != P::PC_RESUME && status == B::BH_STATUS_PAUSE))
                ++paused;
            else {
                ++active;
                // Statuses are ranked by their enum values, and the highest among the active
                // servers stands for the whole.
                sum = std::max(sum, status);
            }
        }
        // Adding the counts into one value keeps the compiler from dropping any of them.
        benchmark::DoNotOptimize(active + paused + errors + sum);
        for (const BareServer& s : servers) {
            // The status is worked out again, not kept from the loop above, because the per-server
            // answer is a second question. Here a pause wish replaces any status, even an error.
            B::BHStatus status = BareServerStatus(s);
            if (s.wish == P::PC_PAUSE)
                status = B::BH_STATUS_PAUSE;
            benchmark::DoNotOptimize(status);
        }
    }
}
BENCHMARK(BM_BareStatus)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The names must match the registered ones, with the "/real_time" that UseRealTime adds. Both
    // model runs are divided by the same bare loop.
    dvtest::RunAndPrintRatios({
        {"overall and per-server status over 50 servers of 20 tasks against a bare loop (at most 2)",
         "BM_ModelStatus/real_time", "BM_BareStatus/real_time"},
        {"the same after a pause wish, every task read again (no target)",
         "BM_ModelStatusAfterAWish/real_time", "BM_BareStatus/real_time"},
    });
    return 0;
}
