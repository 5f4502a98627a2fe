#pragma once

// One sync folder served by the real driftvale-testserver (TLS, a change
// journal, a content store, a request log) and the real driftvale-daemon
// driven by the test client, as the desktop client would drive it, for the
// transfer benchmarks. The daemon logs warnings only, and runs with
// dv_commit_counter preloaded, so that Commits(), StatusCommits() and
// OtherCommits() tell how many transactions it committed to its event
// database, its file status database and the others, and Usage() its
// fsyncs as well. DV_BENCH_DAEMON, when
// set, names the program started in the daemon's place (another build of
// it, or a script that runs it under a heap profiler).
//
//     dvtest::SyncRun run(work_folder);
//     run.AppendJournal(dvtest::JournalChange("/a", source_path, 1700000000));
//     run.StartServer(error); run.StartDaemon(error);
//     run.AddSession(error);                       // the download starts
//     double s = run.AwaitSameTree(source_root, start, 600);   // -1 on time-out
//     double done = run.Finished(start, s);        // and the last commit
//
// Used by one thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench-figures.h"
#include "bench/support/bench-tree.h"
#include "bench/support/commit-counter.h"

class TestClient;

namespace dvtest {

class ServerProcess;

// A journal line of the test server: a change of path in view 1, a folder
// when content_file is empty, else a file whose bytes are taken from
// content_file.
std::string JournalChange(const std::string& path, const std::string& content_file, uint32_t mtime);
// The journal lines of everything below root, folders before their
// content, each with mtime; names_bytes (when given) gets the bytes of the
// paths' names.
std::string TreeJournal(const std::string& root, uint32_t mtime, uint64_t* name_bytes = nullptr);

class SyncRun {
public:
    // How every daemon a SyncRun starts from now on reaches its server and
    // how many workers it runs (client.conf's worker_count).
    struct DaemonChoice {
        bool use_ssl = true;
        unsigned worker_count = 3;
    };
    static void Choose(const DaemonChoice& choice);

    // folder: an empty folder for the run (home, sync folder, store,
    // journal, request log).
    explicit SyncRun(std::string folder);
    ~SyncRun();
    SyncRun(const SyncRun&) = delete;
    SyncRun& operator=(const SyncRun&) = delete;

    // The journal is read at the server's start and followed afterwards.
    void AppendJournal(const std::string& lines);
    // 0, or -1 with the reason in error.
    int StartServer(std::string& error);
    // Starts and links the daemon: 0 or -1.
    int StartDaemon(std::string& error);
    // Adds and resumes the session of the sync folder: 0 or -1.
    int AddSession(std::string& error);
    // "stop" and its exit: 0 when it exited 0.
    int StopDaemon();

    // Seconds from start until the sync folder (its working folder left
    // out) holds what expected_root holds, byte for byte; -1 after limit_s.
    double AwaitSameTree(const std::string& expected_root, std::chrono::steady_clock::time_point start,
                         int limit_s);
    // Seconds from start until the server's tree holds what expected_root
    // holds, every file's stored content compared byte for byte; -1 after
    // limit_s.
    double AwaitServerContent(const std::string& expected_root, std::chrono::steady_clock::time_point start,
                              int limit_s);
    // Once the commits have settled: the seconds from start to the later
    // of equal_s and the last commit; -1 when equal_s is.
    double Finished(std::chrono::steady_clock::time_point start, double equal_s) const;
    // Seconds from start until "get_status" says every session is settled
    // (polled every 50 ms); -1 after limit_s.
    double AwaitSettled(std::chrono::steady_clock::time_point start, int limit_s);
    // No database's commit count has moved for quiet_ms: 0, or -1 after
    // limit_ms.
    int AwaitQuietCommits(int quiet_ms, int limit_ms) const;
    // The sync folder, its working folder left out.
    TreeSummary Synced() const;
    // The server's tree now, through a manifest of the journal: files,
    // folders and bytes, and the newest sync id of a file in newest.
    TreeSummary ServerTree(uint64_t* newest = nullptr);
    // Seconds from start until the server holds expected's files and
    // bytes; -1 after limit_s.
    double AwaitServerTree(const TreeSummary& expected, std::chrono::steady_clock::time_point start,
                           int limit_s);

    // Transactions committed to the event database, to the file status
    // database and to every other one.
    uint64_t Commits() const { return m_commits.Read(0); }
    uint64_t StatusCommits() const { return m_commits.Read(1); }
    uint64_t OtherCommits() const { return m_commits.Read(2); }
    // What the running daemon and test server have used so far.
    RunUsage Usage() const;
    // The running daemon; -1 when none runs.
    pid_t daemon_pid() const;
    // What another client of the same server needs: its port (0 before
    // StartServer), the session token, and the signature of its
    // self-signed certificate as the daemon's start learnt it (empty
    // before StartDaemon), which such a client accepts it by.
    int server_port() const;
    static const char* token();
    std::string ssl_signature() const;
    // The request log's length now, the requests it holds, and the file
    // content bytes the server sent since a length ("sent ... sent_bytes=N"
    // lines).
    size_t RequestLogSize() const;
    uint64_t Requests() const;
    uint64_t ContentBytesSentSince(size_t log_size) const;
    // The file content bytes the server received since a length: the
    // binaries of its lines ({offset: N, length: N, ...}).
    uint64_t ContentBytesReceivedSince(size_t log_size) const;
    struct ManifestEntry {
        std::string path;
        bool is_dir = false;
        uint64_t size = 0;
        std::string hash;
        uint64_t sync_id = 0;
    };
    // The server's tree now, "/" left out, each entry's current version.
    std::vector<ManifestEntry> Manifest();

    const std::string& sync_folder() const { return m_sync; }
    std::string journal() const { return m_folder + "/changes"; }
    std::string request_log() const { return m_folder + "/requests"; }
    std::string event_db() const;

private:
    bool ServerHolds(const std::string& expected_root, const std::vector<ManifestEntry>& manifest) const;

    const std::string m_folder;
    const std::string m_sync;
    CommitCounter m_commits;
    int m_manifests = 0;
    std::unique_ptr<ServerProcess> m_server;
    std::unique_ptr<TestClient> m_client;
};

} // namespace dvtest
