#include "bench/support/sync-run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/support/bench-figures.h"
#include "testclient/test-client.h"
#include "tests/support/working-path.h"
#include "tests/testserver/server-process.h"

namespace dvtest {
namespace {

constexpr char kToken[] = "tok-b3nch-5e55i0n";
constexpr uint64_t kSessionId = 1;

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string JournalChange(const std::string& path, const std::string& content_file, uint32_t mtime)
{
    std::string change = "{\"path\": " + Quoted(path);
    if (content_file.empty())
        change += ", \"is_dir\": 1";
    else
        change += ", \"content_file\": " + Quoted(content_file);
    change += ", \"mtime\": {\"mtime\": " + std::to_string(mtime) + "}}";
    return "{\"view_id\": 1, \"change\": " + change + "}\n";
}

SyncRun::SyncRun(std::string folder)
    : m_folder(std::move(folder)), m_sync(m_folder + "/sync"),
      m_commits(DV_COMMIT_COUNTER_PATH, "event-db.sqlite:file-status.sqlite")
{
    ::mkdir(m_sync.c_str(), 0700);
    ::mkdir((m_folder + "/home").c_str(), 0700);
    ::mkdir((m_folder + "/store").c_str(), 0700);
    // The user as the scenarios have it: a member of the admin group, so
    // the access gate lets every path through.
    AppendFile(journal(),
               "{\"view_id\": 1, \"user\": {\"is_admin\": true, \"uid\": 1026, \"group\": [100]}}\n");
}

SyncRun::~SyncRun()
{
    m_client.reset();
    m_server.reset();
}

std::string SyncRun::event_db() const
{
    return m_folder + "/home/session/" + std::to_string(kSessionId) + "/db/event-db.sqlite";
}

void SyncRun::AppendJournal(const std::string& lines)
{
    AppendFile(journal(), lines);
}

int SyncRun::StartServer(std::string& error)
{
    m_server = std::make_unique<ServerProcess>(
        std::vector<std::string>{"--token", kToken, "--changes", journal(), "--store", m_folder + "/store",
                                 "--request-log", request_log()});
    if (m_server->port() != 0)
        return 0;
    error = "the test server did not start: " + m_server->Stderr();
    return -1;
}

int SyncRun::StartDaemon(std::string& error)
{
    TestClientSettings settings;
    const char* const daemon = std::getenv("DV_BENCH_DAEMON");
    settings.daemon_path = daemon && *daemon ? daemon : DV_DAEMON_PATH;
    settings.home = m_folder + "/home";
    settings.first_ui_port = 27000 + static_cast<int>(::getpid() % 500) * 4;
    settings.server_port = m_server->port();
    settings.token = kToken;
    settings.timeout_s = 120;
    m_client = std::make_unique<TestClient>(settings);
    m_commits.Export();
    int r = m_client->Start(error);
    for (const char* name : {"LD_PRELOAD", "DV_COMMIT_COUNT_FILE", "DV_COMMIT_COUNT_MATCH"})
        ::unsetenv(name);
    if (r == 0)
        r = m_client->Link(error);
    return r == 0 ? 0 : -1;
}

int SyncRun::AddSession(std::string& error)
{
    SessionSettings session;
    session.session_id = kSessionId;
    session.view_id = 1;
    session.sync_folder = m_sync;
    return m_client->AddSession(session, error) == 0 ? 0 : -1;
}

int SyncRun::StopDaemon()
{
    const int r = m_client ? m_client->Stop() : 0;
    m_client.reset();
    return r;
}

RunUsage SyncRun::Usage() const
{
    RunUsage usage;
    if (m_client && m_client->daemon().pid() > 0)
        usage.cpu_s = ProcessCpuSeconds(m_client->daemon().pid());
    if (m_server && m_server->pid() > 0)
        usage.server_cpu_s = ProcessCpuSeconds(m_server->pid());
    usage.commits = Commits();
    usage.status_commits = StatusCommits();
    return usage;
}

TreeSummary SyncRun::Synced() const
{
    TreeSummary all = Summarize(m_sync);
    struct stat st;
    if (::lstat((m_sync + dvtest::WorkingPath()).c_str(), &st) == 0) {
        const TreeSummary working = Summarize(m_sync + dvtest::WorkingPath());
        all.files -= working.files;
        all.bytes -= working.bytes;
        all.folders -= working.folders + 1;
    }
    return all;
}

double SyncRun::AwaitTree(const TreeSummary& expected, int limit_s)
{
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::seconds(limit_s);
    for (;;) {
        const auto walk = std::chrono::steady_clock::now();
        const TreeSummary now = Synced();
        const auto walked = std::chrono::steady_clock::now();
        if (now.files == expected.files && now.bytes == expected.bytes)
            return std::chrono::duration<double>(walked - start).count();
        if (walked >= until)
            return -1;
        // A walk of a large tree costs a core while it runs: the daemon
        // measured gets about nine tenths of the time (the wait stays
        // within 2 s, the error of the figure with it).
        std::this_thread::sleep_for(std::clamp<std::chrono::steady_clock::duration>(
            9 * (walked - walk), std::chrono::milliseconds(50), std::chrono::seconds(2)));
    }
}

TreeSummary SyncRun::ServerTree(uint64_t* newest)
{
    const std::string path = m_folder + "/manifest-" + std::to_string(++m_manifests);
    AppendJournal("{\"manifest\": \"" + path + "\"}\n");
    TreeSummary tree;
    struct stat st;
    for (int i = 0; i < 600 && ::stat(path.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        Json::Value value;
        std::istringstream text(line);
        std::string errors;
        if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &value, &errors) || value["path"] == "/")
            continue;
        if (value["is_dir"].asUInt() != 0) {
            ++tree.folders;
        } else {
            ++tree.files;
            tree.bytes += value["size"].asUInt64();
            if (newest && value["sync_id"].asUInt64() > *newest)
                *newest = value["sync_id"].asUInt64();
        }
    }
    ::unlink(path.c_str());
    return tree;
}

double SyncRun::AwaitServerTree(const TreeSummary& expected, std::chrono::steady_clock::time_point start,
                                int limit_s)
{
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(limit_s)) {
        const auto ask = std::chrono::steady_clock::now();
        const TreeSummary tree = ServerTree();
        const auto answered = std::chrono::steady_clock::now();
        if (tree.files == expected.files && tree.bytes == expected.bytes)
            return std::chrono::duration<double>(answered - start).count();
        // A manifest of a large tree costs the server and this process
        // while it is made and read (as AwaitTree's walk).
        std::this_thread::sleep_for(std::clamp<std::chrono::steady_clock::duration>(
            9 * (answered - ask), std::chrono::milliseconds(200), std::chrono::seconds(2)));
    }
    return -1;
}

