// The kit's widgets offscreen, at the DPI the build gives this program, over
// a temporary install root for the style library's copies, with the
// shadow's pieces in colours of their own.
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"
#include "tests/ui-client/ui-client2/component/kit-factor.h"
#include "tests/ui-client/ui-client2/component/shadow-pieces.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

const char kKitDpi[] = DV_KIT_DPI;

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_FONT_DPI", kKitDpi, 1);
    // No X display: the sheets' close-button change has no window manager
    // to talk to offscreen.
    unsetenv("DISPLAY");
    const dvtest::TempDir root;
    QDir().mkpath(QString::fromStdString(root / "data"));
    const QString images = QString::fromStdString(root / "Driftvale.app/images");
    QDir().mkpath(images);
    for (const ShadowPiece& piece : kShadowPieces) {
        QImage image(22, 22, QImage::Format_RGB32);
        image.fill(piece.color);
        image.save(images + "/" + piece.file, "PNG");
    }
    DPIinfo::setInstallRoot(QString::fromStdString(root.path()));
    QApplication app(argc, argv);
    StrTable::InitStrTable();
    return RUN_ALL_TESTS();
}
