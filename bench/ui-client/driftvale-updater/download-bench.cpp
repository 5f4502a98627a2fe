/*
 * Times a 200 MiB download that is cut at half and resumed, and the checksum check of a file that
 * size, each against command-line tools doing the same work. The program has two roles: started
 * normally it serves the content, runs the benchmarks and prints ratios; spawned again by the
 * updater benchmark with --fetch, it does one download and prints its peak memory to a pipe. The
 * benchmarks share one lazily built fixture and its single file path. The md5sum benchmark reads
 * the file the check benchmark leaves there, so it has to run after it.
 */
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"
#include "tests/support/update-service.h"
#include "ui-client/driftvale-updater/update-downloader.h"

namespace {

// 209,715,200 bytes, which still fits the int that the hashing below casts the size to.
constexpr size_t kSize = size_t(200) << 20;

struct Fixture {
    Fixture()
        : service(dvtest::TestCertificates::Get().serverCert(), dvtest::TestCertificates::Get().serverKey()),
          content(kSize, '\0'), path(dir.path() + "/file")
    {
        // Fills the file with the same varied bytes on each run: the low byte of the shifted
        // product is kept, so i = 0 gives 0 and i = 1 gives 324027, stored as 0xBB.
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>((i * 2654435761u) >> 13);
        // fromRawData wraps the string's buffer without copying it, so hashing needs no further
        // 200 MiB.
        md5 =
            QString::fromLatin1(QCryptographicHash::hash(
                                    QByteArray::fromRawData(content.data(), static_cast<int>(content.size())),
                                    QCryptographicHash::Md5)
                                    .toHex());
        sha256 =
            QString::fromLatin1(QCryptographicHash::hash(
                                    QByteArray::fromRawData(content.data(), static_cast<int>(content.size())),
                                    QCryptographicHash::Sha256)
                                    .toHex());
    }
    // The first request is cut at half, the second resumes by Range.
    void ScriptCutAndResume()
    {
        dvtest::UpdateAnswer cut(200, content, true);
        cut.cut_after = content.size() / 2;
        service.Script("/f", {cut, {200, content, true}});
    }
    std::string url() const { return service.base() + "/f"; }

