// The daemon against the tools a user would compare it with, each row run
// by all of them in the same round, rounds after one another:
// - rsync: `rsync -a --fsync` against an rsync daemon on 127.0.0.1;
// - Syncthing (Debian's package, when installed): two instances on
//   127.0.0.1, the side with the tree sending it;
// - driftvale-daemon: the real daemon driven by the test client against
//   the real test server over loopback TLS, its store on the same file
//   system as the trees.
// Rows: the initial download and upload of many small files and of a few
// large ones; a 4 KiB edit in a 1 GiB file uploaded (time, and the content
// bytes on the wire against rsync's and against rdiff's delta); the echo of
// a pull position lost (every change pulled again, none of them new); and
// the initial download of a large tree of tiny files, with the daemon's peak
// resident set during it and its settled one, then its rescan after a
// restart against `find -printf '%s %T@\n'` of the same tree (the row
// "rescan" downloads that tree once and restarts the daemon each round).
// The daemon's clock runs from the session's resume until the trees hold
// the same bytes and its last database commit; rsync's is its client's run;
// Syncthing's runs from the start of the side that sends (uploads, which
// scan) or receives (downloads, from a side that has scanned) until the
// receiving tree holds the same bytes. Each row prints per tool the median
// of its rounds with their spread, the daemon's ratio against each other
// tool in the row, and per file the daemon's requests (the test server's
// request log), database commits (all databases), fsyncs and the CPU time
// of the daemon and of the test server, and when the trees held the same
// bytes: an upload's last commit is the pull of its own
// changes back (the stored pull position), which follows the server's last
// new version by one long poll and one pull.
// The trees of the runs of many files stay until the program ends (see
// RunFolder). Ends with 1 when a run failed. Run by scripts/bench-comparison,
// not by scripts/test: even a hundred files in one round take about ten
// seconds, mostly the start and settling of the server and daemon.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench-figures.h"
#include "bench/support/bench-tree.h"
#include "bench/support/rdiff-reference.h"
#include "bench/support/rsync-daemon.h"
#include "bench/support/sync-run.h"
#include "bench/support/syncthing-pair.h"
#include "tests/support/temp-dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using dvtest::RunUsage;
using dvtest::TreeSummary;

constexpr uint32_t kMtime = 1700000000;
constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr int kLimitS = 7200;

const char* const kRsync = "rsync -a --fsync";
const char* const kSyncthing = "Syncthing";
const char* const kDaemon = "driftvale-daemon";
const char* const kFind = "find -printf";

struct Options {
    int rounds = 3;
    unsigned small_files = 10000;
    unsigned small_folders = 1000;
    unsigned large_files = 5;
    uint64_t large_mib = 200;
    uint64_t edit_mib = 1024;
    unsigned tree_files = 100000;
    bool syncthing = true;
    dvtest::SyncRun::DaemonChoice daemon;
    std::set<std::string> rows;
};

const char* const kRowNames[] = {"small-download", "small-upload", "large-download", "large-upload",
                                 "edit",           "echo",         "tree",           "rescan"};

// What one tool took in one round: -1 for what it does not tell.
struct Sample {
    double seconds = -1;
    double requests = -1;
    // Of all databases, and of the event and the file status database.
    double commits = -1;
    double event_commits = -1;
    double status_commits = -1;
    double fsyncs = -1;
    // CPU milliseconds of the daemon and of the test server.
    double cpu_ms = -1;
    double server_cpu_ms = -1;
    double bytes = -1;
    // The daemon's: when the trees held the same bytes (or it settled),
    // which its last commit (the pull of its own changes back, say) may
    // follow.
    double equal_seconds = -1;
};

Sample FromUsage(double seconds, const RunUsage& usage)
{
    return {seconds,
            static_cast<double>(usage.requests),
            static_cast<double>(usage.commits + usage.status_commits + usage.other_commits),
            static_cast<double>(usage.commits),
            static_cast<double>(usage.status_commits),
            static_cast<double>(usage.fsyncs),
            usage.cpu_s < 0 ? -1 : usage.cpu_s * 1000,
            usage.server_cpu_s < 0 ? -1 : usage.server_cpu_s * 1000,
            -1};
}

struct Row {
    Row(std::string title_, uint64_t files_) : title(std::move(title_)), files(files_) {}

    std::string title;
    // What the per-file figures are divided by.
    uint64_t files;
    // Tools in the order they print, each with its rounds.
    std::vector<std::string> tools;
    std::map<std::string, std::vector<Sample>> samples;
    std::vector<std::string> notes;

