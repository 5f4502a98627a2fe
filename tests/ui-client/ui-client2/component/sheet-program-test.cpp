// The gallery as a program: its shots of every piece, and a message sheet
// in a real window under a window manager, whose _MOTIF_WM_HINTS take the
// close function away while the sheet is up and are what they were once it
// has ended.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testclient/daemon-child.h"
#include "tests/support/command-output.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"
#include "tests/support/x-display.h"

namespace {

// Runs the gallery as a child process and judges it from outside, by its exit code, the files it
// writes, the lines it prints and the hints xprop reports for its window. The first test compares
// the shots by name and some of them by size, not by content. The second takes the window's id
// from the gallery's output, waits for the sheet's hints, presses Return until a result is
// printed, and reads the hints again. As the output grows while the gallery runs, a field counts
// only once its whole line is there.
std::string Hints(const std::string& window)
{
    return dvtest::CommandOutput("xprop -id " + window + " _MOTIF_WM_HINTS 2>&1");
}

// Whether the window manager may offer a close button by these hints
// (xprop's line): no record, a record that sets no functions, or functions
// that include close (0x20), or all (0x1) but close.
bool CloseOffered(const std::string& hints)
{
    // xprop prints "= " only before a value, so output without it is taken as a window with no
    // record.
    const size_t at = hints.find("= ");
    if (at == std::string::npos)
        return true;
    unsigned long flags = 0;
    unsigned long functions = 0;
    // Only the first two numbers matter; the rest of the line is ignored. A value that does not
    // start with two hexadecimal numbers counts as no close button, so odd output cannot pass as
    // an offer.
    if (sscanf(hints.c_str() + at, "= 0x%lx, 0x%lx", &flags, &functions) != 2)
        return false;
    // The two 0x1 belong to different numbers: in the flags it says that the functions field
    // counts, in the functions it stands for all of them.
    const unsigned long kFunctionsGiven = 0x1;
    const unsigned long kAll = 0x1;
    const unsigned long kClose = 0x20;
    if (!(flags & kFunctionsGiven))
        return true;
    // With the "all" bit set, the other bits name what is taken away, so the meaning of the close
    // bit turns round. Functions 0x6 give false, 0x20 true, 0x1 true and 0x21 false.
    return (functions & kAll) ? !(functions & kClose) : (functions & kClose) != 0;
}

// The word after "label " in the gallery's output, once it is there.
std::string Field(const std::string& output, const std::string& label)
{
    // The first match counts, wherever it stands in a line, so a label must not turn up earlier in
    // the output followed by a space.
    const size_t at = output.find(label + " ");
    if (at == std::string::npos)
        return "";
    const size_t end = output.find('\n', at);
    // A line without its newline may be half written. Treating it as absent keeps a caller that
    // polls from taking the first digits of an id for the whole.
    if (end == std::string::npos)
        return "";
    // For "window 123" on the first line, at is 0 and end is 10: the value starts at 7 and is 10 -
    // 0 - 6 - 1 = 3 characters long.
    return output.substr(at + label.size() + 1, end - at - label.size() - 1);
}

// A PNG's width and height from its header; 0 x 0 when it is no PNG.
std::pair<unsigned, unsigned> PngSize(const std::string& bytes)
{
    // The height ends at byte 23, so 24 bytes are the least that can be read. The signature's
    // first byte is not a letter, hence the comparison from byte 1.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0)
        return {0, 0};
    // PNG stores numbers with the highest byte first: the bytes 00 00 02 6c give 2 * 256 + 108 =
    // 620.
    const auto word = [&](size_t at) {
        unsigned value = 0;
        // Without the cast a byte from 0x80 up would be negative where char is signed and would
        // fill the upper bits with ones; the a4 in the height 420 (01 a4) is such a byte.
        for (size_t i = 0; i < 4; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    // The 8 bytes of the signature and the 8 of the first chunk's length and type come before the
    // width.
    return {word(16), word(20)};
}

// Every piece grabbed at both DPIs, the windows at their scaled sizes.
TEST(GalleryProgramTest, ShotsOfEveryPieceAtBothDpis)
{
    // Both runs share this folder, but the DPI is part of the shots' folder and of the output
    // files' names, so neither run's files mix with the other's.
    const dvtest::TempDir dir;
    for (const std::string dpi : {"96", "120"}) {
        DaemonChild gallery;
        ASSERT_EQ(gallery.Start(DV_GALLERY_PATH, {"--dpi", dpi, "--shots", dir / dpi}, dir / ("out" + dpi),
                                dir / ("err" + dpi)),
                  0);
        // A few seconds alone; a loaded two-core machine takes many times that.
        // The shots taken so far say where a run that never ends stopped.
        ASSERT_EQ(gallery.Wait(180000), 0)
            << dvtest::ReadFile(dir / ("out" + dpi)) << dvtest::ReadFile(dir / ("err" + dpi));
        const std::vector<std::string> shots = dvtest::FolderNames(dir / dpi);
        // The whole list is compared, so a shot that is missing, added or renamed fails the test.
        // A new name has to go in at its place in byte order, where "-" comes before ".":
        // "version-browser-read-only.png" stands ahead of "version-browser.png".
        EXPECT_EQ(shots, (std::vector<std::string>{"about.png",
                                                   "buttons.png",
                                                   "combo-boxes.png",
                                                   "control-centre-applying.png",
                                                   "control-centre-chosen.png",
                                                   "control-centre-delete.png",
                                                   "control-centre-downloads.png",
                                                   "control-centre-log.png",
                                                   "control-centre-settings.png",
                                                   "control-centre-tasks.png",
                                                   "control-centre-tutorial.png",
                                                   "control-centre-unlink.png",
                                                   "date-selector.png",
                                                   "download-history.png",
                                                   "filter-menu.png",
                                                   "folder-chooser.png",
                                                   "help.png",
                                                   "history-delegate.png",
                                                   "icon-buttons.png",
                                                   "msg-mask.png",
                                                   "paging-bar.png",
                                                   "popup-connecting.png",
                                                   "popup-error.png",
                                                   "popup-hovered-rows.png",
                                                   "popup-locked-file.png",
                                                   "popup-no-files.png",
                                                   "popup-paused.png",
                                                   "popup-status.png",
                                                   "popup-syncing.png",
                                                   "popup-up-to-date.png",
                                                   "popup-warning.png",
                                                   "scrolling-text.png",
                                                   "selective-sync-filter.png",
                                                   "selective-sync-folder.png",
                                                   "selective-sync-wizard.png",
                                                   "settings-general.png",
                                                   "settings-proxy.png",
                                                   "settings-wizard.png",
                                                   "sheet-confirming.png",
                                                   "sheet-informing.png",
                                                   "sheet-processing.png",
                                                   "sheet-warning.png",
                                                   "sync-folder-first-run.png",
                                                   "sync-folder-naming.png",
                                                   "sync-folder-new-task.png",
                                                   "sync-log.png",
                                                   "tab-panel.png",
                                                   "tab-widgets.png",
                                                   "tutorial.png",
                                                   "version-browser-read-only.png",
                                                   "version-browser.png",
                                                   "wizard-busy.png",
                                                   "wizard-certificate.png",
                                                   "wizard-connection-settings.png",
                                                   "wizard-connection.png",
                                                   "wizard-finish-overlay.png",
                                                   "wizard-finish.png",
                                                   "wizard-folder-pairing.png",
                                                   "wizard-hopwire.png",
                                                   "wizard-pair-in-use.png",
                                                   "wizard-relink.png",
                                                   "wizard-server-choice.png",
                                                   "wizard-setup-type.png",
                                                   "wizard-welcome.png"}));
        // 120 DPI is 1.25 times 96, so 620 x 420 becomes 775 x 525.
        const std::pair<unsigned, unsigned> window =
            dpi == "96" ? std::make_pair(620u, 420u) : std::make_pair(775u, 525u);
        for (const char* name :
             {"sheet-warning.png", "msg-mask.png", "wizard-connection.png", "wizard-relink.png"})
            EXPECT_EQ(PngSize(dvtest::ReadFile(dir / dpi + "/" + name)), window) << dpi << " " << name;
        // A fraction is dropped when scaling, not rounded: 510 * 1.25 is 637.5 and gives 637. The
        // heights 434 and 230 below follow suit with 542 and 287, and the width 470 with 587.
        const std::pair<unsigned, unsigned> centre =
            dpi == "96" ? std::make_pair(900u, 510u) : std::make_pair(1125u, 637u);
        for (const char* name : {"control-centre-tasks.png", "control-centre-delete.png"})
            EXPECT_EQ(PngSize(dvtest::ReadFile(dir / dpi + "/" + name)), centre) << dpi << " " << name;
        const std::pair<unsigned, unsigned> selective =
            dpi == "96" ? std::make_pair(470u, 434u) : std::make_pair(587u, 542u);
        for (const char* name :
             {"selective-sync-folder.png", "selective-sync-filter.png", "selective-sync-wizard.png"})
            EXPECT_EQ(PngSize(dvtest::ReadFile(dir / dpi + "/" + name)), selective) << dpi << " " << name;
        // Two panes of 260 x 230 around the 60-pixel pairing image.
        const std::pair<unsigned, unsigned> pairing =
            dpi == "96" ? std::make_pair(596u, 230u) : std::make_pair(745u, 287u);
        for (const char* name :
             {"sync-folder-first-run.png", "sync-folder-naming.png", "sync-folder-new-task.png"})
            EXPECT_EQ(PngSize(dvtest::ReadFile(dir / dpi + "/" + name)), pairing) << dpi << " " << name;
    }
}

TEST(SheetProgramTest, AWarningTakesTheCloseButtonAwayWhileItIsUpAndGivesItBack)
{
    // Declared first and so destroyed last: the display, and the folder after it, are still there
    // while the gallery's object is torn down.
    const dvtest::XDisplay x;
    // A machine without these programs skips the test and does not fail it.
    if (!x.ok())
        GTEST_SKIP() << "no Xvfb with openbox here";
    const dvtest::TempDir dir;
    DaemonChild gallery;
    // The hints are a property of an X window, so the gallery must run on the xcb platform. The
    // bus address leads nowhere, which keeps the gallery off the session bus of whoever runs the
    // test.
    ASSERT_EQ(gallery.Start(DV_GALLERY_PATH, {"--dpi", "96", "--show", "sheet-warning"}, dir / "out",
                            dir / "err",
                            {"QT_QPA_PLATFORM=xcb", "QT_XCB_GL_INTEGRATION=none",
                             "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"}),
              0);
    std::string window;
    // The id is printed some time after the start, so the output is read again until the line is
    // complete.
    ASSERT_TRUE(dvtest::WaitFor([&] {
        window = Field(dvtest::ReadFile(dir / "out"), "window");
        return !window.empty();
    })) << dvtest::ReadFile(dir / "err");

    // flags 1 (functions given), functions 6: resize and move, no close.
    std::string up;
    // The last answer stays in the variable outside the lambda, so a timeout shows what xprop said
    // in the end.
    EXPECT_TRUE(dvtest::WaitFor([&] {
        up = Hints(window);
        return up.find("= 0x1, 0x6, 0x0") != std::string::npos;
    })) << up;
    // Feeds the same record through the parser, which shows that CloseOffered can say no before
    // its yes is relied on below.
    EXPECT_FALSE(CloseOffered(up));

    // Enter on the window, as the keyboard gives it to the focused window.
    ASSERT_TRUE(dvtest::WaitFor(
        [&] {
            // The key is sent anew on each try, as one sent before the window takes input would be
            // lost. A try may thus press Return again while the first is still being handled.
            dvtest::CommandOutput("xdotool windowfocus --sync " + window + " key Return 2>&1");
            return !Field(dvtest::ReadFile(dir / "out"), "result").empty();
        },
        std::chrono::seconds(30), std::chrono::milliseconds(500)));
    EXPECT_EQ(Field(dvtest::ReadFile(dir / "out"), "result"), "1024");

    // Qt's own record back, or for a window that had none the record of
    // every function and decoration.
    const std::string after = Hints(window);
    // The hints were read once, without waiting: they have to be back by the time the result is
    // printed.
    EXPECT_TRUE(CloseOffered(after)) << after;
    EXPECT_EQ(after.find("0x1, 0x6, 0x0"), std::string::npos) << after;
    // A wait of 0 only asks for the state, and kRunning tells that the process has not ended.
    EXPECT_EQ(gallery.Wait(0), DaemonChild::kRunning) << "the window stays once the sheet is gone";
}

} // namespace
