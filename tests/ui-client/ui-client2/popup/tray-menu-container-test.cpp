// The tray popup's frame placed against the click point inside a screen's
// free area: a panel at the top, at the bottom and at the left, and the
// frame's height changing while it is open.
#include "ui-client/ui-client2/popup/tray-menu-container.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

TEST(TrayMenuContainerTest, TheFrameOpensAtTheClickInsideTheFreeAreaAndKeepsItsEdgeWhileItsHeightChanges)
{
    struct Step {
        QSize size;
        bool show; // a new show forgets the edge, as a new frame has none
        QPoint expected;
    };
    const struct {
        const char* name;
        QRect avail;
        QPoint click;
        std::vector<Step> steps;
    } cases[] = {
        {"top panel", {0, 30, 1920, 1050}, {1900, 10}, {{{350, 500}, true, {1569, 31}}}},
        {"bottom panel",
         {0, 0, 1920, 1040},
         {1800, 1060},
         {{{350, 500}, true, {1569, 538}}, {{350, 600}, false, {1569, 438}}}},
        {"left panel",
         {40, 0, 1880, 1080},
         {20, 700},
         {{{350, 500}, true, {41, 199}}, {{350, 300}, false, {41, 399}}, {{350, 300}, true, {41, 700}}}},
    };
    for (const auto& c : cases) {
        std::unique_ptr<TrayMenuContainer> frame;
        for (const Step& step : c.steps) {
            if (step.show)
                frame = std::make_unique<TrayMenuContainer>(nullptr);
            EXPECT_EQ(frame->calculatePos(c.avail, step.size, c.click), step.expected) << c.name;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", "96");
    QApplication app(argc, argv);
    // An install root with the package's images, as the rows draw them.
    dvtest::TempDir root;
    const QString images = QString::fromStdString(root / "Driftvale.app/images");
    if (!QDir().mkpath(QString::fromStdString(root / "Driftvale.app")) ||
        !QFile::link(QString::fromUtf8(DV_POPUP_IMAGES), images))
        return 1;
    DPIinfo::setInstallRoot(QString::fromStdString(root.path()));
    StrTable::InitStrTable();
    return RUN_ALL_TESTS();
}