    void Add(const std::string& tool, const Sample& sample)
    {
        if (samples.find(tool) == samples.end())
            tools.push_back(tool);
        samples[tool].push_back(sample);
        std::printf("  %-18s %s: %.2f s%s\n", tool.c_str(), title.c_str(), sample.seconds,
                    sample.seconds < 0 ? " (failed)" : "");
        std::fflush(stdout);
    }
};

// The named figure of every round of a tool.
std::vector<double> Figures(const std::vector<Sample>& rounds, double Sample::*figure)
{
    std::vector<double> values;
    for (const Sample& s : rounds)
        values.push_back(s.*figure);
    return values;
}

std::string SpreadText(const dvtest::Spread& spread, const char* format)
{
    if (spread.rounds == 0)
        return "-";
    char text[128];
    char low[32], high[32], median[32];
    std::snprintf(median, sizeof median, format, spread.median);
    std::snprintf(low, sizeof low, format, spread.low);
    std::snprintf(high, sizeof high, format, spread.high);
    std::snprintf(text, sizeof text, "%s (%s-%s)", median, low, high);
    return text;
}

// The figure per file of the rounds and the median round's count, as
// "0.005 (0.004-0.006) [50]"; "-" when the tool does not tell.
std::string PerFile(const std::vector<Sample>& rounds, double Sample::*figure, uint64_t files)
{
    const dvtest::Spread spread = dvtest::SpreadOf(Figures(rounds, figure));
    if (spread.rounds == 0 || files == 0)
        return "-";
    const double n = static_cast<double>(files);
    const dvtest::Spread per{spread.median / n, spread.low / n, spread.high / n, spread.rounds};
    char count[32];
    std::snprintf(count, sizeof count, " [%.0f]", spread.median);
    return SpreadText(per, "%.3f") + count;
}

// The ratio of the medians of a figure, and the spread of its ratios round
// by round.
std::string Ratio(const std::vector<Sample>& mine, const std::vector<Sample>& theirs, double Sample::*figure)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < mine.size() && i < theirs.size(); ++i)
        ratios.push_back(mine[i].*figure < 0 || theirs[i].*figure <= 0 ? -1
                                                                       : mine[i].*figure / theirs[i].*figure);
    const dvtest::Spread ours = dvtest::SpreadOf(Figures(mine, figure));
    const dvtest::Spread them = dvtest::SpreadOf(Figures(theirs, figure));
    dvtest::Spread ratio = dvtest::SpreadOf(ratios);
    if (ratio.rounds > 0 && them.median > 0)
        ratio.median = ours.median / them.median;
    return SpreadText(ratio, "%.2f");
}

void PrintRow(const Row& row, int rounds)
{
    std::printf("\n== %s (%d rounds: median (least-most))\n", row.title.c_str(), rounds);
    for (const std::string& tool : row.tools) {
        const std::vector<Sample>& mine = row.samples.at(tool);
        const dvtest::Spread time = dvtest::SpreadOf(Figures(mine, &Sample::seconds));
        std::printf("  %-18s %-24s", tool.c_str(), (SpreadText(time, "%.2f") + " s").c_str());
        if (tool == kDaemon) {
            // Against each other tool: the ratio of the medians, and the
            // spread of the ratios round by round.
            for (const std::string& other : row.tools)
                if (other != tool)
                    std::printf(" %s x %s;", Ratio(mine, row.samples.at(other), &Sample::seconds).c_str(),
                                other.c_str());
            std::printf("\n  %-18s per file: requests %s, commits %s, fsyncs %s", "",
                        PerFile(mine, &Sample::requests, row.files).c_str(),
                        (PerFile(mine, &Sample::commits, row.files) + " (event database " +
                         PerFile(mine, &Sample::event_commits, row.files) + ", file status " +
                         PerFile(mine, &Sample::status_commits, row.files) + ")")
                            .c_str(),
                        PerFile(mine, &Sample::fsyncs, row.files).c_str());
            std::printf("\n  %-18s CPU ms per file: daemon %s, test server %s", "",
                        PerFile(mine, &Sample::cpu_ms, row.files).c_str(),
                        PerFile(mine, &Sample::server_cpu_ms, row.files).c_str());
            const dvtest::Spread equal = dvtest::SpreadOf(Figures(mine, &Sample::equal_seconds));
            if (equal.rounds > 0) {
                // Round by round: what the commits add once the work is done.
                std::vector<double> after;
                for (const Sample& s : mine)
                    after.push_back(s.equal_seconds < 0 || s.seconds < 0 ? -1 : s.seconds - s.equal_seconds);
                std::printf(
                    "\n  %-18s before its last commit (trees equal or settled): %s s, the last commit "
                    "%s s after",
                    "", SpreadText(equal, "%.2f").c_str(),
                    SpreadText(dvtest::SpreadOf(after), "%.2f").c_str());
            }
        }
        const dvtest::Spread bytes = dvtest::SpreadOf(Figures(mine, &Sample::bytes));
        if (bytes.rounds > 0)
            std::printf("\n  %-18s bytes on the wire %s", "", SpreadText(bytes, "%.0f").c_str());
        if (bytes.rounds > 0 && tool == kDaemon)
            for (const std::string& other : row.tools)
                if (other != tool &&
                    dvtest::SpreadOf(Figures(row.samples.at(other), &Sample::bytes)).rounds > 0)
                    std::printf(" %s x %s;", Ratio(mine, row.samples.at(other), &Sample::bytes).c_str(),
                                other.c_str());
        std::printf("\n");
    }
    for (const std::string& note : row.notes)
        std::printf("  note: %s\n", note.c_str());
    std::fflush(stdout);
}

