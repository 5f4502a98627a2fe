/*
 * Starts the real client program twice on one install root, at 120 and then at 96 DPI, and reads
 * the sizes of the image copies it writes to disk. The second run finds the copies of the first,
 * so it shows that they are replaced and not just made when missing.
 */
#include <signal.h>

#include <chrono>
#include <string>

#include <QImage>

#include <gtest/gtest.h>

#include "tests/support/install-root.h"
#include "tests/support/table-images.h"
#include "tests/support/wait-for.h"

namespace {

using namespace std::chrono_literals;

struct Copy {
    const char* name;
    QSize at120;
    QSize at96;
};

// The sizes at 120 DPI are those at 96 times 1.25, cut down: 30 becomes 37 and 6 becomes 7.
const Copy kCopies[] = {
    {"tmp_tab.png", {20, 12}, {16, 10}},
    {"tmp_bg_title.png", {12, 37}, {10, 30}},
    {"tmp_bg_dashed.png", {7, 1}, {6, 1}},
    {"tmp_bg_tray_footer.png", {10, 45}, {8, 36}},
};

QSize SizeOf(const dvtest::InstallRoot& root, const Copy& copy)
{
    return QImage(QString::fromStdString(root / "data/tmp_images/" + copy.name), "PNG").size();
}

// Each start of driftvale-ui writes the copies at the DPI it starts with,
// over those of the start before.
TEST(DesktopClientCopies, AreRewrittenAtTheDpiOfEachStart)
{
    dvtest::InstallRoot::Options options;
    options.without_connect = true;
    dvtest::InstallRoot root(options);
    dvtest::WriteStandInImages(QString::fromStdString(root / "Driftvale.app/images"));

    for (const bool at120 : {true, false}) {
        dvtest::UiProcess ui(root, {}, {at120 ? "QT_FONT_DPI=120" : "QT_FONT_DPI=96"});
        const bool written = dvtest::WaitFor(
            [&] {
                // Waits for the sizes, since the files are already there at the second start. A
                // missing or unreadable file has an empty size and is looked at again.
                for (const Copy& copy : kCopies) {
                    if (SizeOf(root, copy) != (at120 ? copy.at120 : copy.at96))
                        return false;
                }
                return true;
            },
            30s);
        // Compared before the ASSERT, so a timeout still reports each wrong size.
        for (const Copy& copy : kCopies) {
            const QSize size = SizeOf(root, copy);
            EXPECT_EQ(size, at120 ? copy.at120 : copy.at96)
                << copy.name << " at " << (at120 ? 120 : 96) << " DPI: " << size.width() << " x "
                << size.height();
        }
        ASSERT_TRUE(written) << root.UiLog() << ui.Stderr();
        EXPECT_EQ(dvtest::FolderNames(root / "data/tmp_images").size(), 13u);
        // The next start takes over the instance lock this one leaves.
        ui.Signal(SIGKILL);
        ui.Wait();
    }
}

} // namespace
