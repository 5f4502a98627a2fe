// The progress dialog on a real X server: shown, it is drawn at 400 px wide,
// and a screenshot of it is kept in the build folder
// ("launcher-dialog.png") for a look by eye.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include "tests/support/private-display.h"
#include "tests/support/wait-for.h"
#include "ui-client/launcher/progress-dialog.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

TEST(LauncherDialogScreenshotTest, TheDialogIsDrawnUnderAnXServer)
{
    dvtest::PrivateDisplay display;
    if (!display.ok())
        GTEST_SKIP() << "no Xvfb here";
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The dialog draws no GL: without Qt's GL probe the machine's GL driver
    // is not loaded and unloaded again before the leak check, whose report
    // would blame its memory on a module it cannot name.
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    int argc = 1;
    char name[] = "launcher";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    StrTable::InitStrTable();
    ProcessingProgressDialog dialog;
    dialog.setValue(25);
    dialog.show();
    ASSERT_TRUE(dvtest::WaitFor([&] {
        QApplication::processEvents();
        return dialog.isVisible() && dialog.windowHandle() != nullptr && dialog.windowHandle()->isExposed();
    }));
    QApplication::processEvents();
    const QImage shot = QApplication::primaryScreen()->grabWindow(0).toImage();
    shot.save("launcher-dialog.png");
    EXPECT_EQ(dialog.width(), 400);
    const QRect frame = dialog.geometry();
    // The dialog's WhiteSmoke background differs from the empty screen's black.
    EXPECT_NE(shot.pixelColor(frame.center()), shot.pixelColor(2, 2));
}

} // namespace