// A source tree made once for the whole run.
struct Source {
    dvtest::TempDir dir;
    std::string root = dir / "tree";
    TreeSummary summary;
    std::string journal;
    uint64_t name_bytes = 0;

    explicit Source(const std::function<int(const std::string&)>& make)
    {
        ::mkdir(root.c_str(), 0755);
        if (make(root) != 0) {
            std::fprintf(stderr, "cannot write the source tree in %s\n", root.c_str());
            std::exit(1);
        }
        summary = dvtest::Summarize(root);
        journal = dvtest::TreeJournal(root, kMtime, &name_bytes);
    }
};

// The folder of one tool's run. Removing thousands of files marks their
// inodes as freed a moment ago, and ext4 without a journal scans past such
// inodes at every create for a minute or more: the folder of a run of many
// files therefore stays until the program ends, so that no tool pays for
// the removal of the tree of the tool before it.
class RunFolder {
public:
    explicit RunFolder(const Source& source)
        : m_dir(std::make_unique<dvtest::TempDir>()), m_keep(source.summary.files >= kKeptFromFiles)
    {
    }
    ~RunFolder()
    {
        if (m_keep)
            s_kept.push_back(std::move(m_dir));
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const std::string& path() const { return m_dir->path(); }
    std::string operator/(const std::string& rel) const { return *m_dir / rel; }

private:
    static constexpr uint64_t kKeptFromFiles = 1000;
    static std::vector<std::unique_ptr<dvtest::TempDir>> s_kept;
    std::unique_ptr<dvtest::TempDir> m_dir;
    const bool m_keep;
};

std::vector<std::unique_ptr<dvtest::TempDir>> RunFolder::s_kept;

int CopyTree(const std::string& from, const std::string& to)
{
    return std::system(("cp -a '" + from + "/.' '" + to + "'").c_str()) == 0 ? 0 : -1;
}

// Each run's clock starts once what the runs before it wrote is on the
// disk: their write-back would otherwise go on into this run and slow its
// fsyncs, charging one tool for another.
Clock::time_point StartClock()
{
    ::sync();
    return Clock::now();
}

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// How many runs failed: the program then ends with 1.
int g_failures = 0;

void Fail(const std::string& what, const std::string& error)
{
    ++g_failures;
    std::fprintf(stderr, "  %s failed: %s\n", what.c_str(), error.c_str());
}

// rsync pulling the tree from its daemon, or pushing it into its daemon.
Sample Rsync(const Source& source, bool pull)
{
    const RunFolder work(source);
    const std::string copy = work / "copy";
    ::mkdir(copy.c_str(), 0755);
    dvtest::RsyncDaemon rsync(pull ? source.root : copy);
    std::string error;
    if (rsync.Start(error) != 0) {
        Fail(kRsync, error);
        return {};
    }
    const auto start = StartClock();
    const int r = pull ? rsync.Pull(copy, true, error) : rsync.Push(source.root, true, error);
    Sample sample;
    sample.seconds = Since(start);
    if (r != 0 || !dvtest::SameContent(source.root, copy)) {
        Fail(kRsync, error.empty() ? "the copy differs" : error);
        return {};
    }
    return sample;
}

// Syncthing sending the tree from one side to the other. A download's
// sender has scanned before the receiver starts; an upload's sender starts
// (and scans) once the receiver runs.
Sample Syncthing(const Source& source, bool download)
{
    const RunFolder work(source);
    dvtest::SyncthingPair pair(work.path());
    std::string error;
    if (pair.Prepare(error) != 0 || CopyTree(source.root, pair.tree(0)) != 0) {
        Fail(kSyncthing, error.empty() ? "cannot copy the tree" : error);
        return {};
    }
    // The side started first, then the side whose start starts the clock.
    const int first = download ? 0 : 1;
    if (pair.Start(first, error) != 0 ||
        (download && pair.AwaitScanned(0, source.summary.files, kLimitS, error) != 0)) {
        Fail(kSyncthing, error);
        return {};
    }
    const auto start = StartClock();
    if (pair.Start(1 - first, error) != 0) {
        Fail(kSyncthing, error);
        return {};
    }
    Sample sample;
    sample.seconds =
        dvtest::AwaitSameContent(source.root, pair.tree(1), dvtest::SyncthingPair::Skip, start, kLimitS);
    if (sample.seconds < 0)
        Fail(kSyncthing, "the tree did not arrive in time");
    return sample;
}

// The server with the tree stored and the daemon linked, no session yet.
int ServeTree(dvtest::SyncRun& run, const Source& source, std::string& error)
{
    // Appended once the server runs (storing a large tree's content at its
    // start could outlast the wait for its port), and stored whole before
    // the daemon starts.
    if (run.StartServer(error) != 0)
        return -1;
    run.AppendJournal(source.journal);
    if (run.AwaitServerTree(source.summary, Clock::now(), kLimitS) < 0) {
        error = "the server did not store the tree";
        return -1;
    }
    return run.StartDaemon(error);
}

// From the session's resume until arrived(start) has seen the trees hold
// the same bytes, and the last commit after it.
Sample Resume(dvtest::SyncRun& run, const std::function<double(Clock::time_point)>& arrived)
{
    std::string error;
    const RunUsage before = run.Usage();
    const auto start = StartClock();
    if (run.AddSession(error) != 0) {
        Fail(kDaemon, error);
        return {};
    }
    const double equal_seconds = arrived(start);
    const double seconds = run.Finished(start, equal_seconds);
    if (seconds < 0)
        Fail(kDaemon, "the sync did not end in time");
    Sample sample = FromUsage(seconds, run.Usage().Since(before));
    sample.equal_seconds = equal_seconds;
    return sample;
}

Sample DaemonDownload(dvtest::SyncRun& run, const Source& source)
{
    return Resume(run,
                  [&](Clock::time_point start) { return run.AwaitSameTree(source.root, start, kLimitS); });
}

Sample DaemonDownload(const Source& source)
{
    const RunFolder work(source);
    dvtest::SyncRun run(work.path());
    std::string error;
    if (ServeTree(run, source, error) != 0) {
        Fail(kDaemon, error);
        return {};
    }
    const Sample sample = DaemonDownload(run, source);
    run.StopDaemon();
    return sample;
}

Sample DaemonUpload(const Source& source)
{
    const RunFolder work(source);
    dvtest::SyncRun run(work.path());
    std::string error;
    if (run.StartServer(error) != 0 || run.StartDaemon(error) != 0) {
        Fail(kDaemon, error);
        return {};
    }
    // Copied in before the session starts: its first rescan finds it all.
    if (CopyTree(source.root, run.sync_folder()) != 0) {
        Fail(kDaemon, "cannot copy the tree into the sync folder");
        return {};
    }
    const Sample sample = Resume(
        run, [&](Clock::time_point start) { return run.AwaitServerContent(source.root, start, kLimitS); });
    run.StopDaemon();
    return sample;
}

// The session's pull position (the sync id of its last pull), or -1.
int64_t PullPosition(const std::string& db_path)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    int64_t position = -1;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT value FROM config_table WHERE key = 'sync_id';", -1, &stmt, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        position = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return position;
}

