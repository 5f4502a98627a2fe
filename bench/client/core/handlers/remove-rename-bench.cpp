// The two folder-sized jobs of the removal and rename handlers, each on a
// folder of 10,000 files of 4 KiB recorded in a real event database:
//   - a local move of the folder, sent as one "rename": the bytes it puts
//     on the wire (request and reply as the protocol encodes them) against
//     the folder's content, at most 0.1 %, and the database commits it
//     costs (one);
//   - a server removal of the folder, carried into the recycle bin: the
//     entries the bin gains (one rename of the whole folder) and the
//     commits (one).
// Each is timed against a reference of the same run: the bare database
// rename of the records, and a rename(2) of the folder followed by the
// bare recycle-bin record. main prints the figures and the ratios.
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "client/core/context/event-context.h"
#include "client/core/handlers/internal/remove-local-handler.h"
#include "client/core/handlers/internal/rename-remote-handler.h"
#include "include/shared-pointer.h"
#include "lib/channel/channel.h"
#include "lib/filterlist/black-list2.h"
#include "lib/filterlist/force-hash-check-list-cpp.h"
#include "lib/filterlist/profile-set.h"
#include "lib/filterlist/white-list-cpp.h"
#include "lib/fs/fs.h"
#include "protocol/pstream.h"
#include "tests/support/fake-worker.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"
#include "tests/support/working-path.h"

namespace {

constexpr int kFiles = 10000;
constexpr uint64_t kFileSize = 4096;

// What a PObject costs on the wire: encoded by PStream into one end of a
// socket pair, counted at the other.
uint64_t WireBytes(const PObject& value)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    uint64_t count = 0;
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = ::read(sv[1], buf, sizeof buf)) > 0)
            count += static_cast<uint64_t>(n);
    });
    {
        Channel ch;
        ch.Open(sv[0], false);
        PStream stream;
        stream.Send(ch, value);
        ch.FlushWrite(0);
        ch.Close();
    }
    reader.join();
    ::close(sv[1]);
    return count;
}

// Counts the transactions committed to a WAL database from the moment it
// is made: the log is first checkpointed away through a connection of its
// own, then every frame that ends a transaction is one commit.
class CommitCounter {
public:
    explicit CommitCounter(const std::string& db) : wal(db + "-wal")
    {
        sqlite3* raw = nullptr;
        if (sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }

    unsigned Count() const
    {
        std::ifstream in(wal, std::ios::binary);
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (log.size() < 32)
            return 0;
        const uint32_t page = Word(log, 8);
        unsigned commits = 0;
        for (size_t at = 32; at + 24 + page <= log.size(); at += 24 + page) {
            if (log.compare(at + 8, 8, log, 16, 8) != 0)
                break;
            commits += Word(log, at + 4) != 0 ? 1 : 0;
        }
        return commits;
    }

private:
    static uint32_t Word(const std::string& s, size_t at)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(s.data() + at);
        return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
    }

    const std::string wal;
};

class HandlerOnly : public EventHandler {
public:
    int Handle() override { return 0; }
};

// A session with the folder /d of kFiles files, each on disk and recorded
// as synced, in a fresh temporary folder.
struct Session {
    Session()
    {
        root = dir / "sync";
        FSMKDirP((root + dvtest::WorkingPath() + "/#QuilRecycle").c_str());
        FSMKDirP((root + "/d").c_str());
        entry.sess_id = 1;
        entry.view_id = 2;
        entry.local_path = root.c_str();
        entry.remote_path = "/";
        entry.black_list = make_shared_pointer<BlackList2>();
        entry.white_list = make_shared_pointer<WhiteListCpp>();
        entry.server_black_lists = make_shared_pointer<ProfileSet>();
        entry.force_hash_check_list = make_shared_pointer<ForceHashCheckListCpp>();
        entry.event_db = make_shared_pointer<FileEventDB>();
        entry.event_db->initialize((dir / "event.sqlite").c_str());
        ConnectionInfo info;
        info.version_info.build_number = 3501;
        context.SetConnection(Connection(info, nullptr, nullptr));

        const std::string bytes(kFileSize, 'x');
        FileEventDB::Batch batch(*entry.event_db);
        entry.event_db->setEventInfo(Record("/d", true, 0));
        for (int i = 0; i < kFiles; ++i) {
            const std::string path = "/d/f" + std::to_string(i);
            std::ofstream(root + path) << bytes;
            struct stat st;
            ::stat((root + path).c_str(), &st);
            entry.event_db->setEventInfo(Record(path, false, static_cast<uint32_t>(st.st_mtime)));
        }
        batch.commit();
    }

