/*
 * Sets up a test server and a sync daemon under one folder, feeds the server through a journal
 * file, and times how long a tree takes to reach the other side. StartServer comes before
 * StartDaemon, which needs its port, and AddSession needs the client StartDaemon makes.
 * AwaitServerTree and AwaitServerContent ask the server for manifests until these match, and give
 * seconds since the caller's start point, or -1 at the limit. The figures of a run come from the
 * commit counter file, the two processes and the server's request log.
 */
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
#include "testclient/status-report.h"
#include "testclient/test-client.h"
#include "tests/support/working-path.h"
#include "tests/testserver/server-process.h"

namespace dvtest {
namespace {

constexpr char kToken[] = "tok-b3nch-5e55i0n";
constexpr uint64_t kSessionId = 1;

// Puts a backslash before a quote or a backslash, so that a path holding one does not end the JSON
// string early.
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

// The daemon's working folder, at the top of the sync folder.
SkipName SkipWorking()
{
    // The name comes without a leading slash and WorkingPath() has one, so it is added before the
    // two are compared.
    return [](const std::string& name) { return "/" + name == dvtest::WorkingPath(); };
}

} // namespace

// An empty content_file makes the entry a folder. Path "/a" with mtime 5 and no content file gives
// {"view_id": 1, "change": {"path": "/a", "is_dir": 1, "mtime": {"mtime": 5}}}, with a line end,
// so that results can simply be joined.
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

namespace {

// Walks the tree depth first and adds a line for each entry below root. The name bytes are those
// of whole relative paths: a folder "/a" holding "/a/b" adds 2 and 4. An entry that cannot be
// examined is left out, and since lstat does not follow links, a link to a folder is not descended
// into.
void AddJournal(const std::string& root, const std::string& rel, uint32_t mtime, std::string& journal,
                uint64_t& name_bytes)
{
    const std::string path = root + rel;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return;
    name_bytes += rel.size();
    if (!S_ISDIR(st.st_mode)) {
        journal += JournalChange(rel, path, mtime);
        return;
    }
    // The root has an empty relative path and gets no line. A folder's own line comes before those
    // of its content, so a reader going from the top meets the parent first.
    if (!rel.empty())
        journal += JournalChange(rel, "", mtime);
    for (const std::string& name : FolderNames(path))
        AddJournal(root, rel + "/" + name, mtime, journal, name_bytes);
}

} // namespace

std::string TreeJournal(const std::string& root, uint32_t mtime, uint64_t* name_bytes)
{
    std::string journal;
    uint64_t names = 0;
    AddJournal(root, "", mtime, journal, names);
    if (name_bytes)
        *name_bytes = names;
    return journal;
}

namespace {

// One choice for the whole process, made on first use. StartDaemon reads it, so a Choose call
// affects the daemons started after it, whichever SyncRun starts them.
SyncRun::DaemonChoice& Choice()
{
    static SyncRun::DaemonChoice choice;
    return choice;
}

} // namespace

void SyncRun::Choose(const DaemonChoice& choice)
{
    Choice() = choice;
}

// The order of the suffixes fixes the counter's indexes: 0 for event-db.sqlite, 1 for
// file-status.sqlite and 2 for the other .sqlite files. The three folders are made directly under
// folder, which must exist already.
SyncRun::SyncRun(std::string folder)
    : m_folder(std::move(folder)), m_sync(m_folder + "/sync"),
      m_commits(DV_COMMIT_COUNTER_PATH, "event-db.sqlite:file-status.sqlite:.sqlite")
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
    // The client goes first, so the server is still there while the client is torn down.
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
    // Port 0 marks a server that did not come up. The object is kept, so server_port() gives 0 as
    // well.
    if (m_server->port() != 0)
        return 0;
    error = "the test server did not start: " + m_server->Stderr();
    return -1;
}

int SyncRun::StartDaemon(std::string& error)
{
    TestClientSettings settings;
    const char* const daemon = std::getenv("DV_BENCH_DAEMON");
    // An empty variable counts as unset and leaves the built-in path in force.
    settings.daemon_path = daemon && *daemon ? daemon : DV_DAEMON_PATH;
    settings.home = m_folder + "/home";
    // A port of its own for each daemon a process starts: the last one's
    // may still be held by its closed connections.
    static int started = 0;
    // Each process gets a block of 16 ports, chosen by its pid. With pid 1003 the block starts at
    // 27000 + 3 * 16 = 27048, and the third daemon gets 27050; the highest port possible is 28999.
    // The seventeenth daemon gets the first one's port again.
    settings.first_ui_port = 27000 + static_cast<int>(::getpid() % 125) * 16 + started++ % 16;
    settings.server_port = m_server->port();
    settings.token = kToken;
    settings.timeout_s = 120;
    settings.use_ssl = Choice().use_ssl;
    settings.worker_count = Choice().worker_count;
    m_client = std::make_unique<TestClient>(settings);
    // The daemon inherits the variables from this process, so they are set just before the start.
    // They are removed right after it, whether it succeeded or not, so that programs started later
    // neither load the library nor add to this run's counts.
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
    // The result is taken before the client is released. Without a client there is nothing to
    // stop, which counts as success, so a second call does no harm.
    const int r = m_client ? m_client->Stop() : 0;
    m_client.reset();
    return r;
}