// The pull position put back to 0, as if it had been lost: the next pull
// brings every change again.
int ForgetPullPosition(const std::string& db_path)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "UPDATE config_table SET value = '0' WHERE key = 'sync_id';", nullptr, nullptr,
                          nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : -1;
}

// A synced tree whose pull position is lost: from the resume until the
// re-pull has caught up and the commits settled.
Sample DaemonEcho(const Source& source)
{
    const RunFolder work(source);
    dvtest::SyncRun run(work.path());
    std::string error;
    if (ServeTree(run, source, error) != 0 || DaemonDownload(run, source).seconds < 0) {
        Fail(kDaemon, error.empty() ? "the first download failed" : error);
        return {};
    }
    const int64_t position = PullPosition(run.event_db());
    run.StopDaemon();
    if (ForgetPullPosition(run.event_db()) != 0 || run.StartDaemon(error) != 0) {
        Fail(kDaemon, error.empty() ? "cannot reset the pull position" : error);
        return {};
    }
    const Sample sample = Resume(run, [&](Clock::time_point start) {
        while (PullPosition(run.event_db()) < position && Since(start) < kLimitS)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return PullPosition(run.event_db()) >= position ? Since(start) : -1;
    });
    run.StopDaemon();
    return sample;
}

int SetMtime(const std::string& path, uint32_t mtime)
{
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The 1 GiB file and its edit, each alone in a folder as "big.bin".
struct Edit {
    dvtest::TempDir dir;
    std::string old_tree = dir / "old";
    std::string new_tree = dir / "new";
    std::string old_file = old_tree + "/big.bin";
    std::string new_file = new_tree + "/big.bin";
    int64_t rdiff_bytes = -1;

    explicit Edit(uint64_t size)
    {
        ::mkdir(old_tree.c_str(), 0755);
        ::mkdir(new_tree.c_str(), 0755);
        std::string error;
        if (dvtest::WriteSeededFile(old_file, size, 7) != 0 ||
            dvtest::WriteSeededFile(new_file, size, 7) != 0 ||
            dvtest::EditSeeded(new_file, size / 2 + 1000, 4096, 8) != 0 ||
            // Saved a minute after the old one: no tool may take it for unchanged.
            SetMtime(old_file, kMtime) != 0 || SetMtime(new_file, kMtime + 60) != 0 ||
            (rdiff_bytes = dvtest::RdiffDeltaSize(old_file, new_file, dir.path(), error)) < 0) {
            std::fprintf(stderr, "cannot make the edit: %s\n", error.c_str());
            std::exit(1);
        }
    }
};

Sample RsyncEdit(const Edit& edit)
{
    dvtest::TempDir work;
    dvtest::RsyncDaemon rsync(work.path());
    std::string error;
    if (std::system(("cp -p '" + edit.old_file + "' '" + work.path() + "/big.bin'").c_str()) != 0 ||
        rsync.Start(error) != 0) {
        Fail(kRsync, error.empty() ? "cannot copy the old file" : error);
        return {};
    }
    const auto start = StartClock();
    const int r = rsync.Push(edit.new_tree, true, error);
    Sample sample;
    sample.seconds = Since(start);
    sample.bytes = static_cast<double>(rsync.LastBytesSent());
    if (r != 0 || !dvtest::SameBytes(edit.new_file, work.path() + "/big.bin")) {
        Fail(kRsync, error.empty() ? "the edit did not arrive" : error);
        return {};
    }
    return sample;
}

// Both sides holding the old file, the sender's copy edited and scanned
// (its watcher is off): until the receiver holds the new bytes, with the
// bytes the sender sent meanwhile.
Sample SyncthingEdit(const Edit& edit)
{
    dvtest::TempDir work;
    dvtest::SyncthingPair pair(work.path());
    std::string error;
    const std::string sent = pair.tree(0) + "/big.bin";
    if (pair.Prepare(error) != 0 ||
        std::system(("cp -p '" + edit.old_file + "' '" + sent + "'").c_str()) != 0 ||
        pair.Start(0, error) != 0 || pair.AwaitScanned(0, 1, kLimitS, error) != 0 ||
        pair.Start(1, error) != 0 ||
        dvtest::AwaitSameContent(edit.old_tree, pair.tree(1), dvtest::SyncthingPair::Skip, Clock::now(),
                                 kLimitS) < 0) {
        Fail(kSyncthing, error.empty() ? "the old file did not arrive" : error);
        return {};
    }
    const int64_t sent_before = pair.BytesSent(0);
    const auto start = StartClock();
    if (std::system(("cp '" + edit.new_file + "' '" + sent + "'").c_str()) != 0 || pair.Scan(0) != 0) {
        Fail(kSyncthing, "cannot edit the file");
        return {};
    }
    Sample sample;
    sample.seconds =
        dvtest::AwaitSameContent(edit.new_tree, pair.tree(1), dvtest::SyncthingPair::Skip, start, kLimitS);
    const int64_t sent_after = pair.BytesSent(0);
    if (sent_before >= 0 && sent_after >= sent_before)
        sample.bytes = static_cast<double>(sent_after - sent_before);
    if (sample.seconds < 0)
        Fail(kSyncthing, "the edit did not arrive");
    return sample;
}

// The synced file edited locally, as an editor saves it: from the write of
// the new content until the server holds it and the last commit.
Sample DaemonEdit(const Edit& edit)
{
    dvtest::TempDir work;
    dvtest::SyncRun run(work.path());
    std::string error;
    const std::string local = run.sync_folder() + "/big.bin";
    if (run.StartServer(error) != 0 || run.StartDaemon(error) != 0 ||
        std::system(("cp '" + edit.old_file + "' '" + local + "'").c_str()) != 0 ||
        run.AddSession(error) != 0 ||
        run.Finished(Clock::now(), run.AwaitServerContent(edit.old_tree, Clock::now(), kLimitS)) < 0) {
        Fail(kDaemon, error.empty() ? "the file did not reach the server" : error);
        return {};
    }
    const size_t log_size = run.RequestLogSize();
    const RunUsage before = run.Usage();
    const auto start = StartClock();
    if (std::system(("cp '" + edit.new_file + "' '" + local + "'").c_str()) != 0) {
        Fail(kDaemon, "cannot edit the file");
        return {};
    }
    const double seconds = run.Finished(start, run.AwaitServerContent(edit.new_tree, start, kLimitS));
    if (seconds < 0)
        Fail(kDaemon, "the edit did not reach the server");
    Sample sample = FromUsage(seconds, run.Usage().Since(before));
    sample.bytes = static_cast<double>(run.ContentBytesReceivedSince(log_size));
    run.StopDaemon();
    return sample;
}

// find(1) listing the tree with each entry's size and mtime.
Sample Find(const std::string& root)
{
    const std::string command = "find '" + root + "' -printf '%s %T@\\n'";
    const auto start = StartClock();
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) {
        Fail(kFind, "cannot be run");
        return {};
    }
    char buffer[1 << 16];
    while (std::fread(buffer, 1, sizeof buffer, out) > 0) {
    }
    Sample sample;
    sample.seconds = Since(start);
    if (::pclose(out) == 0)
        return sample;
    Fail(kFind, "it failed");
    return {};
}

