#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <cstdlib>
#include <fstream>

#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/support/ratio-reporter.h"
#include "tests/support/temp-dir.h"
#include "tests/support/update-service.h"
#include "ui-client/driftvale-updater/tls-trust.h"
#include "ui-client/driftvale-updater/update-downloader.h"

namespace {

constexpr size_t kSize = size_t(200) << 20;

struct Fixture {
    Fixture()
        : service(dvtest::TestCertificates::Get().serverCert(), dvtest::TestCertificates::Get().serverKey()),
          content(kSize, '\0'), path(dir.path() + "/file")
    {
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>((i * 2654435761u) >> 13);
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
    dvtest::TempDir dir;
    std::string content;
    const std::string path;
    QString md5;
    QString sha256;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_UpdaterCutAndResumed(benchmark::State& state)
{
    Fixture& f = Shared();
    UpdateDownloader downloader;
    downloader.setTlsConfiguration(
        UpdaterTlsConfiguration(QString::fromStdString(dvtest::TestCertificates::Get().ca())));
    downloader.setDownloadUrl(QString::fromStdString(f.url()));
    downloader.setSavePath(QString::fromStdString(f.path));
    downloader.setExpectChecksum(f.md5);
    downloader.setExpectSha256(f.sha256);
    bool done = false;
    int tries = 0;
    QObject::connect(&downloader, &UpdateDownloader::finished, [&done] { done = true; });
    QObject::connect(&downloader, &UpdateDownloader::error,
                     [&](UpdateDownloader::UpdateDownloaderError code, const QString&) {
                         if (code == UpdateDownloader::NetworkError && ++tries < 3)
                             downloader.download();
                         else
                             done = true;
                     });
    for (auto _ : state) {
        f.ScriptCutAndResume();
        done = false;
        tries = 0;
        downloader.download();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        if (tries != 1 || access(f.path.c_str(), F_OK) != 0)
            state.SkipWithError("the download did not resume once and land");
        unlink(f.path.c_str());
    }
}
BENCHMARK(BM_UpdaterCutAndResumed)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CurlCutAndResumed(benchmark::State& state)
{
    Fixture& f = Shared();
    const std::string curl =
        "curl -s --cacert '" + dvtest::TestCertificates::Get().ca() + "' -o '" + f.path + "' ";
    for (auto _ : state) {
        f.ScriptCutAndResume();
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
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    dvtest::RunAndPrintRatios({
        {"200 MiB cut at half and resumed against curl -C - (at most 1.3)",
         "BM_UpdaterCutAndResumed/iterations:3/real_time", "BM_CurlCutAndResumed/iterations:3/real_time"},
        {"MD5 and SHA-256 of 200 MiB against md5sum plus sha256sum (no target)",
         "BM_Checks/iterations:3/real_time", "BM_Md5sumAndSha256sum/iterations:3/real_time"},
    });
    return 0;
}