    static DBFileInfo Record(const std::string& path, bool is_dir, uint32_t mtime)
    {
        DBFileInfo info;
        info.isExist = 1;
        info.syncID = info.maxSyncID = 10;
        info.path = path.c_str();
        info.fileType = is_dir ? 1 : 0;
        info.fileSize = is_dir ? 0 : kFileSize;
        info.fileModTime = info.localFileModTime = mtime;
        return info;
    }

    void Use(EventHandler& handler, Event event)
    {
        event.m_path = "/d";
        event.m_mode |= Event::F_DIR;
        event.m_sess_id = entry.sess_id;
        context.SetEvent(event);
        context.SetEntry(entry);
        context.Update();
        handler.SetContext(context);
        handler.SetWorkerController(controller);
    }

    std::string Db() const { return dir / "event.sqlite"; }

    dvtest::TempDir dir;
    std::string root;
    Registry::Entry entry;
    EventContext context;
    dvtest::FakeWorker worker;
    WorkerController controller{&worker};
};

uint64_t g_wire = 0;
unsigned g_move_commits = 0;
unsigned g_remove_commits = 0;
size_t g_bin_entries = 0;

void BM_MoveFolderHandler(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Session s;
        ::rename((s.root + "/d").c_str(), (s.root + "/e").c_str());
        RenameRemoteHandler handler;
        Event event;
        event.m_type = Event::EV_RENAME;
        event.m_opt = "/e";
        s.Use(handler, event);
        uint64_t wire = 0;
        handler.SetTransport([&wire](uint8_t, const PObject& request, PObject& reply) {
            reply["sync_id"] = uint64_t{11};
            reply["max_id"] = uint64_t{11};
            wire += WireBytes(request) + WireBytes(reply);
            return 0;
        });
        CommitCounter commits(s.Db());
        state.ResumeTiming();
        if (handler.Handle() != 0)
            state.SkipWithError("rename failed");
        state.PauseTiming();
        g_wire = wire;
        g_move_commits = commits.Count();
        state.ResumeTiming();
    }
}

void BM_MoveFolderReference(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Session s;
        state.ResumeTiming();
        s.entry.event_db->renameLocalEventInfo("/d", "/e", 11, 11);
    }
}

void BM_ServerRemovalHandler(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Session s;
        RemoveLocalHandler handler;
        Event event;
        event.m_type = Event::EV_REMOVE;
        event.m_mode = Event::F_SERVER;
        event.m_sync_id = event.m_max_id = 20;
        s.Use(handler, event);
        CommitCounter commits(s.Db());
        state.ResumeTiming();
        if (handler.Handle() != 0)
            state.SkipWithError("removal failed");
        state.PauseTiming();
        g_remove_commits = commits.Count();
        g_bin_entries = 0;
        DIR_HANDLE dh;
        if (FSOpenDir((s.root + dvtest::WorkingPath() + "/#QuilRecycle").c_str(), 0, dh) == 0) {
            DIR_ENTRY e;
            while (FSReadDir(dh, e) > 0)
                g_bin_entries += e.name != "." && e.name != ".." ? 1 : 0;
            FSCloseDir(dh);
        }
        state.ResumeTiming();
    }
}

void BM_ServerRemovalReference(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Session s;
        state.ResumeTiming();
        ::rename((s.root + "/d").c_str(),
                 (s.root + dvtest::WorkingPath() + "/#QuilRecycle/abcdefgh").c_str());
        s.entry.event_db->dumpDirToRecycleBin("/abcdefgh", "/d");
    }
}

BENCHMARK(BM_MoveFolderHandler)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MoveFolderReference)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ServerRemovalHandler)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ServerRemovalReference)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double content = static_cast<double>(kFiles) * kFileSize;
    std::printf(
        "move of %d x %llu B: %llu bytes on the wire, %.4f %% of the content (limit 0.1 %%), %u commit(s)\n",
        kFiles, static_cast<unsigned long long>(kFileSize), static_cast<unsigned long long>(g_wire),
        100.0 * static_cast<double>(g_wire) / content, g_move_commits);
    std::printf("server removal of %d files: %zu entry(ies) in the recycle bin, %u commit(s)\n", kFiles,
                g_bin_entries, g_remove_commits);
    reporter.PrintRatio("move against the bare record rename", "BM_MoveFolderHandler/iterations:3",
                        "BM_MoveFolderReference/iterations:3");
    reporter.PrintRatio("server removal against rename and bare record",
                        "BM_ServerRemovalHandler/iterations:3", "BM_ServerRemovalReference/iterations:3");
    benchmark::Shutdown();
    return 0;
}
