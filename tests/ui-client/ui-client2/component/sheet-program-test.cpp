// A message sheet in a real window under a window manager: while it is up
// the window's _MOTIF_WM_HINTS take the close function away, and once the
// sheet has ended they are what they were.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "testclient/daemon-child.h"
#include "tests/support/command-output.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"
#include "tests/support/x-display.h"

namespace {

std::string Hints(const std::string& window)
{
    return dvtest::CommandOutput("xprop -id " + window + " _MOTIF_WM_HINTS 2>&1");
}

// Whether the window manager may offer a close button by these hints
// (xprop's line): no record, a record that sets no functions, or functions
// that include close (0x20), or all (0x1) but close.
bool CloseOffered(const std::string& hints)
{
    const size_t at = hints.find("= ");
    if (at == std::string::npos)
        return true;
    unsigned long flags = 0;
    unsigned long functions = 0;
    if (sscanf(hints.c_str() + at, "= 0x%lx, 0x%lx", &flags, &functions) != 2)
        return false;
    const unsigned long kFunctionsGiven = 0x1;
    const unsigned long kAll = 0x1;
    const unsigned long kClose = 0x20;
    if (!(flags & kFunctionsGiven))
        return true;
    return (functions & kAll) ? !(functions & kClose) : (functions & kClose) != 0;
}

// The word after "label " in the gallery's output, once it is there.
std::string Field(const std::string& output, const std::string& label)
{
    const size_t at = output.find(label + " ");
    if (at == std::string::npos)
        return "";
    const size_t end = output.find('\n', at);
    if (end == std::string::npos)
        return "";
    return output.substr(at + label.size() + 1, end - at - label.size() - 1);
}

TEST(SheetProgramTest, AWarningTakesTheCloseButtonAwayWhileItIsUpAndGivesItBack)
{
    const dvtest::XDisplay x;
    if (!x.ok())
        GTEST_SKIP() << "no Xvfb with openbox here";
    const dvtest::TempDir dir;
    DaemonChild gallery;
    ASSERT_EQ(gallery.Start(DV_GALLERY_PATH, {"--dpi", "96", "--show", "sheet-warning"}, dir / "out",
                            dir / "err",
                            {"QT_QPA_PLATFORM=xcb", "QT_XCB_GL_INTEGRATION=none",
                             "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"}),
              0);
    std::string window;
    ASSERT_TRUE(dvtest::WaitFor([&] {
        window = Field(dvtest::ReadFile(dir / "out"), "window");
        return !window.empty();
    })) << dvtest::ReadFile(dir / "err");

    // flags 1 (functions given), functions 6: resize and move, no close.
    std::string up;
    EXPECT_TRUE(dvtest::WaitFor([&] {
        up = Hints(window);
        return up.find("= 0x1, 0x6, 0x0") != std::string::npos;
    })) << up;
    EXPECT_FALSE(CloseOffered(up));

    // Enter on the window, as the keyboard gives it to the focused window.
    ASSERT_TRUE(dvtest::WaitFor(
        [&] {
            dvtest::CommandOutput("xdotool windowfocus --sync " + window + " key Return 2>&1");
            return !Field(dvtest::ReadFile(dir / "out"), "result").empty();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(500)));
    EXPECT_EQ(Field(dvtest::ReadFile(dir / "out"), "result"), "1024");

    // Qt's own record back, or for a window that had none the record of
    // every function and decoration.
    const std::string after = Hints(window);
    EXPECT_TRUE(CloseOffered(after)) << after;
    EXPECT_EQ(after.find("0x1, 0x6, 0x0"), std::string::npos) << after;
    EXPECT_EQ(gallery.Wait(0), DaemonChild::kRunning) << "the window stays once the sheet is gone";
}

} // namespace