RunUsage SyncRun::Usage() const
{
    // Processor time can be read only while the process is there: take the figures before
    // StopDaemon, after which cpu_s keeps its initial value. The commit counts and requests come
    // from files and can still be read then.
    RunUsage usage;
    if (m_client && m_client->daemon().pid() > 0)
        usage.cpu_s = ProcessCpuSeconds(m_client->daemon().pid());
    if (m_server && m_server->pid() > 0)
        usage.server_cpu_s = ProcessCpuSeconds(m_server->pid());
    usage.commits = Commits();
    usage.status_commits = StatusCommits();
    usage.other_commits = OtherCommits();
    usage.fsyncs = m_commits.Fsyncs();
    usage.requests = Requests();
    return usage;
}

pid_t SyncRun::daemon_pid() const
{
    return m_client && m_client->daemon().pid() > 0 ? m_client->daemon().pid() : -1;
}

int SyncRun::server_port() const
{
    return m_server ? m_server->port() : 0;
}

const char* SyncRun::token()
{
    return kToken;
}

std::string SyncRun::ssl_signature() const
{
    return m_client ? m_client->signature() : std::string();
}

TreeSummary SyncRun::Synced() const
{
    return Summarize(m_sync, SkipWorking());
}

std::vector<SyncRun::ManifestEntry> SyncRun::Manifest()
{
    // A new number for each request, so that the file waited for below cannot be the answer to an
    // earlier one.
    const std::string path = m_folder + "/manifest-" + std::to_string(++m_manifests);
    AppendJournal("{\"manifest\": \"" + path + "\"}\n");
    struct stat st;
    // Up to 600 waits of 50 ms, about 30 seconds. If no file has come by then, the list returned
    // is empty.
    for (int i = 0; i < 600 && ::stat(path.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<ManifestEntry> entries;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        Json::Value value;
        std::istringstream text(line);
        std::string errors;
        // A line that does not parse is skipped, and so is the root "/", which the summaries of
        // local trees are compared without.
        if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &value, &errors) || value["path"] == "/")
            continue;
        ManifestEntry entry;
        entry.path = value["path"].asString();
        entry.is_dir = value["is_dir"].asUInt() != 0;
        entry.size = value["size"].asUInt64();
        entry.hash = value["hash"].asString();
        entry.sync_id = value["sync_id"].asUInt64();
        entries.push_back(std::move(entry));
    }
    ::unlink(path.c_str());
    return entries;
}

TreeSummary SyncRun::ServerTree(uint64_t* newest)
{
    TreeSummary tree;
    for (const ManifestEntry& entry : Manifest()) {
        if (entry.is_dir) {
            ++tree.folders;
            continue;
        }
        ++tree.files;
        tree.bytes += entry.size;
        // The value is only ever raised, so the caller has to set it first, to 0 or to the newest
        // id already known. Folders do not take part, as the loop has moved on before this point.
        if (newest && entry.sync_id > *newest)
            *newest = entry.sync_id;
    }
    return tree;
}

bool SyncRun::ServerHolds(const std::string& expected_root, const std::vector<ManifestEntry>& manifest) const
{
    // The totals are compared first because they are cheap: a tree still on its way is usually
    // turned down here, before file contents are read.
    const TreeSummary expected = Summarize(expected_root);
    TreeSummary held;
    for (const ManifestEntry& entry : manifest) {
        entry.is_dir ? ++held.folders : ++held.files;
        held.bytes += entry.size;
    }
    if (held.files != expected.files || held.folders != expected.folders || held.bytes != expected.bytes)
        return false;
    // As many entries as the tree has: each of them there, with its bytes.
    for (const ManifestEntry& entry : manifest) {
        struct stat st;
        const std::string local = expected_root + entry.path;
        // The type has to agree as well as the path. A file's bytes are compared with the store's
        // file named by the entry's hash; a folder has no content to compare.
        if (::lstat(local.c_str(), &st) != 0 || S_ISDIR(st.st_mode) != entry.is_dir ||
            (!entry.is_dir && !SameBytes(local, m_folder + "/store/" + entry.hash)))
            return false;
    }
    return true;
}

double SyncRun::AwaitServerContent(const std::string& expected_root,
                                   std::chrono::steady_clock::time_point start, int limit_s)
{
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(limit_s)) {
        const auto ask = std::chrono::steady_clock::now();
        const std::vector<ManifestEntry> manifest = Manifest();
        // Taken before the comparison, so that the time spent reading both copies of a large tree
        // is not charged to the transfer.
        const auto answered = std::chrono::steady_clock::now();
        if (ServerHolds(expected_root, manifest))
            return std::chrono::duration<double>(answered - start).count();
        // As AwaitServerTree.
        std::this_thread::sleep_for(std::clamp<std::chrono::steady_clock::duration>(
            9 * (answered - ask), std::chrono::milliseconds(100), std::chrono::seconds(2)));
    }
    return -1;
}

