// The daemon manager's receipt and digest of one "get_status" reply of 20
// sync tasks and 1,000 transfers, against the least any reader does with
// it: decoding the reply and building the same set of transfers. main
// prints the ratio.
#include <string>

#include <benchmark/benchmark.h>

#include "lib/channel/channel.h"
#include "protocol/pstream.h"
#include "tests/support/ratio-reporter.h"
#include "ui-client/ui-client2/daemon/daemon-status-digest.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/model/system-info-manager.h"

namespace {

// The two counts divide evenly, 1000 / 20 = 50, so the unfinished count given for a task equals
// the transfers listed for it.
constexpr int kTasks = 20;
constexpr int kTransfers = 1000;
constexpr quint64 kConnection = 1;

// A channel over bytes in memory: what is written can be read back.
class MemoryChannel : public Channel {
public:
    int Read(char* buf, size_t len) override
    {
        size_t got = 0;
        return Read(buf, len, got);
    }
    int Read(char* buf, size_t len, size_t& got) override
    {
        // A read is all or nothing: with 10 bytes held and 8 read, asking for 4 fails and leaves
        // the position at 8. The position never passes the end, so the unsigned subtraction cannot
        // wrap.
        if (bytes.size() - at < len)
            return ERR_IO;
        bytes.copy(buf, len, at);
        at += len;
        got = len;
        return ERR_OK;
    }
    int Write(const char* buf, size_t len) override
    {
        bytes.append(buf, len);
        return ERR_OK;
    }
    int FlushWrite(int) override { return ERR_OK; }
    bool IsClosed() const override { return false; }
    // Moves the read position and keeps the bytes, so a reply encoded once can be decoded again on
    // each iteration.
    void Rewind() { at = 0; }

    std::string bytes;

private:
    size_t at = 0;
};

// Gives ids 100 to 119 for the 20 tasks. The reply and the model both take their ids from here, so
// that the sessions in the one are found in the other.
quint64 Task(int i)
{
    return 100 + i;
}

// Builds one connection, its 20 tasks and 1,000 transfers. Both benchmarks encode this same
// content, so they decode equal input.
PObject Reply()
{
    PObject reply;
    PObject& conn = reply["connection_list"].asArray().emplace_back();
    conn["connection_id"] = static_cast<uint64_t>(kConnection);
    conn["status"] = "connected";
    PObject::array_type& sessions = reply["session_list"].asArray();
    for (int i = 0; i < kTasks; ++i) {
        PObject& s = sessions.emplace_back();
        s["session_id"] = static_cast<uint64_t>(Task(i));
        s["status"] = "syncing";
        s["unfinished_files"] = static_cast<uint32_t>(kTransfers / kTasks);
    }
    PObject::array_type& workers = reply["worker_list"].asArray();
    for (int i = 0; i < kTransfers; ++i) {
        PObject& w = workers.emplace_back();
        // Deals the transfers out in turn: 0, 20, 40 and so on go to task 100, and 1, 21, 41 to
        // task 101.
        w["session_id"] = static_cast<uint64_t>(Task(i % kTasks));
        // The running number makes each path distinct, for example
        // /photos/2026/album-2/IMG_123.jpg for 123. The final counts rely on this, as equal
        // entries could merge in the set.
        w["path"] =
            ("/photos/2026/album-" + std::to_string(i / 50) + "/IMG_" + std::to_string(i) + ".jpg").c_str();
        w["status"] = "downloading";
        w["progress"] = static_cast<uint64_t>(i) * 4096;
        // Stays above the progress for each i: transfer 3 has 12288 of 32768 bytes.
        w["total_size"] = static_cast<uint64_t>(i + 1) * 8192;
    }
    return reply;
}

void BM_ReceiveAndDigest(benchmark::State& state)
{
    // The model is filled with the same connection and task ids as the reply before the first
    // digest. The pause cache comes first because the model and the loop below use it.
    PauseCache pause;
    BHManager model(&pause);
    ConnectionEntry entry;
    entry.connection_info.conn_id = kConnection;
    model.addConnectionMember(entry);
    for (int i = 0; i < kTasks; ++i) {
        SessionInfo info;
        info.session_id = Task(i);
        info.conn_id = kConnection;
        model.addSessionMember(info);
        pause.addSession(kConnection, info.session_id);
    }
    SystemInfoManager info;
    DaemonStatusDigest digest(&model, &info, {});
    MemoryChannel channel;
    PStream stream;
    // Encoding happens once, outside the loop, so receipt and digest alone are timed.
    if (stream.Send(channel, Reply()) != 0)
        state.SkipWithError("cannot encode");
    for (auto _ : state) {
        channel.Rewind();
        PObject reply;
        if (stream.Recv(channel, reply) != 0) {
            state.SkipWithError("cannot decode");
            break;
        }
        digest.digest(reply);
    }
    // The same reply has been digested many times by now, so a count of exactly 1,000 shows both
    // that the transfers were taken and that repeats did not pile up.
    if (SystemInfoManager::getWorkerInfoList()->getProcessFileList().size() != kTransfers)
        state.SkipWithError("not every transfer was taken");
    // The list is reached through a static call and outlives this function. The library may call
    // the function several times while it settles on an iteration count, so each call leaves the
    // list empty.
    SystemInfoManager::getWorkerInfoList()->clear();
}
BENCHMARK(BM_ReceiveAndDigest)->UseRealTime();

// The baseline shares the channel, the encoding and the decoding with the benchmark above; what
// differs is that it copies five fields per transfer straight into a set.
void BM_DecodeAndBuildTheSet(benchmark::State& state)
{
    MemoryChannel channel;
    PStream stream;
    if (stream.Send(channel, Reply()) != 0)
        state.SkipWithError("cannot encode");
    size_t size = 0;
    for (auto _ : state) {
        channel.Rewind();
        PObject reply;
        if (stream.Recv(channel, reply) != 0) {
            state.SkipWithError("cannot decode");
            break;
        }
        WorkerInfoManager::FileSet files;
        for (const PObject& w : reply["worker_list"].asArray()) {
            WorkerInfoManager::process_file_t file;
            file.sess_id = w["session_id"].asUInt64();
            file.file_name = w["path"].asString();
            file.action = w["status"].asString();
            file.transfered_total_bytes = w["progress"].asUInt64();
            file.total_bytes = w["total_size"].asUInt64();
            files.insert(file);
        }
        // Kept outside the loop for the check at the end; passing it to DoNotOptimize keeps the
        // compiler from dropping the set as unused.
        size = files.size();
        benchmark::DoNotOptimize(size);
    }
    if (size != kTransfers)
        state.SkipWithError("not every transfer was taken");
}
BENCHMARK(BM_DecodeAndBuildTheSet)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // No repetitions are registered, so these names carry no median suffix and the ratio compares
    // single results.
    dvtest::RunAndPrintRatios({
        {"receipt and digest of a status reply of 20 tasks and 1,000 transfers against decoding it and "
         "building the set",
         "BM_ReceiveAndDigest/real_time", "BM_DecodeAndBuildTheSet/real_time"},
    });
    return 0;
}
