// The main job, shown step by step (scripts/demo runs it): the test server
// over TLS with a seeded store, and driftvale-ui in an empty install root on
// a private desktop (Xvfb, openbox, trayer), where a person's first run is
// walked through its windows (tests/support/first-run-journey.py: the
// connection, the certificate, quick setup, the finish page) with a
// screenshot of each step; with --test-client, the daemon on a temporary
// home through the test client instead. Then one folder is kept in sync both
// ways: the initial download, local changes carried up, server changes
// carried down, a conflict ending in a conflict copy, and a small edit of a
// large file moving as a delta. Every step ends with the two trees
// compared; a difference prints its paths and the program exits non-zero.
// --keep keeps the folders for a look; --shots DIR puts the screenshots
// there (default: a folder of the demo's own, kept).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sync-scenario.h"
#include "tests/support/temp-dir.h"

namespace {

using dvtest::Side;
using dvtest::SyncScenario;
using dvtest::Tree;

constexpr uint64_t kBigSize = 50ull << 20;
constexpr char kBig[] = "/media/big sample.bin";
constexpr uint64_t kEditOffset = 25ull << 20;
constexpr size_t kEditSize = 4096;

const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::now();

void Say(const char* format, ...)
{
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - kStart).count();
    std::printf("%6.1f  ", s);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

// Deterministic bytes of every value.
std::string Bytes(size_t size, uint32_t seed)
{
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
    return out;
}

struct Totals {
    size_t files = 0;
    uint64_t bytes = 0;
};

Totals Count(const Tree& tree)
{
    Totals t;
    for (const auto& item : tree) {
        if (!item.second.is_dir) {
            ++t.files;
            t.bytes += item.second.size;
        }
    }
    return t;
}

// The requests of these names since the mark, and the content they carried.
Totals Sent(const SyncScenario& s, size_t mark, const std::vector<std::string>& names)
{
    Totals t;
    const std::vector<dvtest::LoggedRequest> requests = s.Requests();
    for (size_t i = mark; i < requests.size(); ++i) {
        for (const std::string& name : names) {
            if (requests[i].name == name) {
                ++t.files;
                t.bytes += requests[i].content_bytes;
            }
        }
    }
    return t;
}

size_t CountOf(const SyncScenario& s, size_t mark, const std::string& name)
{
    return Sent(s, mark, {name}).files;
}

bool SettleAndCompare(SyncScenario& s, const char* step)
{
    const auto began = std::chrono::steady_clock::now();
    if (!s.Settle())
        return false;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!s.ExpectEqual())
        return false;
    const Totals local = Count(s.LocalTree());
    Say("%s: settled in %.1f s, %zu files, %" PRIu64 " bytes on both sides", step, took, local.files,
        local.bytes);
    return true;
}

// A sample tree: nested folders of text and binary files, names with
// spaces and beyond ASCII, and one large file.
void Seed(SyncScenario& s, const std::string& scratch)
{
    const std::vector<std::string> folders = {
        "/docs",
        "/docs/reports 2025",
        "/docs/reports 2025/Q1",
        "/projects/driftvale/src",
        "/projects/driftvale/tests",
        "/photos 2025",
        "/photos 2025/Ålesund",
        "/Überweisungen",
        "/日本語のフォルダ",
        "/shared",
    };
    size_t n = 0;
    for (const std::string& folder : folders) {
        for (int i = 0; i < 30; ++i, ++n) {
            const bool text = i % 3 != 0;
            const std::string name = folder + (i % 5 == 0 ? "/file with spaces " : "/item-") +
                                     std::to_string(i) + (text ? ".txt" : ".bin");
            const size_t size = (n * 7919) % 65536;
            s.Write(Side::Server, name,
                    text ? "line " + std::to_string(n) + "\n" + std::string(size % 2048, 'x')
                         : Bytes(size, static_cast<uint32_t>(n)));
        }
    }
    s.Write(Side::Server, "/shared/plan.txt", "the plan, as agreed\n");
    s.Write(Side::Server, "/docs/old notes.txt", "to be removed\n");
    s.Write(Side::Server, "/photos 2025/Ålesund/café résumé.txt", "non-ASCII name\n");
    const std::string big = scratch + "/big";
    dvtest::WriteFile(big, Bytes(kBigSize, 50));
    s.WriteFrom(Side::Server, kBig, big);
    Say("seeded the server: %zu files in %zu folders, and %s of %" PRIu64 " MiB", n + 3, folders.size(), kBig,
        kBigSize >> 20);
}

// Says what failed; false.
bool Failed(const std::string& what)
{
    Say("FAILED: %s", what.c_str());
    return false;
}

