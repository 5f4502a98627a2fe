// The tray popup's redraw with 200 recent files (the list keeps its twenty)
// and three transfers, against a bare widget of the same size, at the
// median of five repetitions; main prints the ratio and the popup's time,
// which is to stay under one frame (16 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/ratio-reporter.h"
#include "tests/support/settled-widget.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/popup/tray-menu-container.h"
#include "ui-client/ui-client2/popup/tray-menu.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

dvtest::TempDir* g_files = nullptr;

// The popup in its frame, shown, with its thumbnails decoded.
std::unique_ptr<TrayMenuContainer> FullPopup()
{
    auto* menu = new TrayMenu;
    const QString folder = QString::fromStdString(g_files->path());
    const char* const kinds[] = {"png", "txt", "docx", "xlsx", "pdf"};
    for (int i = 0; i < 200; ++i) {
        const QString name = QString("file-%1.%2").arg(i).arg(kinds[i % 5]);
        menu->addRecentlyChangeFile(name, folder + "/" + name, DriftvaleClient::FA_DOWNLOAD,
                                    QDateTime::currentDateTime().addSecs(-i * 60));
    }
    QList<TrayMenu::process_file_t> transfers;
    for (int i = 0; i < 3; ++i) {
        TrayMenu::process_file_t record;
        record.path = folder + QString("/moving-%1.bin").arg(i);
        record.action = DriftvaleClient::FA_UPLOAD;
        record.rate = 1000000.0 * (i + 1);
        record.progress = 30 * i + 10;
        transfers.append(record);
    }
    menu->updateTrayProcessFile(transfers);
    menu->setSyncing(3);
    auto frame = std::make_unique<TrayMenuContainer>(menu);
    dvtest::ShowSettled(*frame);
    return frame;
}

void Redraw(benchmark::State& state, QWidget& widget)
{
    for (auto _ : state)
        widget.repaint();
}

void BM_PopupRedraw(benchmark::State& state)
{
    const std::unique_ptr<TrayMenuContainer> popup = FullPopup();
    Redraw(state, *popup);
}

void BM_BareWidgetRedraw(benchmark::State& state)
{
    const std::unique_ptr<TrayMenuContainer> popup = FullPopup();
    QWidget bare;
    bare.setStyleSheet("background: white;");
    bare.resize(popup->size());
    bare.show();
    QApplication::processEvents();
    Redraw(state, bare);
}

BENCHMARK(BM_PopupRedraw)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWidgetRedraw)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    dvtest::TempDir install_root;
    dvtest::TempDir files;
    g_files = &files;
    // The package's images, as the rows draw them, and files for the rows:
    // pictures for thumbnails among documents.
    const QString root = QString::fromStdString(install_root.path());
    if (!QDir().mkpath(root + "/Driftvale.app") ||
        !QFile::link(QString::fromUtf8(DV_IMAGES_DIR), root + "/Driftvale.app/images"))
        return 1;
    DPIinfo::setInstallRoot(root);
    StrTable::InitStrTable();
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    for (int i = 0; i < 200; i += 5)
        picture.save(QString::fromStdString(files / ("file-" + std::to_string(i) + ".png")), "PNG");
    benchmark::Initialize(&argc, argv);
    dvtest::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("the popup's redraw with 200 recent files against a bare widget of its size",
                        "BM_PopupRedraw/repeats:5_median", "BM_BareWidgetRedraw/repeats:5_median");
    std::printf("the popup's redraw at the median: %.2f ms (under one frame: 16 ms)\n",
                reporter.TimeOf("BM_PopupRedraw/repeats:5_median"));
    benchmark::Shutdown();
    return 0;
}
