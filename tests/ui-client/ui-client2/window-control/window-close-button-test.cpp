#include "ui-client/ui-client2/window-control/window-close-button.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include "tests/support/command-output.h"
#include "tests/support/wait-for.h"
#include "tests/support/x-display.h"

namespace {

std::string Hints(WId id)
{
    char command[96];
    snprintf(command, sizeof(command), "xprop -id 0x%lx _MOTIF_WM_HINTS", static_cast<unsigned long>(id));
    return dvtest::CommandOutput(command);
}

// A Qt widget on the xcb platform of an Xvfb display with openbox.
TEST(WindowCloseButtonTest, AChildWidgetTakesAndGivesBackItsTopLevelWindowsCloseButton)
{
    const dvtest::XDisplay x;
    if (!x.ok())
        GTEST_SKIP() << "no Xvfb with openbox here";
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No session bus: the platform's accessibility bus link would leave
    // libdbus memory behind that the leak checker reports.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    // No GL probe either: the machine's GL driver would be loaded and
    // unloaded again before the leak check, whose report then blames its
    // memory on a module it cannot name. The widgets draw no GL.
    setenv("QT_XCB_GL_INTEGRATION", "none", 1);
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QWidget top;
    QWidget* child = new QWidget(&top);
    top.show();
    QApplication::processEvents();
    const std::string before = Hints(top.winId());

    void* saved = nullptr;
    SHAPISetCloseButtonOfWindowEnable(child, false, &saved);
    EXPECT_NE(Hints(top.winId()).find("= 0x1, 0x6, 0x0"), std::string::npos) << Hints(top.winId());
    SHAPISetCloseButtonOfWindowEnable(child, true, &saved);
    EXPECT_EQ(saved, nullptr);
    EXPECT_EQ(Hints(top.winId()).find("0x1, 0x6, 0x0"), std::string::npos) << Hints(top.winId());
    // Qt's own record, or the default one where Qt wrote none.
    if (before.find("= ") != std::string::npos) {
        EXPECT_EQ(Hints(top.winId()), before);
    } else {
        EXPECT_NE(Hints(top.winId()).find("= 0x0, 0x1, 0x1, 0x0, 0x0"), std::string::npos);
    }
    SHAPISetCloseButtonOfWindowEnable(nullptr, false, &saved);
    EXPECT_EQ(saved, nullptr);
}

} // namespace