    dvtest::UpdateService service;
    // Members are initialised in declaration order, so dir has to stay above path, whose
    // initialiser reads it.
    dvtest::TempDir dir;
    std::string content;
    const std::string path;
    QString md5;
    QString sha256;
};

Fixture& Shared()
{
    // Built on the first call, which the --fetch child never makes; otherwise the content would
    // count towards the child's peak.
    static Fixture fixture;
    return fixture;
}

// The downloader runs in a process of its own (this program again, with
// kFetch first), so that the peak resident set read is the updater's
// alone, not the stand-in's, which holds the file in memory.
constexpr const char* kFetch = "--fetch";

// The peak resident set of this process so far, in KiB ("VmHWM:"); a
// process exec starts a new one.
long PeakResidentKib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // atol skips the blanks after the six-character label and stops at the unit, so "VmHWM:
        // 20480 kB" gives 20480.
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The child: one download of url into path, resumed after the cut. Exits
// 0 when it resumed once and the file landed, its peak resident set
// printed.
int Fetch(const char* url, const char* path, const char* md5, const char* sha256, const char* ca)
{
    // QCoreApplication keeps references to argc and argv, so both are locals declared before app
    // and outlive it.
    int argc = 1;
    char name[] = "fetch";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    UpdateDownloader downloader;
    downloader.setCaFile(QString::fromLocal8Bit(ca));
    downloader.setDownloadUrl(QString::fromLocal8Bit(url));
    downloader.setSavePath(QString::fromLocal8Bit(path));
    downloader.setExpectChecksum(QString::fromLatin1(md5));
    downloader.setExpectSha256(QString::fromLatin1(sha256));
    int tries = 0;
    // tries counts the network errors so far. Only exactly one gives 0: a download that was never
    // cut, or was cut twice, finishes with 1.
    QObject::connect(&downloader, &UpdateDownloader::finished,
                     [&tries] { QCoreApplication::exit(tries == 1 ? 0 : 1); });
    QObject::connect(&downloader, &UpdateDownloader::error,
                     [&](UpdateDownloader::UpdateDownloaderError code, const QString&) {
                         // The first two network errors start the download again and the third
                         // exits with 2. Any other error exits at once, leaving tries as it was.
                         if (code == UpdateDownloader::NetworkError && ++tries < 3)
                             downloader.download();
                         else
                             QCoreApplication::exit(2);
                     });
    downloader.download();
    const int code = app.exec();
    // Read after the event loop has ended, so the peak covers the whole download; the parent
    // parses this line from the pipe.
    std::printf("%ld\n", PeakResidentKib());
    return code;
}

// Its peak resident set over every run, in MiB.
double peak_rss_mib = 0;

void BM_UpdaterCutAndResumed(benchmark::State& state)
{
    Fixture& f = Shared();
    const std::string url = f.url();
    const std::string md5 = f.md5.toStdString();
    const std::string sha256 = f.sha256.toStdString();
    const std::string ca = dvtest::TestCertificates::Get().ca();
    for (auto _ : state) {
        // Copying the file into the script is no part of either download.
        state.PauseTiming();
        f.ScriptCutAndResume();
        state.ResumeTiming();
        int out[2];
        if (pipe(out) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        // Spawned as curl is by system(): a fork would copy the page tables
        // of this process, which holds the file three times over, within
        // the time measured.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout becomes the pipe's write end, and the read end, which only the parent
        // uses, is closed in it.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // Seven arguments, the count main tests for before it takes the child's role; their order
        // is that of Fetch's parameters after the flag.
        std::vector<std::string> args = {"fetch", kFetch, url, f.path, md5, sha256, ca};
        std::vector<char*> argv;
        // argv points into the strings of args, so args must stay unchanged until the spawn has
        // returned.
        for (std::string& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        pid_t child = -1;
        const bool spawned =
            posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's write end closed, the read below meets end of file instead of blocking
        // when the child printed nothing.
        close(out[1]);
        int status = 0;
        // Waiting before reading cannot stall the child, as its one short line fits in the pipe's
        // buffer.
        if (!spawned || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0 || access(f.path.c_str(), F_OK) != 0)
            state.SkipWithError("the download did not resume once and land");
        // One byte is held back so that the zeroed buffer stays terminated for atol. A child's -1
        // never replaces a larger peak.
        char figure[32] = {};
        if (read(out[0], figure, sizeof(figure) - 1) > 0)
            peak_rss_mib = std::max(peak_rss_mib, static_cast<double>(std::atol(figure)) / 1024.0);
        close(out[0]);
        unlink(f.path.c_str());
    }
    state.counters["peak_rss_MiB"] = peak_rss_mib;
}
// Real time is needed because the work happens in another process. The iteration count and
// real_time become part of the name main looks up, so change both places together.
BENCHMARK(BM_UpdaterCutAndResumed)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CurlCutAndResumed(benchmark::State& state)
{
    Fixture& f = Shared();
    const std::string curl =
        "curl -s --cacert '" + dvtest::TestCertificates::Get().ca() + "' -o '" + f.path + "' ";
    for (auto _ : state) {
        state.PauseTiming();
        f.ScriptCutAndResume();
        state.ResumeTiming();
        // The result is ignored because this transfer is the one cut short; the next command
        // continues from the partial file's size.
        std::system((curl + "'" + f.url() + "'").c_str());
        if (std::system((curl + "-C - '" + f.url() + "'").c_str()) != 0)
            state.SkipWithError("curl did not resume");
        unlink(f.path.c_str());
    }
}
BENCHMARK(BM_CurlCutAndResumed)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Checks(benchmark::State& state)
{
    Fixture& f = Shared();
    {
        // The temporary stream is destroyed at the end of the statement, so the file is flushed
        // and closed before timing starts.
        std::ofstream(f.path, std::ios::binary) << f.content;
    }
    for (auto _ : state) {
        if (!UpdateDownloader::isChecksumMatched(QString::fromStdString(f.path), f.md5, f.sha256))
            state.SkipWithError("no match");
    }
}
BENCHMARK(BM_Checks)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Md5sumAndSha256sum(benchmark::State& state)
{
    Fixture& f = Shared();
    const std::string command =
        "md5sum '" + f.path + "' > /dev/null && sha256sum '" + f.path + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("md5sum or sha256sum failed");
    }
}
BENCHMARK(BM_Md5sumAndSha256sum)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // Tested before the benchmark library sees the arguments, so the child neither parses them as
    // flags nor runs a benchmark.
    if (argc == 7 && std::strcmp(argv[1], kFetch) == 0)
        return Fetch(argv[2], argv[3], argv[4], argv[5], argv[6]);
    benchmark::Initialize(&argc, argv);
    dvtest::RunAndPrintRatios({
        {"200 MiB cut at half and resumed against curl -C - (at most 1.3)",
         "BM_UpdaterCutAndResumed/iterations:3/real_time", "BM_CurlCutAndResumed/iterations:3/real_time"},
        {"MD5 and SHA-256 of 200 MiB against md5sum plus sha256sum (no target)",
         "BM_Checks/iterations:3/real_time", "BM_Md5sumAndSha256sum/iterations:3/real_time"},
    });
    // Stays at 0.0 if the updater benchmark was not run.
    std::printf("The updater's peak resident set through the download and checks: %.1f MiB (at most 64)\n",
                peak_rss_mib);
    return 0;
}