double SyncRun::AwaitSameTree(const std::string& expected_root, std::chrono::steady_clock::time_point start,
                              int limit_s)
{
    // The daemon's working folder has no counterpart in the expected tree and would keep the two
    // from ever being equal.
    return AwaitSameContent(expected_root, m_sync, SkipWorking(), start, limit_s);
}

double SyncRun::Finished(std::chrono::steady_clock::time_point start, double equal_s) const
{
    // A wait that failed stays -1; no time is spent on waiting for commits.
    if (equal_s < 0)
        return -1;
    AwaitQuietCommits(3000, 300000);
    // The time of the last commit is used, not the end of the quiet wait, so the 3 seconds of
    // silence do not count. Equal trees at 4.2 s and a last commit at 5.0 s give 5.0. With no
    // commit counted the clock's epoch makes this value negative, and equal_s stands.
    const double last_commit = std::chrono::duration<double>(m_commits.LastCommit() - start).count();
    return std::max(equal_s, last_commit);
}

double SyncRun::AwaitSettled(std::chrono::steady_clock::time_point start, int limit_s)
{
    for (;;) {
        PObject status;
        // Taken before the status is asked for, so the time the answer needs is not counted. The
        // limit is looked at after the question, so a client is asked at least once even with a
        // limit of 0.
        const auto now = std::chrono::steady_clock::now();
        if (m_client && m_client->Status(status) == 0 && IsSettled(status))
            return std::chrono::duration<double>(now - start).count();
        if (!m_client || now - start > std::chrono::seconds(limit_s))
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

double SyncRun::AwaitServerTree(const TreeSummary& expected, std::chrono::steady_clock::time_point start,
                                int limit_s)
{
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(limit_s)) {
        // The pause below is nine times what the question took, so asking fills about a tenth of
        // the time, within limits: 100 ms gives 900 ms, 10 ms is raised from 90 to 200 ms, and 400
        // ms is cut from 3.6 to 2 seconds.
        const auto ask = std::chrono::steady_clock::now();
        const TreeSummary tree = ServerTree();
        const auto answered = std::chrono::steady_clock::now();
        // Folders are not compared here, nor are names or contents; AwaitServerContent does that.
        if (tree.files == expected.files && tree.bytes == expected.bytes)
            return std::chrono::duration<double>(answered - start).count();
        // A manifest of a large tree costs the server and this process
        // while it is made and read (as a walk of the tree).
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
    // The search starts at log_size, a value RequestLogSize gave earlier, so ranges logged before
    // that moment are not counted.
    for (size_t at = log.find(key, log_size); at != std::string::npos; at = log.find(key, at + 1)) {
        const size_t length = log.find("length: ", at);
        // The 8 steps over "length: ", and strtoull stops at the first character that is not a
        // digit: "{offset: 0, length: 4096}" adds 4096.
        if (length != std::string::npos)
            bytes += std::strtoull(log.c_str() + length + 8, nullptr, 10);
    }
    return bytes;
}

size_t SyncRun::RequestLogSize() const
{
    return ReadFile(request_log()).size();
}

uint64_t SyncRun::Requests() const
{
    // A request's line starts with how it came; "sent ..." lines follow answers.
    const std::string log = ReadFile(request_log());
    uint64_t requests = 0;
    for (size_t at = 0; at < log.size();) {
        // Compared at the start of a line only, so the same words further along in a line do not
        // count as a request.
        if (log.compare(at, 4, "tls ") == 0 || log.compare(at, 6, "plain ") == 0)
            ++requests;
        // A last line without a line end is still looked at, then ends the loop.
        const size_t end = log.find('\n', at);
        at = end == std::string::npos ? log.size() : end + 1;
    }
    return requests;
}

uint64_t SyncRun::ContentBytesSentSince(size_t log_size) const
{
    const std::string log = ReadFile(request_log());
    uint64_t bytes = 0;
    // The leading space keeps a longer field name that merely ends in sent_bytes from matching.
    const std::string key = " sent_bytes=";
    for (size_t at = log.find(key, log_size); at != std::string::npos; at = log.find(key, at + 1))
        bytes += std::strtoull(log.c_str() + at + key.size(), nullptr, 10);
    return bytes;
}

int SyncRun::AwaitQuietCommits(int quiet_ms, int limit_ms) const
{
    const auto start = std::chrono::steady_clock::now();
    auto moved = start;
    // The sum over all three counters, so a commit to one database also restarts the quiet time
    // for the others.
    const auto all = [this] { return Commits() + StatusCommits() + OtherCommits(); };
    // Compares the sum about every 100 ms. With quiet_ms 3000 and a last change seen at 1.2 s, it
    // returns 0 at about 4.2 s. The quiet time is checked before the limit, so when both are
    // reached in the same round the result is 0.
    for (uint64_t last = all();; std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
        const auto now = std::chrono::steady_clock::now();
        const uint64_t count = all();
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