uint64_t SyncRun::ContentBytesReceivedSince(size_t log_size) const
{
    const std::string log = ReadFile(request_log());
    uint64_t bytes = 0;
    const std::string key = "{offset: ";
    for (size_t at = log.find(key, log_size); at != std::string::npos; at = log.find(key, at + 1)) {
        const size_t length = log.find("length: ", at);
        if (length != std::string::npos)
            bytes += std::strtoull(log.c_str() + length + 8, nullptr, 10);
    }
    return bytes;
}

size_t SyncRun::RequestLogSize() const
{
    return ReadFile(request_log()).size();
}

uint64_t SyncRun::ContentBytesSentSince(size_t log_size) const
{
    const std::string log = ReadFile(request_log());
    uint64_t bytes = 0;
    const std::string key = " sent_bytes=";
    for (size_t at = log.find(key, log_size); at != std::string::npos; at = log.find(key, at + 1))
        bytes += std::strtoull(log.c_str() + at + key.size(), nullptr, 10);
    return bytes;
}

int SyncRun::AwaitQuietCommits(int quiet_ms, int limit_ms) const
{
    const auto start = std::chrono::steady_clock::now();
    auto moved = start;
    for (uint64_t last = Commits() + StatusCommits();;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
        const auto now = std::chrono::steady_clock::now();
        const uint64_t count = Commits() + StatusCommits();
        if (count != last) {
            last = count;
            moved = now;
        } else if (now - moved >= std::chrono::milliseconds(quiet_ms)) {
            return 0;
        }
        if (now - start >= std::chrono::milliseconds(limit_ms))
            return -1;
    }
}

} // namespace dvtest