// The daemon's resident set in KiB: of the idle daemon, its peak during the
// download, and once settled.
struct Memory {
    long idle = -1;
    long peak = -1;
    long settled = -1;
};

// The daemon started again over a tree it has synced: from the resume
// until every session is settled again, then find over the same tree.
void Restart(dvtest::SyncRun& run, Row& rescan)
{
    std::string error;
    if (run.StartDaemon(error) == 0) {
        rescan.Add(kDaemon,
                   Resume(run, [&run](Clock::time_point start) { return run.AwaitSettled(start, kLimitS); }));
    } else {
        Fail(kDaemon, error);
        rescan.Add(kDaemon, {});
    }
    rescan.Add(kFind, Find(run.sync_folder()));
    run.StopDaemon();
}

// The large tree downloaded with the peak memory noted, then rescanned
// after a restart, and find over the same tree.
void DaemonTree(const Source& source, Row& download, Row& rescan, std::vector<Memory>& memory)
{
    const RunFolder work(source);
    dvtest::SyncRun run(work.path());
    std::string error;
    Memory m;
    if (ServeTree(run, source, error) != 0) {
        Fail(kDaemon, error);
        download.Add(kDaemon, {});
        rescan.Add(kDaemon, {});
        memory.push_back(m);
        return;
    }
    const pid_t pid = run.daemon_pid();
    m.idle = dvtest::StatusKib(pid, "VmRSS:");
    dvtest::ResetPeakMemory(pid);
    download.Add(kDaemon, DaemonDownload(run, source));
    m.peak = dvtest::StatusKib(pid, "VmHWM:");
    run.AwaitSettled(Clock::now(), 600);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    m.settled = dvtest::StatusKib(pid, "VmRSS:");
    memory.push_back(m);
    run.StopDaemon();
    Restart(run, rescan);
}

