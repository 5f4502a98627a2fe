// The settings, help and about windows as the gallery shows them on a
// display with a window manager, read through the accessibility bus as a
// screen reader reads them: every control is found by its text, each tab of
// the strip included, and the help page by its title.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testclient/daemon-child.h"
#include "tests/support/command-output.h"
#include "tests/support/on-screen.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

namespace {

// The gallery's "window 0x..." line, once it is there.
std::string WindowId(const std::string& output)
{
    // Both searches must succeed, so a line still being written, without its newline, gives an
    // empty id and the caller keeps waiting. For "window 0x1a\n" at is 0 and end is 11, so four
    // characters from position 7 give "0x1a". When "window " is absent, at is npos and so is end.
    const size_t at = output.find("window ");
    const size_t end = output.find('\n', at);
    return at == std::string::npos || end == std::string::npos ? "" : output.substr(at + 7, end - at - 7);
}

// Runs the gallery once for each piece, waits for its window line, then has the bus driver look
// for the texts under the window's title.
TEST(SettingsWindowsProgram, EveryControlIsFoundByItsTextOnTheAccessibilityBus)
{
    const dvtest::OnScreen screen;
    if (!screen.ok())
        GTEST_SKIP() << "no Xvfb with openbox or no session bus here";
    const std::vector<std::string> options = {"Show desktop notifications for file events",
                                              "Show icon overlay for file status",
                                              "Show icons for unsynced files",
                                              "Start Driftvale upon user login",
                                              "Use black and white icons on system tray",
                                              "Show tips next time Driftvale is launched",
                                              "Language",
                                              "Choose a default action when re-linking occurs:",
                                              "Locally deleted files will be removed from your NAS",
                                              "Locally deleted files will be re-fetched from your NAS",
                                              "General",
                                              "Proxy",
                                              "Apply"};
    // Shared by two cases: the proxy page shown in the wizard's window and the one shown as a tab.
    const std::vector<std::string> proxy = {
        "Proxy",     "No proxy", "Auto-detect", "Manual", "Enable proxy authentication", "Server IP", "Port",
        "User name", "Password", "Apply",       "Cancel"};
    const struct {
        const char* piece;
        const char* title;
        std::vector<std::string> texts;
        const char* size; // at 96 DPI; null: not checked
    } cases[] = {
        {"settings-wizard", "Driftvale Backup", proxy, "620x420"},
        {"settings-general", "Driftvale Backup", options, nullptr},
        {"settings-proxy", "Driftvale Backup", proxy, nullptr},
        {"help", "Driftvale Backup", {"Driftvale Backup help"}, "700x500"},
        {"about",
         "About Quillmar Driftvale",
         {"Quillmar Driftvale Version 3.2-3501 ", "Copyright © Quillmar. All rights reserved.", "OK"},
         nullptr},
    };
    // The font DPI matches the --dpi argument below, so the sizes in the table hold whatever the
    // display reports.
    std::vector<std::string> env = screen.env();
    env.push_back("QT_FONT_DPI=96");
    const dvtest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.piece);
        DaemonChild gallery;
        // Each piece has its own output file, so the id of the gallery before it cannot be read as
        // this one's.
        const std::string out = dir / (std::string(c.piece) + ".out");
        ASSERT_EQ(gallery.Start(DV_GALLERY_PATH, {"--dpi", "96", "--show", c.piece}, out, out + ".err", env),
                  0);
        // The gallery prints its line some time after the start. Without it there is no window to
        // read, so the test stops here and shows what the gallery wrote to its error file.
        ASSERT_TRUE(dvtest::WaitFor([&] { return !WindowId(dvtest::ReadFile(out)).empty(); }))
            << dvtest::ReadFile(out + ".err");
        std::string said;
        // A missing text does not end the test, so the size is still checked and the gallery still
        // gets its signal.
        EXPECT_TRUE(screen.bus.Driver("texts", c.title, c.texts, &said)) << said;
        if (c.size) {
            // Errors of xdotool join the output, so they show up in the failure message.
            const std::string geometry = dvtest::CommandOutput("xdotool getwindowgeometry " +
                                                               WindowId(dvtest::ReadFile(out)) + " 2>&1");
            EXPECT_NE(geometry.find(std::string("Geometry: ") + c.size), std::string::npos) << geometry;
        }
        // The gallery has to be gone before the next piece starts: four of the five windows share
        // one title, and the driver is given only the title to tell them apart.
        gallery.Signal(SIGTERM);
        gallery.Wait(20000);
    }
}

} // namespace
