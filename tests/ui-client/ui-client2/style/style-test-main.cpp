// The style library's tests on one screen: offscreen at the DPI and pixel
// ratio the build gives, over an install root of stand-in images.

#include <QApplication>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include "tests/support/table-images.h"
#include "tests/support/temp-dir.h"
#include "tests/ui-client/ui-client2/style/style-fixture.h"
#include "ui-client/ui-client2/style/dpi-info.h"

namespace {

QString g_root;

} // namespace

const QString& stylefixture::Root()
{
    return g_root;
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // These variables must be set before QApplication is built, because Qt reads the platform,
    // font DPI and scale factor while it starts up.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", QByteArray::number(DV_SCREEN_DPI));
    if (stylefixture::kRatio != 1)
        qputenv("QT_SCALE_FACTOR", QByteArray::number(stylefixture::kRatio));
    QApplication app(argc, argv);

    dvtest::TempDir dir;
    g_root = QString::fromStdString(dir / "install root (1)");
    QDir().mkpath(g_root + "/data");
    dvtest::WriteStandInImages(g_root + "/Driftvale.app/images",
                               {{-1, stylefixture::kOtherAspectFile, stylefixture::kOtherAspectSize}},
                               {stylefixture::kMissingCopySource});
    const QString other_format = g_root + "/Driftvale.app/images/" + stylefixture::kOtherFormatFile;
    // The picture is loaded into memory before save overwrites the same file. The format is named
    // outright, since save would otherwise take PNG from the suffix.
    QImage(other_format).save(other_format, "BMP");
    // The images are complete before the root is handed over, and both steps come before the first
    // test runs.
    DPIinfo::setInstallRoot(g_root);
    return RUN_ALL_TESTS();
}
