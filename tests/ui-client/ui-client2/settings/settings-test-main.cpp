// The settings windows offscreen, at the DPI the build gives this program,
// over a temporary install root for the style library's copies.
#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_FONT_DPI", DV_SETTINGS_DPI, 1);
    unsetenv("DISPLAY");
    const dvtest::TempDir root;
    QDir().mkpath(QString::fromStdString(root / "data"));
    QDir().mkpath(QString::fromStdString(root / "Driftvale.app/images"));
    DPIinfo::setInstallRoot(QString::fromStdString(root.path()));
    QApplication app(argc, argv);
    StrTable::InitStrTable();
    return RUN_ALL_TESTS();
}