bool Run(SyncScenario& s, const std::string& scratch, bool windows)
{
    Seed(s, scratch);

    Say("step 1: the desktop client is set up, and the daemon starts on an empty folder (%s) and downloads "
        "the server's tree",
        s.folder().c_str());
    // The journey through the windows sees the tray syncing while the
    // first download lasts: the server sends file content slowly until
    // the journey is through (the large file takes some 40 s).
    if (windows)
        s.SetFaults({"pace_ms=200"});
    if (!s.Start())
        return Failed("the desktop client or the daemon did not start");
    s.SetFaults({});
    Say("  the daemon's log: %s", s.DaemonLog().c_str());
    if (!SettleAndCompare(s, "initial download"))
        return false;

    Say("step 2: local creates, edits, a folder rename and a delete");
    size_t mark = s.Requests().size();
    s.Write(Side::Local, "/notes/new note.txt", "written locally\n");
    s.Write(Side::Local, "/notes/résumé.md", "# Résumé\n");
    s.Write(Side::Local, "/projects/driftvale/src/new.bin", Bytes(100000, 7));
    s.Append(Side::Local, "/docs/item-1.txt", "appended locally\n");
    s.Write(Side::Local, "/projects/driftvale/tests/item-2.txt", "rewritten locally\n");
    s.Rename(Side::Local, "/photos 2025", "/photos archive");
    s.Remove(Side::Local, "/docs/old notes.txt");
    if (!SettleAndCompare(s, "local changes"))
        return false;
    Say("  requests: %zu upload, %zu rename, %zu remove", CountOf(s, mark, "upload"),
        CountOf(s, mark, "rename"), CountOf(s, mark, "remove"));

    Say("step 3: changes on the server, through its journal");
    mark = s.Requests().size();
    s.Write(Side::Server, "/from server/hello.txt", "made on the server\n");
    s.Write(Side::Server, "/日本語のフォルダ/新しい.txt", "新しいファイル\n");
    s.Append(Side::Server, "/docs/item-2.txt", "appended on the server\n");
    s.Remove(Side::Server, "/Überweisungen");
    s.Remove(Side::Server, "/docs/item-4.txt");
    if (!SettleAndCompare(s, "server changes"))
        return false;
    Say("  requests: %zu download", CountOf(s, mark, "download") + CountOf(s, mark, "resume_download"));

    Say("step 4: both sides edit /shared/plan.txt while the daemon is stopped");
    if (s.StopDaemon() != 0)
        return Failed("the daemon did not stop as asked");
    s.Write(Side::Local, "/shared/plan.txt", "the plan, changed locally\n");
    s.Write(Side::Server, "/shared/plan.txt", "the plan, changed on the server\n");
    if (!s.StartDaemon())
        return Failed("the daemon did not start again");
    if (!SettleAndCompare(s, "conflict"))
        return false;
    std::string copy;
    for (const auto& item : s.LocalTree())
        if (item.first.rfind("/shared/plan_", 0) == 0)
            copy = item.first;
    if (copy.empty())
        return Failed("no conflict copy beside /shared/plan.txt");
    if (s.LocalBytes(copy) != "the plan, changed locally\n")
        return Failed(copy + " does not hold the local version");
    if (s.LocalBytes("/shared/plan.txt") != "the plan, changed on the server\n")
        return Failed("/shared/plan.txt does not hold the server's version");
    Say("  /shared/plan.txt holds the server's version, %s the local one", copy.c_str());

    Say("step 5: a %zu-byte edit in the middle of %s", kEditSize, kBig);
    mark = s.Requests().size();
    {
        const std::string path = s.folder() + kBig;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return Failed("cannot open " + path);
        const std::string edit = Bytes(kEditSize, 99);
        const bool written = ::pwrite(fd, edit.data(), edit.size(), static_cast<off_t>(kEditOffset)) ==
                             static_cast<ssize_t>(edit.size());
        ::close(fd);
        if (!written)
            return Failed("cannot write to " + path);
    }
    if (!SettleAndCompare(s, "large file edit"))
        return false;
    const Totals wire = Sent(s, mark, {"upload", "resume_upload"});
    Say("  %s: %" PRIu64 " bytes, %zu changed, %" PRIu64 " bytes on the wire (%s)", kBig, kBigSize, kEditSize,
        wire.bytes, wire.bytes < kBigSize / 2 ? "a delta" : "the whole file");

    const Totals local = Count(s.LocalTree());
    const Totals server = Count(s.ServerTree());
    if (!s.ExpectEqual())
        return false;
    std::printf("local: %zu files, %" PRIu64 " bytes; server: %zu files, %" PRIu64 " bytes; trees equal\n",
                local.files, local.bytes, server.files, server.bytes);
    if (s.StopDaemon() != 0)
        return Failed("the daemon did not stop as asked");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bool keep = false;
    bool test_client = false;
    std::string shots;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(argv[i], "--test-client") == 0) {
            test_client = true;
        } else if (std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc) {
            shots = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--keep] [--test-client] [--shots DIR]\n", argv[0]);
            return 2;
        }
    }
    dvtest::ScenarioOptions options;
    // driftvale-ui plays the desktop client, linked through its windows,
    // unless the test client is asked for.
    if (!test_client) {
        options.driver = dvtest::ScenarioOptions::Driver::kWindows;
        if (shots.empty()) {
            char folder[] = "/tmp/driftvale-demo-shots.XXXXXX";
            if (!::mkdtemp(folder)) {
                std::perror("mkdtemp");
                return 1;
            }
            shots = folder;
        }
        options.shots = shots;
        Say("the first run through the windows; its screenshots go to %s", shots.c_str());
        options.journey_progress = [](const std::string& line) { Say("  %s", line.c_str()); };
    }
    options.settle_limit_ms = 300000;
    options.log_level = Logger::L_WARNING;
    options.keep = keep;
    // The sessions and the busy workers' transfers, once a second.
    options.progress = [](const std::string& status) {
        for (size_t at = 0; at < status.size();) {
            const size_t end = std::min(status.find('\n', at), status.size());
            const std::string line = status.substr(at, end - at);
            if (!line.empty() && line.rfind("connection ", 0) != 0)
                Say("  %s", line.c_str());
            at = end + 1;
        }
    };
    bool ok = false;
    {
        SyncScenario s(options);
        dvtest::TempDir scratch;
        ok = Run(s, scratch.path(), !test_client);
        if (!options.shots.empty())
            Say("the first run's screenshots are in %s", options.shots.c_str());
        if (!keep)
            Say("the folders are removed now (--keep keeps them)");
    }
    // The scenario's own checks report through gtest's failure printer.
    ok = ok && !::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed();
    return ok ? 0 : 1;
}
