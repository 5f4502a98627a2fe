// getScaledPixmap of every numbered image against QImage::load and scaled
// of the same files to the same sizes, at 120 DPI (factor 1.25) offscreen,
// over the images the build renders; the medians of five rounds each.
// Target: at most 1.2.
#include <filesystem>

#include <QApplication>
#include <QDir>
#include <QImage>

#include <benchmark/benchmark.h>

#include "tests/support/ratio-reporter.h"
#include "tests/support/table-images.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/style/dpi-info.h"

namespace {

// Rows with a negative id are dropped, because the other benchmark asks for images by number,
// starting at 0.
QVector<dvtest::TableImage> NumberedImages()
{
    QVector<dvtest::TableImage> numbered;
    for (const dvtest::TableImage& row : dvtest::ReadImageTable()) {
        if (row.id >= 0)
            numbered.push_back(row);
    }
    return numbered;
}

void BM_GetScaledPixmap(benchmark::State& state)
{
    DPIinfo& dpi = DPIinfo::getInstance();
    for (auto _ : state) {
        // The upper end is included. It has to stay the highest number in the table, or the two
        // benchmarks would cover different images.
        for (int id = 0; id <= DPIinfo::TUTORIAL_BG_LEFT; ++id)
            benchmark::DoNotOptimize(dpi.getScaledPixmap(id));
    }
}
BENCHMARK(BM_GetScaledPixmap)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

void BM_LoadAndScale(benchmark::State& state)
{
    // The table's sizes are multiplied by this: at a factor of 1.25 an entry of 40 by 20 is scaled
    // to fit 50 by 25. The factor, the folder and the table are read before the loop and so are
    // not timed.
    const double factor = DPIinfo::getInstance().getDPI() * DPIinfo::getInstance().getDPR();
    const QString folder = DPIinfo::imagesFolder();
    const QVector<dvtest::TableImage> images = NumberedImages();
    for (auto _ : state) {
        for (const dvtest::TableImage& image : images) {
            QImage loaded;
            loaded.load(folder + image.file);
            benchmark::DoNotOptimize(
                loaded.scaled(image.size * factor, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
    }
}
BENCHMARK(BM_LoadAndScale)->MinTime(1.0)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A value already in the environment wins, so the benchmark can be run at another DPI. Qt
    // reads it when the application object is built, hence the order.
    if (qEnvironmentVariableIsEmpty("QT_FONT_DPI"))
        qputenv("QT_FONT_DPI", "120");
    QApplication app(argc, argv);
    dvtest::TempDir dir;
    const QString root = QString::fromStdString(dir.path());
    QDir().mkpath(root + "/data");
    std::filesystem::create_directories(dir / "Driftvale.app");
    // The copy creates the images folder itself but not its parent, which is why the line above
    // comes first.
    std::filesystem::copy(DV_IMAGES_DIR, dir / "Driftvale.app/images");
    DPIinfo::setInstallRoot(root);
    dvtest::RunAndPrintRatios({
        {"getScaledPixmap of all 131 numbers against QImage::load and scaled (at most 1.2)",
         "BM_GetScaledPixmap/min_time:1.000/repeats:5/real_time_median",
         "BM_LoadAndScale/min_time:1.000/repeats:5/real_time_median"},
    });
    return 0;
}