// The large tree downloaded once, then the daemon restarted and its rescan
// timed in every round: the rescan row alone, without a download a round.
void DaemonRescans(const Source& source, Row& rescan, int rounds)
{
    const RunFolder work(source);
    dvtest::SyncRun run(work.path());
    std::string error;
    if (ServeTree(run, source, error) != 0 || DaemonDownload(run, source).seconds < 0) {
        Fail(kDaemon, error.empty() ? "the tree was not downloaded" : error);
        return;
    }
    run.AwaitSettled(Clock::now(), 600);
    run.StopDaemon();
    for (int round = 1; round <= rounds; ++round) {
        std::printf("-- rescan %d of %d (load %.2f)\n", round, rounds, dvtest::LoadAverage());
        std::fflush(stdout);
        Restart(run, rescan);
    }
}

void PrintMemory(const std::vector<Memory>& memory, uint64_t paths, uint64_t name_bytes)
{
    std::vector<double> peak, settled, idle;
    for (const Memory& m : memory) {
        const bool ok = m.idle > 0 && m.peak > 0 && m.settled > 0 && paths > 0;
        idle.push_back(ok ? static_cast<double>(m.idle) : -1);
        peak.push_back(ok ? static_cast<double>(m.peak - m.idle) * 1024.0 / static_cast<double>(paths) : -1);
        settled.push_back(ok ? static_cast<double>(m.settled - m.idle) * 1024.0 / static_cast<double>(paths)
                             : -1);
    }
    std::printf(
        "\n== daemon memory over %llu paths (names %.1f bytes a path; %zu rounds: median (least-most))\n",
        static_cast<unsigned long long>(paths),
        paths ? static_cast<double>(name_bytes) / static_cast<double>(paths) : 0.0, memory.size());
    std::printf("  idle daemon resident set            %s KiB\n",
                SpreadText(dvtest::SpreadOf(idle), "%.0f").c_str());
    std::printf("  peak (VmHWM) during the download    %s bytes a path above the idle daemon\n",
                SpreadText(dvtest::SpreadOf(peak), "%.1f").c_str());
    std::printf("  settled resident set (VmRSS)        %s bytes a path above the idle daemon\n",
                SpreadText(dvtest::SpreadOf(settled), "%.1f").c_str());
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
        const unsigned long number = std::strtoul(value.c_str(), nullptr, 10);
        if (name == "--rounds" && number > 0)
            options.rounds = static_cast<int>(number);
        else if (name == "--small-files" && number > 0)
            options.small_files = static_cast<unsigned>(number);
        else if (name == "--small-folders" && number > 0)
            options.small_folders = static_cast<unsigned>(number);
        else if (name == "--large-files" && number > 0)
            options.large_files = static_cast<unsigned>(number);
        else if (name == "--large-mib" && number > 0)
            options.large_mib = number;
        else if (name == "--edit-mib" && number > 0)
            options.edit_mib = number;
        else if (name == "--tree-files" && number >= 100)
            options.tree_files = static_cast<unsigned>(number);
        else if (name == "--no-syncthing" && value.empty())
            options.syncthing = false;
        else if (name == "--plain" && value.empty())
            options.daemon.use_ssl = false;
        else if (name == "--workers" && number > 0)
            options.daemon.worker_count = static_cast<unsigned>(number);
        else if (name == "--rows" && !value.empty()) {
            std::istringstream list(value);
            for (std::string row; std::getline(list, row, ',');) {
                if (std::find(std::begin(kRowNames), std::end(kRowNames), row) == std::end(kRowNames))
                    return false;
                options.rows.insert(row);
            }
        } else
            return false;
    }
    if (options.rows.empty())
        options.rows.insert(std::begin(kRowNames), std::end(kRowNames));
    return true;
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: dv_sync_comparison_bench [--rounds=3] [--small-files=10000] [--small-folders=1000]\n"
                 "         [--large-files=5] [--large-mib=200] [--edit-mib=1024] [--tree-files=100000]\n"
                 "         [--no-syncthing] [--plain] [--workers=3] [--rows=ROW,...]\n"
                 "--plain: the daemon reaches the server without TLS; --workers: its worker_count\n"
                 "rows: small-download small-upload large-download large-upload edit echo tree rescan\n"
                 "(rescan: the tree downloaded once, then only its rescan after a restart each round)\n");
}

std::string Thousands(uint64_t n)
{
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage();
        return 2;
    }
    dvtest::SyncRun::Choose(options.daemon);
    std::printf("driftvale-daemon over %s with %u workers\n",
                options.daemon.use_ssl ? "TLS" : "a plain channel", options.daemon.worker_count);
    const bool syncthing = options.syncthing && dvtest::SyncthingPair::Installed();
    const std::string no_syncthing =
        options.syncthing ? "Syncthing is not installed (apt-get install syncthing): its column is left out"
                          : "Syncthing left out (--no-syncthing)";
    const auto has = [&options](const char* row) { return options.rows.count(row) != 0; };

    const std::string small_label =
        Thousands(options.small_files) + " x 4 KiB in " + Thousands(options.small_folders) + " folders";
    const std::string large_label =
        std::to_string(options.large_files) + " x " + std::to_string(options.large_mib) + " MiB";
    std::unique_ptr<Source> small, large, tree;
    if (has("small-download") || has("small-upload") || has("echo"))
        small = std::make_unique<Source>([&options](const std::string& root) {
            return dvtest::MakeSmallFiles(root, options.small_files, options.small_folders, 4096, 1);
        });
    if (has("large-download") || has("large-upload"))
        large = std::make_unique<Source>([&options](const std::string& root) {
            return dvtest::MakeLargeFiles(root, options.large_files, options.large_mib * kMiB, 100);
        });
    if (has("tree") || has("rescan"))
        tree = std::make_unique<Source>([&options](const std::string& root) {
            return dvtest::MakeSmallFiles(root, options.tree_files, (options.tree_files + 99) / 100, 16, 7);
        });
    std::unique_ptr<Edit> edit;
    if (has("edit"))
        edit = std::make_unique<Edit>(options.edit_mib * kMiB);

    Row small_down{"initial download, " + small_label, options.small_files};
    Row small_up{"initial upload, " + small_label, options.small_files};
    Row large_down{"initial download, " + large_label, options.large_files};
    Row large_up{"initial upload, " + large_label, options.large_files};
    Row edit_row{"4 KiB edit in " + std::to_string(options.edit_mib) + " MiB, uploaded", 1};
    Row echo{"echo: " + small_label +
                 " pulled again after the pull position was lost, from resume to caught up",
             options.small_files};
    const uint64_t tree_paths = tree ? tree->summary.files + tree->summary.folders : 0;
    Row tree_down{"initial download, " + Thousands(options.tree_files) + " x 16 B", options.tree_files};
    Row rescan{"rescan of " + Thousands(options.tree_files) +
                   " unchanged files after a restart, resume to settled",
               options.tree_files};
    std::vector<Memory> memory;

    // The rescan row downloads its tree once for all its rounds.
    const bool round_rows = std::any_of(options.rows.begin(), options.rows.end(),
                                        [](const std::string& row) { return row != "rescan"; });
    for (int round = 1; round_rows && round <= options.rounds; ++round) {
        std::printf("-- round %d of %d (load %.2f)\n", round, options.rounds, dvtest::LoadAverage());
        std::fflush(stdout);
        // The same four rows of either tree, each run by every tool.
        struct Transfer {
            const char* name;
            const Source* source;
            bool download;
            Row& row;
        };
        for (const Transfer& t : {Transfer{"small-download", small.get(), true, small_down},
                                  Transfer{"small-upload", small.get(), false, small_up},
                                  Transfer{"large-download", large.get(), true, large_down},
                                  Transfer{"large-upload", large.get(), false, large_up}}) {
            if (!has(t.name))
                continue;
            t.row.Add(kRsync, Rsync(*t.source, t.download));
            if (syncthing)
                t.row.Add(kSyncthing, Syncthing(*t.source, t.download));
            t.row.Add(kDaemon, t.download ? DaemonDownload(*t.source) : DaemonUpload(*t.source));
        }
        if (edit) {
            edit_row.Add(kRsync, RsyncEdit(*edit));
            if (syncthing)
                edit_row.Add(kSyncthing, SyncthingEdit(*edit));
            edit_row.Add(kDaemon, DaemonEdit(*edit));
        }
        if (has("echo"))
            echo.Add(kDaemon, DaemonEcho(*small));
        if (has("tree"))
            DaemonTree(*tree, tree_down, rescan, memory);
    }
    if (has("rescan"))
        DaemonRescans(*tree, rescan, options.rounds);

    std::printf("\nper file: the daemon's requests to the server, commits to all its databases, fsync and "
                "fdatasync calls, and the CPU time of the daemon and of the test server\n");
    for (Row* row : {&small_down, &small_up, &large_down, &large_up}) {
        if (row->tools.empty())
            continue;
        if (!syncthing)
            row->notes.push_back(no_syncthing);
        PrintRow(*row, options.rounds);
    }
    if (edit) {
        edit_row.notes.push_back(
            "rdiff's delta of the same edit: " + std::to_string(edit->rdiff_bytes) +
            " bytes; the daemon's bytes are the file content the server received, "
            "rsync's its client's \"Total bytes sent\", Syncthing's what the sender sent "
            "its peer (all of it: index and requests too)");
        edit_row.notes.push_back("Syncthing's clock starts before the edit's write and the forced scan");
        if (!syncthing)
            edit_row.notes.push_back(no_syncthing);
        PrintRow(edit_row, options.rounds);
    }
    if (has("echo"))
        PrintRow(echo, options.rounds);
    if (has("tree"))
        PrintRow(tree_down, options.rounds);
    if (tree)
        PrintRow(rescan, static_cast<int>(rescan.samples[kFind].size()));
    if (has("tree"))
        PrintMemory(memory, tree_paths, tree->name_bytes);
    return g_failures == 0 ? 0 : 1;
}
